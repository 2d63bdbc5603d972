/*
 * Runs real child programs to check ChildProcess: reading the child's output lines and exit
 * status, ending it by a signal, a start that fails, the two-way link on its standard input, and a
 * descriptor passed through to it. It then checks that RuntimeDirectory accepts only a folder that
 * belongs to the user alone. Wait gives the exit code, or the signal number negated when a signal
 * ended the child.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/Process.h"
#include "platform/Pty.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, ReadsOutputLinesAndExitStatus) {
  platform::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start("/bin/sh", {"-c", "echo first; echo second >&2; exit 3"}, true, error)) << error;
  std::vector<std::string> lines;
  while (auto line = child.ReadLine(5s)) lines.push_back(*line);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(child.Wait(5s), 3);
}

TEST(ChildProcess, SignalEndsTheChild) {
  platform::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start("/bin/sleep", {"30"}, false, error)) << error;
  EXPECT_TRUE(child.Running());
  child.Signal(SIGTERM);
  // A child ended by a signal reports the negated signal number from Wait.
  EXPECT_EQ(child.Wait(5s), -SIGTERM);
}

TEST(ChildProcess, MissingProgramIsAnError) {
  platform::ChildProcess child;
  std::string error;
  EXPECT_FALSE(child.Start("/nonexistent/program", {}, false, error));
  EXPECT_NE(error.find("/nonexistent/program"), std::string::npos);
}

// The link on the child's standard input carries lines back to the parent and tells the child
// when the parent's end has closed.
TEST(ChildProcess, TheLinkCarriesLinesAndItsEnd) {
  platform::ChildProcess child;
  child.LinkStandardInput();
  std::string error;
  // The child writes ready to descriptor 0, its end of the link, then reads from it until the link
  // closes.
  ASSERT_TRUE(child.Start("/bin/sh", {"-c", "echo ready >&0; while read line; do :; done; echo closed"}, true, error))
      << error;
  EXPECT_EQ(child.ReadLinkLine(10s), "ready");
  EXPECT_TRUE(child.Running());
  // Closing the parent's end ends the child's read loop, so the child prints closed and exits with
  // 0.
  child.CloseLink();
  EXPECT_EQ(child.ReadLine(10s), "closed");
  EXPECT_EQ(child.Wait(10s), 0);
}

TEST(ChildProcess, AnInheritedDescriptorIsTheSameOpenFile) {
  testing_support::TempFolder dir;
  const std::string file = dir.Write("shared.txt", "");
  FILE* shared = std::fopen(file.c_str(), "w");
  ASSERT_NE(shared, nullptr);
  platform::ChildProcess child;
  // The child's descriptor 3 is the parent's open file, so the child's write lands in shared.txt.
  child.Inherit(fileno(shared), 3);
  std::string error;
  ASSERT_TRUE(child.Start("/bin/sh", {"-c", "echo written >&3; echo done"}, true, error)) << error;
  EXPECT_EQ(child.ReadLine(10s), "done");
  EXPECT_EQ(child.Wait(10s), 0);
  // Closed only after the child has finished.
  std::fclose(shared);
  EXPECT_EQ(dir.Read("shared.txt"), "written\n");
}

// Without XDG_RUNTIME_DIR the links go to a folder of the user's own under TMPDIR, which nobody
// else may have made or opened up first.
TEST(RuntimeDirectory, IsAPrivateFolderOfTheUser) {
  testing_support::TempFolder dir;
  testing_support::ScopedEnvironment environment;
  environment.Unset("XDG_RUNTIME_DIR");
  environment.Set("TMPDIR", dir.Path().string());
  // The folder is named after the user id and placed under TMPDIR.
  const std::filesystem::path expected = dir.Path() / ("kestrune-" + std::to_string(getuid()));
  EXPECT_EQ(platform::RuntimeDirectory(), expected.string());
  struct stat info {};
  ASSERT_EQ(lstat(expected.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Created as a real folder, not a link, with access for its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(platform::RuntimeDirectory(), expected.string()) << "the folder is used again";

  std::filesystem::permissions(expected, std::filesystem::perms::all);
  // Once others may enter the folder, it is refused and RuntimeDirectory gives an empty string.
  EXPECT_EQ(platform::RuntimeDirectory(), "") << "a folder others may enter";
  std::filesystem::permissions(expected, std::filesystem::perms::owner_all);
  // Only root can hand the folder to another user id, so this case runs only as root.
  if (getuid() == 0) {
    ASSERT_EQ(chown(expected.c_str(), 65534, 65534), 0);
    EXPECT_EQ(platform::RuntimeDirectory(), "") << "another user's folder";
  }
  std::filesystem::remove(expected);
  std::filesystem::create_directory(dir.Path() / "elsewhere");
  // A link to a folder in its place is refused, and so is a plain file in the next step.
  std::filesystem::create_directory_symlink(dir.Path() / "elsewhere", expected);
  EXPECT_EQ(platform::RuntimeDirectory(), "") << "a link to another folder";
  std::filesystem::remove(expected);
  dir.Write(expected.filename().string(), "a file");
  EXPECT_EQ(platform::RuntimeDirectory(), "") << "a file";

  environment.Set("XDG_RUNTIME_DIR", (dir.Path() / "run").string());
  // XDG_RUNTIME_DIR, when set, is used as it stands.
  EXPECT_EQ(platform::RuntimeDirectory(), (dir.Path() / "run").string());
}

}  // namespace
