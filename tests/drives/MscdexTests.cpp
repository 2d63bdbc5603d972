// The MSCDEX back end: its request headers and control blocks byte for byte as the MSCDEX stand-in
// receives them, one-sector read requests, raw sectors with and without sync, the table of
// contents from the audio disc and track information, the door, the audio, and drives whose
// answers cannot be trusted.
#include <algorithm>
#include <array>

#include <gtest/gtest.h>

#include "driver/DRVRLIB.h"
#include "driver/PCCDROM.h"
#include "platform/DosMemory.h"
#include "platform/DriveDevices.h"
#include "tests/drives/DriveRig.h"

namespace {

using namespace kestrune;
using drive_rig::Bytes;
using Request = drive_rig::MscdexLog::Request;

// A header with its real-mode address (bytes 14..17) checked and blanked: offset 0 of a segment.
Bytes WithoutAddress(Bytes header) {
  // Bytes 14..17 hold a little-endian offset:segment far pointer; the offset must be 0 and the
  // segment nonzero, and the blanking lets headers compare regardless of where the buffer lies.
  EXPECT_GE(header.size(), 18u);
  EXPECT_EQ(header[14], 0);
  EXPECT_EQ(header[15], 0);
  EXPECT_NE(header[16] | header[17], 0) << "a segment";
  std::fill(header.begin() + 14, header.begin() + 18, 0);
  return header;
}

// A 26-byte IOCTL request header: byte 0 its length, byte 2 the command code (3 for input, 12 for
// output), and bytes 18..19 the control block length, little-endian.
Bytes IoctlHeader(std::uint8_t command, std::uint16_t length) {
  Bytes header(26, 0);
  header[0] = 26;
  header[2] = command;
  header[18] = static_cast<std::uint8_t>(length);
  header[19] = static_cast<std::uint8_t>(length >> 8);
  return header;
}

// A 27-byte READ LONG (80h) header asking for one sector: the sector count low byte at 18, the
// starting sector little-endian at 20..23, and the read mode at 24 (1 raw, as used for 2352-byte
// blocks; 0 cooked).
Bytes ReadLongHeader(std::uint32_t position, std::uint8_t mode) {
  Bytes header(27, 0);
  header[0] = 27;
  header[2] = 0x80;
  header[18] = 1;
  for (int i = 0; i < 4; ++i) header[20 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(position >> (8 * i));
  header[24] = mode;
  return header;
}

std::array<std::uint8_t, 3> Bcd(std::uint32_t absoluteBlock) { return cd_rig::BcdOf(absoluteBlock); }

class Mscdex : public testing::Test {
 protected:
  // Installs the image as the MSCDEX drive and opens it. The log is then drained so that each test
  // sees only the requests its own calls make.
  void Open(const std::filesystem::path& image, platform::ImageDriveOptions options = {}) {
    drive_ = drives.Mscdex(image, std::move(options));
    ASSERT_EQ(drive_rig::OpenDrive(false), errNone);
    log.Take();
  }
  // Indexes the drive's track list from 0, so AudioTrack(1) is the start of track 2, the first
  // audio track.
  std::int32_t AudioTrack(std::size_t index) { return drive_->Tracks().at(index).lba; }

  drive_rig::VirtualDrives drives;
  drive_rig::MscdexLog log;
  std::shared_ptr<platform::ImageCdromDrive> drive_;
};

TEST_F(Mscdex, OpenChecksTheDoorResetsTheDriveAndStartsAt2352) {
  drive_ = drives.Mscdex(drive_rig::SharedDiscs().audio);
  std::int16_t reference = 0;
  // The open sends two requests: IOCTL input of control block 6 (5 bytes) to check the door, then
  // IOCTL output of block 2 (1 byte) to reset.
  ASSERT_EQ(drive_rig::OpenDrive(false, reference), errNone);
  EXPECT_EQ(reference, kMscdexDriveRef);
  const std::vector<Request> requests = log.Take();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(WithoutAddress(requests[0].header), IoctlHeader(3, 5));
  EXPECT_EQ(requests[0].block, (Bytes{6, 0, 0, 0, 0}));
  EXPECT_EQ(WithoutAddress(requests[1].header), IoctlHeader(12, 1));
  EXPECT_EQ(requests[1].block, (Bytes{2}));
  std::int32_t size = 0;
  EXPECT_EQ(PCCDROMGetBlockSize(size), errNone);
  EXPECT_EQ(size, 2352);
  EXPECT_EQ(PCCDROMLastStatus(), 0);
}

TEST_F(Mscdex, ADriveWithItsDoorOpenIsNotReset) {
  drive_ = drives.Mscdex(drive_rig::SharedDiscs().audio);
  // With the tray open, only the status request is sent and the reset is skipped.
  drive_->OpenTray();
  ASSERT_EQ(drive_rig::OpenDrive(false), errNone);
  const std::vector<Request> requests = log.Take();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].block[0], 6);
}

TEST_F(Mscdex, WithoutACdRomDriveLetterOpenFailsAndKeepsNoDosMemory) {
  const platform::DriveDevices saved = platform::CurrentDriveDevices();
  // A CD setting naming a nonexistent image; the open must fail before any request, and the DOS
  // block count must be unchanged.
  platform::SetDriveDevices({"image:/nonexistent/disc.cd", saved.scsi});
  const std::size_t blocks = platform::DosBlocksInUse();
  std::int16_t reference = 0;
  EXPECT_EQ(PCCDROMOpen(reference), errControl);
  EXPECT_EQ(platform::DosBlocksInUse(), blocks);
  EXPECT_TRUE(log.Take().empty());
  // The devices are restored at the end, so later tests see the original setting; the EXPECTs
  // above do not return early.
  platform::SetDriveDevices(saved);
}

TEST_F(Mscdex, ADiscImageSettingMountsTheImage) {
  const platform::DriveDevices saved = platform::CurrentDriveDevices();
  platform::SetDriveDevices({"image:" + drive_rig::SharedDiscs().audio.string(), saved.scsi});
  std::int16_t reference = 0;
  EXPECT_EQ(PCCDROMOpen(reference), errNone);
  EXPECT_EQ(PCCDROMTestUnitReady(), errNone);
  PCCDROMClose();
  platform::SetDriveDevices(saved);
}

TEST_F(Mscdex, ReadingThreeSectorsSendsThreeOneSectorRequests) {
  Open(drive_rig::SharedDiscs().audio);
  // Three 2352-byte sectors into one far buffer, starting at block 10.
  drive_rig::FarBuffer buffer(3 * 2352);
  ASSERT_EQ(PCCDROMSetPos(10), errNone);
  ASSERT_EQ(PCCDROMRead(3, buffer.Far()), errNone);
  const std::vector<Request> requests = log.Take();
  ASSERT_EQ(requests.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    // Each request reads one raw sector at 10, 11, 12 and carries no control block.
    EXPECT_EQ(WithoutAddress(requests[i].header), ReadLongHeader(10 + i, 1)) << i;
    EXPECT_TRUE(requests[i].block.empty());
  }
  std::int32_t position = 0;
  PCCDROMGetPos(position);
  // The position advances by the three sectors read.
  EXPECT_EQ(position, 13);
  EXPECT_TRUE(std::equal(buffer.Bytes().begin(), buffer.Bytes().end(),
                         cd_rig::ExpectedSectors(drive_rig::SharedDiscs().audio, false, 0, 10, 3).begin()));
}

TEST_F(Mscdex, CookedSectorsAreTheirUserDataAndOnlyTwoBlockSizesExist) {
  Open(drive_rig::SharedDiscs().audio);
  // Only 2048 and 2352 are accepted; 2336 is refused with errControl.
  EXPECT_EQ(PCCDROMSetBlockSize(2336), errControl);
  ASSERT_EQ(PCCDROMSetBlockSize(2048), errNone);
  drive_rig::FarBuffer buffer(2 * 2048);
  ASSERT_EQ(PCCDROMSetPos(16), errNone);
  ASSERT_EQ(PCCDROMRead(2, buffer.Far()), errNone);
  const std::vector<Request> requests = log.Take();
  ASSERT_EQ(requests.size(), 2u);
  // The 2048 size switches the read mode to 0 (cooked).
  EXPECT_EQ(WithoutAddress(requests[0].header), ReadLongHeader(16, 0));
  const Bytes raw = cd_rig::ExpectedSectors(drive_rig::SharedDiscs().audio, false, 0, 16, 2);
  for (std::size_t i = 0; i < 2; ++i) {
    // Each cooked sector is the 2048 bytes of user data starting at offset 24 of the raw mode 2
    // sector.
    EXPECT_TRUE(std::equal(raw.begin() + static_cast<std::ptrdiff_t>(i * 2352 + 24),
                           raw.begin() + static_cast<std::ptrdiff_t>(i * 2352 + 24 + 2048),
                           buffer.Bytes().begin() + static_cast<std::ptrdiff_t>(i * 2048)));
  }
}

TEST_F(Mscdex, RawSectorsThatCameWithoutSyncGetItBackAndAudioSectorsStayAsTheyAre) {
  // The nec option makes the drive deliver raw sectors without their sync, which the back end must
  // put back.
  Open(drive_rig::SharedDiscs().audio, {.nec = true});
  const std::int32_t audio = AudioTrack(1);
  // Block 0, block 20 and the first audio block, four sectors each.
  for (std::int32_t first : {0, 20, audio}) {
    drive_rig::FarBuffer buffer(4 * 2352);
    ASSERT_EQ(PCCDROMSetPos(first), errNone);
    ASSERT_EQ(PCCDROMRead(4, buffer.Far()), errNone);
    const Bytes expected =
        cd_rig::ExpectedSectors(drive_rig::SharedDiscs().audio, false, 0, static_cast<std::uint32_t>(first), 4);
    if (first != audio) {
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.Bytes().begin())) << "block " << first;
    } else {
      // An audio sector has no header either: its 2340 bytes as the drive sent them, sync in front.
      EXPECT_TRUE(std::equal(expected.begin() + 12, expected.begin() + 2352, buffer.Bytes().begin()));
    }
  }
}

// dataOnly has a single track.
TEST_F(Mscdex, ADiscWithASingleTrackHasOnlyTheLeadOutInItsTable) {
  Open(drive_rig::SharedDiscs().dataOnly);
  std::array<std::uint8_t, kDriveTocSize> toc{};
  // Filling with EEh first shows that the trailing zeros were written by PCCDROMReadTOC.
  toc.fill(0xEE);
  ASSERT_EQ(PCCDROMReadTOC(toc), errNone);
  const std::int32_t leadOut = *drive_->LeadOut();
  // Expected data length 10, first and last track 1, then a descriptor for the lead-out (AAh)
  // alone with its big-endian block address.
  const Bytes expected = {0,
                          10,
                          1,
                          1,
                          0,
                          0,
                          0xAA,
                          0,
                          static_cast<std::uint8_t>(leadOut >> 24),
                          static_cast<std::uint8_t>(leadOut >> 16),
                          static_cast<std::uint8_t>(leadOut >> 8),
                          static_cast<std::uint8_t>(leadOut)};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), toc.begin()));
  EXPECT_TRUE(std::all_of(toc.begin() + 12, toc.end(), [](std::uint8_t b) { return b == 0; }));
  const std::vector<Request> requests = log.Take();
  ASSERT_EQ(requests.size(), 1u);
  // The disc information is fetched with block code 10 (7 bytes), and no per-track request
  // follows.
  EXPECT_EQ(requests[0].block[0], 10);
  EXPECT_EQ(requests[0].block.size(), 7u);
}

TEST_F(Mscdex, TracksComeFromTheTrackInformationWithTheirControlNibblesSwapped) {
  Open(drive_rig::SharedDiscs().audio);
  // The position is moved away from 0 to show that reading the table resets it.
  PCCDROMSetPos(40);
  std::array<std::uint8_t, kDriveTocSize> toc{};
  ASSERT_EQ(PCCDROMReadTOC(toc), errNone);
  const std::vector<platform::CdTrack> tracks = drive_->Tracks();
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(toc[0], 0);
  EXPECT_EQ(toc[1], 10 + 8 * 3);
  EXPECT_EQ(toc[2], 1);
  EXPECT_EQ(toc[3], 3);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t at = 4 + 8 * i;
    // The data track's byte is 14h and the audio tracks' 10h: ADR 1 in the high nibble and control
    // in the low nibble.
    EXPECT_EQ(toc[at + 1], i == 0 ? 0x14 : 0x10) << i;
    EXPECT_EQ(toc[at + 2], i + 1);
    EXPECT_EQ(disc_reader::Big32(toc, at + 4), static_cast<std::uint32_t>(tracks[i].lba));
  }
  // The lead-out descriptor follows the three tracks at offset 4 + 8 * 3 = 28.
  EXPECT_EQ(toc[28 + 2], 0xAA);
  EXPECT_EQ(disc_reader::Big32(toc, 32), static_cast<std::uint32_t>(*drive_->LeadOut()));
  std::int32_t position = -1;
  PCCDROMGetPos(position);
  EXPECT_EQ(position, 0);
  const std::vector<Request> requests = log.Take();
  // Five requests: disc information (block 10), then block 12 of 11 bytes, then one track
  // information request (block 11) for each of tracks 1 to 3.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].block[0], 10);
  EXPECT_EQ(requests[1].block[0], 12);
  EXPECT_EQ(requests[1].block.size(), 11u);
  for (std::uint8_t track = 1; track <= 3; ++track) {
    EXPECT_EQ(requests[track + 1].block, (Bytes{11, track, 0, 0, 0, 0, 0}));
  }
}

TEST_F(Mscdex, UnlockingSendsOutputOneWithAZeroByteWhateverRanBefore) {
  Open(drive_rig::SharedDiscs().audio);
  drive_->LockDoor(true);
  std::uint8_t minute = 0, second = 0, frame = 0, ended = 0, playing = 0, error = 0;
  // A status query runs first, and its requests are discarded, to show the unlock request does not
  // depend on earlier requests.
  PCCDROMStatusCDDA(minute, second, frame, ended, playing, error);
  log.Take();
  ASSERT_EQ(PCCDROMAllowRemoval(), errNone);
  const std::vector<Request> requests = log.Take();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(WithoutAddress(requests[0].header), IoctlHeader(12, 2));
  // IOCTL output block 1 is the door lock, and the 0 byte unlocks.
  EXPECT_EQ(requests[0].block, (Bytes{1, 0}));
  EXPECT_FALSE(drive_->Door().locked);
}

TEST_F(Mscdex, EjectOpensTheTrayUnlessTheDoorIsLockedAndAFailedRequestKeepsItsStatus) {
  Open(drive_rig::SharedDiscs().audio);
  EXPECT_EQ(PCCDROMTestUnitReady(), errNone);
  drive_->LockDoor(true);
  // A locked door makes the eject fail. The status word has bit 15 for error, bit 8 for done, and
  // the error code in the low byte.
  EXPECT_EQ(PCCDROMEject(), errControl);
  EXPECT_EQ(PCCDROMLastStatus(), 0x810C) << "error, done, general failure";
  EXPECT_EQ(PCCDROMAllowRemoval(), errNone);
  log.Take();
  EXPECT_EQ(PCCDROMEject(), errNone);
  // The eject request is IOCTL output block 0 alone.
  EXPECT_EQ(log.Take().at(0).block, (Bytes{0}));
  EXPECT_TRUE(drive_->Door().open);
  EXPECT_EQ(PCCDROMTestUnitReady(), errControl);
  drive_rig::FarBuffer buffer(2352);
  EXPECT_EQ(PCCDROMRead(1, buffer.Far()), errControl);
  EXPECT_EQ(PCCDROMLastStatus(), 0x8102) << "not ready";
  drive_->CloseTray();
  // The lead-out is one past the last sector, so a read there is not found.
  PCCDROMSetPos(*drive_->LeadOut());
  EXPECT_EQ(PCCDROMRead(1, buffer.Far()), errControl);
  EXPECT_EQ(PCCDROMLastStatus(), 0x8108) << "sector not found";
}

TEST_F(Mscdex, AnEmptyDriveIsNotReady) {
  Open(drive_rig::SharedDiscs().audio);
  drive_->RemoveDisc();
  EXPECT_EQ(PCCDROMTestUnitReady(), errControl);
  std::array<std::uint8_t, kDriveTocSize> toc{};
  EXPECT_EQ(PCCDROMReadTOC(toc), errControl);
}

TEST_F(Mscdex, AudioPlaysPausesReportsBcdPositionsAndEnds) {
  // A local fake clock is passed into the drive options, so the play position moves only with
  // Advance.
  drive_rig::FakeClock clock;
  Open(drive_rig::SharedDiscs().longAudio, {.clock = clock.Function()});
  const std::int32_t start = AudioTrack(1);
  ASSERT_EQ(PCCDROMPlayCDDA(start, start + 750), errNone);
  // The 22-byte PLAY AUDIO header: command 84h, the start sector little-endian at 14..17, and the
  // count 750 at 18..19.
  Bytes play(22, 0);
  play[0] = 22;
  play[2] = 0x84;
  for (int i = 0; i < 4; ++i) play[14 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(start >> (8 * i));
  play[18] = 750 & 0xFF;
  play[19] = 750 >> 8;
  EXPECT_EQ(log.Take().at(0).header, play);

  struct Status {
    // The initial 9s reveal any flag PCCDROMStatusCDDA leaves unwritten.
    std::uint8_t minute = 0, second = 0, frame = 0, ended = 9, playing = 9, error = 9;
  };
  auto status = [&] {
    Status s;
    EXPECT_EQ(PCCDROMStatusCDDA(s.minute, s.second, s.frame, s.ended, s.playing, s.error), errNone);
    return s;
  };
  auto at = [&](const Status& s) { return std::array<std::uint8_t, 3>{s.minute, s.second, s.frame}; };
  clock.Advance(std::chrono::milliseconds(2000));
  Status s = status();
  // Bcd takes an absolute block, i.e. the start plus the 150-frame offset, plus 150 frames for two
  // seconds played.
  EXPECT_EQ(at(s), Bcd(static_cast<std::uint32_t>(start) + 150 + 150));
  EXPECT_EQ(s.playing, 1);
  EXPECT_EQ(s.ended, 0);
  EXPECT_EQ(s.error, 0);

  log.Take();
  ASSERT_EQ(PCCDROMPauseResumeCDDA(true), errNone);
  // Pause goes out as the 13-byte STOP AUDIO request (85h).
  EXPECT_EQ(log.Take().at(0).header, (Bytes{13, 0, 0x85, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  clock.Advance(std::chrono::seconds(5));
  s = status();
  EXPECT_EQ(at(s), Bcd(static_cast<std::uint32_t>(start) + 300)) << "the position stands still";
  EXPECT_EQ(s.playing, 1) << "a paused play goes on";
  EXPECT_EQ(s.ended, 0);
  log.Take();
  ASSERT_EQ(PCCDROMPauseResumeCDDA(false), errNone);
  // Resume is RESUME AUDIO (88h) with the same 13-byte header.
  EXPECT_EQ(log.Take().at(0).header, (Bytes{13, 0, 0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  clock.Advance(std::chrono::seconds(7));
  s = status();
  // Seven seconds add 525 frames to the 150 played before the pause, which was 2 s of real time.
  EXPECT_EQ(at(s), Bcd(static_cast<std::uint32_t>(start) + 150 + 150 + 525));
  clock.Advance(std::chrono::seconds(2));
  s = status();
  EXPECT_EQ(s.playing, 0);
  EXPECT_EQ(s.ended, 1);
  // Two more seconds would pass frame 750, so the play has ended and the position rests at its
  // end.
  EXPECT_EQ(at(s), Bcd(static_cast<std::uint32_t>(start) + 150 + 750));
  EXPECT_EQ(PCCDROMStopCDDA(), errNone);
}

// Whether audio goes on is the drive's word, not the back end's memory of its own requests: the
// busy bit, and the paused bit of the audio status information (IOCTL input 15). A stop request
// on a paused play ends it, as MSCDEX defines; the status then says the play has ended, however
// the stop was asked for.
TEST_F(Mscdex, AStopOfAPausedPlayEndsItAndTheStatusSaysSo) {
  drive_rig::FakeClock clock;
  Open(drive_rig::SharedDiscs().longAudio, {.clock = clock.Function()});
  const std::int32_t start = AudioTrack(1);
  std::uint8_t minute = 0, second = 0, frame = 0, ended = 9, playing = 9, error = 9;
  // The stop is asked once as a second pause and once as a stop request; both must end the paused
  // play.
  for (const bool stopAsPause : {true, false}) {
    SCOPED_TRACE(stopAsPause ? "a second pause" : "a stop");
    ASSERT_EQ(PCCDROMPlayCDDA(start, start + 750), errNone);
    ASSERT_EQ(PCCDROMPauseResumeCDDA(true), errNone);
    log.Take();
    ASSERT_EQ(PCCDROMStatusCDDA(minute, second, frame, ended, playing, error), errNone);
    EXPECT_EQ(playing, 1) << "paused";
    const std::vector<Request> requests = log.Take();
    ASSERT_EQ(requests.size(), 2u);
    // The second request of the status query is IOCTL input block 15 of 11 bytes, the audio status
    // information.
    EXPECT_EQ(requests[1].block.at(0), 15);
    EXPECT_EQ(WithoutAddress(requests[1].header), IoctlHeader(3, 11));
    ASSERT_EQ(stopAsPause ? PCCDROMPauseResumeCDDA(true) : PCCDROMStopCDDA(), errNone);
    EXPECT_FALSE(drive_->AudioBusy());
    // Two polls a second apart show the ended state persists and is not reported only once.
    for (int poll = 0; poll < 2; ++poll) {
      ASSERT_EQ(PCCDROMStatusCDDA(minute, second, frame, ended, playing, error), errNone);
      EXPECT_EQ(playing, 0);
      EXPECT_EQ(ended, 1);
      clock.Advance(std::chrono::seconds(1));
    }
  }
}

TEST_F(Mscdex, AFailedStatusQuerySetsOnlyTheErrorFlag) {
  Open(drive_rig::SharedDiscs().audio);
  drive_->OpenTray();
  // The open tray makes the query fail; the 7s show that only error is written.
  std::uint8_t minute = 7, second = 7, frame = 7, ended = 7, playing = 7, error = 0;
  EXPECT_EQ(PCCDROMStatusCDDA(minute, second, frame, ended, playing, error), errControl);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(minute + second + frame + ended + playing, 5 * 7);
}

TEST_F(Mscdex, VolumesGoOutAsAudioChannelControl) {
  Open(drive_rig::SharedDiscs().audio);
  ASSERT_EQ(PCCDROMControlCDDA(200, 100), errNone);
  const std::vector<Request> requests = log.Take();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(WithoutAddress(requests[0].header), IoctlHeader(12, 9));
  // Audio channel control, block 3: four pairs of input channel and volume, with outputs 0 and 1
  // taking channels 0 and 1 at the given volumes and outputs 2 and 3 muted.
  EXPECT_EQ(requests[0].block, (Bytes{3, 0, 200, 1, 100, 2, 0, 3, 0}));
  EXPECT_EQ(drive_->Volume(), std::make_pair(std::uint8_t{200}, std::uint8_t{100}));
}

// A drive whose disc information claims whatever it is told to.
class LyingDrive : public platform::CdromDrive {
 public:
  LyingDrive(std::uint8_t first, std::uint8_t last) : first_(first), last_(last) {}
  platform::CdDoor Door() override { return {false, false, true}; }
  platform::CdError TocHeader(std::uint8_t& first, std::uint8_t& last) override {
    first = first_;
    last = last_;
    return platform::CdError::none;
  }
  platform::CdError TocEntry(std::uint8_t track, platform::CdTrack& entry) override {
    // Every track claims a start of track * 100, and the lead-out claims block 300000, so any
    // track count the header states is answered.
    entry = {track, 0, 1, track == platform::kLeadOutTrack ? 300000 : track * 100};
    ++entries;
    return platform::CdError::none;
  }
  platform::CdError ReadSector(std::int32_t, platform::SectorForm, std::span<std::uint8_t, 2352> out,
                               std::size_t& bytes) override {
    // The sector is filled whatever was asked, but the reported byte count is whatever the test
    // set in readBytes.
    std::fill(out.begin(), out.end(), std::uint8_t{0x6B});
    bytes = readBytes;
    return platform::CdError::none;
  }
  platform::CdError PlayAudio(std::int32_t, std::int32_t) override { return platform::CdError::none; }
  platform::CdError PauseAudio() override { return platform::CdError::none; }
  platform::CdError ResumeAudio() override { return platform::CdError::none; }
  platform::CdError StopAudio() override { return platform::CdError::none; }
  platform::CdError AudioPosition(platform::CdPosition& position) override {
    position = {};
    return platform::CdError::none;
  }
  bool AudioBusy() override { return false; }
  bool AudioPaused() override { return false; }
  platform::CdError SetVolume(std::uint8_t, std::uint8_t) override { return platform::CdError::none; }
  platform::CdError Eject() override { return platform::CdError::none; }
  platform::CdError LockDoor(bool) override { return platform::CdError::none; }
  platform::CdError Reset() override { return platform::CdError::none; }

  // Counts TocEntry calls, to show how many entries the back end asked for.
  int entries = 0;
  std::size_t readBytes = 0;  // what a read of a sector claims to have delivered

 private:
  std::uint8_t first_;
  std::uint8_t last_;
};

TEST_F(Mscdex, AnUntrustedDriveFillsNoMoreThanTheTableHolds) {
  auto lying = std::make_shared<LyingDrive>(1, 200);
  drives.UseMscdex(lying);
  ASSERT_EQ(drive_rig::OpenDrive(false), errNone);
  // Sixteen guard bytes of 5Ah follow the table, so any write past kDriveTocSize would show.
  std::array<std::uint8_t, kDriveTocSize + 16> guarded{};
  guarded.fill(0x5A);
  std::span<std::uint8_t, kDriveTocSize> toc(guarded.data(), kDriveTocSize);
  ASSERT_EQ(PCCDROMReadTOC(toc), errNone);
  // The header claims tracks 1 to 200, but the table has room for only 99 descriptors plus the
  // lead-out.
  EXPECT_EQ(lying->entries, 99 + 1) << "99 tracks and the lead-out asked for, no more";
  // Data length 10 + 8 * 99 = 802, big-endian in bytes 0..1; the lead-out descriptor is the 100th,
  // at offset 4 + 8 * 99.
  EXPECT_EQ((toc[0] << 8) | toc[1], 10 + 8 * 99);
  EXPECT_EQ(toc[4 + 8 * 99 + 2], 0xAA);
  EXPECT_TRUE(std::all_of(guarded.begin() + kDriveTocSize, guarded.end(), [](std::uint8_t b) { return b == 0x5A; }));

  drives.UseMscdex(std::make_shared<LyingDrive>(5, 2));
  // A first track above the last is refused outright.
  EXPECT_EQ(PCCDROMReadTOC(toc), errControl) << "tracks that run backwards";
}

TEST_F(Mscdex, ASectorThatDidNotArriveWholeIsAReadFault) {
  auto lying = std::make_shared<LyingDrive>(1, 1);
  drives.UseMscdex(lying);
  ASSERT_EQ(drive_rig::OpenDrive(false), errNone);
  drive_rig::FarBuffer buffer(2352);
  struct Case {
    std::int32_t blockSize;
    std::size_t bytes;
    bool whole;
  };
  // At 2352 both 2340 bytes (a sector without sync) and 2352 count as whole; at 2048 only exactly
  // 2048 does, and even a larger 2352 is a fault.
  for (const Case c :
       {Case{2352, 0, false}, Case{2352, 1000, false}, Case{2352, 2048, false}, Case{2352, 2340, true},
        Case{2352, 2352, true}, Case{2048, 2047, false}, Case{2048, 2352, false}, Case{2048, 2048, true}}) {
    SCOPED_TRACE(testing::Message() << c.blockSize << " " << c.bytes);
    ASSERT_EQ(PCCDROMSetBlockSize(c.blockSize), errNone);
    lying->readBytes = c.bytes;
    PCCDROMSetPos(0);
    EXPECT_EQ(PCCDROMRead(1, buffer.Far()), c.whole ? errNone : errControl);
    if (!c.whole) {
      EXPECT_EQ(PCCDROMLastStatus(), 0x810B) << "error, done, read fault";
    }
  }
}

TEST_F(Mscdex, AReadThatTheCallersBufferCannotHoldSendsNothing) {
  Open(drive_rig::SharedDiscs().audio);
  drive_rig::FarBuffer buffer(2 * 2352);
  // Three sectors cannot fit a two-sector buffer, and a null buffer is refused; both fail before
  // any request is sent.
  EXPECT_EQ(PCCDROMRead(3, buffer.Far()), errControl);
  EXPECT_EQ(PCCDROMRead(500, 0), errControl);
  EXPECT_TRUE(log.Take().empty());
}

}  // namespace
