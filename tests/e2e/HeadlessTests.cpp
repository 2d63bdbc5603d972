#include <csignal>
#include <filesystem>
#include <fstream>

#include "tests/e2e/HeadlessPlay.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(HeadlessPlay, WithoutMessagesOnlyTheAlwaysPrintedLinesAppear) {
  const Outcome outcome = Play({"ticks"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  const std::vector<std::string> expected = {
      ">>> CD-i Playback Started",
      ">>> Waiting for requests (Press Control-break to abort)...",
      ">>> Stelvarin Ended!",
      "",
  };
  EXPECT_EQ(outcome.PlayerLines(), expected) << outcome.output;
}

TEST_F(HeadlessPlay, WithMessagesTheStartAndTheEndAreDescribed) {
  // The default source is the SCSI drive; here one that does not exist.
  const Outcome outcome = Play({"ticks"}, {"--messages", "--drive-device", dir / "no-drive"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_TRUE(outcome.Has("no-drive")) << outcome.output;
  const std::vector<std::string> lines = outcome.PlayerLines();
  const std::vector<std::string> expected = {
      ">>> CD-i Playback Started",
      ">>> OpenCDI error: -17",
      ">>> Installation (DrvrOpen): 0 (ok)",
      ">>> TestDiscReady: no",
      ">>> Waiting for requests (Press Control-break to abort)...",
      ">>> Deinstallation diagnostic (DrvrClose): 0",
      ">>> Stelvarin Ended!",
      "",
  };
  EXPECT_EQ(lines, expected) << outcome.output;
}

TEST_F(HeadlessPlay, PreviewModeWithoutAFileRunsNoPollingLoop) {
  const Outcome outcome = Play({"ticks"}, {"--mode", "preview"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_FALSE(outcome.Has(">>> Waiting for requests")) << outcome.output;
  EXPECT_TRUE(outcome.Has(">>> Stelvarin Ended!")) << outcome.output;
}

TEST_F(HeadlessPlay, TheBoardConsoleWorksOnTheDeviceFolders) {
  dir.Write("h0/greeting.txt", "hello world\rsecond line\r");
  fs::create_directories(H0() + "/sub");
  const Outcome outcome = Play({
      "dir",
      "list greeting.txt",
      "build notes.txt first\\nsecond",
      "copy greeting.txt sub/copy.txt",
      "rename notes.txt sub",
      "size sub/copy.txt",
      "makdir made",
      "del missing.txt",
  });
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_TRUE(outcome.Has("  greeting.txt\n")) << outcome.output;
  EXPECT_TRUE(outcome.Has("hello world\nsecond line\n")) << outcome.output;
  EXPECT_TRUE(outcome.Has("Error #000:216")) << outcome.output;
  EXPECT_EQ(dir.Read("h0/sub/COPY.TXT"), "hello world\rsecond line\r");
  EXPECT_EQ(dir.Read("h0/sub/NOTES.TXT"), "first\rsecond\r");
  EXPECT_FALSE(fs::exists(H0() + "/NOTES.TXT"));
  EXPECT_TRUE(fs::is_directory(H0() + "/MADE"));
}

// Standard output is for pipes and files: every line, the board console's included, ends with a
// plain LF, as the console's CR LF comes out without its CR.
TEST_F(HeadlessPlay, StandardOutputCarriesPlainLines) {
  dir.Write("h0/greeting.txt", "hello world\rsecond line\r");
  platform::ChildProcess player;
  ASSERT_TRUE(Start(player, {"dir", "list greeting.txt"}, {}));
  const std::string output = player.ReadAll(120s);
  EXPECT_EQ(player.Wait(30s), 0) << output;
  EXPECT_EQ(output.find('\r'), std::string::npos) << output;
  EXPECT_NE(output.find("  greeting.txt\n"), std::string::npos) << output;
  EXPECT_NE(output.find("hello world\nsecond line\n"), std::string::npos) << output;
  EXPECT_NE(output.find(">>> Stelvarin Ended!\n"), std::string::npos) << output;
}

TEST_F(HeadlessPlay, AFailedOpenEndsThePlayWithItsResult) {
  fs::remove(Modules() + "/BOOTSTRP");
  const Outcome outcome = Play({"ticks"}, {"--messages"});
  EXPECT_NE(outcome.status, 0);
  // The folder list names BOOTSTRP, so the driver finds it listed but cannot open it.
  EXPECT_TRUE(outcome.Has(">>> Installation (DrvrOpen): -23 (open error)")) << outcome.output;
  EXPECT_TRUE(outcome.Has(">>> DrvrControl/DrvrStatus error: -23 (open error)")) << outcome.output;
  EXPECT_TRUE(outcome.Has(">>> Deinstallation diagnostic (DrvrClose): -24")) << outcome.output;
  EXPECT_TRUE(outcome.Has("Can't setup Stelvarin.  Check Configurations and try again.")) << outcome.output;
  EXPECT_TRUE(outcome.Has("the play ended with -23 (open error)")) << outcome.output;
}

TEST_F(HeadlessPlay, ControlBreakEndsTheLoopAndThePlayNormally) {
  platform::ChildProcess player;
  ASSERT_TRUE(Start(player, {"sleep 60"}, {}));
  std::string seen;
  while (std::optional<std::string> line = player.ReadLine(30s)) {
    seen += *line + "\n";
    if (line->find(">>> Waiting for requests") != std::string::npos) break;
  }
  player.Signal(SIGINT);
  const Outcome outcome = Finish(player, 60s);
  EXPECT_EQ(outcome.status, 0) << seen << outcome.output;
  EXPECT_TRUE(outcome.Has(">>> Stelvarin Ended!")) << outcome.output;
  EXPECT_FALSE(outcome.Has("error")) << outcome.output;
}

TEST_F(HeadlessPlay, ABoardThatDiesEndsThePlayWithAClearError) {
  platform::ChildProcess player;
  ASSERT_TRUE(Start(player, {"sleep 60"}, {}));
  while (std::optional<std::string> line = player.ReadLine(30s)) {
    if (line->find(">>> Waiting for requests") != std::string::npos) break;
  }
  // The stand-in is the child that attached the test's window.
  for (const fs::directory_entry& process : fs::directory_iterator("/proc")) {
    std::ifstream in(process.path() / "cmdline", std::ios::binary);
    std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (command.find("cdiboard") != std::string::npos && command.find(Window()) != std::string::npos) {
      kill(std::stoi(process.path().filename().string()), SIGKILL);
    }
  }
  const Outcome outcome = Finish(player, 60s);
  EXPECT_NE(outcome.status, 0);
  EXPECT_TRUE(outcome.Has("the board stand-in ended unexpectedly (signal 9)")) << outcome.output;
  EXPECT_TRUE(outcome.Has(">>> Stelvarin Ended!")) << outcome.output;
}

TEST_F(HeadlessPlay, ASecondPlayerLeavesTheBoardAlone) {
  platform::ChildProcess first;
  ASSERT_TRUE(Start(first, {"sleep 60"}, {}));
  while (std::optional<std::string> line = first.ReadLine(30s)) {
    if (line->find(">>> Waiting for requests") != std::string::npos) break;
  }
  const Outcome second = Play({"ticks"});
  EXPECT_NE(second.status, 0);
  EXPECT_TRUE(second.Has("is in use by another running player")) << second.output;
  first.Signal(SIGINT);
  EXPECT_EQ(Finish(first, 60s).status, 0);
}

TEST_F(HeadlessPlay, OptionsAreCheckedBeforeAnythingStarts) {
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  const Case cases[] = {
      {{"--mode", "fast"}, "--mode: 'fast' is not one of cdi, cdrtos, preview"},
      {{"--h1", "/nonexistent/folder"}, "--h1: '/nonexistent/folder' is not a folder"},
      {{"--image", "/nonexistent.cd"}, "--image: '/nonexistent.cd' is not a file"},
      {{"--bogus"}, "unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Play({"ticks"}, c.options, 30s);
    EXPECT_EQ(outcome.status, 2) << outcome.output;
    EXPECT_TRUE(outcome.Has(c.message)) << outcome.output;
  }
}

}  // namespace
