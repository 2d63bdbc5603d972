// SZDD expansion through libmspack, of streams built by hand from the format's description and of
// the project's own compressor's output.
#include <cstdio>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "install/Szdd.h"
#include "tests/support/TempFolder.h"
#include "tools/szdd/SzddWriter.h"

namespace {

using namespace setup;
using testing_support::ReadBytes;
using testing_support::TempFolder;
using testing_support::WriteBytes;

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A stream as the classic tool lays it out: the 14-byte header, then the coded data.
Bytes HandMade(std::uint32_t length, char missing, const Bytes& data) {
  Bytes stream = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 'A', static_cast<std::uint8_t>(missing)};
  for (int shift = 0; shift < 32; shift += 8) stream.push_back(static_cast<std::uint8_t>(length >> shift));
  stream.insert(stream.end(), data.begin(), data.end());
  return stream;
}

Bytes Expanded(const Bytes& stream) {
  std::string error;
  auto bytes = ExpandBytes(stream, 1 << 26, error);
  EXPECT_TRUE(bytes) << error;
  return bytes.value_or(Bytes{});
}

TEST(SzddTest, ExpandsHandMadeStreams) {
  const struct {
    const char* what;
    Bytes stream;
    std::string expanded;
  } cases[] = {
      // Three literals (flag bits 1), then a match of 6 at window position 4080 = 0xFF0: F0, F0|3.
      {"match behind literals", HandMade(9, 'E', {0x07, 'A', 'B', 'C', 0xF0, 0xF3}), "ABCABCABC"},
      // A match of 4 at position 0 reads the spaces the window starts with.
      {"initial spaces", HandMade(5, 0, {0x02, 0x00, 0x01, 'X'}), "    X"},
      // One literal, then a match of 9 over itself: the run grows as it is copied.
      {"overlapping run", HandMade(10, 0, {0x01, 'a', 0xF0, 0xF6}), "aaaaaaaaaa"},
      // Nine literals need a second flag byte.
      {"two flag groups", HandMade(9, 0, {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x01, 'i'}), "abcdefghi"},
      // Sixteen literals fill 4080..4095, two more wrap to 0 and 1, and a match at 4094 = 0xFFE
      // reads across the end of the window.
      {"window wrap", HandMade(22, 0, {0xFF, '0', '1', '2', '3', '4', '5',  '6', '7', 0xFF, '8', '9',
                                       'A',  'B', 'C', 'D', 'E', 'F', 0x03, 'G', 'H', 0xFE, 0xF1}),
       "0123456789ABCDEFGHEFGH"},
      {"empty", HandMade(0, 0, {}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Expanded(c.stream), ToBytes(c.expanded)) << c.what;
}

TEST(SzddTest, RefusesDamagedStreams) {
  const struct {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"data ends early", HandMade(12, 0, {0x07, 'A', 'B', 'C', 0xF0, 0xF3})},
      {"data ends inside a match", HandMade(12, 0, {0x07, 'A', 'B', 'C', 0xF0})},
      {"data ends after a flag byte", HandMade(4, 0, {0x07, 'A', 'B', 'C', 0x01})},
      {"header cut short", Bytes{'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 'A'}},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ExpandBytes(c.stream, 1 << 20, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::string error;
  EXPECT_FALSE(ExpandBytes(HandMade(1u << 30, 0, {0x01, 'a'}), 1 << 20, error));
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
}

// Streams as other compressors leave them: more after the data than the header's length accounts
// for. The expansion stops at that length, as the classic expander does, and says what it left out:
// the input bytes after the code that completed the length, and whether that code ran past it.
TEST(SzddTest, StopsAtTheHeadersLengthAndCountsWhatFollows) {
  const struct {
    const char* what;
    Bytes stream;
    std::string expanded;
    std::int64_t trailingBytes;
    bool ranPastLength;
  } cases[] = {
      {"exact", HandMade(3, 0, {0x07, 'A', 'B', 'C'}), "ABC", 0, false},
      {"unused flag bits set", HandMade(3, 0, {0xFF, 'A', 'B', 'C'}), "ABC", 0, false},
      {"one more literal", HandMade(3, 0, {0x0F, 'A', 'B', 'C', 'D'}), "ABC", 1, false},
      {"padding zeros", HandMade(3, 0, {0x07, 'A', 'B', 'C', 0x00, 0x00, 0x00, 0x00}), "ABC", 4, false},
      {"an empty last flag group", HandMade(8, 0, {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00}), "abcdefgh", 1,
       false},
      // A match of 9 where 4 more bytes complete the length.
      {"last match runs past the length", HandMade(5, 0, {0x01, 'a', 0xF0, 0xF6}), "aaaaa", 0, true},
      {"last match runs past, more follows", HandMade(5, 0, {0x01, 'a', 0xF0, 0xF6, 0x1A, 0x1A}), "aaaaa", 2, true},
      {"length 0 with data", HandMade(0, 0, {0x01, 'x'}), "", 2, false},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    TrailingData trailing;
    auto bytes = ExpandBytes(c.stream, 1 << 20, error, &trailing);
    ASSERT_TRUE(bytes) << error;
    EXPECT_EQ(*bytes, ToBytes(c.expanded));
    EXPECT_EQ(trailing.bytes, c.trailingBytes);
    EXPECT_EQ(trailing.ranPastLength, c.ranPastLength);

    // The same from file to file, as the file steps expand.
    WriteBytes(folder / "IN", c.stream);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen((folder / "IN").c_str(), "rb"), std::fclose);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen((folder / "OUT").c_str(), "wb"), std::fclose);
    ASSERT_TRUE(in && out);
    ExpandOutcome outcome = ExpandStream(in.get(), out.get());
    out.reset();
    ASSERT_EQ(outcome.status, ExpandStatus::ok) << outcome.detail;
    EXPECT_EQ(ReadBytes(folder / "OUT"), ToBytes(c.expanded));
    EXPECT_EQ(outcome.trailing.bytes, c.trailingBytes);
    EXPECT_EQ(outcome.trailing.ranPastLength, c.ranPastLength);
  }
}

TEST(SzddTest, PlainDataPassesAsItIs) {
  for (std::string_view text : {"", "SZ", "SZDD but not the rest", "MZ\x90\x00 program"}) {
    EXPECT_EQ(Expanded(ToBytes(text)), ToBytes(text));
  }
}

Bytes RandomBytes(std::size_t size, unsigned seed, int alphabet) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> pick(0, alphabet - 1);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(pick(generator));
  return bytes;
}

std::vector<std::pair<std::string, Bytes>> RoundTripInputs() {
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"text", ToBytes("The setup program copies the application from its disks. The setup program. ")},
      {"spaces", Bytes(5000, ' ')},
      {"zeros", Bytes(100000, 0)},
      {"random", RandomBytes(200000, 1, 256)},
      {"few letters", RandomBytes(150000, 2, 4)},
      {"window edge", RandomBytes(4096 - 16, 3, 3)},
      {"window plus one", RandomBytes(4097, 4, 2)},
  };
  Bytes pattern;
  for (int i = 0; i < 30000; ++i) pattern.push_back(static_cast<std::uint8_t>((i * 7) % 19));
  inputs.emplace_back("pattern", pattern);
  inputs.emplace_back("leading spaces", ToBytes(std::string(18, ' ') + "a   b"));
  return inputs;
}

TEST(SzddTest, TheProjectsCompressorRoundTrips) {
  for (const auto& [name, input] : RoundTripInputs()) {
    Bytes compressed = szdd::Compress(input, 'E');
    ASSERT_TRUE(IsSzdd(compressed)) << name;
    EXPECT_EQ(compressed[9], 'E') << name;
    std::uint32_t length = compressed[10] | (compressed[11] << 8) | (compressed[12] << 16) |
                           (static_cast<std::uint32_t>(compressed[13]) << 24);
    EXPECT_EQ(length, input.size()) << name;
    EXPECT_EQ(Expanded(compressed), input) << name;
  }
  EXPECT_LT(szdd::Compress(Bytes(100000, 0), 0).size(), 12000u);
}

TEST(SzddTest, ExpandsFileToFile) {
  TempFolder folder;
  Bytes input = RandomBytes(70000, 5, 16);
  WriteBytes(folder / "DATA.BI_", szdd::Compress(input, 'N'));
  WriteBytes(folder / "PLAIN.BIN", input);
  for (const char* source : {"DATA.BI_", "PLAIN.BIN"}) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen((folder / source).c_str(), "rb"), std::fclose);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen((folder / "OUT").c_str(), "wb"), std::fclose);
    ASSERT_TRUE(in && out);
    ExpandOutcome outcome = ExpandStream(in.get(), out.get());
    EXPECT_EQ(outcome.status, ExpandStatus::ok) << source << ": " << outcome.detail;
    out.reset();
    EXPECT_EQ(ReadBytes(folder / "OUT"), input) << source;
  }
}

TEST(SzddTest, NamesCompressedFilesAsTheClassicTool) {
  const struct {
    const char* name;
    const char* compressed;
    char missing;
  } cases[] = {
      {"SETUP.EXE", "SETUP.EX_", 'E'}, {"libkestrune.so", "libkestrune.so_", 0}, {"brivanel", "brivanel._", 0},
      {"README.C", "README.C_", 0},    {"archive.tar.gz", "archive.tar.gz_", 0},
  };
  for (const auto& c : cases) {
    szdd::CompressedName name = szdd::CompressedNameOf(c.name);
    EXPECT_EQ(name.name, c.compressed);
    EXPECT_EQ(name.missingCharacter, c.missing) << c.name;
  }
}

}  // namespace
