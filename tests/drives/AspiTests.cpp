// The ASPI back end: its SCSI request blocks and CDBs byte for byte as the ASPI stand-in receives
// them, the search for the CD-ROM, the NEC path, the vendor block-size pages of MODE SELECT and
// MODE SENSE, READ TOC, audio and READ SUB-CHANNEL, and targets whose answers cannot be trusted.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "driver/PCSCSI.h"
#include "platform/Aspi.h"
#include "platform/DosMemory.h"
#include "platform/MmcDrive.h"
#include "tests/drives/DriveRig.h"

namespace {

using namespace kestrune;
using drive_rig::Bytes;
using platform::ScsiCommand;
using platform::ScsiOutcome;
using Request = drive_rig::AspiLog::Request;

// Copies a logged request's CDB into Bytes so it compares directly with expected byte lists.
Bytes CdbOf(const Request& request) {
  const auto cdb = request.Cdb();
  return Bytes(cdb.begin(), cdb.end());
}

// A target that answers INQUIRY as a device of a type and vendor, and everything else through a
// handler of the test's.
class ScriptedTarget : public platform::ScsiTarget {
 public:
  using Handler = std::function<ScsiOutcome(const ScsiCommand&)>;
  // Keeps the vendor pointer as given, so the string must outlive the target. String literals are
  // used here.
  ScriptedTarget(std::uint8_t type, const char* vendor, Handler handler)
      : type_(type), vendor_(vendor), handler_(std::move(handler)) {}

  ScsiOutcome Execute(const ScsiCommand& command) override {
    // INQUIRY answers 36 bytes: the device type in byte 0, up to 8 vendor characters from byte 8,
    // and zeros elsewhere, cut to the caller's buffer.
    if (command.cdb[0] == 0x12) {
      std::array<std::uint8_t, 36> inquiry{};
      inquiry[0] = type_;
      std::memcpy(inquiry.data() + 8, vendor_, std::min<std::size_t>(8, std::strlen(vendor_)));
      std::copy_n(inquiry.begin(), std::min(inquiry.size(), command.data.size()), command.data.begin());
      return {};
    }
    // Without a handler, every other command ends in CHECK CONDITION with sense key 05h and ASC
    // 20h (illegal request, invalid operation code).
    return handler_ ? handler_(command) : platform::CheckCondition(0x05, 0x20, 0x00);
  }

 private:
  std::uint8_t type_;
  const char* vendor_;
  Handler handler_;
};

// Answers MODE SENSE of page 1 with byte 4 = mode, and READ TOC with reply.
ScriptedTarget::Handler VendorDrive(std::uint8_t mode, Bytes toc = {}) {
  // MODE SENSE(6) is answered with a zeroed buffer, 9 in the length byte and mode in byte 4. READ
  // TOC gets the scripted reply. Any other command succeeds with no data.
  return [mode, toc](const ScsiCommand& command) -> ScsiOutcome {
    if (command.cdb[0] == 0x1A) {
      std::fill(command.data.begin(), command.data.end(), std::uint8_t{0});
      command.data[0] = 9;
      command.data[4] = mode;
      return {};
    }
    if (command.cdb[0] == 0x43) {
      const std::size_t moved = std::min(toc.size(), command.data.size());
      std::copy_n(toc.begin(), moved, command.data.begin());
      ScsiOutcome outcome;
      // Reports what was not delivered, e.g. a 12-byte reply into an 804-byte buffer leaves a
      // residual of 792.
      outcome.residual = command.data.size() - moved;
      return outcome;
    }
    return {};
  };
}

class Aspi : public testing::Test {
 protected:
  // Opens through ASPI, which must find the drive's reference, then empties the log so tests see
  // only their own commands.
  void Open(const std::filesystem::path& image, platform::ImageDriveOptions options = {}) {
    drive_ = drives.Aspi(image, std::move(options));
    std::int16_t reference = 0;
    ASSERT_EQ(drive_rig::OpenDrive(true, reference), errNone);
    ASSERT_EQ(reference, kAspiDriveRef);
    log.Take();
  }
  std::vector<Bytes> Cdbs() {
    std::vector<Bytes> cdbs;
    for (const Request& request : log.TakeCommands()) cdbs.push_back(CdbOf(request));
    return cdbs;
  }

  drive_rig::VirtualDrives drives;
  drive_rig::AspiLog log;
  std::shared_ptr<platform::ImageCdromDrive> drive_;
};

// Four get-device-type requests for targets 0 to 3 (the CD-ROM sits at 3), then INQUIRY, then MODE
// SENSE, making six.
TEST_F(Aspi, OpenFindsTheFirstCdRomAndAsksForItsInquiryAndBlockSize) {
  drives.UseAspi(std::make_shared<ScriptedTarget>(0x00, "DISK", nullptr), 0);
  drive_ = drives.Aspi(drive_rig::SharedDiscs().audio, {}, 3);
  std::int16_t reference = 0;
  ASSERT_EQ(drive_rig::OpenDrive(true, reference), errNone);
  EXPECT_EQ(reference, kAspiDriveRef);
  EXPECT_FALSE(PCSCSIIsNec());
  const std::vector<Request> requests = log.Take();
  ASSERT_EQ(requests.size(), 6u);
  for (std::uint8_t target = 0; target < 4; ++target) {
    const Bytes& block = requests[target].block;
    ASSERT_EQ(block.size(), 64u);
    Bytes expected(64, 0);
    // Command 1 is ASPI's get-device-type request, and byte 8 is the target.
    expected[0] = 1;
    expected[8] = target;
    EXPECT_EQ(block, expected) << "get device type of target " << int{target};
  }
  const Bytes& inquiry = requests[4].block;
  ASSERT_EQ(inquiry.size(), 70u);
  Bytes expected(70, 0);
  // Command 2 executes a SCSI command. Flags 08h mean data from the target; 36 is the data length,
  // 6 the CDB length, and the CDB starts at 64 (12h INQUIRY, allocation 24h = 36).
  expected[0] = 2;
  expected[3] = 0x08;
  expected[8] = 3;
  expected[10] = 36;
  expected[14] = 32;
  expected[23] = 6;
  expected[64] = 0x12;
  expected[68] = 0x24;
  // Bytes 15 to 18 hold the buffer as offset then segment. The test checks them and zeroes them
  // before comparing the rest.
  Bytes withoutBuffer = inquiry;
  EXPECT_EQ(withoutBuffer[15] | withoutBuffer[16], 0) << "offset 0";
  EXPECT_NE(withoutBuffer[17] | withoutBuffer[18], 0) << "of a segment";
  std::fill(withoutBuffer.begin() + 15, withoutBuffer.begin() + 19, 0);
  EXPECT_EQ(withoutBuffer, expected);
  // MODE SENSE(6) of page 1 with 10 bytes allocated, sent to target 3.
  EXPECT_EQ(CdbOf(requests[5]), (Bytes{0x1A, 0, 0x01, 0, 10, 0}));
  EXPECT_EQ(requests[5].block[8], 3);
  std::int32_t size = 0;
  EXPECT_EQ(PCSCSIGetBlockSize(size), errNone);
  EXPECT_EQ(size, 2048);
}

// Without a CD-ROM, every target 0 to 6 gets one device type request (seven in all). Open fails
// with no reference, and the DOS block count returns to where it was.
TEST_F(Aspi, WithoutACdRomOnTargetsZeroToSixOpenFailsAndKeepsNoDosMemory) {
  drives.UseAspi(std::make_shared<ScriptedTarget>(0x00, "DISK", nullptr), 0);
  const std::size_t blocks = platform::DosBlocksInUse();
  std::int16_t reference = 0;
  EXPECT_EQ(drive_rig::OpenDrive(true, reference), errControl);
  EXPECT_EQ(reference, kNoSource);
  EXPECT_EQ(log.Take().size(), 7u) << "one device type request for each target";
  EXPECT_EQ(platform::DosBlocksInUse(), blocks) << "the request block is released";
  // A CD-ROM whose MODE SENSE fails (a hardware error, not a refusal): the reference is stored,
  // the request block released all the same.
  drives.UseAspi(std::make_shared<ScriptedTarget>(
                     0x05, "OTHER", [](const ScsiCommand&) { return platform::CheckCondition(0x04, 0x44, 0x00); }),
                 1);
  // A CD-ROM at target 1 that fails MODE SENSE with a hardware error still has its reference
  // stored, yet open fails and the DOS block is released.
  EXPECT_EQ(drive_rig::OpenDrive(true, reference), errControl) << "MODE SENSE failed";
  EXPECT_EQ(reference, kAspiDriveRef);
  EXPECT_EQ(platform::DosBlocksInUse(), blocks);
}

// Commands without data carry flags 10h (toward the device), a zero length and no buffer pointer.
TEST_F(Aspi, CommandsWithoutDataGoOutWithDirectionToTheDrive) {
  Open(drive_rig::SharedDiscs().audio);
  ASSERT_EQ(PCSCSITestUnitReady(), errNone);
  ASSERT_EQ(PCSCSIAllowRemoval(), errNone);
  ASSERT_EQ(PCSCSIEject(), errNone);
  const std::vector<Request> requests = log.TakeCommands();
  ASSERT_EQ(requests.size(), 3u);
  for (const Request& request : requests) {
    EXPECT_EQ(request.block[3], 0x10);
    EXPECT_EQ(request.block[10] | request.block[11] | request.block[12] | request.block[13], 0);
    EXPECT_EQ(request.block[15] | request.block[16] | request.block[17] | request.block[18], 0) << "no buffer";
  }
  EXPECT_EQ(CdbOf(requests[0]), (Bytes{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(CdbOf(requests[1]), (Bytes{0x1E, 0, 0, 0, 0, 0}));
  // START STOP UNIT with 02h ejects. After it, TEST UNIT READY fails with ASPI status failed and
  // target status CHECK CONDITION.
  EXPECT_EQ(CdbOf(requests[2]), (Bytes{0x1B, 0, 0, 0, 0x02, 0}));
  EXPECT_TRUE(drive_->Door().open);
  EXPECT_EQ(PCSCSITestUnitReady(), errControl);
  const ScsiStatus status = PCSCSILastStatus();
  EXPECT_EQ(status.status, platform::kAspiFailed);
  EXPECT_EQ(status.target, platform::kScsiCheckCondition);
}

// Eject is refused while the door is locked and works once removal is allowed.
TEST_F(Aspi, ALockedDoorRefusesToEject) {
  Open(drive_rig::SharedDiscs().audio);
  drive_->LockDoor(true);
  EXPECT_EQ(PCSCSIEject(), errControl);
  EXPECT_FALSE(drive_->Door().open);
  EXPECT_EQ(PCSCSIAllowRemoval(), errNone);
  EXPECT_EQ(PCSCSIEject(), errNone);
}

// Reading 3 blocks from 20 sends three READ(6), each of one block at 20, 21 and 22. Each gives a
// buffer length of 2352 in bytes 10 and 11, low byte first, and the position ends at 23.
TEST_F(Aspi, ReadsAreOneRead6ABlockAtTheBlockSize) {
  Open(drive_rig::SharedDiscs().audio);
  ASSERT_EQ(PCSCSISetBlockSize(2352), errNone);
  log.Take();
  drive_rig::FarBuffer buffer(3 * 2352);
  ASSERT_EQ(PCSCSISetPos(20), errNone);
  ASSERT_EQ(PCSCSIRead(3, buffer.Far()), errNone);
  const std::vector<Request> requests = log.TakeCommands();
  ASSERT_EQ(requests.size(), 3u);
  for (std::uint8_t i = 0; i < 3; ++i) {
    EXPECT_EQ(CdbOf(requests[i]), (Bytes{0x08, 0, 0, static_cast<std::uint8_t>(20 + i), 1, 0}));
    EXPECT_EQ(requests[i].block[3], 0x08);
    EXPECT_EQ(requests[i].block[10] | (requests[i].block[11] << 8), 2352);
  }
  const Bytes expected = cd_rig::ExpectedSectors(drive_rig::SharedDiscs().audio, false, 0, 20, 3);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.Bytes().begin()));
  std::int32_t position = 0;
  PCSCSIGetPos(position);
  EXPECT_EQ(position, 23);
}

// READ(6) has a 21-bit address: 0x00ABCDEF keeps 0xAB & 0x1F = 0x0B in its top byte, so the CDB
// reads 0B CD EF.
TEST_F(Aspi, TheRead6AddressTakesFiveBitsOfItsTopByte) {
  Open(drive_rig::SharedDiscs().audio);
  drive_rig::FarBuffer buffer(2048);
  PCSCSISetPos(0x00ABCDEF);
  EXPECT_EQ(PCSCSIRead(1, buffer.Far()), errControl) << "beyond the disc";
  const std::vector<Request> requests = log.TakeCommands();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(CdbOf(requests[0]), (Bytes{0x08, 0x0B, 0xCD, 0xEF, 1, 0}));
}

// 2336 is refused before anything is sent. 2352 and 2048 go out as mode bytes E7h and E0h in a
// 10-byte MODE SELECT(6) list, and are then read back with MODE SENSE.
TEST_F(Aspi, OtherDrivesTakeTwoBlockSizesThroughTheirTenByteVendorList) {
  Open(drive_rig::SharedDiscs().audio);
  EXPECT_EQ(PCSCSISetBlockSize(2336), errControl);
  EXPECT_TRUE(log.Take().empty()) << "nothing sent";
  for (const auto& [size, mode] : {std::pair{2352, std::uint8_t{0xE7}}, std::pair{2048, std::uint8_t{0xE0}}}) {
    ASSERT_EQ(PCSCSISetBlockSize(size), errNone);
    const std::vector<Request> requests = log.TakeCommands();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(CdbOf(requests[0]), (Bytes{0x15, 0, 0, 0, 10, 0}));
    EXPECT_EQ(requests[0].dataOut, (Bytes{0, 0, 0, 0, mode, 0, 0, 0, 0, 0x0F}));
    EXPECT_EQ(CdbOf(requests[1]), (Bytes{0x1A, 0, 0x01, 0, 10, 0}));
    std::int32_t readBack = 0;
    EXPECT_EQ(PCSCSIGetBlockSize(readBack), errNone);
    EXPECT_EQ(readBack, size);
    log.Take();
  }
}

TEST_F(Aspi, TheModeByteTellsTheBlockSize) {
  struct Case {
    std::uint8_t mode;
    std::int32_t size;
  };
  // Mode bytes 00h, 01h and C0h read as 2048, 02h as 2336, 03h, 87h and E7h as 2352, and 80h as
  // 2056.
  for (const Case c : {Case{0x00, 2048}, Case{0x01, 2048}, Case{0x02, 2336}, Case{0x03, 2352}, Case{0x87, 2352},
                       Case{0x80, 2056}, Case{0xC0, 2048}, Case{0xE7, 2352}}) {
    drives.UseAspi(std::make_shared<ScriptedTarget>(0x05, "OTHER", VendorDrive(c.mode)), 0);
    std::int16_t reference = 0;
    ASSERT_EQ(drive_rig::OpenDrive(true, reference), errNone);
    std::int32_t size = 0;
    EXPECT_EQ(PCSCSIGetBlockSize(size), errNone);
    EXPECT_EQ(size, c.size) << std::hex << int{c.mode};
  }
}

// The drive always answers mode 00h (2048), so setting 2352 fails its read back. The next READ(6)
// still asks for 2352 bytes.
TEST_F(Aspi, ABlockSizeThatDoesNotReadBackFailsButIsRemembered) {
  drives.UseAspi(std::make_shared<ScriptedTarget>(0x05, "OTHER", VendorDrive(0x00)), 0);
  ASSERT_EQ(drive_rig::OpenDrive(true), errNone);
  EXPECT_EQ(PCSCSISetBlockSize(2352), errControl);
  drive_rig::FarBuffer buffer(2352);
  log.Take();
  PCSCSIRead(1, buffer.Far());
  const std::vector<Request> reads = log.TakeCommands();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].block[10] | (reads[0].block[11] << 8), 2352) << "the block size asked for";
}

// A NEC drive gets a fixed 12-byte table with the rest zeroed and no READ TOC. Its block size goes
// out in a 20-byte MODE SELECT list.
TEST_F(Aspi, ANecDriveGetsItsOwnPagesAFixedTableAndSectorsMadeWhole) {
  Open(drive_rig::SharedDiscs().audio, {.nec = true});
  EXPECT_TRUE(PCSCSIIsNec());
  std::array<std::uint8_t, kDriveTocSize> toc{};
  toc.fill(0xEE);
  ASSERT_EQ(PCSCSIReadTOC(toc), errNone);
  const Bytes fixed = {0, 10, 1, 1, 0, 0, 0xAA, 0, 0x00, 0x05, 0x14, 0xC7};
  EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), toc.begin()));
  EXPECT_TRUE(std::all_of(toc.begin() + 12, toc.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(log.Take().empty()) << "no READ TOC";

  ASSERT_EQ(PCSCSISetBlockSize(2352), errNone);
  std::vector<Request> requests = log.TakeCommands();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(CdbOf(requests[0]), (Bytes{0x15, 0, 0, 0, 20, 0}));
  EXPECT_EQ(requests[0].dataOut, (Bytes{0, 0, 0, 8, 0, 0, 0, 0, 0, 0x00, 0x09, 0x30, 0x01, 6, 0x01, 0x10, 0, 0, 0, 0}));
  EXPECT_EQ(CdbOf(requests[1]), (Bytes{0x1A, 0, 0x01, 0, 20, 0}));

  drive_rig::FarBuffer buffer(2 * 2352);
  PCSCSISetPos(16);
  ASSERT_EQ(PCSCSIRead(2, buffer.Far()), errNone);
  requests = log.TakeCommands();
  ASSERT_EQ(requests.size(), 2u);
  // Each sector is asked for as 2340 bytes, 12 short of 2352, yet the buffer receives whole
  // sectors.
  EXPECT_EQ(requests[0].block[10] | (requests[0].block[11] << 8), 2340) << "sectors come without their sync";
  const Bytes expected = cd_rig::ExpectedSectors(drive_rig::SharedDiscs().audio, false, 0, 16, 2);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.Bytes().begin()));

  EXPECT_EQ(PCSCSISetBlockSize(2336), errNone) << "a NEC drive is sent any size";
}

// A 12-byte READ TOC gets the header and first descriptor, then a second read asks for (3 - 1) * 8
// + 20 = 36 bytes: a 4-byte header and four descriptors, one per track plus the lead-out.
TEST_F(Aspi, TheTableOfContentsIsReadTwiceExceptWhenTheFirstDescriptorIsTheLeadOut) {
  Open(drive_rig::SharedDiscs().audio);
  std::array<std::uint8_t, kDriveTocSize> toc{};
  ASSERT_EQ(PCSCSIReadTOC(toc), errNone);
  std::vector<Bytes> cdbs = Cdbs();
  ASSERT_EQ(cdbs.size(), 2u);
  EXPECT_EQ(cdbs[0], (Bytes{0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}));
  EXPECT_EQ(cdbs[1], (Bytes{0x43, 0, 0, 0, 0, 0, 0, 0, (3 - 1) * 8 + 20, 0}));
  // Data length 34 counts the 32 descriptor bytes plus the 2 header bytes after the length field,
  // and the lead-out (AAh) is the fourth descriptor's track.
  EXPECT_EQ(toc[1], 2 + 8 * 4);
  EXPECT_EQ(toc[3], 3);
  EXPECT_EQ(toc[4 + 8 * 3 + 2], 0xAA);

  // A table whose first descriptor is already the lead-out (AAh) needs no second read.
  const Bytes blank = {0, 10, 1, 1, 0, 0x14, 0xAA, 0, 0, 0, 0x10, 0};
  drives.UseAspi(std::make_shared<ScriptedTarget>(0x05, "OTHER", VendorDrive(0x00, blank)), 0);
  ASSERT_EQ(drive_rig::OpenDrive(true), errNone);
  log.Take();
  ASSERT_EQ(PCSCSIReadTOC(toc), errNone);
  EXPECT_EQ(Cdbs().size(), 1u);
  EXPECT_TRUE(std::equal(blank.begin(), blank.end(), toc.begin()));
}

// The reply claims data length FFFFh and tracks 1 to 200, which would need (200 - 1) * 8 + 20 =
// 1612 bytes.
TEST_F(Aspi, AnUntrustedTableStaysWithinItsReplyAndTheBuffer) {
  // Claims 200 tracks and a data length far beyond anything it sends.
  Bytes lying(900, 0x33);
  lying[0] = 0xFF;
  lying[1] = 0xFF;
  lying[2] = 1;
  lying[3] = 200;
  lying[6] = 1;
  drives.UseAspi(std::make_shared<ScriptedTarget>(0x05, "OTHER", VendorDrive(0x00, lying)), 0);
  ASSERT_EQ(drive_rig::OpenDrive(true), errNone);
  log.Take();
  std::array<std::uint8_t, kDriveTocSize + 16> guarded{};
  guarded.fill(0x5A);
  std::span<std::uint8_t, kDriveTocSize> toc(guarded.data(), kDriveTocSize);
  ASSERT_EQ(PCSCSIReadTOC(toc), errNone);
  const std::vector<Bytes> cdbs = Cdbs();
  ASSERT_EQ(cdbs.size(), 2u);
  // The second allocation is capped at 804, the buffer, and the stored length at 802, what those
  // 804 bytes can hold after the length field. The 16 guard bytes past the buffer keep 5Ah.
  EXPECT_EQ((cdbs[1][7] << 8) | cdbs[1][8], 804) << "no more than the buffer";
  EXPECT_EQ((toc[0] << 8) | toc[1], 802) << "no more than the reply";
  EXPECT_TRUE(std::all_of(guarded.begin() + kDriveTocSize, guarded.end(), [](std::uint8_t b) { return b == 0x5A; }));

  // A first track of 5 with a last track of 2 is refused.
  Bytes backwards = {0, 18, 5, 2, 0, 0x14, 5, 0, 0, 0, 0, 0};
  drives.UseAspi(std::make_shared<ScriptedTarget>(0x05, "OTHER", VendorDrive(0x00, backwards)), 0);
  ASSERT_EQ(drive_rig::OpenDrive(true), errNone);
  EXPECT_EQ(PCSCSIReadTOC(toc), errControl);
}

// Mode byte 03h makes the block size 2352. A residual of 100 on READ(6) fails the read with the
// host adapter's data run status.
TEST_F(Aspi, AShortReadOfASectorFails) {
  drives.UseAspi(std::make_shared<ScriptedTarget>(0x05, "OTHER",
                                                  [](const ScsiCommand& command) -> ScsiOutcome {
                                                    ScsiOutcome outcome;
                                                    if (command.cdb[0] == 0x08) outcome.residual = 100;
                                                    if (command.cdb[0] == 0x1A) command.data[4] = 0x03;
                                                    return outcome;
                                                  }),
                 0);
  ASSERT_EQ(drive_rig::OpenDrive(true), errNone);
  drive_rig::FarBuffer buffer(2352);
  EXPECT_EQ(PCSCSIRead(1, buffer.Far()), errControl);
  EXPECT_EQ(PCSCSILastStatus().hostAdapter, platform::kAspiHostDataRun);
}

// PLAY AUDIO(10) from 1000 (03E8h) asks for 99000 blocks but is capped at FFFFh. Resume is
// PAUSE/RESUME with 1, and both pause and stop send 0.
TEST_F(Aspi, PlaysAreAtMost65535BlocksAndStopIsAPause) {
  Open(drive_rig::SharedDiscs().audio);
  PCSCSIPlayCDDA(1000, 100000);
  PCSCSIPauseResumeCDDA(false);
  PCSCSIStopCDDA();
  const std::vector<Bytes> cdbs = Cdbs();
  ASSERT_EQ(cdbs.size(), 3u);
  EXPECT_EQ(cdbs[0], (Bytes{0x45, 0, 0, 0, 0x03, 0xE8, 0, 0xFF, 0xFF, 0}));
  EXPECT_EQ(cdbs[1], (Bytes{0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(cdbs[2], (Bytes{0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// MODE SELECT(6) of 20 bytes carries the CD audio control page (0Eh, length 0Eh, immediate bit
// 04h), with channel 1 at F0h and channel 2 at 0Fh.
TEST_F(Aspi, VolumesGoOutInTheCdAudioControlPage) {
  Open(drive_rig::SharedDiscs().audio);
  ASSERT_EQ(PCSCSIControlCDDA(0xF0, 0x0F), errNone);
  const std::vector<Request> requests = log.TakeCommands();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(CdbOf(requests[0]), (Bytes{0x15, 0, 0, 0, 20, 0}));
  EXPECT_EQ(requests[0].dataOut, (Bytes{0, 0, 0, 0, 0x0E, 0x0E, 0x04, 0, 0, 0, 0, 0, 1, 0xF0, 2, 0x0F, 0, 0, 0, 0}));
  EXPECT_EQ(drive_->Volume(), std::make_pair(std::uint8_t{0xF0}, std::uint8_t{0x0F}));
}

// READ SUB-CHANNEL asks for MSF current position, 16 bytes. After 11 seconds the position is start
// + 150 + 11 * 75 in BCD. A pause clears all three flags, and after 14 seconds in all the
// 1000-block play has ended at start + 150 + 1000.
TEST_F(Aspi, TheAudioStatusIsTheSubChannelInBcd) {
  drive_rig::FakeClock clock;
  Open(drive_rig::SharedDiscs().longAudio, {.clock = clock.Function()});
  const std::int32_t start = drive_->Tracks().at(1).lba;
  ASSERT_EQ(PCSCSIPlayCDDA(start, start + 1000), errNone);
  clock.Advance(std::chrono::seconds(11));
  std::uint8_t minute = 0, second = 0, frame = 0, ended = 9, playing = 9, error = 9;
  ASSERT_EQ(PCSCSIStatusCDDA(minute, second, frame, ended, playing, error), errNone);
  EXPECT_EQ(Cdbs().back(), (Bytes{0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 0x10, 0}));
  EXPECT_EQ((std::array<std::uint8_t, 3>{minute, second, frame}),
            cd_rig::BcdOf(static_cast<std::uint32_t>(start) + 150 + 11 * 75));
  EXPECT_EQ(playing, 1);
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(PCSCSIPauseResumeCDDA(true), errNone);
  ASSERT_EQ(PCSCSIStatusCDDA(minute, second, frame, ended, playing, error), errNone);
  EXPECT_EQ(playing + ended + error, 0) << "paused";
  ASSERT_EQ(PCSCSIPauseResumeCDDA(false), errNone);
  clock.Advance(std::chrono::seconds(3));
  ASSERT_EQ(PCSCSIStatusCDDA(minute, second, frame, ended, playing, error), errNone);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(playing, 0);
  EXPECT_EQ((std::array<std::uint8_t, 3>{minute, second, frame}),
            cd_rig::BcdOf(static_cast<std::uint32_t>(start) + 150 + 1000));
}

// Open holds one DOS block for the request block, and close gives it back.
TEST_F(Aspi, CloseReleasesTheRequestBlock) {
  const std::size_t blocks = platform::DosBlocksInUse();
  Open(drive_rig::SharedDiscs().audio);
  EXPECT_EQ(platform::DosBlocksInUse(), blocks + 1);
  EXPECT_EQ(PCSCSIClose(), errNone);
  EXPECT_EQ(platform::DosBlocksInUse(), blocks);
}

}  // namespace

// --- Current MMC drives ---------------------------------------------------------------------------

class AspiOnMmc : public testing::Test {
 protected:
  // Puts an MMC drive on the fixture's clock at target 0. Tests open it themselves.
  void Use(const std::filesystem::path& image, platform::MmcDriveOptions options = {}) {
    options.clock = clock.Function();
    std::string error;
    drive_ = platform::MmcDrive::OpenImage(image.string(), std::move(options), error);
    ASSERT_TRUE(drive_) << error;
    drives.UseAspi(drive_, 0);
    image_ = image;
  }
  std::vector<Bytes> Cdbs() {
    std::vector<Bytes> cdbs;
    for (const Request& request : log.TakeCommands()) cdbs.push_back(CdbOf(request));
    return cdbs;
  }

  drive_rig::FakeClock clock;
  drive_rig::VirtualDrives drives;
  drive_rig::AspiLog log;
  std::shared_ptr<platform::MmcDrive> drive_;
  std::filesystem::path image_;
};

// MMC drive refuses MODE SENSE(6) with illegal request, and the back end turns to READ CD and MODE
// SELECT(10). From then on it keeps the block size itself and sends no command for it; 2336 is
// refused.
TEST_F(AspiOnMmc, ACurrentDriveIsReadWithReadCdAndTheBackEndKeepsItsBlockSize) {
  Use(drive_rig::SharedDiscs().audio);
  std::int16_t reference = 0;
  ASSERT_EQ(drive_rig::OpenDrive(true, reference), errNone)
      << "the refused MODE SENSE(6) is what the back end learns from";
  EXPECT_EQ(reference, kAspiDriveRef);
  std::vector<Bytes> cdbs = Cdbs();
  ASSERT_FALSE(cdbs.empty());
  EXPECT_EQ(cdbs.back(), (Bytes{0x1A, 0, 0x01, 0, 10, 0}));
  EXPECT_EQ(PCSCSILastStatus().senseKey, 0x05);
  EXPECT_EQ(PCSCSILastStatus().asc, 0x20);
  EXPECT_EQ(PCSCSIDescription(), "ASPI drive KESTRUNE MMC DVD-ROM: READ CD, MODE SELECT(10)");
  std::int32_t size = 0;
  ASSERT_EQ(PCSCSIGetBlockSize(size), errNone);
  EXPECT_EQ(size, 2048);
  ASSERT_EQ(PCSCSISetBlockSize(2352), errNone);
  ASSERT_EQ(PCSCSIGetBlockSize(size), errNone);
  EXPECT_EQ(size, 2352);
  EXPECT_EQ(PCSCSISetBlockSize(2336), errControl) << "READ CD gives whole sectors or user data";
  EXPECT_TRUE(Cdbs().empty()) << "the block size is the back end's own";

  drive_rig::FarBuffer buffer(24 * 2352);
  ASSERT_EQ(PCSCSISetPos(14), errNone);
  ASSERT_EQ(PCSCSIRead(24, buffer.Far()), errNone);
  const std::vector<Request> reads = log.TakeCommands();
  ASSERT_EQ(reads.size(), 1u) << "one command for all";
  // One READ CD for all 24 blocks from 14. F8h in byte 9 asks for whole 2352-byte sectors, a
  // 12-byte CDB, and a three-byte length of 56448; the position ends at 38.
  EXPECT_EQ(CdbOf(reads[0]), (Bytes{0xBE, 0, 0, 0, 0, 14, 0, 0, 24, 0xF8, 0, 0}));
  EXPECT_EQ(reads[0].block[23], 12) << "a 12-byte CDB";
  EXPECT_EQ(reads[0].block[10] | (reads[0].block[11] << 8) | (reads[0].block[12] << 16), 24 * 2352);
  const Bytes expected = cd_rig::ExpectedSectors(image_, false, 0, 14, 24);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.Bytes().begin()));
  std::int32_t position = 0;
  PCSCSIGetPos(position);
  EXPECT_EQ(position, 38);

  ASSERT_EQ(PCSCSISetBlockSize(2048), errNone);
  ASSERT_EQ(PCSCSISetPos(16), errNone);
  ASSERT_EQ(PCSCSIRead(1, buffer.Far()), errNone);
  // At 2048, byte 9 is 10h for the user data only, which equals bytes 24 to 2071 of whole sector
  // 16.
  EXPECT_EQ(Cdbs(), (std::vector<Bytes>{{0xBE, 0, 0, 0, 0, 16, 0, 0, 1, 0x10, 0, 0}})) << "the user data";
  EXPECT_TRUE(std::equal(expected.begin() + 2 * 2352 + 24, expected.begin() + 2 * 2352 + 2072, buffer.Bytes().begin()));
}

// A drive that takes six-byte mode commands opens on the vendor page. The first block size refuses
// that page once and switches the back end to READ CD.
TEST_F(AspiOnMmc, ADriveThatTakesSixByteModeCommandsButNoVendorPageIsServedTheSameWay) {
  Use(drive_rig::SharedDiscs().audio, {.sixByteModeCommands = true});
  ASSERT_EQ(drive_rig::OpenDrive(true), errNone);
  EXPECT_EQ(PCSCSIDescription(), "ASPI drive KESTRUNE MMC DVD-ROM: vendor block-size page, READ(6)")
      << "nothing refused yet";
  log.Take();
  ASSERT_EQ(PCSCSISetBlockSize(2352), errNone);
  EXPECT_EQ(Cdbs(), (std::vector<Bytes>{{0x15, 0, 0, 0, 10, 0}})) << "the vendor page, refused";
  EXPECT_EQ(PCSCSIDescription(), "ASPI drive KESTRUNE MMC DVD-ROM: READ CD, MODE SELECT(10)");
  drive_rig::FarBuffer buffer(2352);
  ASSERT_EQ(PCSCSISetPos(16), errNone);
  ASSERT_EQ(PCSCSIRead(1, buffer.Far()), errNone);
  EXPECT_EQ(Cdbs(), (std::vector<Bytes>{{0xBE, 0, 0, 0, 0, 16, 0, 0, 1, 0xF8, 0, 0}}));
  const Bytes expected = cd_rig::ExpectedSectors(image_, false, 0, 16, 1);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.Bytes().begin()));
}

// MODE SELECT(10) with PF (10h) and a 24-byte list: an 8-byte header, then the 16-byte audio page.
TEST_F(AspiOnMmc, TheVolumeGoesOutWithModeSelect10WhereTheSixByteFormIsRefused) {
  const Bytes page10 = {0, 0, 0, 0, 0, 0, 0, 0, 0x0E, 0x0E, 0x04, 0, 0, 0, 0, 0, 1, 0xF0, 2, 0x0F, 0, 0, 0, 0};
  const Bytes select10 = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 24, 0};
  // A drive that takes the 6-byte commands refuses the page list of the drives of the time (PF =
  // 0) and is sent the 10-byte form from then on.
  Use(drive_rig::SharedDiscs().audio, {.sixByteModeCommands = true});
  ASSERT_EQ(drive_rig::OpenDrive(true), errNone);
  log.Take();
  ASSERT_EQ(PCSCSIControlCDDA(0xF0, 0x0F), errNone);
  std::vector<Request> requests = log.TakeCommands();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(CdbOf(requests[0]), (Bytes{0x15, 0, 0, 0, 20, 0}));
  EXPECT_EQ(CdbOf(requests[1]), select10);
  EXPECT_EQ(requests[1].dataOut, page10);
  EXPECT_EQ(drive_->Look().left, 0xF0);
  EXPECT_EQ(drive_->Look().right, 0x0F);
  ASSERT_EQ(PCSCSIControlCDDA(0x80, 0x80), errNone);
  EXPECT_EQ(Cdbs(), (std::vector<Bytes>{select10}));
  // A drive that refused MODE SENSE(6) at open gets the 10-byte form at once.
  Use(drive_rig::SharedDiscs().audio);
  ASSERT_EQ(drive_rig::OpenDrive(true), errNone);
  log.Take();
  ASSERT_EQ(PCSCSIControlCDDA(0xF0, 0x0F), errNone);
  requests = log.TakeCommands();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(CdbOf(requests[0]), select10);
  EXPECT_EQ(requests[0].dataOut, page10);
}

// A drive reports a completed play once (13h) and then has no current status (15h): both mean the
// play is over.
TEST_F(AspiOnMmc, NoCurrentAudioStatusAfterAPlayMeansItHasEnded) {
  // A play of 150 blocks lasts 2 seconds, so after 3 seconds two polls in a row must both report
  // it ended.
  Use(drive_rig::SharedDiscs().longAudio);
  ASSERT_EQ(drive_rig::OpenDrive(true), errNone);
  const auto start = static_cast<std::int32_t>(drive_rig::FactsOf(image_).audioTracks.at(0));
  ASSERT_EQ(PCSCSIPlayCDDA(start, start + 150), errNone);
  std::uint8_t minute = 0, second = 0, frame = 0, ended = 9, playing = 9, error = 9;
  ASSERT_EQ(PCSCSIStatusCDDA(minute, second, frame, ended, playing, error), errNone);
  EXPECT_EQ(playing, 1);
  clock.Advance(std::chrono::seconds(3));
  for (const char* report : {"13h", "15h"}) {
    ASSERT_EQ(PCSCSIStatusCDDA(minute, second, frame, ended, playing, error), errNone);
    EXPECT_EQ(ended, 1) << report;
    EXPECT_EQ(playing, 0) << report;
    EXPECT_EQ(error, 0) << report;
  }
}
