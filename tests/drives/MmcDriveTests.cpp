// The model of a current MMC drive, command by command, against what the MMC command set says a
// drive answers: every expected byte comes from the command set's layouts and from the disc
// image as the tests' own disc reader sees it (its sectors, its CD audio files, its size).
#include <algorithm>
#include <array>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/MmcDrive.h"
#include "tests/drives/DriveRig.h"

namespace {

using drive_rig::Bytes;
using platform::MmcDrive;
using platform::ScsiOutcome;

// Holds one command's result: the outcome from Execute and, for data-in commands, the bytes the
// drive wrote, trimmed by Run to the transferred length.
struct Answer {
  ScsiOutcome outcome;
  Bytes data;
  // Sense key, additional sense code and qualifier; 0, 0, 0 for GOOD.
  std::array<std::uint8_t, 3> Sense() const {
    // Decodes fixed-format sense data: the sense key is the low nibble of byte 2, and ASC and ASCQ
    // are bytes 12 and 13. Any status other than CHECK CONDITION yields kGood, so a transport
    // failure with GOOD status would also read as kGood.
    if (outcome.status != platform::kScsiCheckCondition) return {0, 0, 0};
    return {static_cast<std::uint8_t>(outcome.sense[2] & 0x0F), outcome.sense[12], outcome.sense[13]};
  }
  // Both the transport and the SCSI status must be clean; SenseOf alone cannot tell a transport
  // failure from success.
  bool Good() const { return outcome.transport == ScsiOutcome::Transport::ok && outcome.status == platform::kScsiGood; }
};

using SenseCode = std::array<std::uint8_t, 3>;
constexpr SenseCode kGood = {0, 0, 0};
// Sense key 05h is ILLEGAL REQUEST in the SCSI sense keys, and every constant from here to
// kSavingNotSupported uses it.
constexpr SenseCode kInvalidOpcode = {0x05, 0x20, 0x00};
constexpr SenseCode kInvalidFieldInCdb = {0x05, 0x24, 0x00};
constexpr SenseCode kInvalidFieldInList = {0x05, 0x26, 0x00};
constexpr SenseCode kListLength = {0x05, 0x1A, 0x00};
constexpr SenseCode kOutOfRange = {0x05, 0x21, 0x00};
constexpr SenseCode kIllegalMode = {0x05, 0x64, 0x00};
constexpr SenseCode kSequenceError = {0x05, 0x2C, 0x00};
constexpr SenseCode kRemovalPrevented = {0x05, 0x53, 0x02};
constexpr SenseCode kSavingNotSupported = {0x05, 0x39, 0x00};
// Sense key 02h is NOT READY: the three not-ready codes differ only in ASC and ASCQ.
constexpr SenseCode kBecomingReady = {0x02, 0x04, 0x01};
constexpr SenseCode kStopped = {0x02, 0x04, 0x02};
constexpr SenseCode kTrayOpen = {0x02, 0x3A, 0x02};

// Keeps the eight bits starting at shift by truncation, e.g. Byte(0x12345678, 8) = 0x56. Callers
// build big-endian fields with shifts 24, 16, 8, 0.
std::uint8_t Byte(std::uint32_t value, int shift) { return static_cast<std::uint8_t>(value >> shift); }

// Minute, second, frame of a logical block address (00:02:00 = 0), in binary.
std::array<std::uint8_t, 3> Msf(std::uint32_t lba) {
  // Adds the 150-frame offset so that LBA 0 is 00:02:00; e.g. LBA 4350 gives 4500 frames, i.e.
  // 01:00:00 at 75 frames per second and 60 seconds per minute.
  const std::uint32_t frames = lba + 150;
  return {Byte(frames / 4500, 0), Byte(frames / 75 % 60, 0), Byte(frames % 75, 0)};
}

// Builds the 12-byte READ CD (BEh) CDB: the expected sector type goes in bits 2..4 of byte 1, the
// LBA big-endian in bytes 2..5, the block count in bytes 6..8, and the field selection (sync,
// header codes, user data, EDC/ECC, C2) in byte 9.
Bytes ReadCd(std::uint32_t lba, std::uint32_t count, std::uint8_t fields, std::uint8_t type = 0) {
  return {0xBE,
          static_cast<std::uint8_t>(type << 2),
          Byte(lba, 24),
          Byte(lba, 16),
          Byte(lba, 8),
          Byte(lba, 0),
          Byte(count, 16),
          Byte(count, 8),
          Byte(count, 0),
          fields,
          0,
          0};
}
// PLAY AUDIO MSF (47h) with the start address in bytes 3..5 and the end address in bytes 6..8,
// both converted through Msf.
Bytes PlayMsf(std::uint32_t from, std::uint32_t to) {
  const auto a = Msf(from);
  const auto b = Msf(to);
  return {0x47, 0, 0, a[0], a[1], a[2], b[0], b[1], b[2], 0};
}
// READ SUB-CHANNEL (42h): the MSF bit is bit 1 of byte 1, SubQ is bit 6 of byte 2, the format (1 =
// current position) is in byte 3, and the allocation length is fixed at 24.
Bytes SubChannel(bool msf, std::uint8_t format = 1, bool subQ = true) {
  return {0x42,
          static_cast<std::uint8_t>(msf ? 0x02 : 0),
          static_cast<std::uint8_t>(subQ ? 0x40 : 0),
          format,
          0,
          0,
          0,
          0,
          24,
          0};
}
// TEST UNIT READY is six zero bytes; it moves no data, so Run sends it with direction none.
const Bytes kTestUnitReady = {0, 0, 0, 0, 0, 0};
const Bytes kPause = {0x4B, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// PAUSE/RESUME (4Bh) differs from kPause only in the Resume bit, bit 0 of byte 8.
const Bytes kResume = {0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0};

// Each test opens one image through Hold and then drives it only through raw CDBs, comparing the
// answers with bytes derived from the same image by the rig.
class MmcModel : public testing::Test {
 protected:
  // The fake clock replaces any clock in options, so spin-up and audio timing move only when the
  // test calls clock.Advance. Because ASSERT_TRUE returns from this void helper, callers go on
  // with a null drive if opening fails.
  void Hold(const std::filesystem::path& image, platform::MmcDriveOptions options = {}) {
    options.clock = clock.Function();
    std::string error;
    drive = MmcDrive::OpenImage(image.string(), std::move(options), error);
    ASSERT_TRUE(drive) << error;
    // The disc facts (track starts, block count, files) are read from the image independently of
    // the drive, so they can serve as the expected values.
    facts = drive_rig::FactsOf(image);
    image_ = image;
  }
  // Runs a command with a buffer of length bytes (data in, or out for out non-empty).
  Answer Run(const Bytes& cdb, std::size_t length = 0, Bytes out = {}) {
    Answer answer;
    // An out buffer means a data-out command such as MODE SELECT; the answer then carries no data,
    // only the outcome.
    if (!out.empty()) {
      answer.outcome = drive->Execute({cdb, platform::ScsiDirection::toDevice, out});
      return answer;
    }
    // Pre-filling with EEh makes any byte the drive did not write visible in a comparison.
    answer.data.assign(length, 0xEE);
    answer.outcome = drive->Execute(
        {cdb, length == 0 ? platform::ScsiDirection::none : platform::ScsiDirection::fromDevice, answer.data});
    // The residual is the part of the buffer left unused. For example, READ TOC format 0 on the
    // audio disc returns 36 bytes into a 100-byte buffer, so the residual is 64 and the data
    // shrinks to 36. The min keeps an oversized residual from wrapping the size.
    answer.data.resize(length - std::min(length, answer.outcome.residual));
    return answer;
  }
  SenseCode SenseOf(const Bytes& cdb, std::size_t length = 0, Bytes out = {}) {
    return Run(cdb, length, std::move(out)).Sense();
  }
  // Expected raw 2352-byte sectors as the tests' disc reader sees them, used as the reference for
  // every READ CD comparison.
  Bytes Sectors(std::uint32_t lba, std::uint32_t count) {
    return cd_rig::ExpectedSectors(image_, false, 0, lba, count);
  }
  // The audio status and position of READ SUB-CHANNEL in minutes, seconds and frames.
  struct Position {
    std::uint8_t status;
    std::uint8_t track;
    std::array<std::uint8_t, 3> absolute;
    std::array<std::uint8_t, 3> relative;
    // The defaulted equality lets EXPECT_EQ compare a whole position, status and addresses
    // together.
    bool operator==(const Position&) const = default;
  };
  // Reads the 16-byte current-position block in MSF form: audio status at byte 1, a header of data
  // length 12 and format 01h, the track at byte 6, the absolute address at 8..11 and the relative
  // address at 12..15. The first byte of each address is reserved in MSF form, so only the last
  // three are kept.
  Position Where() {
    const Answer answer = Run(SubChannel(true), 16);
    EXPECT_TRUE(answer.Good());
    const Bytes& d = answer.data;
    EXPECT_EQ(d.size(), 16u);
    EXPECT_EQ((Bytes{d[2], d[3], d[4]}), (Bytes{0, 12, 0x01})) << "data length 12, current position";
    return {d[1], d[6], {d[9], d[10], d[11]}, {d[13], d[14], d[15]}};
  }

  drive_rig::FakeClock clock;
  std::shared_ptr<MmcDrive> drive;
  drive_rig::DiscFacts facts;
  std::filesystem::path image_;
};

TEST_F(MmcModel, ItIsARemovableCdDeviceThatRefusesWhatTheCommandSetLeavesOutOrForbids) {
  Hold(drive_rig::SharedDiscs().audio);
  // A standard 36-byte INQUIRY; additional length 31 is 36 minus the first five bytes.
  const Answer inquiry = Run({0x12, 0, 0, 0, 36, 0}, 36);
  ASSERT_TRUE(inquiry.Good());
  EXPECT_EQ(inquiry.data[0], 0x05) << "CD/DVD device";
  EXPECT_EQ(inquiry.data[1], 0x80) << "removable medium";
  EXPECT_EQ(inquiry.data[4], 31) << "additional length";
  // The first audio track's start, used to aim READ(10) and the plays at audio sectors.
  const std::uint32_t audio = facts.audioTracks.at(0);
  struct Case {
    const char* what;
    Bytes cdb;
    std::size_t length;
    SenseCode sense;
  };
  // Notes on the CDBs: the six-byte mode commands are refused because Hold's default options do
  // not enable them. CEh puts 3 (saved values) in the page-control bits, and byte 3 = 1 asks for
  // sub-page 1. Field byte FAh adds C2 error bits, and byte 10 = 2 asks for sub-channel data. 30h
  // is header code 01 (header only) plus user data. The lead-out read spans the last block and one
  // past it, and the data-track play starts at LBA 17.
  const Case cases[] = {
      {"MODE SENSE(6)", {0x1A, 0, 0x0E, 0, 24, 0}, 24, kInvalidOpcode},
      {"MODE SELECT(6)", {0x15, 0x10, 0, 0, 0, 0}, 0, kInvalidOpcode},
      {"READ(6)", {0x08, 0, 0, 16, 1, 0}, 2048, kInvalidOpcode},
      {"a vendor page", {0x5A, 0, 0x20, 0, 0, 0, 0, 0, 64, 0}, 64, kInvalidFieldInCdb},
      {"saved values", {0x5A, 0, 0xCE, 0, 0, 0, 0, 0, 64, 0}, 64, kSavingNotSupported},
      {"a sub-page", {0x5A, 0, 0x0E, 1, 0, 0, 0, 0, 64, 0}, 64, kInvalidFieldInCdb},
      {"INQUIRY of a vital product data page", {0x12, 1, 0x80, 0, 36, 0}, 36, kInvalidFieldInCdb},
      {"READ TOC format 3", {0x43, 0, 3, 0, 0, 0, 0, 0, 64, 0}, 64, kInvalidFieldInCdb},
      {"READ TOC from a track beyond the last", {0x43, 0, 0, 0, 0, 0, 9, 0, 64, 0}, 64, kInvalidFieldInCdb},
      {"READ CD with C2 error bits", ReadCd(16, 1, 0xFA), 2646, kInvalidFieldInCdb},
      {"READ CD of sub-channel data", {0xBE, 0, 0, 0, 0, 16, 0, 0, 1, 0xF8, 0x02, 0}, 2448, kInvalidFieldInCdb},
      {"READ CD of a mode 1 sector from a mode 2 disc", ReadCd(16, 1, 0x10, 2), 2048, kIllegalMode},
      {"READ CD of audio from a data sector", ReadCd(16, 1, 0x10, 1), 2352, kIllegalMode},
      {"READ CD of a header and user data without the sub-header", ReadCd(16, 1, 0x30), 2052, kInvalidFieldInCdb},
      {"READ CD beyond the lead-out", ReadCd(facts.blocks - 1, 2, 0xF8), 2 * 2352, kOutOfRange},
      {"READ(10) of an audio sector",
       {0x28, 0, Byte(audio, 24), Byte(audio, 16), Byte(audio, 8), Byte(audio, 0), 0, 0, 1, 0},
       2048,
       kIllegalMode},
      {"a play that starts in the data track", PlayMsf(17, 18), 0, kIllegalMode},
      {"a play that ends beyond the lead-out", PlayMsf(audio, facts.blocks + 1), 0, kOutOfRange},
      {"a play that ends before it starts", PlayMsf(audio + 10, audio), 0, kInvalidFieldInCdb},
      {"a pause without a play", kPause, 0, kSequenceError},
      {"a resume without a play", kResume, 0, kSequenceError},
  };
  // Every case fails, so each is followed by REQUEST SENSE to check that the same sense was kept
  // for retrieval.
  for (const Case& c : cases) {
    EXPECT_EQ(SenseOf(c.cdb, c.length), c.sense) << c.what;
    // REQUEST SENSE hands the same sense data over once more, in fixed format.
    const Answer sense = Run({0x03, 0, 0, 0, 18, 0}, 18);
    ASSERT_TRUE(sense.Good());
    EXPECT_EQ(sense.data[0], 0x70) << c.what;
    EXPECT_EQ((SenseCode{static_cast<std::uint8_t>(sense.data[2] & 0x0F), sense.data[12], sense.data[13]}), c.sense)
        << c.what;
  }
}

TEST_F(MmcModel, AStoppedDiscIsNotReadyUntilItHasSpunUpAgain) {
  // A spin-up of 1.5 s on the fake clock; the disc starts out spinning, which the first TEST UNIT
  // READY confirms.
  Hold(drive_rig::SharedDiscs().audio, {.spinUp = std::chrono::milliseconds(1500)});
  EXPECT_EQ(SenseOf(kTestUnitReady), kGood);
  // Byte 1 bit 0 is Immed; byte 4 = 0 stops the disc without touching the tray.
  EXPECT_EQ(SenseOf({0x1B, 0x01, 0, 0, 0x00, 0}), kGood) << "START STOP UNIT, Start = 0";
  EXPECT_EQ(drive->Look().spinDowns, 1u);
  EXPECT_FALSE(drive->Look().spinning);
  EXPECT_EQ(SenseOf(kTestUnitReady), kStopped) << "an initializing command is required";
  // READ TOC with a 12-byte allocation answers GOOD although the disc is stopped, and it does not
  // start the disc.
  EXPECT_EQ(SenseOf({0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12), kGood) << "the table of contents needs no spinning disc";
  // The failed read starts the spin-up at clock time 0, so readiness is due at 1500 ms.
  EXPECT_EQ(SenseOf(ReadCd(16, 1, 0xF8), 2352), kBecomingReady) << "a read starts the disc";
  // At 1000 ms the disc is still 500 ms short of ready, so TEST UNIT READY and a read both answer
  // becoming ready.
  clock.Advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(SenseOf(kTestUnitReady), kBecomingReady);
  EXPECT_EQ(SenseOf(ReadCd(16, 1, 0xF8), 2352), kBecomingReady);
  // Now 1600 ms have passed, past the 1500 ms spin-up, so the same read succeeds.
  clock.Advance(std::chrono::milliseconds(600));
  const Answer read = Run(ReadCd(16, 1, 0xF8), 2352);
  ASSERT_TRUE(read.Good());
  EXPECT_EQ(read.data, Sectors(16, 1));
  EXPECT_EQ(SenseOf({0x1B, 0, 0, 0, 0x00, 0}), kGood);
  // Here the test expects the disc ready right after the start with no clock advance. The second
  // stop counts, so the count becomes 2.
  EXPECT_EQ(SenseOf({0x1B, 0, 0, 0, 0x01, 0}), kGood) << "START STOP UNIT, Start = 1";
  EXPECT_EQ(SenseOf(kTestUnitReady), kGood);
  EXPECT_EQ(drive->Look().spinDowns, 2u);
}

TEST_F(MmcModel, RemovalCanBePreventedAndTheTrayOpensAndCloses) {
  Hold(drive_rig::SharedDiscs().audio);
  // START STOP UNIT with LoEj = 1 and Start = 0 (byte 4 = 02h) ejects; 03h below loads.
  const Bytes eject = {0x1B, 0, 0, 0, 0x02, 0};
  // PREVENT ALLOW MEDIUM REMOVAL (1Eh); byte 4 bit 0 set prevents removal, and 0 allows it again.
  EXPECT_EQ(SenseOf({0x1E, 0, 0, 0, 1, 0}), kGood);
  EXPECT_TRUE(drive->Look().removalPrevented);
  // A prevented eject is refused and the tray stays closed.
  EXPECT_EQ(SenseOf(eject), kRemovalPrevented);
  EXPECT_FALSE(drive->Look().trayOpen);
  EXPECT_EQ(SenseOf({0x1E, 0, 0, 0, 0, 0}), kGood);
  EXPECT_EQ(SenseOf(eject), kGood);
  EXPECT_TRUE(drive->Look().trayOpen);
  EXPECT_EQ(drive->Look().ejects, 1u);
  EXPECT_EQ(drive->Look().spinDowns, 0u) << "an eject is no stop";
  EXPECT_EQ(SenseOf(kTestUnitReady), kTrayOpen);
  EXPECT_EQ(SenseOf(ReadCd(16, 1, 0xF8), 2352), kTrayOpen);
  EXPECT_EQ(SenseOf({0x1B, 0, 0, 0, 0x03, 0}), kGood) << "load";
  EXPECT_EQ(SenseOf(kTestUnitReady), kGood);
}

TEST_F(MmcModel, TheTableOfContentsInItsFormats) {
  Hold(drive_rig::SharedDiscs().audio);
  // Two audio tracks after the data track 1, so the table lists tracks 1 to 3.
  ASSERT_EQ(facts.audioTracks.size(), 2u);
  const std::uint32_t t2 = facts.audioTracks[0];
  const std::uint32_t t3 = facts.audioTracks[1];
  const std::uint32_t end = facts.blocks;
  // A four-byte big-endian logical block address as placed in a format 0 descriptor.
  auto lba = [](std::uint32_t v) { return Bytes{Byte(v, 24), Byte(v, 16), Byte(v, 8), Byte(v, 0)}; };
  // The MSF form of a descriptor address: a reserved zero byte, then minute, second and frame.
  auto msf = [](std::uint32_t v) {
    const auto m = Msf(v);
    return Bytes{0, m[0], m[1], m[2]};
  };
  // An 8-byte track descriptor: reserved, ADR 1 in the high nibble with control in the low nibble,
  // track number, reserved, then the address.
  auto descriptor = [](std::uint8_t control, std::uint8_t track, const Bytes& address) {
    Bytes d = {0, static_cast<std::uint8_t>(0x10 | control), track, 0};
    d.insert(d.end(), address.begin(), address.end());
    return d;
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // Format 0 in logical blocks: data length, first and last track, then the tracks and the
  // lead-out (AAh), the data track's control 4, audio tracks' 0.
  const Bytes tocLba = join({{0, 34, 1, 3},
                             descriptor(4, 1, lba(0)),
                             descriptor(0, 2, lba(t2)),
                             descriptor(0, 3, lba(t3)),
                             descriptor(0, 0xAA, lba(end))});
  Answer answer = Run({0x43, 0, 0, 0, 0, 0, 0, 0, 100, 0}, 100);
  ASSERT_TRUE(answer.Good());
  EXPECT_EQ(answer.data, tocLba);
  // Byte 1 bit 1 is the MSF bit; the layout is unchanged and only the addresses become MSF.
  answer = Run({0x43, 0x02, 0, 0, 0, 0, 0, 0, 100, 0}, 100);
  EXPECT_EQ(answer.data, join({{0, 34, 1, 3},
                               descriptor(4, 1, msf(0)),
                               descriptor(0, 2, msf(t2)),
                               descriptor(0, 3, msf(t3)),
                               descriptor(0, 0xAA, msf(end))}));
  // Starting track 3 in byte 6 drops tracks 1 and 2, giving a length of 2 + 2 * 8 = 18; the
  // first/last fields still say 1 and 3.
  answer = Run({0x43, 0, 0, 0, 0, 0, 3, 0, 100, 0}, 100);
  EXPECT_EQ(answer.data, join({{0, 18, 1, 3}, descriptor(0, 3, lba(t3)), descriptor(0, 0xAA, lba(end))}))
      << "from track 3";
  answer = Run({0x43, 0, 0, 0, 0, 0, 0xAA, 0, 100, 0}, 100);
  EXPECT_EQ(answer.data, join({{0, 10, 1, 3}, descriptor(0, 0xAA, lba(end))})) << "the lead-out alone";
  // The CDB allocation (12) is smaller than the buffer (100), and the drive must stop at the
  // allocation.
  answer = Run({0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 100);
  EXPECT_EQ(answer.data, Bytes(tocLba.begin(), tocLba.begin() + 12)) << "no more than the allocation";
  // Byte 9 = 80h puts 2 in its top two bits, the full-table format, so the answer is 4 header
  // bytes plus six 11-byte descriptors.
  answer = Run({0x43, 0, 0, 0, 0, 0, 0, 0, 100, 0x80}, 100);
  EXPECT_EQ(answer.data.size(), 4u + 11 * 6) << "the format in the old place of byte 9";

  // Format 2, the full table of session 1: points A0h (first track, disc type 10h: the disc label
  // names CD-i), A1h (last track), A2h (the lead-out), then the tracks, each at PMIN PSEC PFRAME.
  auto point = [](std::uint8_t control, std::uint8_t number, std::array<std::uint8_t, 3> p) {
    return Bytes{1, static_cast<std::uint8_t>(0x10 | control), 0, number, 0, 0, 0, 0, p[0], p[1], p[2]};
  };
  // Format 2 with MSF, for session 1 (byte 6); the length 68 is 2 + 6 * 11, and the first/last
  // fields are sessions 1 and 1.
  answer = Run({0x43, 0x02, 2, 0, 0, 0, 1, 0, 200, 0}, 200);
  ASSERT_TRUE(answer.Good());
  EXPECT_EQ(answer.data, join({{0, 68, 1, 1},
                               point(4, 0xA0, {1, 0x10, 0}),
                               point(0, 0xA1, {3, 0, 0}),
                               point(0, 0xA2, Msf(end)),
                               point(4, 1, Msf(0)),
                               point(0, 2, Msf(t2)),
                               point(0, 3, Msf(t3))}));
}

TEST_F(MmcModel, ReadCdHandsOverTheFieldsItIsAskedFor) {
  Hold(drive_rig::SharedDiscs().audio);
  // The real-time MPEG file is written in form 2 sectors.
  const auto movie = std::find_if(facts.files.begin(), facts.files.end(), [](const auto& file) {
    return file.first.size() > 4 && (file.first.ends_with(".rtf") || file.first.ends_with(".RTF"));
  });
  ASSERT_NE(movie, facts.files.end());
  const std::uint32_t form2 = movie->second;
  const std::uint32_t audio = facts.audioTracks.at(0);
  const Bytes form1Sector = Sectors(16, 1);
  const Bytes form2Sector = Sectors(form2, 1);
  // After 12 bytes of sync and 3 of address, byte 15 is the mode byte.
  ASSERT_EQ(form1Sector[15], 2) << "mode 2";
  // Byte 18 is the submode byte of the sub-header (bytes 16..19), and its bit 5 set means form 2.
  ASSERT_EQ(form1Sector[18] & 0x20, 0) << "form 1";
  ASSERT_EQ(form2Sector[18] & 0x20, 0x20) << "form 2";
  auto slice = [](const Bytes& sector, std::size_t from, std::size_t to) {
    return Bytes(sector.begin() + from, sector.begin() + to);
  };
  struct Case {
    const char* what;
    std::uint32_t lba;
    std::uint8_t fields;
    std::uint8_t type;
    Bytes expected;
  };
  // Offsets on a mode 2 sector: sync 0..11, header 12..15, sub-header 16..23, and user data from
  // 24. Form 1 user data is 2048 bytes (to 2072), and form 2 user data is 2324 (to 2348), followed
  // by 4 EDC bytes. 58h selects the sub-header only, 20h the header only, and 78h both. Type 4
  // asks for form 1 and type 5 for form 2.
  const Case cases[] = {
      {"the whole form 1 sector", 16, 0xF8, 0, form1Sector},
      {"form 1 user data", 16, 0x10, 0, slice(form1Sector, 24, 2072)},
      {"form 1 user data, asked as form 1", 16, 0x10, 4, slice(form1Sector, 24, 2072)},
      {"form 1 headers, user data, EDC and ECC", 16, 0x78, 0, slice(form1Sector, 12, 2352)},
      {"form 1 sub-header, user data, EDC and ECC", 16, 0x58, 0, slice(form1Sector, 16, 2352)},
      {"form 1 header alone", 16, 0x20, 0, slice(form1Sector, 12, 16)},
      {"form 2 user data", form2, 0x10, 0, slice(form2Sector, 24, 2348)},
      {"form 2 user data and EDC", form2, 0x18, 5, slice(form2Sector, 24, 2352)},
      {"the whole form 2 sector", form2, 0xF8, 0, form2Sector},
      {"audio, asked as audio", audio, 0x10, 1, Sectors(audio, 1)},
      {"audio, whatever else is asked", audio, 0xF8, 0, Sectors(audio, 1)},
      {"nothing at all", 16, 0x00, 0, {}},
  };
  for (const Case& c : cases) {
    // Every case allocates 2352 bytes, so Run's residual trim leaves exactly what the selected
    // fields add up to, zero bytes for 00h.
    const Answer answer = Run(ReadCd(c.lba, 1, c.fields, c.type), 2352);
    EXPECT_TRUE(answer.Good()) << c.what;
    EXPECT_TRUE(answer.data == c.expected) << c.what << ": " << answer.data.size() << " bytes";
  }
  // Four consecutive raw sectors from LBA 14 come back concatenated in one transfer.
  const Answer several = Run(ReadCd(14, 4, 0xF8), 4 * 2352);
  EXPECT_TRUE(several.data == Sectors(14, 4)) << "four sectors in one command";
  // READ(10) (28h) of 2 blocks from LBA 16 transfers 2048 bytes per block.
  const Answer read10 = Run({0x28, 0, 0, 0, 0, 16, 0, 0, 2, 0}, 4096);
  ASSERT_TRUE(read10.Good());
  Bytes userData = slice(form1Sector, 24, 2072);
  const Bytes next = Sectors(17, 1);
  userData.insert(userData.end(), next.begin() + 24, next.begin() + 2072);
  EXPECT_EQ(read10.data, userData) << "READ(10): the user data of form 1 sectors";
  // Called directly because Run would size the buffer to the length it is given; a 2000-byte
  // buffer cannot take one 2352-byte sector.
  Bytes tooSmall(2000);
  const ScsiOutcome overrun = drive->Execute({ReadCd(16, 1, 0xF8), platform::ScsiDirection::fromDevice, tooSmall});
  EXPECT_EQ(overrun.transport, ScsiOutcome::Transport::dataOverrun) << "more data than the buffer holds";
  // READ CAPACITY (25h) answers the last LBA, not the block count, followed by a block length of
  // 2048 (00000800h).
  const Answer capacity = Run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  const std::uint32_t last = facts.blocks - 1;
  EXPECT_EQ(capacity.data, (Bytes{Byte(last, 24), Byte(last, 16), Byte(last, 8), Byte(last, 0), 0, 0, 0x08, 0}));
}

TEST_F(MmcModel, TheAudioControlPageIsReadAndWrittenWithTheTenByteCommands) {
  Hold(drive_rig::SharedDiscs().audio);
  // The MODE SENSE(10)/SELECT(10) header is 8 bytes. Mode data length 22 is 6 more header bytes
  // plus the 16-byte page, and block descriptor length 0 is in bytes 6..7.
  const Bytes header = {0, 22, 0, 0, 0, 0, 0, 0};
  auto page = [&](std::uint8_t control) {
    // The page-control value goes in the top two bits of byte 2 above page code 0Eh: 0 current, 1
    // changeable, 2 default. The helper returns the page without the header.
    const Answer answer = Run({0x5A, 0, static_cast<std::uint8_t>(control << 6 | 0x0E), 0, 0, 0, 0, 0, 64, 0}, 64);
    EXPECT_TRUE(answer.Good());
    EXPECT_EQ(Bytes(answer.data.begin(), answer.data.begin() + 8), header)
        << "mode data length 22, no block descriptor";
    return Bytes(answer.data.begin() + 8, answer.data.end());
  };
  // Immediate play; output port 0 takes channel 0 (01h), port 1 channel 1 (02h), both at full volume.
  EXPECT_EQ(page(0), (Bytes{0x0E, 0x0E, 0x04, 0, 0, 0, 0, 0, 0x01, 0xFF, 0x02, 0xFF, 0, 0, 0, 0}));
  // The changeable mask allows bits 1 and 2 of byte 2, the low nibble of each channel selection,
  // and the full volume bytes.
  EXPECT_EQ(page(1), (Bytes{0x0E, 0x0E, 0x06, 0, 0, 0, 0, 0, 0x0F, 0xFF, 0x0F, 0xFF, 0, 0, 0, 0})) << "changeable";
  // An 8-byte zero header followed by the page, with port 0 volume 80h and port 1 volume 40h.
  Bytes list = {0, 0, 0, 0, 0, 0, 0, 0, 0x0E, 0x0E, 0x04, 0, 0, 0, 0, 0, 0x01, 0x80, 0x02, 0x40, 0, 0, 0, 0};
  // MODE SELECT(10) (55h) with PF = 1 (10h in byte 1) and a parameter list length of 24.
  const Bytes select = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 24, 0};
  EXPECT_EQ(SenseOf(select, 0, list), kGood);
  EXPECT_EQ(page(0), (Bytes{0x0E, 0x0E, 0x04, 0, 0, 0, 0, 0, 0x01, 0x80, 0x02, 0x40, 0, 0, 0, 0}));
  // A select changes the current values only; the defaults keep full volume.
  EXPECT_EQ(page(2), (Bytes{0x0E, 0x0E, 0x04, 0, 0, 0, 0, 0, 0x01, 0xFF, 0x02, 0xFF, 0, 0, 0, 0})) << "defaults";
  EXPECT_EQ(drive->Look().left, 0x80);
  EXPECT_EQ(drive->Look().right, 0x40);

  struct Case {
    const char* what;
    Bytes cdb;
    Bytes list;
    SenseCode sense;
  };
  // Each copy spoils one field: page code 20h, a block descriptor length of 8 in byte 7, the PS
  // bit (80h) set in the page code byte, and a page length of 0Ah instead of 0Eh.
  Bytes vendorPage = list;
  vendorPage[8] = 0x20;
  Bytes withDescriptor = list;
  withDescriptor[7] = 8;
  Bytes savedPage = list;
  savedPage[8] = 0x8E;
  Bytes shortPage = list;
  shortPage[9] = 0x0A;
  // The last two cases keep a valid list but give a parameter list length of 6, less than the
  // 8-byte header, or 20, ending inside the 24-byte page.
  const Case cases[] = {
      {"PF = 0: a vendor's own format", {0x55, 0x00, 0, 0, 0, 0, 0, 0, 24, 0}, list, kInvalidFieldInCdb},
      {"saving pages", {0x55, 0x11, 0, 0, 0, 0, 0, 0, 24, 0}, list, kInvalidFieldInCdb},
      {"a vendor page", select, vendorPage, kInvalidFieldInList},
      {"a block descriptor", select, withDescriptor, kInvalidFieldInList},
      {"the PS bit", select, savedPage, kInvalidFieldInList},
      {"a page of the wrong length", select, shortPage, kInvalidFieldInList},
      {"a list shorter than its header", {0x55, 0x10, 0, 0, 0, 0, 0, 0, 6, 0}, list, kListLength},
      {"a page running past the list", {0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0}, list, kListLength},
  };
  for (const Case& c : cases) EXPECT_EQ(SenseOf(c.cdb, 0, c.list), c.sense) << c.what;
  // None of the refused selects altered the 80h volume set above.
  EXPECT_EQ(page(0)[9], 0x80) << "a refused list changes nothing";
}

TEST_F(MmcModel, ADriveThatTakesTheSixByteFormsStillRefusesVendorLists) {
  Hold(drive_rig::SharedDiscs().audio, {.sixByteModeCommands = true});
  // MODE SENSE(6) uses a 4-byte header, so the mode data length is 3 + 16 = 19.
  const Answer sense = Run({0x1A, 0, 0x0E, 0, 64, 0}, 64);
  ASSERT_TRUE(sense.Good());
  EXPECT_EQ(sense.data, (Bytes{19, 0, 0, 0, 0x0E, 0x0E, 0x04, 0, 0, 0, 0, 0, 0x01, 0xFF, 0x02, 0xFF, 0, 0, 0, 0}));
  // The block-size list of the drives of the time: PF = 0, byte 4 E7h.
  EXPECT_EQ(SenseOf({0x15, 0, 0, 0, 10, 0}, 0, {0, 0, 0, 0, 0xE7, 0, 0, 0, 0, 0x0F}), kInvalidFieldInCdb);
  // The same list is refused in the CDB with PF = 0 and in the list with PF = 1.
  EXPECT_EQ(SenseOf({0x15, 0x10, 0, 0, 10, 0}, 0, {0, 0, 0, 0, 0xE7, 0, 0, 0, 0, 0x0F}), kInvalidFieldInList);
  EXPECT_EQ(SenseOf({0x1A, 0, 0x01, 0, 10, 0}, 10), kGood) << "page 1 is the read error recovery page";
}

TEST_F(MmcModel, AudioPlaysInRealTimeAndReportsItsStatusAsDrivesDo) {
  // longAudio is used for a play long enough to advance through 10 seconds.
  Hold(drive_rig::SharedDiscs().longAudio);
  const std::uint32_t track = facts.audioTracks.at(0);
  // With SubQ clear, only the 4-byte header comes back; 15h means no current audio status to
  // return.
  EXPECT_EQ(Run(SubChannel(true, 1, false), 4).data, (Bytes{0, 0x15, 0, 0})) << "no current audio status";
  // 750 frames at 75 per second is a 10-second play.
  ASSERT_EQ(SenseOf(PlayMsf(track, track + 750)), kGood);
  EXPECT_EQ(Where(), (Position{0x11, 2, Msf(track), {0, 0, 0}}));
  // Two seconds is 150 frames, so both absolute and relative addresses move by 00:02:00.
  clock.Advance(std::chrono::seconds(2));
  EXPECT_EQ(Where(), (Position{0x11, 2, Msf(track + 150), {0, 2, 0}}));
  // The same position in LBA form: the absolute block at bytes 8..11 and the relative count of 150
  // at 12..15.
  const Answer lba = Run(SubChannel(false), 16);
  const std::uint32_t at = track + 150;
  EXPECT_EQ(Bytes(lba.data.begin() + 8, lba.data.end()),
            (Bytes{Byte(at, 24), Byte(at, 16), Byte(at, 8), Byte(at, 0), 0, 0, 0, 150}));
  EXPECT_EQ(lba.data[5], 0x10) << "ADR 1, audio";

  // 12h is paused; five seconds on the clock do not move the position.
  ASSERT_EQ(SenseOf(kPause), kGood);
  clock.Advance(std::chrono::seconds(5));
  EXPECT_EQ(Where(), (Position{0x12, 2, Msf(track + 150), {0, 2, 0}})) << "paused, the position stands";
  // Both a repeated pause and a resume of a running play answer GOOD rather than a sequence error.
  EXPECT_EQ(SenseOf(kPause), kGood) << "a second pause";
  ASSERT_EQ(SenseOf(kResume), kGood);
  EXPECT_EQ(SenseOf(kResume), kGood) << "a resume while playing";
  // Six more seconds add 450 frames to the 150 already played, giving 600 frames and a relative
  // 00:08:00.
  clock.Advance(std::chrono::seconds(6));
  EXPECT_EQ(Where(), (Position{0x11, 2, Msf(track + 600), {0, 8, 0}}));
  // Three more seconds would reach frame 825, past the 750-frame end, so the play stops at the end
  // address with status 13h.
  clock.Advance(std::chrono::seconds(3));
  EXPECT_EQ(Where(), (Position{0x13, 2, Msf(track + 750), {0, 10, 0}})) << "completed, reported once";
  EXPECT_EQ(Where().status, 0x15) << "then nothing to report";
  EXPECT_EQ(SenseOf(kPause), kSequenceError) << "no play to pause";

  // PLAY AUDIO(10) from a logical block for a length; STOP PLAY/SCAN ends it.
  ASSERT_EQ(SenseOf({0x45, 0, Byte(track, 24), Byte(track, 16), Byte(track, 8), Byte(track, 0), 0, 0, 75, 0}), kGood);
  EXPECT_EQ(Where().status, 0x11);
  // STOP PLAY/SCAN (4Eh); afterwards there is no play left to resume.
  ASSERT_EQ(SenseOf({0x4E, 0, 0, 0, 0, 0, 0, 0, 0, 0}), kGood);
  EXPECT_EQ(Where().status, 0x15) << "a stopped play has nothing to report";
  EXPECT_EQ(SenseOf(kResume), kSequenceError);
  // A read ends a paused play.
  ASSERT_EQ(SenseOf(PlayMsf(track, track + 750)), kGood);
  ASSERT_EQ(SenseOf(kPause), kGood);
  // The read cancels the paused play without spinning the disc down.
  ASSERT_TRUE(Run(ReadCd(16, 1, 0xF8), 2352).Good());
  EXPECT_EQ(Where().status, 0x15);
  EXPECT_EQ(drive->Look().spinDowns, 0u);
}

}  // namespace
