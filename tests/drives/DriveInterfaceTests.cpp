// The PC drive interface: the exported operations dispatched by drive reference, the fixed
// answers, and the drive branches of the host layer's parameter-block calls (PBRead, positions in
// bytes, the PBControl codes of a CD driver) on both back ends, each holding a virtual drive.
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "driver/PCDRIVES.h"
#include "driver/PCGLUE.h"
#include "platform/DriveDevices.h"
#include "platform/KernelCdrom.h"
#include "platform/MmcDrive.h"
#include "tests/drives/DriveRig.h"

namespace {

using namespace kestrune;
using drive_rig::Bytes;

// The first four references belong to no back end, so every call that looks a drive up answers
// errBadRefNum. Preventing removal and buffered reads answer errNone and disc listing or selection
// answer not supported, whatever the reference.
TEST(DriveInterface, ReferencesThatAreNoDriveAndTheFixedAnswers) {
  for (const std::int16_t reference : {std::int16_t{0}, std::int16_t{5}, kNoSource, std::int16_t{-5680}}) {
    SCOPED_TRACE(reference);
    EXPECT_EQ(_PCDRIVECLOSE(reference), errBadRefNum);
    EXPECT_EQ(_PCDRIVETESTUNITREADY(reference), errBadRefNum);
    EXPECT_EQ(_PCDRIVEEJECT(reference), errBadRefNum);
    EXPECT_EQ(_PCDRIVEALLOWREMOVAL(reference), errBadRefNum);
    EXPECT_EQ(_PCDRIVEPREVENTREMOVAL(reference), errNone) << "answers without looking";
    EXPECT_EQ(_PCDRIVESETPOS(reference, 1), errBadRefNum);
    EXPECT_EQ(_PCDRIVESETBLOCKSIZE(reference, 2048), errBadRefNum);
    EXPECT_EQ(_PCDRIVEPLAYCDDA(reference, 0, 100), errBadRefNum);
    EXPECT_EQ(_PCDRIVESTOPCDDA(reference), errBadRefNum);
    EXPECT_EQ(_PCDRIVEFORMATERROR(reference), errBadRefNum);
    EXPECT_EQ(_PCDRIVEGETLISTOFDISCS(reference), errDriveFunctionNotSupported);
    EXPECT_EQ(_PCDRIVESELECTDISC(reference), errDriveFunctionNotSupported);
    EXPECT_EQ(_PCDRIVESETBUFFEREDREAD(reference), errNone);
  }
  // Even the two back-end references, with no drive installed, get errDriveFunctionNotSupported
  // for these two calls, so those answers never depend on a lookup.
  for (const std::int16_t reference : {kMscdexDriveRef, kAspiDriveRef}) {
    EXPECT_EQ(_PCDRIVEFORMATERROR(reference), errDriveFunctionNotSupported);
    EXPECT_EQ(_PCDRIVEGETLISTOFDISCS(reference), errDriveFunctionNotSupported);
  }
}

// Names are counted strings, a length byte and then the characters, and they must match exactly:
// the MSCDEX name counts eight bytes including a trailing zero, so the same seven letters with a
// count of 7 fail, as do lowercase letters and an empty name.
TEST(DriveInterface, OnlyTheTwoDriverNamesOpenABackEnd) {
  drive_rig::VirtualDrives drives;
  drives.Mscdex(drive_rig::SharedDiscs().audio);
  drives.Aspi(drive_rig::SharedDiscs().audio);
  struct Case {
    Bytes name;
    std::int16_t result;
    std::int16_t reference;
  };
  const Case cases[] = {
      {{8, '.', 'A', 'p', 'p', 'l', 'e', 'C', 'D'}, errNone, kAspiDriveRef},
      {{8, '.', 'M', 'S', 'C', 'D', 'E', 'X', 0}, errNone, kMscdexDriveRef},
      {{7, '.', 'M', 'S', 'C', 'D', 'E', 'X'}, errBadRefNum, 0x7777},
      {{8, '.', 'a', 'p', 'p', 'l', 'e', 'C', 'D'}, errBadRefNum, 0x7777},
      {{0}, errBadRefNum, 0x7777},
  };
  for (const Case& c : cases) {
    drive_rig::FarBuffer name(c.name.size());
    std::copy(c.name.begin(), c.name.end(), name.Bytes().begin());
    drive_rig::FarBuffer out(2);
    // The output word is preset to 0x7777 so a failing open is seen to leave the reference
    // unwritten.
    const std::int16_t untouched = 0x7777;
    std::memcpy(out.Bytes().data(), &untouched, 2);
    EXPECT_EQ(_PCDRIVEOPEN(name.Far(), out.Far()), c.result);
    std::int16_t reference = 0;
    std::memcpy(&reference, out.Bytes().data(), 2);
    EXPECT_EQ(reference, c.reference);
  }
  // Zero for both far pointers is refused with errBadRefNum.
  EXPECT_EQ(_PCDRIVEOPEN(0, 0), errBadRefNum) << "no name at all";
}

// The parameter picks the back end, true for ASPI and false for MSCDEX. Each test gets a virtual
// drive holding the shared audio image (a non-NEC one for ASPI), opened through its name, with its
// reference kept in reference_; the fatal assertion ends the test if the open fails.
class DriveBranches : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    drive_ = aspi() ? drives.Aspi(drive_rig::SharedDiscs().audio, {.nec = false})
                    : drives.Mscdex(drive_rig::SharedDiscs().audio);
    ASSERT_EQ(drive_rig::OpenDrive(aspi(), reference_), errNone);
  }
  bool aspi() const { return GetParam(); }

  std::int16_t Control(std::uint16_t code, std::uint16_t word = 0, std::int16_t reference = 0) {
    ParamBlock pb{};
    // A reference of 0 means the fixture's own, so 0 itself cannot be sent through this helper.
    pb.ioCRefNum = reference != 0 ? reference : reference_;
    pb.csCode = code;
    // The word goes at offset 28 of the drive parameters, the door-lock flag or the block size in
    // the tests below, as in Control(kDriveSetBlockSize, 2048).
    SetDriveParamWord(pb, 28, word);
    return PBControl(pb, false);
  }
  std::int16_t AudioPlay(std::int32_t address, bool stopAddress) {
    ParamBlock pb{};
    pb.ioCRefNum = reference_;
    pb.csCode = kDriveAudioPlay;
    // The address is a long at offset 30; the word at 34 is 1 to store a stop address and 0 to
    // start a play, and offset 36 is always given 9.
    SetDriveParamLong(pb, 30, static_cast<std::uint32_t>(address));
    SetDriveParamWord(pb, 34, stopAddress ? 1 : 0);
    SetDriveParamWord(pb, 36, 9);
    return PBControl(pb, false);
  }
  // Requests the back end's stand-in has received since the last call.
  std::size_t Sent() { return aspi() ? aspiLog.Take().size() : mscdexLog.Take().size(); }

  drive_rig::VirtualDrives drives;
  // Both logs trace from construction whatever the parameter; Sent drains only the one of the back
  // end under test.
  drive_rig::MscdexLog mscdexLog;
  drive_rig::AspiLog aspiLog;
  // The back end shares this drive, so tray, door and disc changes made through it show up in the
  // control calls.
  std::shared_ptr<platform::ImageCdromDrive> drive_;
  std::int16_t reference_ = 0;
};

TEST_P(DriveBranches, UnitReadyFailsWithNotReadyForAnEmptyDriveOrAnOpenTray) {
  EXPECT_EQ(Control(kDriveUnitReady), errNone);
  drive_->OpenTray();
  EXPECT_EQ(Control(kDriveUnitReady), errDriveNotReady);
  drive_->CloseTray();
  EXPECT_EQ(Control(kDriveUnitReady), errNone);
  drive_->RemoveDisc();
  EXPECT_EQ(Control(kDriveUnitReady), errDriveNotReady);
  // The same state gives errDriveNotReady through PBControl but errControl from the exported call,
  // so the mapping to not-ready lives in the control branch.
  EXPECT_EQ(_PCDRIVETESTUNITREADY(reference_), errControl) << "the back end's own code";
}

TEST_P(DriveBranches, TheDoorLockControlUnlocksOnlyAndEjectHonoursTheLock) {
  drive_->LockDoor(true);
  // Discards what setup and locking sent, so the count below covers only the door-lock control.
  Sent();
  // A word of 0 answers errNone without a request and leaves the door locked, which is why the
  // eject below fails and the door stays shut; only a word of 1 reaches the drive and unlocks.
  EXPECT_EQ(Control(kDriveDoorLock, 0), errNone);
  EXPECT_EQ(Sent(), 0u) << "preventing removal asks nothing of the drive";
  EXPECT_EQ(Control(kDriveEject), errControl);
  EXPECT_FALSE(drive_->Door().open);
  EXPECT_EQ(Control(kDriveDoorLock, 1), errNone);
  EXPECT_FALSE(drive_->Door().locked);
  EXPECT_EQ(Control(kDriveEject), errNone);
  EXPECT_TRUE(drive_->Door().open);
  // With the tray open after the eject, the unit is no longer ready.
  EXPECT_EQ(Control(kDriveUnitReady), errDriveNotReady);
}

TEST_P(DriveBranches, UnknownCodesAndFileReferencesAreControlErrors) {
  for (const std::uint16_t code : {std::uint16_t{0}, std::uint16_t{6}, std::uint16_t{101}, std::uint16_t{108}}) {
    EXPECT_EQ(Control(code), errControl) << code;
  }
  // Reference 3 is a file, not a drive, and unit ready on it is a control error.
  EXPECT_EQ(Control(kDriveUnitReady, 0, 3), errControl) << "a file";
  EXPECT_EQ(Control(kDriveEject, 0, -5679), errBadRefNum) << "below the first drive, but no back end";
  // Unit ready turns every failure, even a missing back end, into errDriveNotReady, while eject on
  // the same reference passes errBadRefNum through.
  EXPECT_EQ(Control(kDriveUnitReady, 0, -5679), errDriveNotReady) << "every failure of the test";
}

TEST_P(DriveBranches, AStopAddressIsOnlyRememberedAndAPlayFromItIsABadParameter) {
  // Start blocks of the entries at index 1 and 2 of the drive's track list; next serves as the
  // stop address.
  const std::int32_t track = drive_->Tracks().at(1).lba;
  const std::int32_t next = drive_->Tracks().at(2).lba;
  Sent();
  // Storing a stop address only sets gCDDAStopAddr; nothing is sent to the drive.
  EXPECT_EQ(AudioPlay(next, true), errNone);
  EXPECT_EQ(gCDDAStopAddr, next);
  EXPECT_EQ(Sent(), 0u);
  // A start at the stored stop address or past it is refused with errBadParam before the drive is
  // asked; a start before it plays.
  EXPECT_EQ(AudioPlay(next, false), errBadParam);
  EXPECT_EQ(AudioPlay(next + 1, false), errBadParam);
  EXPECT_EQ(Sent(), 0u) << "the drive is not asked";
  EXPECT_EQ(AudioPlay(track, false), errNone);
  EXPECT_TRUE(drive_->AudioBusy());
  EXPECT_EQ(Control(kDriveAudioStop), errNone);
}

TEST_P(DriveBranches, ReadCountsAreInRawSectorsWhateverTheBlockSize) {
  ASSERT_EQ(Control(kDriveSetBlockSize, 2048), errNone);
  drive_rig::FarBuffer buffer(6 * 2352);
  IOParamBlock pb{};
  pb.ioRefNum = reference_;
  pb.ioBuffer = buffer.Far();
  // 14112 is 6 × 2352, so the read is six sectors although the block size is 2048; ioActCount
  // reports 14112, yet the position moves six 2048-byte blocks, from 16 × 2048 to 22 × 2048.
  pb.ioReqCount = 14112;
  pb.ioPosMode = 1;
  pb.ioPosOffset = 16 * 2048;
  ASSERT_EQ(PBRead(pb, false), errNone);
  EXPECT_EQ(pb.ioActCount, 14112);
  std::int32_t position = 0;
  ASSERT_EQ(GetFPos(reference_, position), errNone);
  EXPECT_EQ(position, (16 + 6) * 2048) << "six sectors read";
  const Bytes raw = cd_rig::ExpectedSectors(drive_rig::SharedDiscs().audio, false, 0, 16, 1);
  // The buffer starts with the 2048 bytes at offset 24 of raw sector 16.
  EXPECT_TRUE(std::equal(raw.begin() + 24, raw.begin() + 24 + 2048, buffer.Bytes().begin()));

  ASSERT_EQ(Control(kDriveSetBlockSize, 2352), errNone);
  // At 2352 the byte offset 23620 becomes sector 10, the remainder of 100 dropped; moving 2 × 2352
  // from there lands on exactly 12 × 2352, so the dropped bytes are not kept.
  ASSERT_EQ(SetFPos(reference_, 1, 2352 * 10 + 100), errNone);
  std::int32_t sector = 0;
  drive_rig::FarBuffer out(4);
  ASSERT_EQ(_PCDRIVEGETPOS(reference_, out.Far()), errNone);
  std::memcpy(&sector, out.Bytes().data(), 4);
  EXPECT_EQ(sector, 10);
  ASSERT_EQ(SetFPos(reference_, 3, 2352 * 2), errNone) << "from the current position";
  ASSERT_EQ(GetFPos(reference_, position), errNone);
  EXPECT_EQ(position, 12 * 2352);
}

TEST_P(DriveBranches, TheTableOfContentsIsReadAt2048AndTheBlockSizePutBack) {
  ASSERT_EQ(Control(kDriveSetBlockSize, 2352), errNone);
  drive_rig::FarBuffer toc(kAppleCdTocSize);
  // The 0xEE fill shows any byte the read leaves unwritten.
  std::fill(toc.Bytes().begin(), toc.Bytes().end(), std::uint8_t{0xEE});
  ASSERT_EQ(ReadTOCAppleCD(reference_, toc.Far()), errNone);
  EXPECT_EQ(toc.Bytes()[0], 0);
  // Byte 0 is zero and five-byte entries follow from byte 1: the A0 entry, then the entry whose
  // third byte gives last track 3.
  EXPECT_EQ((Bytes{toc.Bytes().begin() + 1, toc.Bytes().begin() + 6}), (Bytes{0x00, 0xA0, 0x01, 0x20, 0x00}));
  EXPECT_EQ(toc.Bytes()[6 + 2], 0x03) << "three tracks";
  std::int32_t size = 0;
  drive_rig::FarBuffer out(4);
  ASSERT_EQ(_PCDRIVEGETBLOCKSIZE(reference_, out.Far()), errNone);
  std::memcpy(&size, out.Bytes().data(), 4);
  // The block size set before the read is reported again afterwards.
  EXPECT_EQ(size, 2352);
  drive_->RemoveDisc();
  EXPECT_EQ(ReadTOCAppleCD(reference_, toc.Far()), errControl);
}

TEST_P(DriveBranches, SelectingADriveLeavesIt2352AndSelectingAwayPutsBack2048) {
  cd_rig::DriverRig rig;
  // Selecting the drive through the rig leaves its block size at 2352 and sets a 150-block gap, no
  // scrambling, and a last good block of lead-out + 149, so a lead-out at 1000 gives 1149.
  ASSERT_EQ(drive_rig::SelectDrive(rig, reference_), errNone);
  std::int32_t size = 0;
  drive_rig::FarBuffer out(4);
  ASSERT_EQ(_PCDRIVEGETBLOCKSIZE(reference_, out.Far()), errNone);
  std::memcpy(&size, out.Bytes().data(), 4);
  EXPECT_EQ(size, 2352);
  EXPECT_EQ(rig.Cd().gapBlocks, 150);
  EXPECT_EQ(rig.Cd().scrambled, 0);
  EXPECT_EQ(rig.Cd().lastOKLBN, *drive_->LeadOut() + 150 - 1);
  const std::int32_t lastOK = rig.Cd().lastOKLBN;
  const std::int16_t discType = rig.Cd().discType;

  // Selecting no source puts the block size back to 2048 but leaves the gap, last good block and
  // disc type as the drive set them.
  ASSERT_EQ(drive_rig::SelectSource(rig, kNoSource), errNone);
  ASSERT_EQ(_PCDRIVEGETBLOCKSIZE(reference_, out.Far()), errNone);
  std::memcpy(&size, out.Bytes().data(), 4);
  EXPECT_EQ(size, 2048);
  EXPECT_EQ(rig.Cd().gapBlocks, 150);
  EXPECT_EQ(rig.Cd().lastOKLBN, lastOK);
  EXPECT_EQ(rig.Cd().discType, discType);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, DriveBranches, testing::Values(false, true),
                         [](const auto& param) { return param.param ? "Aspi" : "Mscdex"; });

// A SCSI drive of the common kind that takes 2048-byte blocks but fails (a hardware error, no
// refusal) when asked for 2352: the service could not lay out raw sectors from it, so selecting it
// fails with the drive's code instead of reading 2048-byte blocks into raw sectors.
TEST(DriveSelection, ADriveThatCannotSwitchTo2352ByteBlocksIsNoSource) {
  // Answers only four opcodes and succeeds with no data on any other. Inquiry reports device type
  // 5; mode sense echoes the stored byte at offset 4; a mode select whose byte 4 is 0xE7 fails
  // with a check condition of sense key 4, and any other value is stored; read TOC returns a fixed
  // reply cut to the caller's buffer.
  class HalfDrive : public platform::ScsiTarget {
   public:
    platform::ScsiOutcome Execute(const platform::ScsiCommand& command) override {
      const std::uint8_t opcode = command.cdb[0];
      if (opcode == 0x12) {
        std::fill(command.data.begin(), command.data.end(), std::uint8_t{0});
        command.data[0] = 0x05;
      } else if (opcode == 0x1A) {
        std::fill(command.data.begin(), command.data.end(), std::uint8_t{0});
        command.data[4] = mode_;
      } else if (opcode == 0x15) {
        if (command.data[4] == 0xE7) return platform::CheckCondition(0x04, 0x44, 0x00);
        mode_ = command.data[4];
      } else if (opcode == 0x43) {
        const Bytes toc = {0, 18, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x14, 0xAA, 0, 0, 0, 0x10, 0};
        std::fill(command.data.begin(), command.data.end(), std::uint8_t{0});
        std::copy_n(toc.begin(), std::min(toc.size(), command.data.size()), command.data.begin());
      }
      return {};
    }

   private:
    std::uint8_t mode_ = 0;
  };
  drive_rig::VirtualDrives drives;
  drives.UseAspi(std::make_shared<HalfDrive>());
  std::int16_t reference = 0;
  ASSERT_EQ(drive_rig::OpenDrive(true, reference), errNone);
  cd_rig::DriverRig rig;
  // The open succeeds, since it asks nothing of the drive; only selection meets the failing mode
  // select and returns errControl.
  EXPECT_EQ(drive_rig::SelectDrive(rig, reference), errControl);
}

// --- Releasing a drive ---------------------------------------------------------------------------

// The device settings of the test's for the life of the object; afterwards the defaults.
class DeviceSettings {
 public:
  explicit DeviceSettings(const platform::DriveDevices& devices) { platform::SetDriveDevices(devices); }
  // Resetting to empty settings in the destructor keeps later tests from seeing these paths, even
  // when an assertion returns early.
  ~DeviceSettings() { platform::SetDriveDevices({}); }
  DeviceSettings(const DeviceSettings&) = delete;
  DeviceSettings& operator=(const DeviceSettings&) = delete;
};

// How many of the process's file descriptors are open on path.
int OpenDescriptors(const std::filesystem::path& path) {
  int count = 0;
  // Each entry under /proc/self/fd is a link to what the descriptor has open; a link that cannot
  // be read yields an empty path and is not counted.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path) ++count;
  }
  return count;
}

TEST(DriveRelease, ClosingABackEndLetsItsDeviceGo) {
  testing_support::TempFolder temp;
  const std::filesystem::path device = temp / "sr0";
  testing_support::WriteBytes(device, Bytes(2048, 0));
  const std::string image = drive_rig::SharedDiscs().audio.string();
  std::string error;
  const std::shared_ptr<platform::KernelCdromDevice> mmc = platform::MmcImageDevice(image, error);
  ASSERT_TRUE(mmc) << error;
  // The first path is the one MSCDEX opens, a plain file of 2048 zero bytes, and the second is the
  // ASPI device, as the checks below show.
  DeviceSettings settings({device.string(), "image-mmc:" + image});
  drive_rig::VirtualDrives drives;

  // Opening by the MSCDEX name holds one descriptor on the file until its close releases it.
  ASSERT_EQ(drive_rig::OpenDrive(false), errNone);
  EXPECT_EQ(OpenDescriptors(device), 1) << "MSCDEX's device, open";
  EXPECT_EQ(_PCDRIVECLOSE(kMscdexDriveRef), errNone);
  EXPECT_EQ(OpenDescriptors(device), 0) << "and closed";

  ASSERT_EQ(drive_rig::OpenDrive(true), errNone);
  EXPECT_EQ(mmc->Users(), 1) << "the ASPI device, open";
  EXPECT_EQ(_PCDRIVECLOSE(kAspiDriveRef), errNone);
  EXPECT_EQ(mmc->Users(), 0) << "and closed";
}

// The user tries the ASPI back end, then MSCDEX on the same drive, as the README advises when a
// drive will not play through ASPI; once the play is over the disc ejects and the door unlocks,
// which the kernel refuses while the drive's device is open twice.
TEST(DriveRelease, AfterPlaysThroughBothBackEndsTheDoorUnlocksAndTheDiscEjects) {
  // The PC drive calls are installed as the driver's drive calls before the rig selects a drive.
  InstallCdDriveCalls(&PCDriveCalls());
  const std::string image = drive_rig::SharedDiscs().longAudio.string();
  std::string error;
  const std::shared_ptr<platform::KernelCdromDevice> device = platform::MmcImageDevice(image, error);
  ASSERT_TRUE(device) << error;
  const auto drive = std::dynamic_pointer_cast<platform::MmcDrive>(device->Drive());
  ASSERT_TRUE(drive);
  const auto track = static_cast<std::int32_t>(drive_rig::FactsOf(image).audioTracks.at(0));
  // Both settings name the same image, so the two back ends reach one device, and its user count
  // shows whether either still holds it.
  DeviceSettings settings({"image-mmc:" + image, "image-mmc:" + image});
  drive_rig::VirtualDrives drives;
  cd_rig::DriverRig rig;
  drive_rig::FarBuffer sectors(4 * 2352);
  // ASPI goes first, and its round ends by deselecting, allowing removal and closing, as a player
  // does when it closes its source.
  for (const bool aspi : {true, false}) {
    SCOPED_TRACE(aspi ? "ASPI" : "MSCDEX");
    std::int16_t reference = 0;
    ASSERT_EQ(drive_rig::OpenDrive(aspi, reference), errNone);
    ASSERT_EQ(_PCDRIVEPREVENTREMOVAL(reference), errNone);
    ASSERT_EQ(drive_rig::SelectDrive(rig, reference), errNone);
    ASSERT_EQ(_PCDRIVESETPOS(reference, 16), errNone);
    ASSERT_EQ(_PCDRIVEREAD(reference, 4, sectors.Far()), errNone);
    // The play runs from the first audio track for 75 blocks, one second of audio.
    ASSERT_EQ(_PCDRIVEPLAYCDDA(reference, track, track + 75), errNone);
    ASSERT_EQ(_PCDRIVESTOPCDDA(reference), errNone);
    if (aspi) {
      // The player closes its source: the door unlocked, the back end closed.
      ASSERT_EQ(drive_rig::SelectSource(rig, kNoSource), errNone);
      EXPECT_EQ(_PCDRIVEALLOWREMOVAL(reference), errNone);
      EXPECT_EQ(_PCDRIVECLOSE(reference), errNone);
      continue;
    }
    EXPECT_EQ(device->Users(), 1) << "nothing of the ASPI back end holds the drive";
    EXPECT_EQ(_PCDRIVEALLOWREMOVAL(reference), errNone);
    EXPECT_EQ(_PCDRIVEEJECT(reference), errNone);
    // With one user left, the eject opens the tray and allowing removal has cleared the
    // prevention.
    EXPECT_TRUE(drive->Look().trayOpen);
    EXPECT_FALSE(drive->Look().removalPrevented);
    EXPECT_EQ(_PCDRIVECLOSE(reference), errNone);
  }
  // Both back ends have closed, the device has no users, and the disc was never spun down.
  EXPECT_EQ(device->Users(), 0);
  EXPECT_EQ(drive->Look().spinDowns, 0u) << "only the eject stopped the disc";
}

}  // namespace
