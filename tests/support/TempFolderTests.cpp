// The tests' own temporary folder: it removes its whole tree, never reaches through a symbolic link
// out of it, and fails the test when it cannot make a fresh folder instead of taking another one.
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

constexpr fs::perms kReadOnlyFile = fs::perms::owner_read;
constexpr fs::perms kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec;

TEST(TempFolder, RemovesItsWholeTreeReadOnlyPartsIncluded) {
  fs::path path;
  {
    TempFolder folder;
    path = folder.Path();
    ASSERT_TRUE(fs::is_directory(path));
    folder.Write("a/b/c/deep.txt", "deep");
    folder.Write("locked/inside.txt", "inside");
    fs::permissions(folder / "locked/inside.txt", kReadOnlyFile);
    fs::permissions(folder / "locked", kReadOnlyFolder);
    fs::permissions(path, kReadOnlyFolder);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
}

TEST(TempFolder, LeavesWhatItsSymbolicLinksPointToUntouched) {
  TempFolder outside;
  const fs::path kept = outside / "kept";
  const fs::path file = outside.Write("kept/file.txt", "keep me");
  fs::permissions(file, kReadOnlyFile);
  fs::permissions(kept, kReadOnlyFolder);
  {
    TempFolder folder;
    fs::create_symlink(kept, folder / "to-folder");
    fs::create_symlink(file, folder / "to-file");
    fs::create_directories(folder / "sub");
    fs::create_symlink(outside.Path(), folder / "sub" / "to-parent");
  }
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(testing_support::ReadFile(file), "keep me");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, kReadOnlyFile) << "the link's target was changed";
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, kReadOnlyFolder) << "the link's target was changed";
}

// A folder whose path is just short enough to exist but too long for a folder made inside it.
fs::path FolderTooDeepToMakeAnotherIn(const fs::path& base) {
  constexpr std::size_t kPathMax = 4096;
  fs::path deep = base;
  while (deep.string().size() < kPathMax - 20) {
    const std::size_t room = kPathMax - 12 - deep.string().size();
    deep /= std::string(std::min<std::size_t>(room, 200), 'd');
  }
  fs::create_directories(deep);
  return deep;
}

fs::path Kept(const fs::path& file) {
  testing_support::WriteFile(file, "still here");
  return file;
}

TEST(TempFolder, FailsClearlyAndTouchesNothingWhenItCannotMakeItsFolder) {
  TempFolder scratch;
  const fs::path deep = FolderTooDeepToMakeAnotherIn(scratch.Path());
  struct Case {
    const char* what;
    fs::path temporaryDirectory;
    std::vector<std::string> message;
    fs::path kept;  // a file there that must outlive the attempt
  };
  for (const Case& c :
       {Case{"a parent too deep for a folder inside",
             deep,
             {"cannot create a test folder " + scratch.Path().string() + "/ddd", "/kestrune-test-XXXXXX: "},
             Kept(deep / "sentinel")},
        Case{"a parent that is a file",
             scratch / "plain-file",
             {"no temporary directory"},
             scratch.Write("plain-file", "still here")}}) {
    SCOPED_TRACE(c.what);
    testing_support::ScopedEnvironment environment;
    environment.Set("TMPDIR", c.temporaryDirectory.string());
    for (const std::string& part : c.message) {
      EXPECT_THAT([] { TempFolder folder; }, testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr(part)));
    }
    EXPECT_EQ(testing_support::ReadFile(c.kept), "still here");
  }
}

}  // namespace
