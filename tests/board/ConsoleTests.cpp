// The board's OS-9 console: over its pseudo-terminal (board in a thread and cdiboard in a process)
// and as a script runner.
#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "board/Board.h"
#include "board/Os9Module.h"
#include "platform/Process.h"
#include "platform/TerminalLine.h"
#include "tests/board/BoardHost.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestWindow.h"

namespace {

using namespace board_tests;
using board::os9::BuildModule;
using board::os9::ModuleType;

std::vector<std::vector<std::byte>> Modules() {
  return {BuildModule({"KERNEL", ModuleType::system, 4000, 1}), BuildModule({"SHELL", ModuleType::program, 2000, 1})};
}

// The terminal end of the console, as a terminal program holds it.
class Terminal {
 public:
  explicit Terminal(const std::string& path) {
    std::string error;
    opened_ = line_.Open(path, error);
    EXPECT_TRUE(opened_) << error;
  }
  void Type(std::string_view text) { EXPECT_TRUE(line_.Write(text)); }
  // Reads until text has arrived (everything read stays in Seen()).
  bool WaitFor(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (seen_.find(text, from_) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      seen_ += line_.Read(20ms);
    }
    from_ = seen_.find(text, from_) + text.size();
    return true;
  }
  const std::string& Seen() const { return seen_; }

 private:
  platform::TerminalLine line_;
  bool opened_ = false;
  std::string seen_;
  std::size_t from_ = 0;
};

class BoardConsole : public ::testing::Test {
 protected:
  testing_support::TestWindow window;
  BoardHost host{window.Bus()};
};

TEST_F(BoardConsole, TheShellAnswersOnItsTerminalOnceOs9Runs) {
  board::BoardThread board(window.Bus(), {});
  const std::string path = board.Get().GetConsole().TerminalPath();
  ASSERT_FALSE(path.empty()) << board.Get().GetConsole().TerminalProblem();
  Terminal terminal(path);
  ASSERT_TRUE(host.BootWithModules(kCdiConfig, Modules()));
  ASSERT_TRUE(terminal.WaitFor("2 of 2 modules loaded"));
  ASSERT_TRUE(terminal.WaitFor("$ "));

  struct Exchange {
    const char* typed;
    const char* answer;
  };
  const Exchange exchanges[] = {
      {"ticks\r", "ticks "},
      {"bogus\r", "Error #000:216\r\n"},
      {"tickx\x7fs\r\n", "\b \bs\r\nticks "},  // delete, then CR LF counted once
      {"nonsense\x18modules\r", "2 modules at 0x002E8000"},
      {"nvram 0x20 0x7e\r", "nvram 0x0020: 0x7E"},
      {"sleep x\r", "Error #000:056"},
      {"sleep 0.01\r", "$ "},
      {"help\r", "hostsend TEXT"},
      {"half a line\x03", "^C\r\n$ "},
      {"\x1b[Anvram 0x20\r", "nvram 0x0020: 0x7E"},  // a cursor key is ignored
  };
  for (const Exchange& exchange : exchanges) {
    terminal.Type(exchange.typed);
    EXPECT_TRUE(terminal.WaitFor(exchange.answer)) << exchange.typed << "\n" << terminal.Seen();
  }
  const std::string transcript = board.Get().GetConsole().Transcript();
  EXPECT_NE(transcript.find("$ bogus\nError #000:216\n"), std::string::npos) << transcript;
}

TEST_F(BoardConsole, ATerminalThatComesAndGoesDoesNotDisturbTheBoard) {
  board::BoardThread board(window.Bus(), {});
  const std::string path = board.Get().GetConsole().TerminalPath();
  ASSERT_FALSE(path.empty());
  { Terminal early(path); }
  ASSERT_TRUE(host.BootWithModules(kCdiConfig, Modules()));
  for (int round = 0; round < 3; ++round) {
    Terminal terminal(path);
    terminal.Type("ticks\r");
    EXPECT_TRUE(terminal.WaitFor("ticks ")) << round;
  }
  host.Halt();
  ASSERT_TRUE(WaitUntil([&] { return !board.Get().Observe().running; }));
  host.StartBoard(kCdiConfig, false);
  ASSERT_TRUE(host.WaitForOs9()) << "still playing the board";
}

TEST_F(BoardConsole, AScriptRunsOnceOs9HasStartedAndTheHostIsReady) {
  std::atomic<bool> done{false};
  std::string mirrored;
  board::BoardOptions options;
  options.terminal = false;
  options.script = {"modules", "nvram 0x10 0x55", "bogus", "", "ticks"};
  options.scriptDone = [&] { done = true; };
  options.consoleMirror = [&](std::string_view text) { mirrored += text; };
  board::BoardThread board(window.Bus(), options);
  ASSERT_TRUE(host.BootWithModules(kCdiConfig, Modules()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());  // OS-9 runs, but the host has not lent its buffers yet
  window.Bus().WriteByte(0x2FF8, 0x80);
  ASSERT_TRUE(
      WaitUntil([&] { return board.Get().GetConsole().Transcript().find("$ ticks\nticks ") != std::string::npos; }));
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  const std::string transcript = board.Get().GetConsole().Transcript();
  EXPECT_NE(transcript.find("$ modules\n2 modules at 0x002E8000\n"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("$ nvram 0x10 0x55\nnvram 0x0010: 0x55\n"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("$ bogus\nError #000:216\n$ \n$ ticks\n"), std::string::npos) << transcript;
  EXPECT_EQ(mirrored, transcript);
}

// cdiboard in its own process.
class CdiboardProcess : public ::testing::Test {
 protected:
  testing_support::TestWindow window;
  BoardHost host{window.Bus()};
  platform::ChildProcess board;

  // Starts cdiboard and reads its first two lines; returns the console path.
  std::string Start(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--window", window.Name()});
    std::string error;
    EXPECT_TRUE(board.Start(testing_support::BuiltProgram("cdiboard"), arguments, true, error)) << error;
    auto first = board.ReadLine(kGenerous);
    auto second = board.ReadLine(kGenerous);
    if (!first || !second) return {};
    EXPECT_EQ(first->rfind("console: ", 0), 0u) << *first;
    EXPECT_EQ(second->rfind("board: ", 0), 0u) << *second;
    return first->substr(9);
  }
};

TEST_F(CdiboardProcess, PrintsItsConsoleFirstAndAnswersOnIt) {
  const std::string path = Start({"--identity", "0102", "--flags", "0000"});
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  host.StartBoard(kCdiConfig, true);
  ASSERT_TRUE(host.WaitForBootMarkerCleared());
  EXPECT_EQ(window.Bus().ReadWord(0x2FF6), 0x0102);
  EXPECT_EQ(window.Bus().ReadWord(0x2FF4), 0x0000);
  Terminal terminal(path);
  ASSERT_TRUE(host.BootWithModules(kCdiConfig, Modules()));
  ASSERT_TRUE(terminal.WaitFor("$ "));
  terminal.Type("hostsend hi\r");
  EXPECT_TRUE(terminal.WaitFor("no host ring (flags 0x0000)"));
  EXPECT_TRUE(terminal.WaitFor("Error #000:246"));
  board.Signal(SIGTERM);
  EXPECT_EQ(board.Wait(kGenerous), 0);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the console link goes with the board";
}

TEST_F(CdiboardProcess, RunsAScriptOnceOs9HasStartedAndExits) {
  testing_support::TempFolder temp;
  const std::filesystem::path script =
      temp.Write("script", "modules\r\nnvram 0x10 0x55\nnvram 0x10\nbogus\nsleep 0.05\nticks\n");
  ASSERT_FALSE(Start({"--script", script.string()}).empty());
  ASSERT_TRUE(host.BootWithModules(kCdiHostReady, Modules()));
  std::string output;
  while (auto line = board.ReadLine(kGenerous)) output += *line + "\n";
  EXPECT_EQ(board.Wait(kGenerous), 0) << output;
  for (const char* expected :
       {"OS-9: download of 6000 bytes, 2 of 2 modules loaded", "$ modules\n2 modules at 0x002E8000",
        "$ nvram 0x10\nnvram 0x0010: 0x55", "$ bogus\nError #000:216", "$ sleep 0.05\n$ ticks\nticks "}) {
    EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;
  }
}

TEST_F(CdiboardProcess, AScriptsLastLinesReachATerminalThatReadsThemAfterTheScriptEnded) {
  testing_support::TempFolder temp;
  const std::filesystem::path script = temp.Write("last-lines", "nvram 0x10 0x55\nnvram 0x10\n");
  const std::string path = Start({"--script", script.string()});
  ASSERT_FALSE(path.empty());
  Terminal terminal(path);
  ASSERT_TRUE(host.BootWithModules(kCdiHostReady, Modules()));
  // The board's own output shows the script's end; the terminal starts reading a little later, as
  // a player busy with something else would.
  std::string output;
  while (auto line = board.ReadLine(kGenerous)) {
    output += *line + "\n";
    if (line->find("nvram 0x0010: 0x55") != std::string::npos) break;
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(terminal.WaitFor("nvram 0x0010: 0x55")) << terminal.Seen();
  while (auto line = board.ReadLine(kGenerous)) output += *line + "\n";
  EXPECT_EQ(board.Wait(kGenerous), 0) << output;
}

TEST_F(CdiboardProcess, AScriptThatCannotBeReadIsNamed) {
  std::string error;
  ASSERT_TRUE(board.Start(testing_support::BuiltProgram("cdiboard"),
                          {"--window", window.Name(), "--script", "/nonexistent/x"}, true, error));
  std::string output;
  while (auto line = board.ReadLine(kGenerous)) output += *line + "\n";
  EXPECT_EQ(board.Wait(kGenerous), 1);
  EXPECT_NE(output.find("cannot read '/nonexistent/x'"), std::string::npos) << output;
}

}  // namespace
