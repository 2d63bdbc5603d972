/*
 * End-to-end tests of headless plays: each test runs brivanel through the fixture with a script
 * and checks the exit status, the player's lines, and the files, processes and console link left
 * behind. Many tests start a player on "sleep 60" and wait for the "Waiting for requests" line, so
 * that the polling loop is running. They then act on it, with a signal, a killed board, a second
 * player or a second board, and gather the rest with Finish. The NVRAM tests compare NVRAM.BIN
 * with the image the modules folder held before the play.
 */
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "tests/e2e/HeadlessPlay.h"
#include "tests/support/TestWindow.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The board's memory as NVRAM.BIN must hold it after the board's shell set byte 100 to 42: the
// image the board started from, with that one byte changed.
std::string WithByte100Set(std::string image) {
  // For the 32768-byte image, index 100 becomes 42, which the shell echoes as "nvram 0x0064:
  // 0x2A". Images of 100 bytes or fewer come back unchanged.
  if (image.size() > 100) image[100] = 42;
  return image;
}

// Waits until boards() finds no stand-in; false when one is still there after limit.
bool BoardsGone(std::chrono::seconds limit, const std::function<std::vector<int>()>& boards) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // boards() is asked at least once and then every 50 ms, so a board that is already gone returns
  // true at once.
  while (!boards().empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST_F(HeadlessPlay, WithoutMessagesOnlyTheAlwaysPrintedLinesAppear) {
  const Outcome outcome = Play({"ticks"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  const std::vector<std::string> expected = {
      ">>> CD-i Playback Started",
      ">>> Waiting for requests (Press Control-break to abort)...",
      ">>> Stelvarin Ended!",
      "",
  };
  // Without --messages the player prints only the start, waiting and end lines, plus the empty
  // line that PlayerLines keeps after the end.
  EXPECT_EQ(outcome.PlayerLines(), expected) << outcome.output;
}

TEST_F(HeadlessPlay, WithMessagesTheStartAndTheEndAreDescribed) {
  // The default source is the SCSI drive; here one that does not exist.
  const Outcome outcome = Play({"ticks"}, {"--messages", "--drive-device", dir / "no-drive"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  // The missing device's path has to appear somewhere in the output.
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
  // The file uses CR line ends; the list output below expects them as LF lines.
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
  // The del of a file that does not exist is expected to report Error #000:216.
  EXPECT_TRUE(outcome.Has("Error #000:216")) << outcome.output;
  // Names come out in capitals, and the rename moved NOTES.TXT into sub rather than leaving it at
  // the top of h0.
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
  // ReadAll keeps the raw bytes, so a stray CR would still show here; Finish's line splitting
  // might hide it.
  const std::string output = player.ReadAll(120s);
  EXPECT_EQ(player.Wait(30s), 0) << output;
  EXPECT_EQ(output.find('\r'), std::string::npos) << output;
  EXPECT_NE(output.find("  greeting.txt\n"), std::string::npos) << output;
  EXPECT_NE(output.find("hello world\nsecond line\n"), std::string::npos) << output;
  EXPECT_NE(output.find(">>> Stelvarin Ended!\n"), std::string::npos) << output;
}

TEST_F(HeadlessPlay, AFailedOpenEndsThePlayWithItsResult) {
  // This removes the module from the folder the fixture's constructor filled.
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
    // Signalling only after this line makes the SIGINT land inside the polling loop rather than
    // during start-up.
    if (line->find(">>> Waiting for requests") != std::string::npos) break;
  }
  player.Signal(SIGINT);
  const Outcome outcome = Finish(player, 60s);
  EXPECT_EQ(outcome.status, 0) << seen << outcome.output;
  EXPECT_TRUE(outcome.Has(">>> Stelvarin Ended!")) << outcome.output;
  // A normal end means no line of the output contains "error".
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
    // The window name carries this process's id and a counter, so only this test's cdiboard
    // matches and boards of parallel tests are left running.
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
  // The second play uses the same fixture window as the first.
  const Outcome second = Play({"ticks"});
  EXPECT_NE(second.status, 0);
  EXPECT_TRUE(second.Has("is in use by another running player")) << second.output;
  first.Signal(SIGINT);
  EXPECT_EQ(Finish(first, 60s).status, 0);
}

// SIGINT is Control-Break; SIGTERM and SIGHUP (a logout, a timeout, a service manager) end the
// play the same way: the board's memory is saved, the driver closed, the stand-in gone.
TEST_F(HeadlessPlay, EveryStopSignalEndsThePlayProperly) {
  const std::string image = FileBytes(Modules() + "/NVRAM.BIN");
  ASSERT_EQ(image.size(), 32768u);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    // NVRAM.BIN is restored before each round, so a change saved by an earlier signal cannot pass
    // for this round's.
    std::ofstream(Modules() + "/NVRAM.BIN", std::ios::binary)
        .write(image.data(), static_cast<std::streamsize>(image.size()));
    platform::ChildProcess player;
    ASSERT_TRUE(Start(player, {"nvram 100 42", "build set.txt done", "sleep 60"}, {"--mode", "cdrtos"}));
    const std::string seen = ReadUntil(player, "nvram 0x0064: 0x2A");
    ASSERT_NE(seen.find("nvram 0x0064: 0x2A"), std::string::npos) << seen;
    while (!fs::exists(H0() + "/SET.TXT") && player.Running()) std::this_thread::sleep_for(20ms);
    player.Signal(signal);
    const Outcome outcome = Finish(player, 60s);
    EXPECT_EQ(outcome.status, 0) << seen << outcome.output;
    EXPECT_TRUE(outcome.Has(">>> Stelvarin Ended!")) << outcome.output;
    // The file must hold the changed byte, which shows the memory was saved while the play ended
    // on this signal.
    EXPECT_TRUE(FileBytes(Modules() + "/NVRAM.BIN") == WithByte100Set(image)) << "NVRAM.BIN lost the change";
    EXPECT_TRUE(BoardsGone(15s, [this] { return BoardProcesses(); })) << "a stand-in outlived its player";
    // symlink_status also catches a link whose target is gone, which exists() on its own would
    // miss.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ConsoleLink()))) << ConsoleLink();
    // Removing SET.TXT makes the next round wait for a file of its own.
    fs::remove(H0() + "/SET.TXT");
  }
}

TEST_F(HeadlessPlay, AScriptThatEndsSavesTheBoardsMemoryFirst) {
  const std::string image = FileBytes(Modules() + "/NVRAM.BIN");
  const Outcome outcome = Play({"nvram 100 42"}, {"--mode", "cdrtos"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_TRUE(outcome.Has("nvram 0x0064: 0x2A")) << outcome.output;
  EXPECT_TRUE(FileBytes(Modules() + "/NVRAM.BIN") == WithByte100Set(image)) << outcome.output;
  // This is checked right after Play returns, with no polling, so the board has to be gone by the
  // time the player has ended.
  EXPECT_TRUE(BoardProcesses().empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(ConsoleLink()))) << ConsoleLink();
}

// However the player ends, its stand-in ends too: a SIGKILL leaves no handler to run, so the
// stand-in watches its link to the player. The window is free again afterwards.
TEST_F(HeadlessPlay, AKilledPlayerTakesItsBoardAlong) {
  platform::ChildProcess player;
  ASSERT_TRUE(Start(player, {"sleep 60"}, {}));
  const std::string seen = ReadUntil(player, ">>> Waiting for requests");
  ASSERT_EQ(BoardProcesses().size(), 1u) << seen;
  ASSERT_TRUE(fs::exists(fs::symlink_status(ConsoleLink()))) << ConsoleLink();
  player.Signal(SIGKILL);
  // A player ended by a signal reports the negated signal number.
  EXPECT_EQ(player.Wait(10s), -SIGKILL);
  EXPECT_TRUE(BoardsGone(15s, [this] { return BoardProcesses(); })) << "the stand-in outlived its killed player";
  EXPECT_FALSE(fs::exists(fs::symlink_status(ConsoleLink()))) << ConsoleLink();
  // A new play on the same window has to start, which shows the window was freed.
  const Outcome next = Play({"ticks"});
  EXPECT_EQ(next.status, 0) << next.output;
}

// A board started by hand on a window in use is refused as a second player is, and a player
// finds a window that a board started by hand holds in use.
TEST_F(HeadlessPlay, ASecondBoardLeavesTheWindowAlone) {
  platform::ChildProcess player;
  ASSERT_TRUE(Start(player, {"sleep 60"}, {}));
  ReadUntil(player, ">>> Waiting for requests");
  platform::ChildProcess second;
  std::string error;
  ASSERT_TRUE(second.Start(testing_support::BuiltProgram("cdiboard"), {"--window", Window()}, true, error)) << error;
  std::string output;
  while (std::optional<std::string> line = second.ReadLine(30s)) output += *line + "\n";
  // The refused board exits with 1 and never prints a console line.
  EXPECT_EQ(second.Wait(10s), 1) << output;
  EXPECT_NE(output.find("the board window " + Window() + " is in use"), std::string::npos) << output;
  EXPECT_EQ(output.find("console:"), std::string::npos) << output;
  player.Signal(SIGINT);
  EXPECT_EQ(Finish(player, 60s).status, 0);

  platform::ChildProcess byHand;
  ASSERT_TRUE(byHand.Start(testing_support::BuiltProgram("cdiboard"), {"--window", Window()}, true, error)) << error;
  // Waiting for the "console: " line makes sure this board holds the window before the play below
  // starts.
  ASSERT_TRUE(byHand.ReadLine(30s).value_or("").starts_with("console: "));
  const Outcome refused = Play({"ticks"});
  EXPECT_NE(refused.status, 0);
  EXPECT_TRUE(refused.Has("is in use by another running player or board")) << refused.output;
  byHand.Signal(SIGTERM);
  // SIGTERM ends a board started by hand with status 0.
  EXPECT_EQ(byHand.Wait(10s), 0);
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
    // Option errors end with status 2 before any board starts, so a 30 s limit is enough.
    const Outcome outcome = Play({"ticks"}, c.options, 30s);
    EXPECT_EQ(outcome.status, 2) << outcome.output;
    EXPECT_TRUE(outcome.Has(c.message)) << outcome.output;
  }
}

}  // namespace
