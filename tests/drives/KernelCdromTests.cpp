// A current drive behind the kernel's CD-ROM interfaces, as the device "image-mmc:FILE" serves
// it: the ioctls the MSCDEX stand-in's Linux layer issues arrive at the MMC drive as the commands
// the kernel makes of them, the kernel's rules on several users of one device hold, and the MSCDEX
// back end on such a drive never spins its disc down.
#include <linux/cdrom.h>

#include <chrono>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

#include "driver/PCCDROM.h"
#include "platform/CdromIoctl.h"
#include "platform/KernelCdrom.h"
#include "platform/MmcDrive.h"
#include "tests/drives/DriveRig.h"

namespace {

using namespace kestrune;
using drive_rig::Bytes;
using platform::CdError;

// The MMC drive with every CDB it receives written down.
class Recorder : public platform::ScsiTarget {
 public:
  // Keeps every CDB the kernel sends in arrival order. Retries and the kernel's own queries show
  // up as separate entries, so the expectations below describe exactly what reached the drive.
  explicit Recorder(std::shared_ptr<platform::MmcDrive> drive) : drive_(std::move(drive)) {}
  // The CDB is copied before the drive runs, so the record is kept even when the command fails.
  platform::ScsiOutcome Execute(const platform::ScsiCommand& command) override {
    cdbs.emplace_back(command.cdb.begin(), command.cdb.end());
    return drive_->Execute(command);
  }
  // Hands over and clears the record, so each check sees only the commands issued since the
  // previous Take.
  std::vector<Bytes> Take() { return std::exchange(cdbs, {}); }

  std::vector<Bytes> cdbs;

 private:
  std::shared_ptr<platform::MmcDrive> drive_;
};

// Keeps the low eight bits of value shifted right by shift; here it only narrows an already
// computed MSF field.
std::uint8_t Byte(std::uint32_t value, int shift) { return static_cast<std::uint8_t>(value >> shift); }

class KernelCdrom : public testing::Test {
 protected:
  // Each test gets a fresh drive on the long audio disc, with its own clock, recorder and kernel
  // device.
  void SetUp() override {
    std::string error;
    // The drive plays audio on the fake clock, so the play position moves only when a test calls
    // Advance.
    drive = platform::MmcDrive::OpenImage(image.string(), {.clock = clock.Function()}, error);
    ASSERT_TRUE(drive) << error;
    // The kernel device talks to the recorder rather than to the drive, which is what lets tests
    // see the kernel's commands.
    recorder = std::make_shared<Recorder>(drive);
    // The kernel's waits pass on the drive's clock.
    device = std::make_shared<platform::KernelCdromDevice>(
        recorder, platform::KernelCdromOptions{[this](std::chrono::milliseconds wait) {
          // A kernel wait costs no real time: it moves the drive's clock by the wait and is
          // counted, so a test can tell whether any read had to wait for spin-up.
          clock.Advance(wait);
          ++waits;
        }});
    // The disc's layout comes from the tests' own reader, independent of the drive under test.
    facts = drive_rig::FactsOf(image);
  }

  const std::filesystem::path image = drive_rig::SharedDiscs().longAudio;
  drive_rig::FakeClock clock;
  std::shared_ptr<platform::MmcDrive> drive;
  std::shared_ptr<Recorder> recorder;
  std::shared_ptr<platform::KernelCdromDevice> device;
  drive_rig::DiscFacts facts;
  int waits = 0;
};

TEST_F(KernelCdrom, TheIoctlsArriveAsTheMmcCommandsTheKernelMakesOfThem) {
  platform::IoctlCdromDrive cdrom(device->OpenIoctl());
  const std::uint32_t track = facts.audioTracks.at(0);
  // LBA to MSF for the CDBs: 150 frames of lead-in are added and a minute is 4500 frames. For
  // example LBA 0 gives f = 150, which is 0:2:0.
  const auto msf = [](std::uint32_t lba) {
    const std::uint32_t f = lba + 150;
    return Bytes{Byte(f / 4500, 0), Byte(f / 75 % 60, 0), Byte(f % 75, 0)};
  };

  std::uint8_t first = 0, last = 0;
  ASSERT_EQ(cdrom.TocHeader(first, last), CdError::none);
  EXPECT_EQ(std::make_pair(first, last), std::make_pair(std::uint8_t{1}, std::uint8_t{2}));
  platform::CdTrack entry;
  ASSERT_EQ(cdrom.TocEntry(2, entry), CdError::none);
  EXPECT_EQ(entry.lba, static_cast<std::int32_t>(track));
  EXPECT_EQ(entry.control, 0);
  // READ TOC is 43h with allocation length 12 in byte 8: first with track 0 for the header, then
  // with track 2 in byte 6 for the entry.
  EXPECT_EQ(recorder->Take(),
            (std::vector<Bytes>{{0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, {0x43, 0, 0, 0, 0, 0, 2, 0, 12, 0}}));

  std::array<std::uint8_t, 2352> sector{};
  std::size_t bytes = 0;
  ASSERT_EQ(cdrom.ReadSector(16, platform::SectorForm::raw, sector, bytes), CdError::none);
  EXPECT_EQ(bytes, 2352u);
  const Bytes expected = cd_rig::ExpectedSectors(image, false, 0, 16, 1);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sector.begin()));
  // CDROMREADRAW becomes READ CD (BEh) for LBA 16 in bytes 2-5, one block in byte 8, and byte 9
  // F8h asking for the whole 2352-byte sector.
  EXPECT_EQ(recorder->Take(), (std::vector<Bytes>{{0xBE, 0, 0, 0, 0, 16, 0, 0, 1, 0xF8, 0, 0}})) << "CDROMREADRAW";
  ASSERT_EQ(cdrom.ReadSector(16, platform::SectorForm::cooked, sector, bytes), CdError::none);
  // The cooked read's 2048 bytes are the raw sector's bytes 24 to 2071.
  EXPECT_TRUE(std::equal(expected.begin() + 24, expected.begin() + 2072, sector.begin())) << "a read of the device";
  // Only the last command is checked; it is READ(10) for LBA 16, one block.
  EXPECT_EQ(recorder->Take().back(), (Bytes{0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0}));

  // 750 frames is ten seconds at 75 frames a second.
  ASSERT_EQ(cdrom.PlayAudio(static_cast<std::int32_t>(track), static_cast<std::int32_t>(track + 750)), CdError::none);
  Bytes play = {0x47, 0, 0};
  for (const Bytes& part : {msf(track), msf(track + 750)}) play.insert(play.end(), part.begin(), part.end());
  play.push_back(0);
  EXPECT_EQ(recorder->Take(), (std::vector<Bytes>{play})) << "CDROMPLAYMSF";
  // Two seconds is 150 frames, so the position is 150 frames past the track start, both absolute
  // and within the track.
  clock.Advance(std::chrono::seconds(2));
  platform::CdPosition position;
  ASSERT_EQ(cdrom.AudioPosition(position), CdError::none);
  EXPECT_EQ(position.state, platform::CdAudioState::playing);
  EXPECT_EQ(position.absolute, static_cast<std::int32_t>(track + 150));
  EXPECT_EQ(position.relative, 150);
  // READ SUB-CHANNEL (42h) with MSF set, SubQ requested, format 1 (current position) and 16 bytes.
  EXPECT_EQ(recorder->Take(), (std::vector<Bytes>{{0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 16, 0}})) << "CDROMSUBCHNL";
  ASSERT_EQ(cdrom.PauseAudio(), CdError::none);
  EXPECT_TRUE(cdrom.AudioPaused());
  ASSERT_EQ(cdrom.ResumeAudio(), CdError::none);
  EXPECT_TRUE(cdrom.AudioBusy());
  ASSERT_EQ(cdrom.StopAudio(), CdError::none);
  const Bytes subChannel = {0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 16, 0};
  // PAUSE/RESUME (4Bh) with byte 8 at 0 to pause and 1 to resume. Each sub-channel read is a
  // status check: AudioPaused, AudioBusy, then StopAudio's own before STOP PLAY/SCAN.
  EXPECT_EQ(recorder->Take(), (std::vector<Bytes>{{0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                  subChannel,
                                                  {0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0},
                                                  subChannel,
                                                  subChannel,
                                                  {0x4E, 0, 0, 0, 0, 0, 0, 0, 0, 0}}))
      << "a stop is STOP PLAY/SCAN through SG_IO";
  EXPECT_FALSE(cdrom.AudioBusy());
  // Discards AudioBusy's query so the volume check starts empty.
  recorder->Take();

  ASSERT_EQ(cdrom.SetVolume(0x80, 0x40), CdError::none);
  // MODE SENSE(10) of page 0Eh, current values then changeable values (page control 01b gives
  // 4Eh), then MODE SELECT(10) with PF set, 24 bytes each.
  EXPECT_EQ(recorder->Take(), (std::vector<Bytes>{{0x5A, 0, 0x0E, 0, 0, 0, 0, 0, 24, 0},
                                                  {0x5A, 0, 0x4E, 0, 0, 0, 0, 0, 24, 0},
                                                  {0x55, 0x10, 0, 0, 0, 0, 0, 0, 24, 0}}))
      << "CDROMVOLCTRL: the page, its changeable mask, the page written back";
  EXPECT_EQ(drive->Look().left, 0x80);
  EXPECT_EQ(drive->Look().right, 0x40);
  EXPECT_EQ(drive->Look().spinDowns, 0u);

  ASSERT_EQ(cdrom.Eject(), CdError::none);
  // An eject first allows removal (1Eh with Prevent 0), then START STOP UNIT with LoEj set and
  // Start clear.
  EXPECT_EQ(recorder->Take(), (std::vector<Bytes>{{0x1E, 0, 0, 0, 0, 0}, {0x1B, 0, 0, 0, 0x02, 0}}));
  EXPECT_TRUE(cdrom.Door().open);
}

// CDROMSTOP is START STOP UNIT with Start = 0: the disc stops, and the next read has to wait
// while it spins up again (the kernel retries every two seconds while the drive says it is
// becoming ready).
TEST_F(KernelCdrom, CdromStopSpinsTheDiscDown) {
  auto port = device->OpenIoctl();
  int result = 0;
  ASSERT_EQ(port->Ioctl(CDROMSTOP, 0, result), 0);
  // START STOP UNIT with Immed set and Start clear: the disc spins down.
  EXPECT_EQ(recorder->Take(), (std::vector<Bytes>{{0x1B, 0x01, 0, 0, 0, 0}}));
  EXPECT_EQ(drive->Look().spinDowns, 1u);
  std::array<std::uint8_t, 2352> sector{};
  // CDROMREADRAW takes its address in the buffer itself; 0:2:16 is LBA 16.
  cdrom_msf0 at{0, 2, 16};
  std::memcpy(sector.data(), &at, sizeof at);
  ASSERT_EQ(port->Ioctl(CDROMREADRAW, reinterpret_cast<std::uintptr_t>(sector.data()), result), 0);
  EXPECT_EQ(waits, 1) << "1.5 s of spin-up, one wait of two seconds";
  EXPECT_EQ(recorder->Take().size(), 2u) << "the read, and the read again";
}

TEST_F(KernelCdrom, WhileTheDeviceIsOpenTwiceTheDiscStaysInAndTheLastCloseUnlocksTheDoor) {
  platform::IoctlCdromDrive cdrom(device->OpenIoctl());
  // Held by pointer so that this second user can be closed partway through.
  auto second = std::make_unique<platform::SgIoTarget>(device->OpenSgIo());
  EXPECT_EQ(device->Users(), 2);
  ASSERT_EQ(cdrom.LockDoor(true), CdError::none);
  EXPECT_TRUE(drive->Look().removalPrevented);
  recorder->Take();
  EXPECT_EQ(cdrom.LockDoor(false), CdError::doorLocked) << "EBUSY";
  EXPECT_EQ(cdrom.Eject(), CdError::doorLocked) << "EBUSY";
  EXPECT_TRUE(recorder->Take().empty()) << "the kernel sends nothing";
  EXPECT_FALSE(drive->Look().trayOpen);
  // A reset is refused here even with a single user on the kernel side.
  EXPECT_EQ(cdrom.Reset(), CdError::failed) << "EACCES: a reset needs CAP_SYS_ADMIN";

  // Closing the second user leaves the ioctl user as the only one, and the door may then be
  // unlocked.
  second.reset();
  EXPECT_EQ(device->Users(), 1);
  EXPECT_EQ(cdrom.LockDoor(false), CdError::none);
  EXPECT_EQ(cdrom.Eject(), CdError::none);
  EXPECT_TRUE(drive->Look().trayOpen);
}

TEST_F(KernelCdrom, TheLastUserToCloseTheDeviceUnlocksTheDoorUnlessALockWasKept) {
  // PREVENT ALLOW MEDIUM REMOVAL with Prevent set.
  const Bytes prevent = {0x1E, 0, 0, 0, 1, 0};
  {
    platform::SgIoTarget target(device->OpenSgIo());
    // A lock taken through SG_IO is undone when this user, the last one, closes at the end of the
    // scope.
    ASSERT_EQ(target.Execute({prevent, platform::ScsiDirection::none, {}}).status, platform::kScsiGood);
  }
  EXPECT_FALSE(drive->Look().removalPrevented);
  {
    platform::IoctlCdromDrive cdrom(device->OpenIoctl());
    ASSERT_EQ(cdrom.LockDoor(true), CdError::none);
  }
  EXPECT_TRUE(drive->Look().removalPrevented) << "CDROM_LOCKDOOR 1 keeps the lock";
}

// The MSCDEX back end on a current drive behind the kernel: plays, pauses, resumes, stops a paused
// play and asks a drive that is not playing to stop, as the CD service does after every play and
// on every new command. The disc never stops spinning and every read comes at once.
TEST_F(KernelCdrom, TheMscdexBackEndNeverSpinsTheDiscDown) {
  drive_rig::VirtualDrives drives;
  drives.UseMscdex(std::make_shared<platform::IoctlCdromDrive>(device->OpenIoctl()));
  ASSERT_EQ(drive_rig::OpenDrive(false), errNone);
  const auto track = static_cast<std::int32_t>(facts.audioTracks.at(0));
  std::uint8_t minute = 0, second = 0, frame = 0, ended = 0, playing = 0, error = 0;
  drive_rig::FarBuffer buffer(2352);
  const auto read = [&] {
    PCCDROMSetPos(16);
    return PCCDROMRead(1, buffer.Far());
  };

  ASSERT_EQ(PCCDROMStopCDDA(), errNone) << "a stop with nothing playing";
  // A 150-frame play lasts two seconds.
  ASSERT_EQ(PCCDROMPlayCDDA(track, track + 150), errNone);
  ASSERT_EQ(PCCDROMPauseResumeCDDA(true), errNone);
  ASSERT_EQ(PCCDROMStatusCDDA(minute, second, frame, ended, playing, error), errNone);
  EXPECT_EQ(playing, 1) << "paused";
  ASSERT_EQ(PCCDROMStopCDDA(), errNone) << "a new command during the pause";
  ASSERT_EQ(read(), errNone);
  ASSERT_EQ(PCCDROMPlayCDDA(track, track + 150), errNone);
  // Three seconds passes the play's end, so the status reports it as ended.
  clock.Advance(std::chrono::seconds(3));
  ASSERT_EQ(PCCDROMStatusCDDA(minute, second, frame, ended, playing, error), errNone);
  EXPECT_EQ(ended, 1);
  ASSERT_EQ(PCCDROMStopCDDA(), errNone) << "the stop after the end";
  ASSERT_EQ(read(), errNone);
  EXPECT_EQ(drive->Look().spinDowns, 0u);
  EXPECT_EQ(waits, 0) << "no read waited for the disc";
  const Bytes expected = cd_rig::ExpectedSectors(image, false, 0, 16, 1);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.Bytes().begin()));
}

}  // namespace
