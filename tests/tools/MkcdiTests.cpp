// mkcdi as a user runs it: images built from folders made here, read back byte for byte with the
// tests' own reader (sectors, disc label, path tables, directories, file contents, real-time
// packs, CD audio, the table of contents an image yields), and its errors.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/cd/DiscReader.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolRun.h"

namespace {

namespace fs = std::filesystem;
using disc_reader::Bytes;
using disc_reader::FileRecord;
using disc_reader::Image;
using testing_support::TempFolder;
using tool_run::Outcome;
using tool_run::RunTool;

constexpr std::uint16_t kDirectoryAttributes = 0x8D55;
constexpr std::uint16_t kDataAttributes = 0x0D55;
constexpr std::uint16_t kMixedRealTimeAttributes = 0x3555;
constexpr std::uint16_t kAudioOnlyRealTimeAttributes = 0x1555;
constexpr std::uint16_t kCdAudioAttributes = 0x4555;

enum class Kind { kData, kRealTime, kCdAudio };

struct SampleFile {
  std::string path;
  Kind kind;
  Bytes content;
};

// A folder with data files (empty, short, one block exactly, several blocks), two ".rtf" streams,
// CD audio files in two sub-folders, nested folders, and a folder with enough long names to need
// three directory sectors.
class SampleFolder {
 public:
  SampleFolder() {
    Add("README.TXT", Kind::kData, Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    Add("EXACT.BIN", Kind::kData, tool_run::Pattern(2048, 1));
    Add("EMPTY.DAT", Kind::kData, {});
    Add("SUB/BIG.BIN", Kind::kData, tool_run::Pattern(10000, 2));
    Add("SUB/DEEP/TRACK2.DA", Kind::kCdAudio, tool_run::Pattern(5000, 3));
    Add("MUSIC/TRACK1.DA", Kind::kCdAudio, tool_run::Pattern(4 * 2352, 4));
    Add("zeta.txt", Kind::kData, tool_run::Pattern(100, 5));
    for (int i = 0; i < 60; ++i) {
      char name[40];
      std::snprintf(name, sizeof name, "MANY/FILE_WITH_A_LONG_NAME_%02d.TXT", i);
      Add(name, Kind::kData, tool_run::Pattern(static_cast<std::size_t>(i * 40), 10 + i));
    }
    AddStream("MOVIE.rtf", {"--video-packs", "20", "--audio-packs", "5"});
    AddStream("VOICE.rtf", {"--video-packs", "0", "--audio-packs", "3"});
  }

  const fs::path& Path() const { return folder_.Path(); }
  const std::vector<SampleFile>& Files() const { return files_; }
  std::vector<std::string> AudioOptions() const {
    return {"--audio", "MUSIC/TRACK1.DA", "--audio", "./SUB/DEEP/TRACK2.DA"};
  }

 private:
  void Add(const std::string& path, Kind kind, Bytes content) {
    testing_support::WriteBytes(folder_ / path, content);
    files_.push_back(SampleFile{path, kind, std::move(content)});
  }

  void AddStream(const std::string& path, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-o", (folder_ / path).string()});
    const Outcome outcome = RunTool("mkmpeg", arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    files_.push_back(SampleFile{path, Kind::kRealTime, disc_reader::ReadWholeFile(folder_ / path)});
  }

  TempFolder folder_;
  std::vector<SampleFile> files_;
};

struct Variant {
  const char* name;
  bool gap;
  bool scramble;
};

void PrintTo(const Variant& value, std::ostream* out) { *out << value.name; }

std::uint32_t GapOf(const Variant& variant) { return variant.gap ? 150 : 0; }

std::vector<std::string> MkcdiArguments(const Variant& variant, const fs::path& image, const SampleFolder& folder) {
  std::vector<std::string> arguments{"-o", image.string(), "--list"};
  if (variant.gap) arguments.push_back("--gap");
  if (variant.scramble) arguments.push_back("--scramble");
  for (const std::string& option : folder.AudioOptions()) arguments.push_back(option);
  arguments.push_back(folder.Path().string());
  return arguments;
}

class MkcdiImage : public testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    const Outcome outcome = RunTool("mkcdi", MkcdiArguments(GetParam(), output_ / "disc.cd", folder_));
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    listing_ = outcome.output;
    image_ = std::make_unique<Image>(disc_reader::ReadWholeFile(output_ / "disc.cd"));
    ASSERT_GT(image_->Sectors(), gap_ + 20);
    firstHeaderSecond_ = image_->Sector(0)[13];
    if (GetParam().scramble) image_->Descramble();
    disc_ = disc_reader::WalkFileStructure(*image_, gap_);
  }

  std::span<const std::uint8_t> BlockSector(std::uint32_t block) const {
    if (gap_ + block >= image_->Sectors()) {
      ADD_FAILURE() << "block " << block << " lies beyond the image";
      return image_->Sector(0);
    }
    return image_->Sector(gap_ + block);
  }

  const FileRecord& Record(const std::string& path) const {
    static const FileRecord missing;
    const auto found = disc_.records.find(path);
    if (found == disc_.records.end()) ADD_FAILURE() << path << " is not on the disc";
    return found == disc_.records.end() ? missing : found->second;
  }

  // Blocks of every CD audio file, which carry samples rather than sector headers.
  bool InAudioFile(std::uint32_t block) const {
    for (const auto& [path, record] : disc_.records) {
      if ((record.attributes & 0x4000) && block >= record.firstBlock &&
          block < record.firstBlock + record.size / 2048) {
        return true;
      }
    }
    return false;
  }

  SampleFolder folder_;
  TempFolder output_;
  std::uint32_t gap_ = GapOf(GetParam());
  std::unique_ptr<Image> image_;
  std::uint8_t firstHeaderSecond_ = 0;
  disc_reader::FileStructure disc_;
  std::string listing_;
};

TEST_P(MkcdiImage, FirstSectorTellsGapAndScramblingAsTheDriverClassifiesThem) {
  const std::uint8_t second = GetParam().gap ? 0x00 : 0x02;
  EXPECT_EQ(firstHeaderSecond_, GetParam().scramble ? (second ^ 0x80) : second);
  const auto first = image_->Sector(0);
  const std::array<std::uint8_t, 12> sync{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_TRUE(std::equal(sync.begin(), sync.end(), first.begin()));
}

TEST_P(MkcdiImage, EverySectorCarriesItsAddressSubheaderAndCodes) {
  const std::uint32_t firstAbsolute = GetParam().gap ? 0 : 150;
  const std::array<std::uint8_t, 12> sync{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::size_t checked = 0;
  for (std::size_t i = 0; i < image_->Sectors(); ++i) {
    if (i >= gap_ && InAudioFile(static_cast<std::uint32_t>(i - gap_))) continue;
    const auto sector = image_->Sector(i);
    SCOPED_TRACE("sector " + std::to_string(i));
    ASSERT_TRUE(std::equal(sync.begin(), sync.end(), sector.begin()));
    const auto address = disc_reader::BcdAddress(static_cast<std::uint32_t>(firstAbsolute + i));
    ASSERT_TRUE(std::equal(address.begin(), address.end(), sector.begin() + 12));
    ASSERT_EQ(sector[15], 2);
    ASSERT_TRUE(std::equal(sector.begin() + 16, sector.begin() + 20, sector.begin() + 20));
    if (sector[18] & 0x20) {
      ASSERT_EQ(disc_reader::EdcOf(sector.subspan(16, 2332)), disc_reader::Little32(sector, 2348));
    } else {
      ASSERT_EQ(disc_reader::EdcOf(sector.subspan(16, 2056)), disc_reader::Little32(sector, 2072));
      ASSERT_TRUE(disc_reader::ParityHolds(sector));
    }
    ++checked;
  }
  EXPECT_GT(checked, gap_ + 100);
}

TEST_P(MkcdiImage, LabelLeadsToBothPathTables) {
  const auto label = BlockSector(16);
  EXPECT_EQ(label[18] & 0x08, 0x08);
  EXPECT_EQ(label[24], 1);
  EXPECT_EQ(std::string(label.begin() + 25, label.begin() + 30), "CD-I ");
  EXPECT_EQ(label[30], 1);
  EXPECT_EQ(std::string(label.begin() + 32, label.begin() + 64), "CD-RTOS" + std::string(25, ' '));
  EXPECT_EQ(disc_reader::Big32(label, 24 + 84) + gap_, image_->Sectors()) << "volume size";
  EXPECT_EQ(disc_reader::Big16(label, 24 + 130), 2048);
  const auto terminator = BlockSector(17);
  EXPECT_EQ(terminator[24], 0xFF);
  EXPECT_EQ(std::string(terminator.begin() + 25, terminator.begin() + 30), "CD-I ");

  // Root (name length 1) and MANY, MUSIC, SUB, DEEP, each 8 bytes plus the name padded to even.
  EXPECT_EQ(disc_.pathTableSize, 10u + 12 + 14 + 12 + 12);
  EXPECT_EQ(disc_.pathTableBlock, 18u);
  EXPECT_EQ(disc_.littlePathTableBlock, 19u);
  ASSERT_EQ(disc_.bigPathTable.size(), disc_.pathTableSize);
  ASSERT_EQ(disc_.littlePathTable.size(), disc_.pathTableSize);
  // The little-endian copy holds the same records with their numbers' bytes reversed.
  const Bytes& big = disc_.bigPathTable;
  const Bytes& little = disc_.littlePathTable;
  for (std::size_t offset = 0; offset < big.size(); offset += 8 + big[offset] + big[offset] % 2) {
    EXPECT_EQ(disc_reader::Big32(big, offset + 2), disc_reader::Little32(little, offset + 2));
    EXPECT_EQ(disc_reader::Big16(big, offset + 6), disc_reader::Little16(little, offset + 6));
    EXPECT_TRUE(std::equal(big.begin() + static_cast<std::ptrdiff_t>(offset + 8),
                           big.begin() + static_cast<std::ptrdiff_t>(offset + 8 + big[offset]),
                           little.begin() + static_cast<std::ptrdiff_t>(offset + 8)));
  }
}

TEST_P(MkcdiImage, DirectoriesListEveryFolderWithTheirAttributes) {
  EXPECT_TRUE(disc_.problems.empty()) << testing::PrintToString(disc_.problems);
  for (const char* path : {"/MANY", "/MUSIC", "/SUB", "/SUB/DEEP"}) {
    const FileRecord& record = Record(path);
    EXPECT_EQ(record.attributes, kDirectoryAttributes) << path;
    EXPECT_EQ(record.flags, 0x02) << path;
    EXPECT_EQ(record.signature, "XA") << path;
  }
  EXPECT_EQ(Record("/MANY").size, 3u * 2048) << "60 records of 76 bytes need three sectors";
  EXPECT_EQ(Record("/SUB").size, 2048u);
}

TEST_P(MkcdiImage, EveryFileLiesWhereItsRecordSaysWithItsContent) {
  std::size_t onDisc = 0;
  for (const auto& [path, record] : disc_.records) onDisc += (record.attributes & 0x8000) == 0;
  EXPECT_EQ(onDisc, folder_.Files().size());
  for (const SampleFile& file : folder_.Files()) {
    SCOPED_TRACE(file.path);
    const FileRecord& record = Record("/" + file.path);
    EXPECT_EQ(record.signature, "XA");
    switch (file.kind) {
      case Kind::kData: {
        EXPECT_EQ(record.attributes, kDataAttributes);
        ASSERT_EQ(record.size, file.content.size());
        if (file.content.empty()) {
          EXPECT_EQ(record.firstBlock, 0u);
        }
        const std::size_t blocks = (file.content.size() + 2047) / 2048;
        Bytes data;
        for (std::size_t b = 0; b < blocks; ++b) {
          const auto sector = BlockSector(static_cast<std::uint32_t>(record.firstBlock + b));
          const std::array<std::uint8_t, 4> subheader{0, 0, static_cast<std::uint8_t>(b + 1 == blocks ? 0x89 : 0x08),
                                                      0};
          EXPECT_TRUE(std::equal(subheader.begin(), subheader.end(), sector.begin() + 16)) << "block " << b;
          data.insert(data.end(), sector.begin() + 24, sector.begin() + 24 + 2048);
        }
        EXPECT_TRUE(std::equal(file.content.begin(), file.content.end(), data.begin()));
        EXPECT_TRUE(std::all_of(data.begin() + static_cast<std::ptrdiff_t>(file.content.size()), data.end(),
                                [](std::uint8_t byte) { return byte == 0; }));
        break;
      }
      case Kind::kRealTime:
        EXPECT_EQ(record.fileNumber, 1);
        EXPECT_EQ(record.size, disc_reader::SplitPacks(file.content).size() * 2048);
        break;
      case Kind::kCdAudio: {
        EXPECT_EQ(record.attributes, kCdAudioAttributes);
        const std::size_t sectors = (file.content.size() + 2351) / 2352;
        ASSERT_EQ(record.size, sectors * 2048);
        Bytes samples;
        for (std::size_t s = 0; s < sectors; ++s) {
          const auto sector = BlockSector(static_cast<std::uint32_t>(record.firstBlock + s));
          samples.insert(samples.end(), sector.begin(), sector.end());
        }
        EXPECT_TRUE(std::equal(file.content.begin(), file.content.end(), samples.begin()));
        EXPECT_TRUE(std::all_of(samples.begin() + static_cast<std::ptrdiff_t>(file.content.size()), samples.end(),
                                [](std::uint8_t byte) { return byte == 0; }));
        break;
      }
    }
  }
}

TEST_P(MkcdiImage, NothingOverlapsAndAudioComesLast) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> extents;  // first block, end block
  std::uint32_t lastData = 0, firstAudio = UINT32_MAX;
  for (const auto& [path, record] : disc_.records) {
    const std::uint32_t blocks = (record.size + 2047) / 2048;
    if (blocks == 0) continue;
    extents.emplace_back(record.firstBlock, record.firstBlock + blocks);
    if (record.attributes & 0x4000) {
      firstAudio = std::min(firstAudio, record.firstBlock);
    } else {
      lastData = std::max(lastData, record.firstBlock + blocks);
    }
  }
  std::sort(extents.begin(), extents.end());
  EXPECT_GE(extents.front().first, 19u + 1);
  for (std::size_t i = 1; i < extents.size(); ++i) EXPECT_LE(extents[i - 1].second, extents[i].first);
  EXPECT_LE(extents.back().second + gap_, image_->Sectors());
  EXPECT_LE(lastData, firstAudio);
}

TEST_P(MkcdiImage, RealTimeFilesCarryTheirPacksInOrder) {
  struct Expected {
    const char* path;
    std::uint16_t attributes;
  };
  for (const Expected& expected :
       {Expected{"MOVIE.rtf", kMixedRealTimeAttributes}, Expected{"VOICE.rtf", kAudioOnlyRealTimeAttributes}}) {
    SCOPED_TRACE(expected.path);
    const auto file = std::find_if(folder_.Files().begin(), folder_.Files().end(),
                                   [&](const SampleFile& f) { return f.path == expected.path; });
    ASSERT_NE(file, folder_.Files().end());
    const auto packs = disc_reader::SplitPacks(file->content);
    ASSERT_FALSE(packs.empty());
    const FileRecord& record = Record(std::string("/") + expected.path);
    EXPECT_EQ(record.attributes, expected.attributes);
    for (std::size_t k = 0; k < packs.size(); ++k) {
      const auto sector = BlockSector(static_cast<std::uint32_t>(record.firstBlock + k));
      const bool video = packs[k].size() == 2324;
      const std::uint8_t submode =
          static_cast<std::uint8_t>((video ? 0x62 : 0x64) | (k + 1 == packs.size() ? 0x81 : 0));
      const std::array<std::uint8_t, 4> subheader{0x01, 0x01, submode, 0x0F};
      EXPECT_TRUE(std::equal(subheader.begin(), subheader.end(), sector.begin() + 16)) << "pack " << k;
      EXPECT_TRUE(std::equal(packs[k].begin(), packs[k].end(), sector.begin() + 24)) << "pack " << k;
      EXPECT_TRUE(std::all_of(sector.begin() + 24 + static_cast<std::ptrdiff_t>(packs[k].size()), sector.begin() + 2348,
                              [](std::uint8_t byte) { return byte == 0; }))
          << "pack " << k;
    }
  }
}

TEST_P(MkcdiImage, ListingGivesEachEntrysBlocks) {
  std::istringstream lines(listing_);
  std::map<std::string, std::pair<std::uint32_t, std::string>> listed;
  std::uint32_t first = 0, blocks = 0;
  std::string kind, path;
  while (lines >> first >> blocks >> kind >> path) listed[path] = {first, kind};
  EXPECT_EQ(listed["/"].second, "directory");
  EXPECT_EQ(listed["/MOVIE.rtf"], std::make_pair(Record("/MOVIE.rtf").firstBlock, std::string("realtime")));
  EXPECT_EQ(listed["/MUSIC/TRACK1.DA"], std::make_pair(Record("/MUSIC/TRACK1.DA").firstBlock, std::string("cdaudio")));
  EXPECT_EQ(listed["/SUB/DEEP"], std::make_pair(Record("/SUB/DEEP").firstBlock, std::string("directory")));
  EXPECT_EQ(listed["/README.TXT"], std::make_pair(Record("/README.TXT").firstBlock, std::string("data")));
}

// The table of contents the driver builds for an image: audio files become tracks 2, 3, ... at
// their first block plus the image's gap blocks; the lead-out is the image's sector count. Both
// audio files lie in the first sector of their directories, so the result is the same whether a
// directory's later sectors are read whole or without their first two records.
TEST_P(MkcdiImage, TableOfContentsListsTheCdAudioFilesAsTracks) {
  const auto toc = disc_reader::TableOfContents(*image_, gap_);
  Bytes expected;
  auto entry = [&](std::initializer_list<std::uint8_t> bytes) { expected.insert(expected.end(), bytes); };
  const auto leadOut = disc_reader::BcdAddress(static_cast<std::uint32_t>(image_->Sectors()));
  entry({0x00, 0xA0, 0x02, 0x10, 0x00});
  entry({0x00, 0xA1, 0x03, 0x00, 0x00});
  entry({0x00, 0xA2, leadOut[0], leadOut[1], leadOut[2]});
  std::uint8_t track = 2;
  for (const char* path : {"/MUSIC/TRACK1.DA", "/SUB/DEEP/TRACK2.DA"}) {
    const auto address = disc_reader::BcdAddress(Record(path).firstBlock + gap_);
    entry({0x00, track++, address[0], address[1], address[2]});
  }
  expected.resize(510, 0);
  EXPECT_EQ(Bytes(toc.begin(), toc.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, MkcdiImage,
                         testing::Values(Variant{"Plain", false, false}, Variant{"Gap", true, false},
                                         Variant{"Scrambled", false, true}, Variant{"ScrambledWithGap", true, true}),
                         [](const testing::TestParamInfo<Variant>& param) { return std::string(param.param.name); });

TEST(Mkcdi, ScrambledImageDescramblesToThePlainOneAndBuildsAreRepeatable) {
  SampleFolder folder;
  TempFolder output;
  for (const bool gap : {false, true}) {
    SCOPED_TRACE(gap ? "with gap" : "without gap");
    const fs::path plain = output / "plain.cd", again = output / "again.cd", scrambled = output / "scrambled.cd";
    ASSERT_EQ(RunTool("mkcdi", MkcdiArguments(Variant{"", gap, false}, plain, folder)).status, 0);
    ASSERT_EQ(RunTool("mkcdi", MkcdiArguments(Variant{"", gap, false}, again, folder)).status, 0);
    ASSERT_EQ(RunTool("mkcdi", MkcdiArguments(Variant{"", gap, true}, scrambled, folder)).status, 0);
    const Bytes plainBytes = disc_reader::ReadWholeFile(plain);
    EXPECT_EQ(plainBytes, disc_reader::ReadWholeFile(again));
    Image image(disc_reader::ReadWholeFile(scrambled));
    EXPECT_NE(image.AllBytes(), plainBytes);
    image.Descramble();
    EXPECT_EQ(image.AllBytes(), plainBytes);
  }
}

TEST(Mkcdi, ImageWithoutCdAudioHasAnEmptyTrackList) {
  TempFolder folder, output;
  testing_support::WriteBytes(folder / "ONLY.BIN", tool_run::Pattern(3000, 9));
  ASSERT_EQ(RunTool("mkcdi", {"-o", (output / "d.cd").string(), "--quiet", folder.Path().string()}).status, 0);
  const Image image(disc_reader::ReadWholeFile(output / "d.cd"));
  const auto toc = disc_reader::TableOfContents(image, 0);
  const std::array<std::uint8_t, 12> head{0x00, 0xA0, 0x02, 0x10, 0x00, 0x10, 0xA1, 0x02, 0x00, 0x00, 0x10, 0xA2};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), toc.begin()));
  EXPECT_TRUE(std::all_of(toc.begin() + 15, toc.end(), [](std::uint8_t byte) { return byte == 0; }));
}

TEST(Mkcdi, HelpExplainsTheOptions) {
  const Outcome outcome = RunTool("mkcdi", {"--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.output.find("Usage: mkcdi -o IMAGE"), std::string::npos);
  for (const char* option : {"--scramble", "--gap", "--audio", "--list", "--cue"}) {
    EXPECT_NE(outcome.output.find(option), std::string::npos) << option;
  }
}

struct ErrorCase {
  const char* name;
  // Prepares the folder (given) and returns the arguments, with IMAGE standing for the image path.
  std::function<std::vector<std::string>(const fs::path& folder)> prepare;
  int status;
  std::string message;
};

void PrintTo(const ErrorCase& value, std::ostream* out) { *out << value.name; }

std::string PackStreamFile(const fs::path& folder, const std::string& name, const std::vector<std::string>& packs) {
  std::vector<std::string> arguments{"-o", (folder / name).string()};
  arguments.insert(arguments.end(), packs.begin(), packs.end());
  EXPECT_EQ(RunTool("mkmpeg", arguments).status, 0);
  return (folder / name).string();
}

class MkcdiError : public testing::TestWithParam<ErrorCase> {};

TEST_P(MkcdiError, FailsNamingTheFaultAndLeavesNoImage) {
  TempFolder folder, output;
  const fs::path image = output / "out.cd";
  std::vector<std::string> arguments = GetParam().prepare(folder.Path());
  for (std::string& argument : arguments) {
    if (argument == "IMAGE") argument = image.string();
  }
  const Outcome outcome = RunTool("mkcdi", arguments);
  EXPECT_EQ(outcome.status, GetParam().status) << outcome.output;
  EXPECT_NE(outcome.output.find(GetParam().message), std::string::npos) << outcome.output;
  EXPECT_FALSE(fs::exists(image));
}

const ErrorCase kErrorCases[] = {
    {"NoArguments", [](const fs::path&) { return std::vector<std::string>{}; }, 2, "no image file given"},
    {"NoFolder",
     [](const fs::path&) {
       return std::vector<std::string>{"-o", "IMAGE"};
     },
     2, "no folder given"},
    {"CueSheetScrambled",
     [](const fs::path& f) {
       return std::vector<std::string>{"--cue", "-o", "IMAGE", "--scramble", f.string()};
     },
     2, "--cue goes with neither --scramble nor --gap"},
    {"UnknownOption",
     [](const fs::path& f) {
       return std::vector<std::string>{"-o", "IMAGE", "--fast", f.string()};
     },
     2, "unknown option '--fast'"},
    {"OptionWithoutValue", [](const fs::path&) { return std::vector<std::string>{"-o"}; }, 2, "-o needs a value"},
    {"BadDate",
     [](const fs::path& f) {
       return std::vector<std::string>{"-o", "IMAGE", "--date", "1995-02-30", f.string()};
     },
     2, "--date: '1995-02-30'"},
    {"LongVolumeName",
     [](const fs::path& f) {
       return std::vector<std::string>{"-o", "IMAGE", "--volume", std::string(33, 'V'), f.string()};
     },
     2, "--volume"},
    {"MissingFolder",
     [](const fs::path& f) {
       return std::vector<std::string>{"-o", "IMAGE", (f / "nowhere").string()};
     },
     1, "nowhere': no such folder"},
    {"AudioFileNotInFolder",
     [](const fs::path& f) {
       testing_support::WriteBytes(f / "A.BIN", {1});
       return std::vector<std::string>{"-o", "IMAGE", "--audio", "SONG.DA", f.string()};
     },
     1, "--audio SONG.DA: no such file"},
    {"AudioNameIsAFolder",
     [](const fs::path& f) {
       testing_support::WriteBytes(f / "MUSIC" / "A.DA", {1});
       return std::vector<std::string>{"-o", "IMAGE", "--audio", "MUSIC", f.string()};
     },
     1, "MUSIC' is a folder, not a file"},
    {"FolderIsAFile",
     [](const fs::path& f) {
       testing_support::WriteBytes(f / "A.BIN", {1});
       return std::vector<std::string>{"-o", "IMAGE", (f / "A.BIN").string()};
     },
     1, "A.BIN' is not a folder"},
    {"ImageFolderMissing",
     [](const fs::path& f) {
       testing_support::WriteBytes(f / "A.BIN", {1});
       return std::vector<std::string>{"-o", (f.parent_path() / "no-such-folder" / "x.cd").string(), f.string()};
     },
     1, "no-such-folder/x.cd': No such file or directory"},
    {"NonAsciiName",
     [](const fs::path& f) {
       testing_support::WriteBytes(f / "caf\xC3\xA9", {1});
       return std::vector<std::string>{"-o", "IMAGE", f.string()};
     },
     1, "the name holds the byte 0xC3"},
    {"NameTooLong",
     [](const fs::path& f) {
       testing_support::WriteBytes(f / "SUB" / "A_NAME_OF_TWENTY_NINE_LETTERS", {1});
       return std::vector<std::string>{"-o", "IMAGE", f.string()};
     },
     1, "A_NAME_OF_TWENTY_NINE_LETTERS': the name is 29 characters long"},
    {"NameWithSpace",
     [](const fs::path& f) {
       testing_support::WriteBytes(f / "my file.txt", {1});
       return std::vector<std::string>{"-o", "IMAGE", f.string()};
     },
     1, "my file.txt': the name holds ' '"},
    {"NamesDifferingOnlyInCase",
     [](const fs::path& f) {
       testing_support::WriteBytes(f / "Read.me", {1});
       testing_support::WriteBytes(f / "READ.ME", {2});
       return std::vector<std::string>{"-o", "IMAGE", f.string()};
     },
     1, "differ only in case"},
    {"RealTimeFileThatIsNoPackStream",
     [](const fs::path& f) {
       testing_support::WriteBytes(f / "NOTES.rtf", tool_run::Pattern(5000, 1));
       return std::vector<std::string>{"-o", "IMAGE", f.string()};
     },
     1, "NOTES.rtf' is not an MPEG pack stream: no pack start code (00 00 01 BA) at byte 0"},
    {"RealTimeFileCutShort",
     [](const fs::path& f) {
       const std::string stream = PackStreamFile(f, "CUT.rtf", {"--video-packs", "2"});
       fs::resize_file(stream, 2324 + 1000);
       return std::vector<std::string>{"-o", "IMAGE", f.string()};
     },
     1, "the pack at byte 2324 is cut short"},
    {"SpecialFile",
     [](const fs::path& f) {
       mkfifo((f / "PIPE").c_str(), 0600);
       return std::vector<std::string>{"-o", "IMAGE", f.string()};
     },
     1, "PIPE' is neither a regular file nor a folder"},
    {"LinkToFolder",
     [](const fs::path& f) {
       fs::create_directory_symlink(f, f / "LOOP");
       return std::vector<std::string>{"-o", "IMAGE", f.string()};
     },
     1, "LOOP': symbolic links are followed only to regular files"},
    {"ImageInsideFolder",
     [](const fs::path& f) {
       testing_support::WriteBytes(f / "A.BIN", {1});
       return std::vector<std::string>{"-o", (f / "OUT.CD").string(), f.string()};
     },
     1, "inside the folder"},
    {"ImageTooLarge",
     [](const fs::path& f) {
       testing_support::WriteBytes(f / "HUGE.BIN", {});
       fs::resize_file(f / "HUGE.BIN", std::uintmax_t{1} << 30);  // sparse: no disc space used
       return std::vector<std::string>{"-o", "IMAGE", f.string()};
     },
     1, "image is too large: with"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MkcdiError, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

}  // namespace
