// mkmpeg as a user runs it: the streams it writes split into CD-i sized packs by the driver's rule,
// each pack a well-formed MPEG-1 pack with its clock, mux rate and one PES packet, and its errors.
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/cd/DiscReader.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolRun.h"

namespace {

using disc_reader::Bytes;
using testing_support::TempFolder;
using tool_run::Outcome;
using tool_run::RunTool;

struct StreamCase {
  const char* name;
  std::vector<std::string> options;
  std::size_t videoPacks;
  std::size_t audioPacks;
};

void PrintTo(const StreamCase& value, std::ostream* out) { *out << value.name; }

bool IsStartCode(std::span<const std::uint8_t> bytes, std::size_t at, std::uint8_t code) {
  return at + 4 <= bytes.size() && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] == code;
}

std::uint64_t SystemClockOf(std::span<const std::uint8_t> pack) {
  return std::uint64_t{(pack[4] >> 1) & 7u} << 30 | std::uint64_t{pack[5]} << 22 | (std::uint64_t{pack[6]} >> 1) << 15 |
         std::uint64_t{pack[7]} << 7 | (pack[8] >> 1);
}

std::uint32_t MuxRateOf(std::span<const std::uint8_t> pack) {
  return std::uint32_t{pack[9] & 0x7Fu} << 15 | std::uint32_t{pack[10]} << 7 | (pack[11] >> 1);
}

class MkmpegStream : public testing::TestWithParam<StreamCase> {};

TEST_P(MkmpegStream, SplitsIntoWellFormedPacksAsTheDriverCountsThem) {
  TempFolder folder;
  std::vector<std::string> arguments{"-o", (folder / "s.rtf").string()};
  arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
  const Outcome outcome = RunTool("mkmpeg", arguments);
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  const Bytes stream = disc_reader::ReadWholeFile(folder / "s.rtf");
  const auto packs = disc_reader::SplitPacks(stream);
  ASSERT_EQ(packs.size(), GetParam().videoPacks + GetParam().audioPacks);
  const auto video = std::count_if(packs.begin(), packs.end(), [](auto pack) { return pack.size() == 2324; });
  EXPECT_EQ(static_cast<std::size_t>(video), GetParam().videoPacks);
  if (GetParam().videoPacks > 0) {
    EXPECT_EQ(packs.back().size(), 2324u) << "a video pack last";
  }

  for (std::size_t k = 0; k < packs.size(); ++k) {
    SCOPED_TRACE("pack " + std::to_string(k));
    const auto pack = packs[k];
    const bool isVideo = pack.size() == 2324;
    const bool last = k + 1 == packs.size();
    EXPECT_EQ(SystemClockOf(pack), k * 1200);
    EXPECT_EQ(MuxRateOf(pack), 3528u);
    std::size_t position = 12;
    if (k == 0) {
      ASSERT_TRUE(IsStartCode(pack, 12, 0xBB));
      EXPECT_EQ(disc_reader::Big16(pack, 16), 12);
      EXPECT_EQ(pack[24], 0xE0);
      EXPECT_EQ(pack[27], 0xC0);
      position += 18;
    }
    ASSERT_TRUE(IsStartCode(pack, position, isVideo ? 0xE0 : 0xC0));
    const std::size_t packetEnd = position + 6 + disc_reader::Big16(pack, position + 4);
    EXPECT_EQ(packetEnd, pack.size() - (last ? 4 : 0));
    if (last) {
      EXPECT_TRUE(IsStartCode(pack, pack.size() - 4, 0xB9));
    }
    EXPECT_EQ(pack[position + 6], 0x0F);
    EXPECT_TRUE(std::none_of(pack.begin() + static_cast<std::ptrdiff_t>(position + 7),
                             pack.begin() + static_cast<std::ptrdiff_t>(packetEnd),
                             [](std::uint8_t b) { return b == 0; }));
    if (isVideo) {
      EXPECT_FALSE(IsStartCode(pack, 2304, 0xBA));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Options, MkmpegStream,
                         testing::Values(StreamCase{"DefaultTwoSeconds", {}, 125, 25},
                                         StreamCase{"OneSecond", {"--seconds", "1"}, 63, 12},
                                         StreamCase{"Counted", {"--video-packs", "5", "--audio-packs", "2"}, 5, 2},
                                         StreamCase{"AudioOnly", {"--audio-packs", "3"}, 0, 3},
                                         StreamCase{"SingleVideoPack", {"--video-packs", "1"}, 1, 0}),
                         [](const testing::TestParamInfo<StreamCase>& param) { return std::string(param.param.name); });

TEST(Mkmpeg, SameOptionsGiveTheSameStream) {
  TempFolder folder;
  ASSERT_EQ(RunTool("mkmpeg", {"-o", (folder / "a.rtf").string(), "--seconds", "3"}).status, 0);
  ASSERT_EQ(RunTool("mkmpeg", {"--seconds", "3", "--output", (folder / "b.rtf").string()}).status, 0);
  EXPECT_EQ(disc_reader::ReadWholeFile(folder / "a.rtf"), disc_reader::ReadWholeFile(folder / "b.rtf"));
}

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string message;
};

void PrintTo(const UsageCase& value, std::ostream* out) { *out << value.name; }

class MkmpegUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(MkmpegUsage, RefusesWithAMessage) {
  TempFolder folder;
  std::vector<std::string> arguments = GetParam().arguments;
  for (std::string& argument : arguments) {
    if (argument == "FILE") argument = (folder / "s.rtf").string();
  }
  const Outcome outcome = RunTool("mkmpeg", arguments);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.output.find(GetParam().message), std::string::npos) << outcome.output;
  EXPECT_FALSE(std::filesystem::exists(folder / "s.rtf"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MkmpegUsage,
    testing::Values(UsageCase{"NoOutput", {"--seconds", "1"}, "no output file given"},
                    UsageCase{"ZeroSeconds", {"-o", "FILE", "--seconds", "0"}, "--seconds: '0'"},
                    UsageCase{"NotANumber", {"-o", "FILE", "--video-packs", "many"}, "--video-packs: 'many'"},
                    UsageCase{"BothWays", {"-o", "FILE", "--seconds", "1", "--video-packs", "4"}, "not both"},
                    UsageCase{"NoPacks", {"-o", "FILE", "--video-packs", "0"}, "from 1 to"},
                    UsageCase{"UnknownOption", {"-o", "FILE", "--fps", "25"}, "unknown option '--fps'"}),
    [](const testing::TestParamInfo<UsageCase>& param) { return std::string(param.param.name); });

TEST(Mkmpeg, HelpExplainsTheOptions) {
  const Outcome outcome = RunTool("mkmpeg", {"--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.output.find("Usage: mkmpeg -o FILE"), std::string::npos);
}

}  // namespace
