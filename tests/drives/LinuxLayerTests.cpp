// The Linux layers behind the two stand-ins, against kernels played by the tests: the CD-ROM
// ioctls a real drive is asked (their request numbers and argument structures, and what their
// answers and errnos become), and the sg_io_hdr of SG_IO (direction, lengths, buffers, timeout,
// and the reading of status, sense, residual, host and driver status). Each layer is also driven
// through its back end: the board's drive requests reach the kernel as the right calls.
#include <linux/cdrom.h>
#include <scsi/sg.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "driver/PCCDROM.h"
#include "driver/PCSCSI.h"
#include "platform/Aspi.h"
#include "platform/CdromIoctl.h"
#include "platform/ScsiGeneric.h"
#include "tests/drives/DriveRig.h"

namespace {

using namespace kestrune;
using drive_rig::Bytes;

// --- CD-ROM ioctls -------------------------------------------------------------------------------

// A kernel that records each ioctl and answers through the test's handler (errno 0 by default).
class IoctlKernel : public platform::CdromIoctlPort {
 public:
  // The request number and the raw argument exactly as the drive passed them.
  struct Call {
    unsigned long request;
    std::uintptr_t argument;
  };
  using Handler = std::function<int(unsigned long request, std::uintptr_t argument, int& result)>;

  // result is zeroed before the handler runs, so a handler sets it only when it needs to. With no
  // handler every ioctl succeeds.
  int Ioctl(unsigned long request, std::uintptr_t argument, int& result) override {
    calls.push_back({request, argument});
    result = 0;
    return handler ? handler(request, argument, result) : 0;
  }
  // A device read yields min(asked, readable) bytes of C5h and returns readError whatever was
  // read. For example, 2048 asked with readable 1000 gives got = 1000.
  int ReadAt(std::span<std::uint8_t> out, std::int64_t offset, std::size_t& got) override {
    reads.push_back({offset, out.size()});
    got = std::min(out.size(), readable);
    std::fill_n(out.begin(), got, std::uint8_t{0xC5});
    return readError;
  }

  Handler handler;
  std::vector<Call> calls;
  std::vector<std::pair<std::int64_t, std::size_t>> reads;
  // 1 MiB by default, so reads are whole until a test lowers it.
  std::size_t readable = 1u << 20;
  int readError = 0;
};

// Treats the ioctl argument as a pointer to the kernel structure, as the real ioctl does.
template <typename T>
T& As(std::uintptr_t argument) {
  return *reinterpret_cast<T*>(argument);
}

class Ioctl : public testing::Test {
 protected:
  // The drive owns the kernel, while the fixture keeps a plain pointer to it for setting handlers
  // and reading records. That pointer stays valid as long as drive holds the kernel.
  Ioctl() {
    auto owned = std::make_unique<IoctlKernel>();
    kernel = owned.get();
    drive = std::make_shared<platform::IoctlCdromDrive>(std::move(owned));
  }
  IoctlKernel* kernel;
  std::shared_ptr<platform::IoctlCdromDrive> drive;
};

TEST_F(Ioctl, TheTableOfContentsIsAskedTrackByTrackInLogicalBlocks) {
  // Entries are answered only in LBA format (EINVAL otherwise), so a successful TocEntry proves
  // the drive asks in LBA. Track 1 is marked as data, the lead-out is at 90000, and any other
  // track is at 1000 times its number.
  kernel->handler = [](unsigned long request, std::uintptr_t argument, int&) {
    if (request == CDROMREADTOCHDR) {
      As<cdrom_tochdr>(argument).cdth_trk0 = 1;
      As<cdrom_tochdr>(argument).cdth_trk1 = 3;
    } else if (request == CDROMREADTOCENTRY) {
      auto& entry = As<cdrom_tocentry>(argument);
      if (entry.cdte_format != CDROM_LBA) return EINVAL;
      entry.cdte_adr = 1;
      entry.cdte_ctrl = entry.cdte_track == 1 ? CDROM_DATA_TRACK : 0;
      entry.cdte_addr.lba = entry.cdte_track == CDROM_LEADOUT ? 90000 : entry.cdte_track * 1000;
    }
    return 0;
  };
  std::uint8_t first = 0, last = 0;
  ASSERT_EQ(drive->TocHeader(first, last), platform::CdError::none);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 3);
  platform::CdTrack track;
  ASSERT_EQ(drive->TocEntry(1, track), platform::CdError::none);
  EXPECT_EQ(track.number, 1);
  // CDROM_DATA_TRACK is passed through as control bit 04h.
  EXPECT_EQ(track.control, 0x04);
  EXPECT_EQ(track.adr, 1);
  EXPECT_EQ(track.lba, 1000);
  ASSERT_EQ(drive->TocEntry(platform::kLeadOutTrack, track), platform::CdError::none);
  EXPECT_EQ(track.lba, 90000);
  EXPECT_EQ(track.control, 0x00);
  // Exactly three ioctls: the header, then one entry each for track 1 and the lead-out.
  ASSERT_EQ(kernel->calls.size(), 3u);
  EXPECT_EQ(kernel->calls[0].request, static_cast<unsigned long>(CDROMREADTOCHDR));
  EXPECT_EQ(kernel->calls[2].request, static_cast<unsigned long>(CDROMREADTOCENTRY));
  EXPECT_EQ(CDROM_LEADOUT, platform::kLeadOutTrack);
}

TEST_F(Ioctl, RawSectorsAreReadByTheirMinuteSecondAndFrameInTheBuffer) {
  std::vector<cdrom_msf0> asked;
  // The handler reads the MSF from the buffer's start before overwriting the whole 2352 bytes with
  // 3Ch.
  kernel->handler = [&](unsigned long request, std::uintptr_t argument, int&) {
    if (request != CDROMREADRAW) return ENOTTY;
    asked.push_back(As<cdrom_msf0>(argument));
    std::fill_n(reinterpret_cast<std::uint8_t*>(argument), CD_FRAMESIZE_RAW, std::uint8_t{0x3C});
    return 0;
  };
  std::array<std::uint8_t, 2352> sector{};
  std::size_t bytes = 0;
  // Each LBA gets 150 frames added: 0 becomes 0:2:0, 4350 becomes 4500 = 1:0:0, and 270000 becomes
  // 270150 = 60:2:0, since 270000 is exactly 60 minutes of 4500 frames.
  for (const std::int32_t lba : {0, 4350, 270000}) {
    ASSERT_EQ(drive->ReadSector(lba, platform::SectorForm::raw, sector, bytes), platform::CdError::none);
    EXPECT_EQ(bytes, 2352u);
    EXPECT_TRUE(std::all_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b == 0x3C; }));
  }
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ((std::array{asked[0].minute, asked[0].second, asked[0].frame}), (std::array<std::uint8_t, 3>{0, 2, 0}));
  EXPECT_EQ((std::array{asked[1].minute, asked[1].second, asked[1].frame}), (std::array<std::uint8_t, 3>{1, 0, 0}));
  EXPECT_EQ((std::array{asked[2].minute, asked[2].second, asked[2].frame}), (std::array<std::uint8_t, 3>{60, 2, 0}));
  // A negative LBA is rejected as badAddress without any ioctl.
  EXPECT_EQ(drive->ReadSector(-1, platform::SectorForm::raw, sector, bytes), platform::CdError::badAddress);
  EXPECT_EQ(kernel->calls.size(), 3u) << "nothing asked before the disc";
}

TEST_F(Ioctl, CookedSectorsAreReadFromTheDevicesBlocksAndAShortOneIsAFault) {
  std::array<std::uint8_t, 2352> sector{};
  std::size_t bytes = 0;
  ASSERT_EQ(drive->ReadSector(16, platform::SectorForm::cooked, sector, bytes), platform::CdError::none);
  EXPECT_EQ(bytes, 2048u);
  ASSERT_EQ(kernel->reads.size(), 1u);
  // A cooked read is a device read of 2048 bytes at LBA × 2048; for 16 that is offset 32768.
  EXPECT_EQ(kernel->reads[0], (std::pair<std::int64_t, std::size_t>{16 * 2048, 2048}));
  kernel->readable = 1000;
  // A short read of 1000 bytes is a readFault and reports zero bytes.
  EXPECT_EQ(drive->ReadSector(17, platform::SectorForm::cooked, sector, bytes), platform::CdError::readFault);
  EXPECT_EQ(bytes, 0u);
  kernel->readable = 2048;
  kernel->readError = ENOMEDIUM;
  // The read's errno is mapped too: ENOMEDIUM is noDisc.
  EXPECT_EQ(drive->ReadSector(17, platform::SectorForm::cooked, sector, bytes), platform::CdError::noDisc);
}

TEST_F(Ioctl, AudioPlaysByMinuteSecondAndFrameAndTheSubChannelGivesThePosition) {
  cdrom_msf played{};
  kernel->handler = [&](unsigned long request, std::uintptr_t argument, int&) {
    if (request == CDROMPLAYMSF) played = As<cdrom_msf>(argument);
    if (request == CDROMSUBCHNL) {
      auto& channel = As<cdrom_subchnl>(argument);
      // The sub-channel is answered only in MSF format.
      if (channel.cdsc_format != CDROM_MSF) return EINVAL;
      channel.cdsc_audiostatus = CDROM_AUDIO_PLAY;
      channel.cdsc_adr = 1;
      channel.cdsc_ctrl = 0;
      channel.cdsc_trk = 2;
      channel.cdsc_ind = 1;
      channel.cdsc_absaddr.msf = {0, 12, 0};
      channel.cdsc_reladdr.msf = {0, 3, 10};
    }
    return 0;
  };
  ASSERT_EQ(drive->PlayAudio(0, 750), platform::CdError::none);
  // 0 and 750 become 0:2:0 and 0:12:0 after the 150-frame offset.
  EXPECT_EQ((std::array{played.cdmsf_min0, played.cdmsf_sec0, played.cdmsf_frame0, played.cdmsf_min1, played.cdmsf_sec1,
                        played.cdmsf_frame1}),
            (std::array<std::uint8_t, 6>{0, 2, 0, 0, 12, 0}));
  platform::CdPosition position;
  ASSERT_EQ(drive->AudioPosition(position), platform::CdError::none);
  EXPECT_EQ(position.state, platform::CdAudioState::playing);
  // The absolute 0:12:0 is 900 frames; less 150 that gives LBA 750.
  EXPECT_EQ(position.absolute, 750);
  // The relative address carries no 150-frame offset: 0:3:10 is 235 frames.
  EXPECT_EQ(position.relative, 3 * 75 + 10);
  EXPECT_EQ(position.track, 2);
  EXPECT_TRUE(drive->AudioBusy());

  // Only the calls made after this point are compared.
  const std::size_t before = kernel->calls.size();
  ASSERT_EQ(drive->PauseAudio(), platform::CdError::none);
  ASSERT_EQ(drive->ResumeAudio(), platform::CdError::none);
  std::vector<unsigned long> requests;
  for (std::size_t i = before; i < kernel->calls.size(); ++i) requests.push_back(kernel->calls[i].request);
  EXPECT_EQ(requests, (std::vector<unsigned long>{CDROMPAUSE, CDROMRESUME}));
}

// CDROMSTOP is START STOP UNIT with Start = 0: the disc would spin down. A play, running or
// paused, is ended with STOP PLAY/SCAN (4Eh) through SG_IO; a drive that refuses it has a running
// play paused; with no play nothing is sent.
TEST_F(Ioctl, StoppingAPlayNeverSpinsTheDiscDown) {
  struct Case {
    std::uint8_t audioStatus;
    bool stopPlayScanTaken;
    std::vector<unsigned long> requests;
  };
  // Each case pairs an audio status and whether the drive takes STOP PLAY/SCAN with the ioctls
  // expected. A refusal is answered as CHECK CONDITION (status 02h) with driver status 08h.
  // Completed or no status means no play, so only the sub-channel query is made.
  const Case cases[] = {
      {CDROM_AUDIO_PLAY, true, {CDROMSUBCHNL, SG_IO}},
      {CDROM_AUDIO_PAUSED, true, {CDROMSUBCHNL, SG_IO}},
      {CDROM_AUDIO_PLAY, false, {CDROMSUBCHNL, SG_IO, CDROMPAUSE}},
      {CDROM_AUDIO_PAUSED, false, {CDROMSUBCHNL, SG_IO}},
      {CDROM_AUDIO_COMPLETED, true, {CDROMSUBCHNL}},
      {CDROM_AUDIO_NO_STATUS, true, {CDROMSUBCHNL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "audio status " << std::hex << int{c.audioStatus} << ", STOP PLAY/SCAN "
                                    << (c.stopPlayScanTaken ? "taken" : "refused"));
    Bytes cdb;
    // Both the calls and the captured CDB start empty for each case.
    kernel->calls.clear();
    kernel->handler = [&](unsigned long request, std::uintptr_t argument, int&) {
      if (request == CDROMSUBCHNL) As<cdrom_subchnl>(argument).cdsc_audiostatus = c.audioStatus;
      if (request == SG_IO) {
        auto& header = As<sg_io_hdr>(argument);
        cdb.assign(header.cmdp, header.cmdp + header.cmd_len);
        // The STOP PLAY/SCAN header carries no data.
        EXPECT_EQ(header.interface_id, 'S');
        EXPECT_EQ(header.dxfer_direction, SG_DXFER_NONE);
        header.status = c.stopPlayScanTaken ? 0 : 0x02;
        header.driver_status = c.stopPlayScanTaken ? 0 : 0x08;
      }
      return 0;
    };
    EXPECT_EQ(drive->StopAudio(), platform::CdError::none);
    std::vector<unsigned long> requests;
    for (const auto& call : kernel->calls) requests.push_back(call.request);
    EXPECT_EQ(requests, c.requests);
    // The CDB is compared only when SG_IO was actually sent.
    if (!cdb.empty()) {
      EXPECT_EQ(cdb, (Bytes{0x4E, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
  }
}

TEST_F(Ioctl, TheDoorVolumeAndTheirRequests) {
  int driveStatus = CDS_DISC_OK;
  cdrom_volctrl volume{};
  std::vector<std::pair<unsigned long, std::uintptr_t>> plain;
  kernel->handler = [&](unsigned long request, std::uintptr_t argument, int& result) {
    if (request == CDROM_DRIVE_STATUS) {
      // Drive status is answered only for CDSL_CURRENT, so any other slot argument would fail the
      // door checks.
      if (argument != static_cast<std::uintptr_t>(CDSL_CURRENT)) return EINVAL;
      result = driveStatus;
    } else if (request == CDROMVOLCTRL) {
      volume = As<cdrom_volctrl>(argument);
    } else {
      plain.emplace_back(request, argument);
    }
    return 0;
  };
  struct Case {
    int status;
    bool open;
    bool disc;
  };
  // Door states: a disc that is OK is closed with a disc, an open tray counts as open with a disc,
  // and both no disc and not ready report no disc.
  for (const Case c : {Case{CDS_DISC_OK, false, true}, Case{CDS_TRAY_OPEN, true, true}, Case{CDS_NO_DISC, false, false},
                       Case{CDS_DRIVE_NOT_READY, false, false}}) {
    driveStatus = c.status;
    const platform::CdDoor door = drive->Door();
    EXPECT_EQ(door.open, c.open) << c.status;
    EXPECT_EQ(door.disc, c.disc) << c.status;
  }
  ASSERT_EQ(drive->SetVolume(200, 100), platform::CdError::none);
  EXPECT_EQ(volume.channel0, 200);
  EXPECT_EQ(volume.channel1, 100);
  ASSERT_EQ(drive->LockDoor(true), platform::CdError::none);
  // The locked flag follows the last successful LockDoor; the status query made by Door is not
  // recorded in plain.
  EXPECT_TRUE(drive->Door().locked);
  ASSERT_EQ(drive->LockDoor(false), platform::CdError::none);
  ASSERT_EQ(drive->Eject(), platform::CdError::none);
  ASSERT_EQ(drive->Reset(), platform::CdError::none);
  // Lock, unlock, eject and reset are sent with their plain integer arguments in the order they
  // were called.
  EXPECT_EQ(plain, (std::vector<std::pair<unsigned long, std::uintptr_t>>{
                       {CDROM_LOCKDOOR, 1}, {CDROM_LOCKDOOR, 0}, {CDROMEJECT, 0}, {CDROMRESET, 0}}));
}

TEST_F(Ioctl, ErrnosBecomeTheDrivesReasons) {
  struct Case {
    int error;
    platform::CdError reason;
  };
  for (const Case c : {Case{ENOMEDIUM, platform::CdError::noDisc}, Case{EIO, platform::CdError::readFault},
                       Case{EINVAL, platform::CdError::badAddress}, Case{EBUSY, platform::CdError::doorLocked},
                       Case{ENOTTY, platform::CdError::unsupported}, Case{ENOSYS, platform::CdError::unsupported},
                       Case{EPERM, platform::CdError::failed}}) {
    // Each errno is checked on both a query and a command, with result -1 as the kernel gives on
    // failure. ENOTTY and ENOSYS both become unsupported.
    kernel->handler = [&](unsigned long, std::uintptr_t, int& result) {
      result = -1;
      return c.error;
    };
    std::uint8_t first = 0, last = 0;
    EXPECT_EQ(drive->TocHeader(first, last), c.reason) << c.error;
    EXPECT_EQ(drive->Eject(), c.reason) << c.error;
  }
  kernel->handler = [](unsigned long, std::uintptr_t, int& result) {
    result = -1;
    return EPERM;
  };
  // A failed sub-channel query makes AudioBusy false.
  EXPECT_FALSE(drive->AudioBusy()) << "a failing sub-channel query is no play";
  EXPECT_EQ(drive->LockDoor(true), platform::CdError::failed);
  EXPECT_FALSE(drive->Door().locked) << "a lock that failed is not kept";
}

TEST_F(Ioctl, TheMscdexBackEndReachesTheKernelAsRawReadsAndAPlay) {
  // For a raw read, the handler writes the CD sync pattern and puts the asked MSF into bytes
  // 12-14, so each sector in the buffer shows which address was requested.
  kernel->handler = [](unsigned long request, std::uintptr_t argument, int& result) {
    if (request == CDROM_DRIVE_STATUS) result = CDS_DISC_OK;
    if (request == CDROMREADRAW) {
      const cdrom_msf0 at = As<cdrom_msf0>(argument);
      auto* bytes = reinterpret_cast<std::uint8_t*>(argument);
      std::fill_n(bytes, CD_FRAMESIZE_RAW, std::uint8_t{0});
      std::fill_n(bytes + 1, 10, std::uint8_t{0xFF});
      bytes[12] = at.minute;
      bytes[13] = at.second;
      bytes[14] = at.frame;
    }
    return 0;
  };
  drive_rig::VirtualDrives drives;
  drives.UseMscdex(drive);
  ASSERT_EQ(drive_rig::OpenDrive(false), errNone);
  drive_rig::FarBuffer buffer(2 * 2352);
  PCCDROMSetPos(4350);
  ASSERT_EQ(PCCDROMRead(2, buffer.Far()), errNone);
  // LBA 4350 is 1:0:0, and the second sector, one frame on at 1:0:1, lands 2352 bytes further into
  // the buffer.
  EXPECT_EQ((Bytes{buffer.Bytes()[12], buffer.Bytes()[13], buffer.Bytes()[14]}), (Bytes{1, 0, 0}));
  EXPECT_EQ((Bytes{buffer.Bytes()[2352 + 12], buffer.Bytes()[2352 + 13], buffer.Bytes()[2352 + 14]}), (Bytes{1, 0, 1}));
  // Clearing the calls here lets the count below cover only the play.
  kernel->calls.clear();
  ASSERT_EQ(PCCDROMPlayCDDA(0, 750), errNone);
  // A play reaches the kernel as exactly one CDROMPLAYMSF.
  EXPECT_EQ(std::count_if(kernel->calls.begin(), kernel->calls.end(),
                          [](const IoctlKernel::Call& call) { return call.request == CDROMPLAYMSF; }),
            1);
}

// --- SG_IO -----------------------------------------------------------------------------------------

// A kernel that records each sg_io_hdr (with its CDB and outgoing data) and answers through the
// test's handler.
class SgKernel : public platform::SgIoPort {
 public:
  // A copy of the header as submitted, with its pointers kept for comparing addresses, plus the
  // CDB bytes and any outgoing data copied out at submission.
  struct Seen {
    sg_io_hdr header;
    Bytes cdb;
    Bytes dataOut;
  };
  using Handler = std::function<int(sg_io_hdr& header)>;

  // Outgoing data is copied only for SG_DXFER_TO_DEV. The handler's return value is the ioctl's
  // errno, and with no handler the call succeeds.
  int Submit(sg_io_hdr& header) override {
    Seen seen{header, Bytes(header.cmdp, header.cmdp + header.cmd_len), {}};
    if (header.dxfer_direction == SG_DXFER_TO_DEV) {
      const auto* data = static_cast<const std::uint8_t*>(header.dxferp);
      seen.dataOut.assign(data, data + header.dxfer_len);
    }
    submitted.push_back(seen);
    return handler ? handler(header) : 0;
  }

  Handler handler;
  std::vector<Seen> submitted;
};

class SgIo : public testing::Test {
 protected:
  // Same ownership as the ioctl fixture: the target owns the kernel, and the fixture keeps a plain
  // pointer to it.
  SgIo() {
    auto owned = std::make_unique<SgKernel>();
    kernel = owned.get();
    target = std::make_shared<platform::SgIoTarget>(std::move(owned));
  }
  SgKernel* kernel;
  std::shared_ptr<platform::SgIoTarget> target;
};

TEST_F(SgIo, TheHeaderCarriesTheCommandItsDataAndItsTimeout) {
  struct Case {
    Bytes cdb;
    platform::ScsiDirection direction;
    std::size_t length;
    int sgDirection;
  };
  // READ(6) from the device, MODE SELECT(6) with 10 bytes to the device, TEST UNIT READY marked as
  // to the device but with no data (so no transfer), and a PLAY AUDIO(10) with no data.
  const Case cases[] = {
      {{0x08, 0, 0, 20, 1, 0}, platform::ScsiDirection::fromDevice, 2352, SG_DXFER_FROM_DEV},
      {{0x15, 0, 0, 0, 10, 0}, platform::ScsiDirection::toDevice, 10, SG_DXFER_TO_DEV},
      {{0x00, 0, 0, 0, 0, 0}, platform::ScsiDirection::toDevice, 0, SG_DXFER_NONE},
      {{0x45, 0, 0, 0, 0x03, 0xE8, 0, 0xFF, 0xFF, 0}, platform::ScsiDirection::none, 0, SG_DXFER_NONE},
  };
  for (const Case& c : cases) {
    Bytes data(c.length);
    // Patterned data (i × 7), so the outgoing-data comparison proves the bytes and not just the
    // length.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const platform::ScsiOutcome outcome = target->Execute({c.cdb, c.direction, data, std::chrono::milliseconds(4500)});
    EXPECT_EQ(outcome.transport, platform::ScsiOutcome::Transport::ok);
    EXPECT_EQ(outcome.status, platform::kScsiGood);
    ASSERT_FALSE(kernel->submitted.empty());
    const SgKernel::Seen& seen = kernel->submitted.back();
    EXPECT_EQ(seen.header.interface_id, 'S');
    EXPECT_EQ(seen.header.dxfer_direction, c.sgDirection);
    EXPECT_EQ(seen.cdb, c.cdb);
    EXPECT_EQ(seen.header.cmd_len, c.cdb.size());
    EXPECT_EQ(seen.header.dxfer_len, c.length);
    // The header points at the caller's buffer when there is data, and is null when there is none.
    EXPECT_EQ(seen.header.dxferp, c.length == 0 ? nullptr : data.data());
    EXPECT_EQ(seen.header.mx_sb_len, platform::kSenseBytes);
    EXPECT_NE(seen.header.sbp, nullptr);
    // The 4500 ms timeout is carried in milliseconds.
    EXPECT_EQ(seen.header.timeout, 4500u);
    if (c.sgDirection == SG_DXFER_TO_DEV) {
      EXPECT_EQ(seen.dataOut, data);
    }
  }
}

TEST_F(SgIo, StatusSenseResidualAndTheTransportAreReadFromTheAnswer) {
  struct Case {
    const char* name;
    int error;
    unsigned short host;
    unsigned short driver;
    unsigned char status;
    unsigned char senseWritten;
    int resid;
    platform::ScsiOutcome::Transport transport;
    std::size_t senseLength;
    std::size_t residual;
  };
  using T = platform::ScsiOutcome::Transport;
  // Sense length is clamped to the buffer: 200 bytes written gives kSenseBytes. The residual is
  // clamped to the transfer, so 99999 gives 2352 and -5 gives 0. Host status, driver status and a
  // failing ioctl each map to a transport failure as named.
  const Case cases[] = {
      {"good", 0, 0, 0, 0, 0, 0, T::ok, 0, 0},
      {"check condition with sense", 0, 0, 0x08, 0x02, 18, 0, T::ok, 18, 0},
      {"more sense than the buffer", 0, 0, 0x08, 0x02, 200, 0, T::ok, platform::kSenseBytes, 0},
      {"a short transfer", 0, 0, 0, 0, 0, 300, T::ok, 0, 300},
      {"a residual beyond the transfer", 0, 0, 0, 0, 0, 99999, T::ok, 0, 2352},
      {"a negative residual", 0, 0, 0, 0, 0, -5, T::ok, 0, 0},
      {"no device", 0, 0x01, 0, 0, 0, 0, T::noDevice, 0, 0},
      {"host timeout", 0, 0x03, 0, 0, 0, 0, T::timedOut, 0, 0},
      {"driver timeout", 0, 0, 0x06, 0, 0, 0, T::timedOut, 0, 0},
      {"bus reset", 0, 0x08, 0, 0, 0, 0, T::failed, 0, 0},
      {"the ioctl fails", EIO, 0, 0, 0, 0, 0, T::failed, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kernel->handler = [&](sg_io_hdr& header) {
      header.host_status = c.host;
      header.driver_status = c.driver;
      header.status = c.status;
      header.sb_len_wr = c.senseWritten;
      header.resid = c.resid;
      if (c.senseWritten != 0) {
        auto* sense = static_cast<std::uint8_t*>(header.sbp);
        // Fixed-format sense with its key at byte 2 and a code at byte 12; the checks below only
        // require these two bytes to be passed through.
        sense[0] = 0x70;
        sense[2] = 0x02;
        sense[12] = 0x3A;
      }
      return c.error;
    };
    Bytes data(2352);
    const Bytes cdb = {0x08, 0, 0, 1, 1, 0};
    const platform::ScsiOutcome outcome = target->Execute({cdb, platform::ScsiDirection::fromDevice, data});
    EXPECT_EQ(outcome.transport, c.transport);
    // Status, sense and residual are checked only when the transport succeeded.
    if (c.transport != T::ok) continue;
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.senseLength, c.senseLength);
    EXPECT_EQ(outcome.residual, c.residual);
    if (c.senseLength != 0) {
      EXPECT_EQ(outcome.sense[2], 0x02);
      EXPECT_EQ(outcome.sense[12], 0x3A);
    }
  }
}

TEST_F(SgIo, TheAspiBackEndReachesTheKernelAsItsCommands) {
  // Answers INQUIRY, MODE SENSE(6), READ(6), and TEST UNIT READY (which gets CHECK CONDITION with
  // sense key 2). Any other command gets the handler's default good answer.
  kernel->handler = [](sg_io_hdr& header) {
    auto* data = static_cast<std::uint8_t*>(header.dxferp);
    switch (header.cmdp[0]) {
      case 0x12: data[0] = 0x05; break;  // a CD-ROM
      case 0x1A: data[4] = 0x03; break;  // raw sectors
      case 0x08: std::fill_n(data, header.dxfer_len, std::uint8_t{0x77}); break;
      case 0x00:  // not ready: no disc
        header.status = 0x02;
        header.sb_len_wr = 18;
        static_cast<std::uint8_t*>(header.sbp)[2] = 0x02;
        break;
      default: break;
    }
    return 0;
  };
  drive_rig::VirtualDrives drives;
  drives.UseAspi(target, 0);
  ASSERT_EQ(drive_rig::OpenDrive(true), errNone);
  drive_rig::FarBuffer buffer(2352);
  PCSCSISetPos(0x012345);
  ASSERT_EQ(PCSCSIRead(1, buffer.Far()), errNone);
  EXPECT_TRUE(std::all_of(buffer.Bytes().begin(), buffer.Bytes().end(), [](std::uint8_t b) { return b == 0x77; }));
  const SgKernel::Seen& read = kernel->submitted.back();
  // READ(6) carries the 21-bit LBA in bytes 1-3 (01h 23h 45h) and one block in byte 4.
  EXPECT_EQ(read.cdb, (Bytes{0x08, 0x01, 0x23, 0x45, 1, 0}));
  EXPECT_EQ(read.header.dxfer_direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(read.header.dxfer_len, 2352u);
  // The CHECK CONDITION from TEST UNIT READY becomes errControl, and the SCSI status is kept for
  // PCSCSILastStatus.
  EXPECT_EQ(PCSCSITestUnitReady(), errControl);
  EXPECT_EQ(kernel->submitted.back().header.dxfer_direction, SG_DXFER_NONE);
  EXPECT_EQ(PCSCSILastStatus().target, platform::kScsiCheckCondition);
}

TEST(RealDevices, DevicesThatCannotBeOpenedSayWhichAndWhy) {
  std::string error;
  EXPECT_EQ(platform::OpenCdromDevice("/nonexistent/cdrom", error), nullptr);
  EXPECT_NE(error.find("/nonexistent/cdrom"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(platform::OpenScsiDevice("/nonexistent/sg0", error), nullptr);
  EXPECT_NE(error.find("/nonexistent/sg0"), std::string::npos) << error;
  error.clear();
  // /dev/null opens but is no SCSI generic device, so the error names SG_IO instead of the path.
  EXPECT_EQ(platform::OpenScsiDevice("/dev/null", error), nullptr) << "no SCSI generic device";
  EXPECT_NE(error.find("SG_IO"), std::string::npos) << error;
}

}  // namespace
