/*
 * Checks the host file layer against DOS rules on a temporary folder: DOS paths mapped through the
 * drive table, the DOS error codes for opening, creating, deleting, renaming and making folders,
 * listings, the check of whether a path lies beneath a root, and a write that fails as a whole.
 * The fixture first points the config folder into the test folder and writes a drive table there
 * that maps D: to it, so every D: path in the tests resolves inside that folder. ReadAll seeks to
 * the start and reads up to 256 bytes, using the shared position field only as the seek's output.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/DosPaths.h"
#include "platform/HostFiles.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace {

using platform::DosError;
using testing_support::TempFolder;
namespace fs = std::filesystem;

class HostFiles : public ::testing::Test {
 protected:
  // Drive D: is the test's folder, through the drive table of the settings file.
  void SetUp() override {
    environment.Set("XDG_CONFIG_HOME", (dir.Path() / "config").string());
    dir.Write("config/brivanel/BRIVANEL.INI", "[Drives]\nD=" + dir.Path().string() + "\n");
  }
  std::string ReadAll(int handle) {
    std::string text(256, '\0');
    std::size_t count = 0;
    platform::SeekFile(handle, 0, platform::SeekFrom::start, position);
    platform::ReadFile(handle, std::as_writable_bytes(std::span(text)), count);
    text.resize(count);
    return text;
  }
  TempFolder dir;
  testing_support::ScopedEnvironment environment;
  std::int64_t position = 0;
};

TEST_F(HostFiles, DosPathsMapThroughTheDriveTableWithoutRegardToCase) {
  dir.Write("ONDRISE/OS9DRV/ROMLIST.TXT", "x");
  dir.Write("qv/Notes.txt", "y");
  const std::string root = dir.Path().string();
  struct Case {
    const char* path;
    std::string host;
  };
  const Case cases[] = {
      {"D:\\ONDRISE\\OS9DRV\\ROMLIST.TXT", root + "/ONDRISE/OS9DRV/ROMLIST.TXT"},
      {"d:\\ondrise\\os9drv\\romlist.txt", root + "/ONDRISE/OS9DRV/ROMLIST.TXT"},
      {"D:\\QV\\NOTES.TXT", root + "/qv/Notes.txt"},
      {"D:\\QV\\NEW\\FILE", root + "/qv/NEW/FILE"},
      {"D:\\..\\..\\etc\\passwd", root + "/etc/passwd"},
      {"D:\\QV\\..\\ONDRISE\\", root + "/ONDRISE"},
      {"D:\\", root},
  };
  // Each existing part is found without regard to case and keeps its spelling on disk. New parts
  // keep the given case, a .. stops at the drive root, and a trailing backslash is dropped.
  for (const Case& c : cases) EXPECT_EQ(platform::HostPath(c.path)->string(), c.host) << c.path;
  // A host path is also corrected to the case that is on disk.
  EXPECT_EQ(platform::HostPath(root + "/qv/notes.txt")->string(), root + "/qv/Notes.txt");
  int handle = -1;
  ASSERT_EQ(platform::OpenFile("d:\\QV\\NOTES.TXT", platform::OpenAccess::read, handle), DosError::none);
  EXPECT_EQ(ReadAll(handle), "y");
  platform::CloseFile(handle);
}

TEST_F(HostFiles, ReadOnlyFilesRefuseWritingTruncationAndDeletion) {
  const std::string file = dir.Write("locked.txt", "keep me");
  // Read permission only, for owner, group and others.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  int handle = -1;
  // Opening for writing, creating over the file and deleting it all fail with accessDenied, and
  // the content stays as it was.
  EXPECT_EQ(platform::OpenFile(file, platform::OpenAccess::readWrite, handle), DosError::accessDenied);
  EXPECT_EQ(platform::CreateFile(file, handle), DosError::accessDenied);
  EXPECT_EQ(platform::DeleteFile(file), DosError::accessDenied);
  EXPECT_EQ(dir.Read("locked.txt"), "keep me");
  ASSERT_EQ(platform::OpenFile(file, platform::OpenAccess::read, handle), DosError::none);
  EXPECT_EQ(ReadAll(handle), "keep me");
  EXPECT_EQ(platform::CloseFile(handle), DosError::none);
  platform::FileStatus status;
  ASSERT_EQ(platform::StatPath(file, status), DosError::none);
  EXPECT_TRUE(status.readOnly);
}

TEST_F(HostFiles, HandlesAreNeverTheStandardStreams) {
  const std::string file = dir.Write("a.txt", "a");
  // Keeps a copy of standard input, then closes descriptor 0 so that it becomes the lowest free
  // number an open could be given.
  const int savedInput = dup(0);
  close(0);
  int handle = -1;
  ASSERT_EQ(platform::OpenFile(file, platform::OpenAccess::read, handle), DosError::none);
  // Even with 0 free, the handle is 3 or more, so a file handle cannot be mistaken for a standard
  // stream.
  EXPECT_GE(handle, 3);
  platform::CloseFile(handle);
  // Restores standard input before the checks below and the rest of the test run.
  dup2(savedInput, 0);
  close(savedInput);
  // Descriptor 0 was never opened through this layer, so closing it is refused just like an
  // unknown number.
  EXPECT_EQ(platform::CloseFile(0), DosError::invalidHandle);
  EXPECT_EQ(platform::CloseFile(12345), DosError::invalidHandle);
}

TEST_F(HostFiles, DeletingAndRemovingFollowDosRules) {
  dir.Write("full/inside.txt", "x");
  fs::create_directories(dir.Path() / "empty");
  // DeleteFile does not remove folders; on an empty folder it answers fileNotFound.
  EXPECT_EQ(platform::DeleteFile((dir / "empty").string()), DosError::fileNotFound);
  EXPECT_EQ(platform::RemoveDirectory((dir / "empty").string()), DosError::none);
  // RemoveDirectory refuses a folder that has entries; MakeDirectory refuses an existing name and
  // a missing parent.
  EXPECT_EQ(platform::RemoveDirectory((dir / "full").string()), DosError::directoryNotEmpty);
  EXPECT_EQ(platform::DeleteFile((dir / "nothing").string()), DosError::fileNotFound);
  EXPECT_EQ(platform::MakeDirectory((dir / "full").string()), DosError::fileExists);
  EXPECT_EQ(platform::MakeDirectory((dir / "no/parent").string()), DosError::pathNotFound);
}

TEST_F(HostFiles, RenamingNeverReplacesAnEntry) {
  dir.Write("one.txt", "1");
  dir.Write("two.txt", "2");
  // TWO.TXT names the existing two.txt when case is ignored, so the rename is refused and two.txt
  // keeps its content.
  EXPECT_EQ(platform::RenameEntry((dir / "one.txt").string(), (dir / "TWO.TXT").string()), DosError::accessDenied);
  EXPECT_EQ(dir.Read("two.txt"), "2");
  EXPECT_EQ(platform::RenameEntry((dir / "one.txt").string(), (dir / "three.txt").string()), DosError::none);
  EXPECT_EQ(dir.Read("three.txt"), "1");
  EXPECT_EQ(platform::RenameEntry((dir / "missing").string(), (dir / "four.txt").string()), DosError::fileNotFound);
}

TEST_F(HostFiles, ListingsAreSortedAndHideDotEntries) {
  dir.Write("list/beta", "");
  dir.Write("list/Alpha", "");
  dir.Write("list/.hidden", "");
  fs::create_directories(dir.Path() / "list/gamma");
  std::vector<platform::ListedEntry> entries;
  ASSERT_EQ(platform::ListDirectory((dir / "list").string(), entries), DosError::none);
  // Three entries: .hidden is left out, and the folder gamma is listed with isDirectory set.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "Alpha");
  EXPECT_EQ(entries[1].name, "beta");
  EXPECT_EQ(entries[2].name, "gamma");
  EXPECT_TRUE(entries[2].isDirectory);
  EXPECT_EQ(platform::ListDirectory((dir / "nowhere").string(), entries), DosError::pathNotFound);
}

TEST_F(HostFiles, ListingsLeaveOutNamesThatNoDosPathCanName) {
  dir.Write("odd/a", "");
  // A name holding backslashes and .. would read differently as a DOS path, so the listing leaves
  // it out, keeping a, c and link.
  dir.Write("odd/b\\..\\x", "");
  dir.Write("odd/c", "ccc");
  fs::create_symlink("c", dir.Path() / "odd/link");
  std::vector<platform::ListedEntry> entries;
  // ListDetail::status fills in each entry's status as well as its name.
  ASSERT_EQ(platform::ListDirectory((dir / "odd").string(), entries, platform::ListDetail::status), DosError::none);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].name, "c");
  EXPECT_EQ(entries[1].status.size, 3u);
  EXPECT_EQ(entries[2].name, "link");
  EXPECT_TRUE(entries[2].isLink);
  EXPECT_EQ(entries[2].status.size, 3u);  // the status of where the link leads
}

TEST_F(HostFiles, WhatLiesBeneathARoot) {
  const std::string root = dir / "root";
  dir.Write("root/sub/file", "");
  dir.Write("rootx/file", "");
  dir.Write("outside/file", "");
  fs::create_symlink("sub", dir.Path() / "root/inside");
  fs::create_symlink("../outside", dir.Path() / "root/climbing");
  fs::create_symlink(dir.Path() / "root/sub", dir.Path() / "root/absolute");
  fs::create_symlink("../../outside/new", dir.Path() / "root/sub/dangling");
  struct Case {
    std::string path;
    bool beneath;
  };
  // Parts are compared whole, so rootx is not beneath root, and .. is resolved before the check.
  // Parts that do not exist yet are allowed. Links are followed: one that leads out or dangles out
  // of root puts the path outside, and an absolute link counts as outside even though it points
  // into root/sub.
  const Case cases[] = {
      {root, true},
      {root + "/", true},
      {root + "/sub/file", true},
      {root + "\\sub\\file", true},
      {root + "/sub/missing/new", true},
      {root + "/inside/file", true},
      {root + "/sub/../sub/file", true},
      {root + "x/file", false},
      {root + "/../outside/file", false},
      {root + "/sub/../../outside", false},
      {root + "\\..\\outside\\file", false},
      {root + "/climbing/file", false},
      {root + "/climbing/missing", false},
      {root + "/absolute/file", false},
      {root + "/sub/dangling", false},
      {"D:\\ROOT\\SUB\\FILE", true},
      {"D:\\ROOTX\\FILE", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::LiesBeneath(root, c.path), c.beneath) << c.path;
  // Either argument may be a DOS path mapped through the drive table.
  EXPECT_TRUE(platform::LiesBeneath("D:\\ROOT\\", root + "/sub"));
  // An empty root and a root that does not exist contain nothing.
  EXPECT_FALSE(platform::LiesBeneath("", root));
  EXPECT_FALSE(platform::LiesBeneath((dir / "missing").string(), (dir / "missing/x").string()));
}

TEST_F(HostFiles, AWriteThatDoesNotFitLeavesTheFileAsItWas) {
  const std::string file = dir.Write("data.bin", std::string(1000, 'a'));
  int handle = -1;
  ASSERT_EQ(platform::OpenFile(file, platform::OpenAccess::readWrite, handle), DosError::none);
  platform::SeekFile(handle, 500, platform::SeekFrom::start, position);
  // RLIMIT_FSIZE caps file size for the whole process, so it is lowered only around the one write
  // and restored right after it.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 4096;
  // Ignoring SIGXFSZ lets the oversized write fail with an error instead of ending the test
  // process.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  // 10000 bytes written from offset 500 go far past the 4096-byte cap, while the file's own 1000
  // bytes stay within it.
  const std::string big(10000, 'b');
  std::size_t written = 0;
  const DosError error = platform::WriteFile(handle, std::as_bytes(std::span(big)), written);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(error, DosError::diskFull);
  // Not a single byte is written: the write fails as a whole rather than stopping at the cap, so
  // the file keeps its 1000 bytes of 'a'.
  EXPECT_EQ(written, 0u);
  platform::CloseFile(handle);
  EXPECT_EQ(dir.Read("data.bin"), std::string(1000, 'a'));
}

}  // namespace
