// Disc image files and MPEG pack streams as the driver reads them: classification, sector reads,
// the descrambler, the table of contents built from an image's file structure (against the
// independent reader of the tool tests), the SCSI conversion, and images and streams that lie.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "driver/CDUTILS.h"
#include "driver/DRVRLIB.h"
#include "platform/DiscImage.h"
#include "platform/HostFiles.h"
#include "tests/cd/CdRig.h"
#include "tools/cdimage/Sector.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
using cd_rig::Bytes;

// A file opened read-only through the host layer, as the player opens an image.
class OpenFile {
 public:
  // The open is checked with a non-fatal expectation that names the path, so a missing image is
  // reported and the test goes on.
  explicit OpenFile(const fs::path& path) {
    EXPECT_EQ(platform::OpenFile(path.string(), platform::OpenAccess::read, handle_), platform::DosError::none) << path;
  }
  // Only a non-negative handle is closed; handle_ starts at -1.
  ~OpenFile() {
    if (handle_ >= 0) platform::CloseFile(handle_);
  }
  // Narrowed to the 16-bit file reference that ReadTOC, SetFPos and the other driver calls below
  // take.
  std::int16_t Ref() const { return static_cast<std::int16_t>(handle_); }

 private:
  int handle_ = -1;
};

void WriteBytes(const fs::path& path, const Bytes& bytes) { testing_support::WriteBytes(path, bytes); }

// An image held in memory to be patched.
class ImageBytes {
 public:
  // The whole file is loaded at once, so patches change only this copy until Save writes it out.
  explicit ImageBytes(const fs::path& path) : bytes_(disc_reader::ReadWholeFile(path)) {}
  // Raw sectors of 2352 bytes lie end to end from offset 0, so index 16 covers bytes 37632 to
  // 39983.
  std::span<std::uint8_t> Sector(std::size_t index) { return std::span(bytes_).subspan(index * 2352, 2352); }
  // The 2048 data bytes begin 24 bytes into the raw sector, so offsets written through this span
  // are offsets within the data field, as the file-structure records count them.
  std::span<std::uint8_t> Data(std::size_t index) { return Sector(index).subspan(24, 2048); }
  // Mutable access to the whole buffer, used to cut an image short with resize.
  Bytes& All() { return bytes_; }
  fs::path Save(const fs::path& path) const {
    testing_support::WriteBytes(path, bytes_);
    return path;
  }

 private:
  Bytes bytes_;
};

// Writes the most significant byte first, the order disc_reader::Big32 reads: 0x00FFFFFF at offset
// 6 sets bytes 6 to 9 to 00 FF FF FF.
void PutBig32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

using Toc = std::array<std::uint8_t, kGreenTocSize>;

// The table starts zeroed, and the driver's status comes back through result instead of being
// asserted, so cases that expect an error can check it; the file closes when file leaves scope.
Toc TocOf(const fs::path& image, std::int16_t& result) {
  OpenFile file(image);
  Toc toc{};
  result = ReadTOC(file.Ref(), toc);
  return toc;
}

// Each entry is five bytes, so entry 3, the first track after the A0, A1 and A2 entries, is bytes
// 15 to 19.
std::array<std::uint8_t, 5> Entry(const Toc& toc, std::size_t index) {
  std::array<std::uint8_t, 5> entry{};
  std::copy_n(toc.begin() + static_cast<std::ptrdiff_t>(5 * index), 5, entry.begin());
  return entry;
}

// The expected track entry: control 0x00, the track number stored as given and not turned into
// BCD, then the minute, second and frame of the absolute block in BCD.
std::array<std::uint8_t, 5> TrackEntry(std::uint8_t track, std::uint32_t absoluteBlock) {
  const auto address = cd_rig::BcdOf(absoluteBlock);
  return {0x00, track, address[0], address[1], address[2]};
}

// --- The descrambler ---------------------------------------------------------------------------------

TEST(Scrambler, TheTableIsTheEcma130Sequence) {
  // The driver's table must match both the platform's copy and the sequence the disc reader
  // generates from its shift register, and the two fixed first bytes catch all three agreeing on
  // the same wrong values.
  const auto& tools = platform::kScramblerSequence;
  const auto& reader = disc_reader::ScramblerSequence();
  EXPECT_TRUE(std::equal(gScrambleTable.begin(), gScrambleTable.end(), tools.begin()));
  EXPECT_TRUE(std::equal(gScrambleTable.begin(), gScrambleTable.end(), reader.begin()));
  EXPECT_EQ(gScrambleTable[0], 0x01);
  EXPECT_EQ(gScrambleTable[1], 0x80);
}

// One call of DataScramble and the byte range it is expected to change; the empty range 0 to 0
// means the call must leave the buffer alone.
struct ScrambleCase {
  const char* name;
  std::size_t bufferSize;
  std::uint32_t start;
  std::uint32_t count;
  std::size_t changedFrom;  // bytes [changedFrom, changedTo) change
  std::size_t changedTo;
};

TEST(Scrambler, ChangesOnlyTheBytesAskedForThatLieInTheBufferAndTheTable) {
  // The scrambled part is bytes 12 to 2351, the 2340 bytes of the table. A count running past it
  // stops at byte 2352, so 2000 plus 1000 changes only 2000 to 2351, and a short buffer stops at
  // its own end, 700. A start below 12, past the buffer or past the table changes nothing at all,
  // with no clipping.
  const ScrambleCase cases[] = {
      {"a whole sector", 2352, 12, 2340, 12, 2352},
      {"part of a sector", 2352, 100, 50, 100, 150},
      {"a short last sector", 700, 12, 2340, 12, 700},
      {"count beyond the table", 2352, 2000, 1000, 2000, 2352},
      {"start before the scrambled part", 2352, 4, 100, 0, 0},
      {"start beyond the buffer", 100, 200, 10, 0, 0},
      {"start beyond the table", 4000, 2400, 10, 0, 0},
  };
  for (const ScrambleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every byte is 0x5A, so each changed byte is predictable as 0x5A XOR its table byte.
    std::vector<std::uint8_t> buffer(c.bufferSize, 0x5A);
    DataScramble(buffer, c.start, c.count);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      const bool changes = i >= c.changedFrom && i < c.changedTo;
      // Byte 12 takes table byte 0, hence i - 12; the index is read only when changes is true,
      // which in every case means i >= 12, so the subtraction never wraps.
      const std::uint8_t expected = changes ? static_cast<std::uint8_t>(0x5A ^ gScrambleTable[i - 12]) : 0x5A;
      ASSERT_EQ(buffer[i], expected) << "byte " << i;
    }
    // Scrambling is an XOR, so the same call again must bring every byte back to 0x5A.
    DataScramble(buffer, c.start, c.count);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0x5A; }));
  }
}

// --- Classifying, measuring and reading images ----------------------------------------------------------

Bytes Head(std::initializer_list<std::uint8_t> first, std::size_t size) {
  // Fills with 0x33 and then overwrites the first bytes; first must not be longer than size.
  Bytes bytes(size, 0x33);
  std::copy(first.begin(), first.end(), bytes.begin());
  return bytes;
}

TEST(DiscImageInfo, TellsTheKindOfAFileFromItsFirstFourteenBytes) {
  struct Case {
    const char* name;
    Bytes head;
    std::int16_t result;
    std::uint8_t scrambled;
    std::int32_t gap;
    std::int16_t type;
  };
  // The head of a raw sector: bytes 0 and 11 stay 0 around ten 0xFF bytes, then the header holds
  // the minute, the second, frame 0 and mode 2. Byte 13 is scrambled with table byte 1, 0x80, so a
  // scrambled 00:02:00 shows second 0x02 ^ 0x80 = 0x82.
  auto raw = [](std::uint8_t minute, std::uint8_t second) {
    Bytes bytes(2352, 0);
    std::fill(bytes.begin() + 1, bytes.begin() + 11, 0xFF);
    bytes[12] = minute;
    bytes[13] = second;
    bytes[14] = 0;
    bytes[15] = 2;
    return bytes;
  };
  // An image that starts at 00:00:00 instead of 00:02:00 reports a gap of 150 blocks, two seconds
  // of 75; for a file under 14 bytes only the error is checked.
  const Case cases[] = {
      {"an MPEG stream", Head({0x00, 0x00, 0x01, 0xBA}, 100), errNone, 0, 0, kDiscTypeMpeg},
      {"a raw image from 00:02:00", raw(0x00, 0x02), errNone, 0, 0, kDiscTypeRaw},
      {"a raw image from 00:00:00", raw(0x00, 0x00), errNone, 0, 150, kDiscTypeRaw},
      {"a scrambled image from 00:02:00", raw(0x00, 0x82), errNone, 1, 0, kDiscTypeRaw},
      {"a scrambled image from 00:00:00", raw(0x00, 0x80), errNone, 1, 150, kDiscTypeRaw},
      {"anything else", Head({0x12, 0x34}, 100), errNone, 0, 0, kDiscTypeOther},
      {"a file shorter than 14 bytes", Head({0x00, 0x00, 0x01, 0xBA}, 10), errRead, 0, 0, 0},
  };
  testing_support::TempFolder temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(temp / "f", c.head);
    OpenFile file(temp / "f");
    // Moves the file off its start first, so the final check shows that GetDiscImageInfo puts the
    // position back after reading the head.
    ASSERT_EQ(SetFPos(file.Ref(), 1, 5), errNone);
    // Sentinels of 9 show whether an output expected to be 0 was really written.
    std::uint8_t scrambled = 9;
    std::int32_t gap = 9;
    std::int16_t type = 0;
    EXPECT_EQ(GetDiscImageInfo(file.Ref(), scrambled, gap, type), c.result);
    if (c.result != errNone) continue;
    EXPECT_EQ(scrambled, c.scrambled);
    EXPECT_EQ(gap, c.gap);
    EXPECT_EQ(type, c.type);
    std::int32_t position = 0;
    EXPECT_EQ(GetFPos(file.Ref(), position), errNone);
    EXPECT_EQ(position, 5) << "the position is left where it was";
  }
}

TEST(DiscImageInfo, TheLeadOutCountsAPartialLastSector) {
  testing_support::TempFolder temp;
  // The lead-out is the sector count rounded up: 0 gives 0, 2352 gives 1, and 1000 sectors plus
  // one byte gives 1001.
  for (std::uint32_t size : {0u, 2352u, 1000u * 2352u, 1000u * 2352u + 1u}) {
    SCOPED_TRACE(size);
    { std::ofstream(temp / "f", std::ios::binary | std::ios::trunc); }
    fs::resize_file(temp / "f", size);
    OpenFile file(temp / "f");
    std::int32_t leadOut = -1, fileSize = -1;
    EXPECT_EQ(GetLeadOutLBN(file.Ref(), leadOut, fileSize), errNone);
    EXPECT_EQ(leadOut, static_cast<std::int32_t>((size + 2351) / 2352));
    EXPECT_EQ(fileSize, static_cast<std::int32_t>(size));
  }
}

TEST(ReadSector, ReadsABlockOrTheNextSectorAndDescramblesWhenAsked) {
  testing_support::TempFolder temp;
  // 155 raw sectors where each byte depends on its sector index and on i % 7, so reading the wrong
  // sector or the wrong offset gives different bytes.
  Bytes image(155 * 2352);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i / 2352 + i % 7);
  WriteBytes(temp / "gap.cd", image);
  OpenFile file(temp / "gap.cd");
  std::array<std::uint8_t, 2352> sector{};
  auto fileSector = [&](std::size_t index) { return std::span<const std::uint8_t>(image).subspan(index * 2352, 2352); };

  // With a gap of 150, block 2 is file sector 152.
  ASSERT_EQ(ReadSector(file.Ref(), sector, 2, false, 150), errNone);
  EXPECT_TRUE(std::ranges::equal(sector, fileSector(152)));
  // Block 0 is not file sector 150: the sector following the one just read is expected, here 153.
  ASSERT_EQ(ReadSector(file.Ref(), sector, 0, false, 150), errNone);
  EXPECT_TRUE(std::ranges::equal(sector, fileSector(153))) << "block 0 reads the sector after the last one";
  ASSERT_EQ(ReadSector(file.Ref(), sector, 3, false, 0), errNone);
  EXPECT_TRUE(std::ranges::equal(sector, fileSector(3)));
  // A descrambling read XORs the table into bytes 12 onward; scrambling again must give back the
  // plain file sector, which shows nothing else changed.
  ASSERT_EQ(ReadSector(file.Ref(), sector, 3, true, 0), errNone);
  DataScramble(sector, 12, 2340);
  EXPECT_TRUE(std::ranges::equal(sector, fileSector(3)));
  // Block 10 plus the gap of 150 is sector 160, past the 155 in the file.
  EXPECT_EQ(ReadSector(file.Ref(), sector, 10, false, 150), errRead) << "past the end";
  EXPECT_EQ(ReadSector(file.Ref(), sector, 0x7FFFFFF0, false, 150), errBeforeStart) << "beyond any file position";
}

// --- The table of contents of an image ----------------------------------------------------------------

class ImageToc : public testing::TestWithParam<cd_rig::ImageOptions> {};

TEST_P(ImageToc, ListsTheCdAudioFilesAsTracksFromTwo) {
  testing_support::TempFolder temp;
  const cd_rig::StandardDisc disc = cd_rig::WriteStandardFolder(temp / "disc");
  const fs::path image = cd_rig::BuildImage(temp, "disc.cd", disc, GetParam());
  // With the gap option, 150 blocks come before the file structure, so every structure block lies
  // 150 sectors later in the image.
  const std::uint32_t gap = GetParam().gap ? 150 : 0;
  disc_reader::Image reader(disc_reader::ReadWholeFile(image));
  // The reader works on plain sectors only, so a scrambled image is descrambled in memory before
  // the walk; the driver reads the file as built.
  if (GetParam().scramble) reader.Descramble();
  const auto structure = disc_reader::WalkFileStructure(reader, gap);

  std::int16_t result = -1;
  const Toc toc = TocOf(image, result);
  ASSERT_EQ(result, errNone);
  // The whole table must equal the one disc_reader builds independently. Then entry by entry: the
  // fixed A0, A1 naming track 3 as the last because the two audio files become tracks 2 and 3, A2
  // with the lead-out, and the tracks at their first blocks plus the gap.
  EXPECT_EQ(toc, disc_reader::TableOfContents(reader, gap));
  const std::uint32_t sectors = static_cast<std::uint32_t>(reader.Sectors());
  const auto leadOut = cd_rig::BcdOf(sectors);
  EXPECT_EQ(Entry(toc, 0), (std::array<std::uint8_t, 5>{0x00, 0xA0, 0x02, 0x10, 0x00}));
  EXPECT_EQ(Entry(toc, 1), (std::array<std::uint8_t, 5>{0x00, 0xA1, 0x03, 0x00, 0x00}));
  EXPECT_EQ(Entry(toc, 2), (std::array<std::uint8_t, 5>{0x00, 0xA2, leadOut[0], leadOut[1], leadOut[2]}));
  EXPECT_EQ(Entry(toc, 3), TrackEntry(2, structure.records.at("/MUSIC/T1.DA").firstBlock + gap));
  EXPECT_EQ(Entry(toc, 4), TrackEntry(3, structure.records.at("/MUSIC/T2.DA").firstBlock + gap));
  // Five entries fill bytes 0 to 24, and every later byte must be zero.
  EXPECT_TRUE(std::all_of(toc.begin() + 25, toc.end(), [](std::uint8_t b) { return b == 0; }));
}

// All four combinations of scrambling and gap; the name lambda gives Plain, PlainWithGap,
// Scrambled and ScrambledWithGap.
INSTANTIATE_TEST_SUITE_P(Images, ImageToc,
                         testing::Values(cd_rig::ImageOptions{false, false}, cd_rig::ImageOptions{true, false},
                                         cd_rig::ImageOptions{false, true}, cd_rig::ImageOptions{true, true}),
                         [](const auto& test) {
                           return std::string(test.param.scramble ? "Scrambled" : "Plain") +
                                  (test.param.gap ? "WithGap" : "");
                         });

TEST(ImageTocCases, AnImageWithoutAudioFilesHasNoTracks) {
  testing_support::TempFolder temp;
  cd_rig::StandardDisc disc = cd_rig::WriteStandardFolder(temp / "disc");
  // Clearing audio before the build leaves no CD-audio files on the image.
  disc.audio.clear();
  std::int16_t result = -1;
  const Toc toc = TocOf(cd_rig::BuildImage(temp, "disc.cd", disc, {}), result);
  ASSERT_EQ(result, errNone);
  // With no tracks the last track is still 2, and A1 and A2 carry control 0x10; toc[10] is the
  // control byte of entry 2.
  EXPECT_EQ(Entry(toc, 1), (std::array<std::uint8_t, 5>{0x10, 0xA1, 0x02, 0x00, 0x00}));
  EXPECT_EQ(toc[10], 0x10);
  // From byte 15, where the first track entry would start, all bytes must be zero.
  EXPECT_TRUE(std::all_of(toc.begin() + 15, toc.end(), [](std::uint8_t b) { return b == 0; }));
}

// The fixture of the cases below: a plain image and where its pieces lie.
class PatchedImage : public testing::Test {
 protected:
  // The image is plain with no gap, so a block number is also a file sector index. The path
  // table's block is the big-endian word at 172 of the label at block 16. The root's first block
  // is the word at offset 2 of the table's first record, and the other blocks come from the
  // independent walk.
  void SetUp() override {
    disc_ = cd_rig::WriteStandardFolder(temp_ / "disc");
    image_ = cd_rig::BuildImage(temp_, "disc.cd", disc_, {});
    const auto structure = disc_reader::WalkFileStructure(disc_reader::Image(disc_reader::ReadWholeFile(image_)), 0);
    ImageBytes bytes(image_);
    const std::uint32_t table = disc_reader::Big32(bytes.Sector(16), 172);
    root_ = disc_reader::Big32(bytes.Data(table), 2);
    music_ = structure.records.at("/MUSIC").firstBlock;
    t1_ = structure.records.at("/MUSIC/T1.DA").firstBlock;
    t2_ = structure.records.at("/MUSIC/T2.DA").firstBlock;
    b_ = structure.records.at("/B.DAT").firstBlock;
  }
  // Every patched copy goes to the same file, replacing the one from the case before.
  fs::path Save(ImageBytes& bytes) { return bytes.Save(temp_ / "patched.cd"); }

  testing_support::TempFolder temp_;
  cd_rig::StandardDisc disc_;
  fs::path image_;
  std::uint32_t root_ = 0, music_ = 0, t1_ = 0, t2_ = 0, b_ = 0;
};

TEST_F(PatchedImage, TracksComeInBlockOrderWhateverTheDirectoryOrder) {
  ImageBytes bytes(image_);
  // The third and fourth records of MUSIC (T1.DA at 96, T2.DA at 148) swap their first blocks.
  PutBig32(bytes.Data(music_), 96 + 6, t2_);
  PutBig32(bytes.Data(music_), 148 + 6, t1_);
  std::int16_t result = -1;
  const Toc toc = TocOf(Save(bytes), result);
  ASSERT_EQ(result, errNone);
  // Tracks are still numbered in block order: track 2 is at T1's block, which T2's record now
  // names.
  EXPECT_EQ(Entry(toc, 3), TrackEntry(2, t1_));
  EXPECT_EQ(Entry(toc, 4), TrackEntry(3, t2_));
}

// Each case patches a fresh copy and gives the expected status. The last-track byte is checked
// only when tracks is 0 or more and the read succeeded.
TEST_F(PatchedImage, AHostileFileStructureGivesAnErrorOrWhatCanBeRead) {
  struct Case {
    const char* name;
    std::function<void(ImageBytes&)> patch;
    std::int16_t result;
    int tracks;  // -1: not checked
  };
  // Whole raw sectors in the image, used below for a path table size that overruns the image by
  // one byte.
  const std::uint32_t sectors = static_cast<std::uint32_t>(fs::file_size(image_) / 2352);
  // The label holds the path table's size at 160 and its block at 172, and the directory case
  // shows the table's first record at block 18. So (sectors - 18) * 2048 + 1 is one byte more than
  // the data from block 18 to the end. Bytes 96 and 96 + 32 of MUSIC are T1's record length and
  // name length, and 20 is below a record's 33 fixed bytes.
  const Case cases[] = {
      {"the image ends before its label", [](ImageBytes& b) { b.All().resize(10 * 2352); }, errRead, -1},
      {"the image ends inside its label", [](ImageBytes& b) { b.All().resize(16 * 2352 + 100); }, errRead, -1},
      {"the path table lies past the end", [](ImageBytes& b) { PutBig32(b.Sector(16), 172, 0x00FFFFFF); }, errRead, -1},
      {"a path table of gigabytes", [](ImageBytes& b) { PutBig32(b.Sector(16), 160, 0xFFFFFFF0); }, errRead, -1},
      {"a path table reaching past the end",
       [&](ImageBytes& b) { PutBig32(b.Sector(16), 160, (sectors - 18) * 2048 + 1); }, errRead, -1},
      {"an empty path table", [](ImageBytes& b) { PutBig32(b.Sector(16), 160, 0); }, errNone, 0},
      {"a path table cut inside a record", [](ImageBytes& b) { PutBig32(b.Sector(16), 160, 13); }, errNone, 0},
      {"a directory past the end", [](ImageBytes& b) { PutBig32(b.Data(18), 2, 0x00FFFF00); }, errRead, -1},
      {"a record that claims the bytes after it", [&](ImageBytes& b) { b.Data(music_)[96] = 255; }, errNone, 1},
      {"a name longer than its record", [&](ImageBytes& b) { b.Data(music_)[96 + 32] = 255; }, errNone, 1},
      {"a record too short to hold an attribute word", [&](ImageBytes& b) { b.Data(music_)[96] = 20; }, errNone, -1},
      {"directories without an end",
       [&](ImageBytes& b) {
         // Clears bit 0x80 of the submode byte at 18, the bit the reader treats as end of file,
         // and of byte 22, in every sector from the root directory on. No directory ever ends, and
         // errRead is expected.
         for (std::size_t s = root_; s < b.All().size() / 2352; ++s) {
           b.Sector(s)[18] &= 0x7F;
           b.Sector(s)[22] &= 0x7F;
         }
       },
       errRead, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBytes bytes(image_);
    c.patch(bytes);
    std::int16_t result = -1;
    const Toc toc = TocOf(Save(bytes), result);
    EXPECT_EQ(result, c.result);
    // toc[7] is A1's last-track byte: 2 with no tracks, otherwise the count plus 1, since tracks
    // start at 2.
    if (c.tracks >= 0 && result == errNone) {
      EXPECT_EQ(toc[7], c.tracks > 0 ? c.tracks + 1 : 2) << "last track";
    }
  }
}

TEST_F(PatchedImage, ARecordThatRunsOutOfItsSectorEndsTheSector) {
  ImageBytes bytes(image_);
  const std::span<std::uint8_t> music = bytes.Data(music_);
  // After "." and "..": records of 200 bytes that each hold T1's fields with first blocks T1, T1 + 1
  // and so on, a filler up to offset 2040, and there a record that claims 30 bytes, 22 of them
  // outside the sector. T2 is gone.
  std::array<std::uint8_t, 52> t1{};
  // T1's record runs 52 bytes, from 96 to T2's at 148, and is kept as a template before the rest
  // of the field is cleared.
  std::copy_n(music.begin() + 96, 52, t1.begin());
  std::fill(music.begin() + 96, music.end(), 0);
  std::size_t at = 96;
  int copies = 0;
  // Copies go at 96, 296 and on while a whole 200-byte record fits below 2040. That makes nine
  // copies, the last at 1696, leaving at = 1896.
  for (; at + 200 <= 2040; at += 200, ++copies) {
    std::copy(t1.begin(), t1.end(), music.begin() + static_cast<std::ptrdiff_t>(at));
    // The length byte is raised to 200, so each record ends in zero padding after its 52 copied
    // bytes.
    music[at] = 200;
    PutBig32(music, at + 6, t1_ + static_cast<std::uint32_t>(copies));
  }
  // A filler record of 144 bytes from 1896 to 2040; the expected counts below do not include it.
  music[at] = static_cast<std::uint8_t>(2040 - at);
  // 2040 + 30 = 2070 runs 22 bytes past the 2048-byte field, so the sector's records must stop
  // there while those before are kept.
  music[2040] = 30;
  std::int16_t result = -1;
  const Toc toc = TocOf(Save(bytes), result);
  ASSERT_EQ(result, errNone);
  // Nine copies become tracks 2 to 10, so the last-track byte is 10 and entry 11 holds track 10 at
  // T1's block + 8; entry 12 is empty.
  EXPECT_EQ(toc[7], copies + 1) << "last track";
  EXPECT_EQ(Entry(toc, 3), TrackEntry(2, t1_));
  EXPECT_EQ(Entry(toc, 2 + static_cast<std::size_t>(copies)),
            TrackEntry(static_cast<std::uint8_t>(copies + 1), t1_ + static_cast<std::uint32_t>(copies - 1)));
  EXPECT_EQ(Entry(toc, 3 + static_cast<std::size_t>(copies)), (std::array<std::uint8_t, 5>{}));
}

TEST_F(PatchedImage, APathTableThatNamesTheSameDirectoriesOverAndOverListsTheirFilesOnce) {
  ImageBytes bytes(image_);
  // B.DAT's 20 sectors become a path table of 4000 records, all naming MUSIC or the root.
  Bytes table;
  // Each 10-byte record holds name length 1, extended length 0, the big-endian first block, parent
  // 1, then name X and a pad byte. 4000 of them make 40000 bytes.
  for (std::size_t record = 0; record < 4000; ++record) {
    const std::uint32_t block = record % 2 == 0 ? music_ : root_;
    const std::array<std::uint8_t, 10> bytesOfRecord = {1,
                                                        0,
                                                        static_cast<std::uint8_t>(block >> 24),
                                                        static_cast<std::uint8_t>(block >> 16),
                                                        static_cast<std::uint8_t>(block >> 8),
                                                        static_cast<std::uint8_t>(block),
                                                        0,
                                                        1,
                                                        'X',
                                                        0};
    table.insert(table.end(), bytesOfRecord.begin(), bytesOfRecord.end());
  }
  // Copies the table one data field at a time into B.DAT's blocks: 19 full fields and 1088 bytes
  // in the twentieth.
  for (std::size_t at = 0; at < table.size(); at += 2048) {
    const std::size_t n = std::min<std::size_t>(2048, table.size() - at);
    std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(at), n, bytes.Data(b_ + at / 2048).begin());
  }
  const std::size_t records = 4000;
  // Points the label's big-endian path table at B.DAT and sets its size to 40000 bytes.
  PutBig32(bytes.Sector(16), 172, b_);
  PutBig32(bytes.Sector(16), 160, static_cast<std::uint32_t>(records * 10));
  std::int16_t result = -1;
  const Toc toc = TocOf(Save(bytes), result);
  ASSERT_EQ(result, errNone);
  // However often a directory is named, its two audio files are listed once each.
  EXPECT_EQ(toc[7], 3) << "two tracks";
  EXPECT_EQ(Entry(toc, 3), TrackEntry(2, t1_));
  EXPECT_EQ(Entry(toc, 4), TrackEntry(3, t2_));
  EXPECT_EQ(Entry(toc, 5), (std::array<std::uint8_t, 5>{}));
}

// The audio tracks of an image as file-structure blocks (from 00:02:00 = 0): from the driver's table
// of contents, whose addresses are those blocks plus the image's gap blocks, and from the virtual
// drive of the same image.
std::vector<std::int32_t> TocAudioBlocks(const Toc& toc, std::int32_t gapBlocks) {
  std::vector<std::int32_t> blocks;
  // Track entries start at 3; the scan ends at the first entry whose track byte is 0, or at the
  // last entry.
  for (std::size_t entry = 3; entry < kGreenTocEntries && toc[5 * entry + 1] != 0; ++entry) {
    const auto e = Entry(toc, entry);
    // The BCD address goes back to an absolute block with the gap removed, so it compares with
    // file-structure blocks.
    blocks.push_back(static_cast<std::int32_t>(platform::BlockOfBcdMsf(e[2], e[3], e[4])) - gapBlocks);
  }
  return blocks;
}

std::vector<std::int32_t> DriveAudioBlocks(const fs::path& image) {
  std::string error;
  // A failed open is a non-fatal failure and leaves the list empty.
  const std::shared_ptr<platform::ImageDisc> disc = platform::ImageDisc::Open(image.string(), error);
  EXPECT_NE(disc, nullptr) << error;
  std::vector<std::int32_t> blocks;
  if (disc == nullptr) return blocks;
  for (const platform::CdTrack& track : disc->Tracks()) {
    // Only control 0x00 tracks are kept, which leaves out the data track.
    if (track.control == 0x00) blocks.push_back(track.lba);
  }
  return blocks;
}

// One walk of the file structure serves the driver's table and the virtual drive, so an image gives
// both the same audio tracks, however its records name them: twice, at block 0, past the end.
TEST_F(PatchedImage, TheDriverAndTheVirtualDriveFindTheSameAudioTracks) {
  struct Case {
    const char* name;
    std::function<void(ImageBytes&)> patch;
    std::vector<std::int32_t> tracks;
  };
  const auto t1 = static_cast<std::int32_t>(t1_), t2 = static_cast<std::int32_t>(t2_);
  // Both lists must match in each case: a block named twice, block 0 or a block past the image
  // gives no second track, and neither does T2 when T1's length swallows its record.
  const Case cases[] = {
      {"as built", [](ImageBytes&) {}, {t1, t2}},
      {"T2's record names T1's first block", [&](ImageBytes& b) { PutBig32(b.Data(music_), 148 + 6, t1_); }, {t1}},
      {"T2's record names block 0", [&](ImageBytes& b) { PutBig32(b.Data(music_), 148 + 6, 0); }, {t1}},
      {"T2's record names a block past the end",
       [&](ImageBytes& b) { PutBig32(b.Data(music_), 148 + 6, 0x00FFFFFF); },
       {t1}},
      {"T1's record claims the bytes after it, T2's among them",
       [&](ImageBytes& b) { b.Data(music_)[96] = 255; },
       {t1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBytes bytes(image_);
    c.patch(bytes);
    const fs::path image = Save(bytes);
    std::int16_t result = -1;
    const Toc toc = TocOf(image, result);
    ASSERT_EQ(result, errNone);
    EXPECT_EQ(TocAudioBlocks(toc, 0), c.tracks);
    EXPECT_EQ(DriveAudioBlocks(image), c.tracks);
  }
  // Images built with the gap: the driver's addresses include kGapBlocks, which TocAudioBlocks
  // takes off, while the drive's track positions must come out as plain file-structure blocks.
  for (const cd_rig::ImageOptions options : {cd_rig::ImageOptions{true, true}, cd_rig::ImageOptions{false, true}}) {
    SCOPED_TRACE(options.scramble ? "scrambled, with the gap" : "with the gap");
    const fs::path image = cd_rig::BuildImage(temp_, "gap.cd", disc_, options);
    std::int16_t result = -1;
    const Toc toc = TocOf(image, result);
    ASSERT_EQ(result, errNone);
    EXPECT_EQ(TocAudioBlocks(toc, kGapBlocks), (std::vector<std::int32_t>{t1, t2}));
    EXPECT_EQ(DriveAudioBlocks(image), (std::vector<std::int32_t>{t1, t2}));
  }
}

TEST(ImageTocCases, OnlyTheFirst99AudioFilesFoundAreListed) {
  testing_support::TempFolder temp;
  cd_rig::StandardDisc disc;
  disc.folder = temp / "many";
  // 100 audio files of one sector each, each with its own pattern.
  for (int i = 0; i < 100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "A%03d.DA", i);
    testing_support::WriteBytes(disc.folder / name, tool_run::Pattern(2352, static_cast<unsigned>(i)));
    disc.audio.push_back(name);
  }
  const fs::path image = cd_rig::BuildImage(temp, "many.cd", disc, {});
  const auto structure = disc_reader::WalkFileStructure(disc_reader::Image(disc_reader::ReadWholeFile(image)), 0);
  std::int16_t result = -1;
  const Toc toc = TocOf(image, result);
  ASSERT_EQ(result, errNone);
  // Last track 100 means tracks 2 to 100, 99 of the 100 files, and entry 101 is expected to hold
  // A098.DA.
  EXPECT_EQ(Entry(toc, 1), (std::array<std::uint8_t, 5>{0x00, 0xA1, 100, 0x00, 0x00}));
  EXPECT_EQ(Entry(toc, 3), TrackEntry(2, structure.records.at("/A000.DA").firstBlock));
  EXPECT_EQ(Entry(toc, 101), TrackEntry(100, structure.records.at("/A098.DA").firstBlock));
  // A drive numbers its tracks up to 99, the data track first: it lists the first 98 of them.
  std::vector<std::int32_t> listed = TocAudioBlocks(toc, 0);
  listed.resize(98);
  EXPECT_EQ(DriveAudioBlocks(image), listed);
}

// --- The SCSI table of contents ---------------------------------------------------------------------------

Bytes ScsiToc(std::initializer_list<std::array<std::uint32_t, 3>> descriptors, int lengthAdjust = 0) {
  // Bytes 0 and 1 give the length of everything after them. Byte 2 is first track 1, and byte 3 is
  // the descriptor count minus 1, the lead-out being passed last. Each 8-byte descriptor holds
  // 0x10 OR control, the track and a big-endian LBA. Three descriptors give 28 bytes and length
  // 26, and lengthAdjust makes the length lie.
  Bytes reply(4, 0);
  reply[2] = 1;
  reply[3] = static_cast<std::uint8_t>(descriptors.size() - 1);
  for (const auto& [control, track, lba] : descriptors) {
    const std::array<std::uint8_t, 8> d = {0,
                                           static_cast<std::uint8_t>(0x10 | control),
                                           static_cast<std::uint8_t>(track),
                                           0,
                                           static_cast<std::uint8_t>(lba >> 24),
                                           static_cast<std::uint8_t>(lba >> 16),
                                           static_cast<std::uint8_t>(lba >> 8),
                                           static_cast<std::uint8_t>(lba)};
    reply.insert(reply.end(), d.begin(), d.end());
  }
  const int length = static_cast<int>(reply.size()) - 2 + lengthAdjust;
  reply[0] = static_cast<std::uint8_t>(length >> 8);
  reply[1] = static_cast<std::uint8_t>(length);
  return reply;
}

TEST(ScsiToc, ConvertsTheDrivesReplyWithTracksInBcd) {
  struct Case {
    const char* name;
    Bytes reply;
    std::int16_t result;
    std::vector<std::array<std::uint8_t, 5>> entries;
  };
  // An LBA of 0 is 00:02:00, so addresses are BcdOf(lba + 150).
  const auto at = [](std::uint32_t lba) { return cd_rig::BcdOf(lba + 150); };
  // A1 takes the last track's control and A2 the lead-out's. A reply with no AA descriptor, a
  // length past its end, or fewer than its 4 header bytes gives errControl.
  const Case cases[] = {
      {"two audio tracks",
       ScsiToc({{0, 1, 0}, {0, 2, 1000}, {0, 0xAA, 5000}}),
       errNone,
       {{0x00, 0xA0, 0x01, 0x00, 0x00},
        {0x00, 0xA1, 0x02, 0x00, 0x00},
        {0x00, 0xA2, at(5000)[0], at(5000)[1], at(5000)[2]},
        {0x00, 0x01, at(0)[0], at(0)[1], at(0)[2]},
        {0x00, 0x02, at(1000)[0], at(1000)[1], at(1000)[2]}}},
      {"a data track and an audio track",
       ScsiToc({{4, 1, 0}, {0, 2, 20000}, {4, 0xAA, 30000}}),
       errNone,
       {{0x00, 0xA0, 0x01, 0x20, 0x00},
        {0x00, 0xA1, 0x02, 0x00, 0x00},
        {0x04, 0xA2, at(30000)[0], at(30000)[1], at(30000)[2]},
        {0x04, 0x01, at(0)[0], at(0)[1], at(0)[2]},
        {0x00, 0x02, at(20000)[0], at(20000)[1], at(20000)[2]}}},
      {"data only",
       ScsiToc({{4, 1, 0}, {4, 0xAA, 300}}),
       errNone,
       {{0x00, 0xA0, 0x01, 0x20, 0x00},
        {0x04, 0xA1, 0x01, 0x00, 0x00},
        {0x04, 0xA2, at(300)[0], at(300)[1], at(300)[2]},
        {0x04, 0x01, at(0)[0], at(0)[1], at(0)[2]}}},
      {"no lead-out", ScsiToc({{0, 1, 0}, {0, 2, 1000}}), errControl, {}},
      {"a length that claims more than the reply holds", ScsiToc({{0, 1, 0}}, 400), errControl, {}},
      {"a reply shorter than its header", Bytes{0x00}, errControl, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Toc toc{};
    // Filled with 0xEE so any byte left untouched shows; on success every byte after the listed
    // entries must have been zeroed.
    toc.fill(0xEE);
    EXPECT_EQ(SCSI2GreenTOC(c.reply, toc), c.result);
    for (std::size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(Entry(toc, i), c.entries[i]) << "entry " << i;
    if (c.result == errNone) {
      EXPECT_TRUE(std::all_of(toc.begin() + static_cast<std::ptrdiff_t>(5 * c.entries.size()), toc.end(),
                              [](std::uint8_t b) { return b == 0; }));
    }
  }
}

TEST(ScsiToc, MoreThan99TracksKeepTheTableInBounds) {
  // 120 descriptors and a lead-out; the header's track bytes stay 0.
  Bytes reply(4, 0);
  for (std::uint32_t t = 1; t <= 120; ++t) {
    const std::array<std::uint8_t, 8> d = {0, 0x10, static_cast<std::uint8_t>(t), 0, 0,
                                           0, 0,    static_cast<std::uint8_t>(t)};
    reply.insert(reply.end(), d.begin(), d.end());
  }
  const std::array<std::uint8_t, 8> leadOut = {0, 0x10, 0xAA, 0, 0, 0, 0x10, 0};
  reply.insert(reply.end(), leadOut.begin(), leadOut.end());
  reply[0] = static_cast<std::uint8_t>((reply.size() - 2) >> 8);
  reply[1] = static_cast<std::uint8_t>(reply.size() - 2);
  // 16 guard bytes of 0xEE after a table-sized span, which must stay untouched.
  std::vector<std::uint8_t> storage(kGreenTocSize + 16, 0xEE);
  EXPECT_EQ(SCSI2GreenTOC(reply, std::span(storage).first<kGreenTocSize>()), errNone);
  EXPECT_TRUE(std::all_of(storage.begin() + kGreenTocSize, storage.end(), [](std::uint8_t b) { return b == 0xEE; }));
  // Entry 101, the last of the 102 five-byte entries in the table, must hold track 99, so tracks
  // past 99 are dropped.
  EXPECT_EQ(storage[5 * 101 + 1], BinToBCD(99));
}

TEST(QuickSortCases, SortsTheRangeAskedForAndNothingElse) {
  // A fixed seed gives the same values on every run.
  std::mt19937 random(7);
  std::vector<std::uint32_t> values(99);
  for (auto& v : values) v = random();
  std::vector<std::uint32_t> expected = values;
  std::sort(expected.begin() + 10, expected.begin() + 60);
  // Bounds are inclusive: 10 to 59 are the same 50 elements std::sort gets as begin + 10 to begin
  // + 60.
  QuickSort(values, 10, 59);
  EXPECT_EQ(values, expected);
  const std::vector<std::uint32_t> before = values;
  // A reversed range, a negative low bound and a high bound equal to the size, 99, must all leave
  // the vector as it was.
  QuickSort(values, 50, 10);
  QuickSort(values, -1, 5);
  QuickSort(values, 0, 99);
  EXPECT_EQ(values, before);
}

// --- MPEG pack streams ---------------------------------------------------------------------------------

Bytes Packs(std::initializer_list<char> kinds) {
  // 'v' gives a 2324-byte pack and any other letter a 2304-byte one. Each opens with 00 00 01 BA
  // and is filled with 0x77, so no other start code appears.
  Bytes stream;
  for (char kind : kinds) {
    Bytes pack(kind == 'v' ? 2324 : 2304, 0x77);
    pack[0] = 0;
    pack[1] = 0;
    pack[2] = 1;
    pack[3] = 0xBA;
    stream.insert(stream.end(), pack.begin(), pack.end());
  }
  return stream;
}

TEST(MpegPacks, FindsTheFirstStartCodeInTheBytesGiven) {
  Bytes bytes(4648, 0x11);
  EXPECT_EQ(SearchMPEGPHC(bytes, 4648), -1);
  std::copy_n(Packs({'v'}).begin(), 4, bytes.begin() + 3000);
  EXPECT_EQ(SearchMPEGPHC(bytes, 4648), 3000) << "a start code in the second half";
  // Only the first 2000 bytes are searched, and the code lies at 3000.
  EXPECT_EQ(SearchMPEGPHC(bytes, 2000), -1);
  // Half a code in the last two bytes; searching from 3001 skips the whole code at 3000.
  std::copy_n(Packs({'v'}).begin(), 2, bytes.begin() + 4646);
  EXPECT_EQ(SearchMPEGPHC(std::span(bytes).subspan(3001), 4648), -1) << "a code cut by the end is not one";
}

TEST(MpegPacks, SplitsAnOffsetIntoWholePacks) {
  struct Case {
    std::uint32_t offset;
    std::int32_t video;
    std::int32_t audio;
  };
  // Offsets made of whole packs split into counts: 2324 * 3 + 2304 * 2 = 11580 is 3 video and 2
  // audio packs, while 100 or 2325 fit no mix and give -1 for both.
  const Case cases[] = {
      {0, 0, 0},     {2324, 1, 0},       {2304, 0, 1}, {2324 * 9, 9, 0}, {2324 * 3 + 2304 * 2, 3, 2},
      {100, -1, -1}, {2324 + 1, -1, -1},
  };
  for (const Case& c : cases) {
    std::int32_t video = 7, audio = 7;
    ComputeMPEGSectors(c.offset, video, audio);
    EXPECT_EQ(video, c.video) << c.offset;
    EXPECT_EQ(audio, c.audio) << c.offset;
  }
}

TEST(MpegPacks, CountsWholePacksThatEachBeginWithAStartCode) {
  struct Case {
    const char* name;
    Bytes data;
    std::int32_t maxPacks;
    std::uint32_t bytes;
    std::int32_t video;
    std::int32_t audio;
  };
  Bytes video24;
  // 25 video packs cut to 56448 bytes, 24 raw sectors, so the 25th is incomplete and only 24,
  // 55776 bytes, count.
  for (int i = 0; i < 25; ++i) {
    const Bytes one = Packs({'v'});
    video24.insert(video24.end(), one.begin(), one.end());
  }
  video24.resize(56448);
  Bytes broken = Packs({'v', 'a', 'v', 'v'});
  broken[2324 + 2304 + 1] = 0x55;  // the third pack lost its start code; the second is then a video pack
  // With maxPacks 1, two of the four video packs are counted.
  const Case cases[] = {
      {"24 video packs in a full read", video24, 24, 55776, 24, 0},
      {"audio and video", Packs({'v', 'a', 'a', 'v'}), 24, 2324 * 2 + 2304 * 2, 2, 2},
      {"a last audio pack is never counted", Packs({'v', 'a'}), 24, 2324, 1, 0},
      {"no start code at the start", Bytes(5000, 0x11), 24, 0, 0, 0},
      {"a pack without its start code ends the count", broken, 24, 2 * 2324, 2, 0},
      {"at most maxPacks + 1 packs", Packs({'v', 'v', 'v', 'v'}), 1, 2 * 2324, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t video = -1, audio = -1;
    EXPECT_EQ(CountMPEGSectors(c.data, c.maxPacks, &video, &audio), c.bytes);
    EXPECT_EQ(video, c.video);
    EXPECT_EQ(audio, c.audio);
    // Null count pointers must not change the byte count.
    EXPECT_EQ(CountMPEGSectors(c.data, c.maxPacks, nullptr, nullptr), c.bytes);
  }
}

TEST(MpegPacks, RealTimeHeadersAndEndMarks) {
  std::array<std::uint8_t, 24> header{};
  // A video header for block 9: the sync bytes, address 00:00:09 in bytes 12 to 14, mode 2 at 15,
  // and subheader bytes 16 to 19 repeated at 20 to 23.
  MakeMPEGRTFSectorHeader(header, 9, true, false);
  const std::array<std::uint8_t, 24> video = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                                              0, 0,    9,    2,    1,    1,    0x62, 0x0F, 1,    1,    0x62, 0x0F};
  EXPECT_EQ(header, video);
  // Block 4576 is one minute of 4500 blocks, one second of 75 and one frame, so bytes 12 to 14 are
  // each 0x01; the audio and end flags give 0xE5 at 18 and 22.
  MakeMPEGRTFSectorHeader(header, 4500 + 75 + 1, false, true);
  EXPECT_EQ(header[12], 0x01);
  EXPECT_EQ(header[13], 0x01);
  EXPECT_EQ(header[14], 0x01);
  EXPECT_EQ(header[18], 0xE5);
  EXPECT_EQ(header[22], 0xE5);

  Bytes sectors(3 * 2352, 0);
  EXPECT_FALSE(AnyEndedRTFSector(sectors, 3));
  // Byte 2352 + 18 is the submode byte of the second sector.
  sectors[2352 + 18] = 0x81;
  EXPECT_FALSE(AnyEndedRTFSector(sectors, 3)) << "an end mark alone is not enough";
  sectors[2352 + 18] = 0x89;
  EXPECT_TRUE(AnyEndedRTFSector(sectors, 3));
  // With a count of 1 only the first sector is looked at.
  EXPECT_FALSE(AnyEndedRTFSector(sectors, 1));
  // 2000 bytes hold no whole sector.
  EXPECT_FALSE(AnyEndedRTFSector(std::span(sectors).first(2000), 3)) << "only whole sectors";

  // The first pack decides: a whole 2324-byte pack is video, while an audio pack or a cut pack is
  // not.
  EXPECT_TRUE(IsMPEGVideoSector(Packs({'v', 'v'})));
  EXPECT_FALSE(IsMPEGVideoSector(Packs({'a', 'v'})));
  const Bytes one = Packs({'v'});
  EXPECT_FALSE(IsMPEGVideoSector(std::span(one).first(2000)));
}

}  // namespace
