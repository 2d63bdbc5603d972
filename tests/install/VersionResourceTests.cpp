// Version resources of NE and PE programs built byte by byte, and damaged ones.
#include <gtest/gtest.h>

#include "install/VersionResource.h"
#include "tests/install/Executables.h"
#include "tests/support/TempFolder.h"
#include "tools/szdd/SzddWriter.h"

namespace {

using namespace setup;
using namespace test_executables;
using testing_support::TempFolder;
using testing_support::WriteBytes;

FileVersion V(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) { return FileVersion{{a, b, c, d}}; }

TEST(VersionResourceTest, ReadsNeAndPePrograms) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> image;
    FileVersion version;
  } cases[] = {
      {"NE", MakeNe({3, 10, 0, 103}), V(3, 10, 0, 103)},
      {"PE32", MakePe({4, 0, 950, 1}), V(4, 0, 950, 1)},
      {"PE32+", MakePe({10, 0, 19041, 1}, true), V(10, 0, 19041, 1)},
  };
  for (const auto& c : cases) {
    auto version = ReadVersionResource(c.image);
    ASSERT_TRUE(version) << c.what;
    EXPECT_EQ(*version, c.version) << c.what;
  }
}

TEST(VersionResourceTest, FilesWithoutAVersionHaveNone) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> image;
  } cases[] = {
      {"NE without version", MakeNeWithoutVersion()},
      {"no MZ", {'Z', 'M', 0, 0}},
      {"empty", {}},
      {"plain text", std::vector<std::uint8_t>(200, 'x')},
  };
  for (const auto& c : cases) EXPECT_FALSE(ReadVersionResource(c.image)) << c.what;
}

TEST(VersionResourceTest, EveryTruncationOrCorruptionStaysInBounds) {
  for (const auto& image : {MakeNe({1, 2, 3, 4}), MakePe({1, 2, 3, 4}), MakePe({1, 2, 3, 4}, true)}) {
    for (std::size_t size = 0; size < image.size(); ++size) {
      std::vector<std::uint8_t> cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
      auto version = ReadVersionResource(cut);
      if (version) {
        EXPECT_EQ(*version, V(1, 2, 3, 4)) << size;
      }
    }
    // Every byte set to 0xFF in turn: offsets and counts turn huge, and still nothing is read
    // outside the image (the sanitizer build checks that).
    for (std::size_t at = 0; at < image.size(); ++at) {
      std::vector<std::uint8_t> damaged = image;
      damaged[at] = 0xFF;
      (void)ReadVersionResource(damaged);
    }
  }
}

TEST(VersionResourceTest, ComparesAsFourNumbersAndWritesTheDialogText) {
  EXPECT_GT(V(1, 0, 0, 0), V(0, 99, 99, 99));
  EXPECT_GT(V(1, 2, 0, 0), V(1, 1, 65535, 0));
  EXPECT_EQ(V(1, 2, 3, 4), V(1, 2, 3, 4));
  EXPECT_EQ(VersionText(V(3, 1, 2, 10)), "Version: 3.01.02.10");
  EXPECT_EQ(VersionText(V(0, 0, 0, 0)), "Version: 0.00.00.00");
}

TEST(VersionResourceTest, ReadsFilesAndCompressedFiles) {
  TempFolder folder;
  WriteBytes(folder / "PLAIN.DLL", MakePe({2, 5, 0, 0}));
  WriteBytes(folder / "PACKED.DL_", szdd::Compress(MakeNe({1, 7, 0, 0}), 'L'));
  WriteBytes(folder / "NONE.TXT", {'h', 'i'});
  EXPECT_EQ(VersionOfFile(folder / "PLAIN.DLL"), V(2, 5, 0, 0));
  EXPECT_EQ(VersionOfFile(folder / "PACKED.DL_"), V(1, 7, 0, 0));
  EXPECT_EQ(VersionOfFile(folder / "NONE.TXT"), V(0, 0, 0, 0));
  EXPECT_EQ(VersionOfFile(folder / "MISSING.DLL"), V(0, 0, 0, 0));
}

}  // namespace
