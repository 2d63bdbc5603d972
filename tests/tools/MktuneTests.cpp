// mktune as a user runs it: a file of whole CD audio sectors holding a tune (notes of changing
// pitch, both channels sounding, apart from each other), the same bytes for the same options, and
// its errors.
#include <algorithm>
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "tests/cd/DiscReader.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ToolRun.h"

namespace {

using testing_support::TempFolder;
using tool_run::Outcome;
using tool_run::RunTool;

constexpr std::size_t kFrameBytes = 4;
constexpr std::size_t kRate = 44100;
constexpr std::size_t kBeatFrames = kRate / 4;

struct Channels {
  std::vector<std::int16_t> left;
  std::vector<std::int16_t> right;
};

Channels Split(const disc_reader::Bytes& bytes) {
  Channels channels;
  for (std::size_t at = 0; at + kFrameBytes <= bytes.size(); at += kFrameBytes) {
    channels.left.push_back(static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8));
    channels.right.push_back(static_cast<std::int16_t>(bytes[at + 2] | bytes[at + 3] << 8));
  }
  return channels;
}

// Upward zero crossings in a beat: the pitch of what sounds there, roughly.
std::size_t Crossings(const std::vector<std::int16_t>& samples, std::size_t beat) {
  std::size_t crossings = 0;
  for (std::size_t i = beat * kBeatFrames + 1; i < (beat + 1) * kBeatFrames; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
  }
  return crossings;
}

TEST(Mktune, WritesWholeSectorsOfATuneOnBothChannels) {
  TempFolder folder;
  const Outcome outcome = RunTool("mktune", {"-o", (folder / "tune.da").string(), "--seconds", "3"});
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  const disc_reader::Bytes bytes = disc_reader::ReadWholeFile(folder / "tune.da");
  ASSERT_EQ(bytes.size(), 3 * 75 * 2352u) << "three seconds of whole sectors";
  const Channels channels = Split(bytes);

  for (const auto* channel : {&channels.left, &channels.right}) {
    const auto [low, high] = std::minmax_element(channel->begin(), channel->end());
    EXPECT_LT(*low, -3000) << "loud enough to hear";
    EXPECT_GT(*high, 3000);
    EXPECT_GT(*low, -32768) << "not clipped";
    EXPECT_LT(*high, 32767);
    EXPECT_GT(std::set<std::int16_t>(channel->begin(), channel->end()).size(), 1000u) << "not a constant level";
  }
  EXPECT_NE(channels.left, channels.right) << "the channels are apart";

  // A melody: the notes of the twelve beats do not all have one pitch.
  std::set<std::size_t> pitches;
  for (std::size_t beat = 0; beat < 12; ++beat) pitches.insert(Crossings(channels.left, beat) / 10);
  EXPECT_GE(pitches.size(), 3u);
}

TEST(Mktune, SameOptionsGiveTheSameBytes) {
  TempFolder folder;
  ASSERT_EQ(RunTool("mktune", {"-o", (folder / "a.da").string(), "--seconds", "2"}).status, 0);
  ASSERT_EQ(RunTool("mktune", {"--seconds", "2", "--output", (folder / "b.da").string()}).status, 0);
  EXPECT_EQ(disc_reader::ReadWholeFile(folder / "a.da"), disc_reader::ReadWholeFile(folder / "b.da"));
}

TEST(Mktune, RefusesBadOptionsWithAMessageAndWritesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {"no output", {"--seconds", "2"}, "no output file"},
      {"no value", {"-o"}, "-o needs a value"},
      {"zero seconds", {"-o", "FILE", "--seconds", "0"}, "--seconds: '0'"},
      {"too long", {"-o", "FILE", "--seconds", "601"}, "--seconds: '601'"},
      {"negative", {"-o", "FILE", "--seconds", "-3"}, "--seconds: '-3'"},
      {"unknown option", {"-o", "FILE", "--tempo", "90"}, "unknown option '--tempo'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
      if (argument == "FILE") argument = (folder / "t.da").string();
    }
    const Outcome outcome = RunTool("mktune", arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
    EXPECT_FALSE(std::filesystem::exists(folder / "t.da"));
  }
}

TEST(Mktune, HelpExplainsTheOptions) {
  const Outcome outcome = RunTool("mktune", {"--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.output.find("Usage: mktune -o FILE"), std::string::npos);
}

}  // namespace
