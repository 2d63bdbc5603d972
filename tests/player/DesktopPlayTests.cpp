// The player's window as a user meets it: the program brivanel in a process of its own on an X
// display with a window manager, typed at and clicked with real X events. Each play runs in
// folders and on a board window of the test's own; the board stand-in logs what reaches its
// console (CDIBOARD_CONSOLE_LOG).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "driver/Kestrune.h"
#include "driver/WindowMap.h"
#include "platform/Process.h"
#include "platform/WindowBus.h"
#include "tests/player/Desktop.h"
#include "tests/player/XdndDrop.h"
#include "tests/support/Processes.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestWindow.h"

namespace brivanel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kMainTitle = " - Stelvarin for Windows";
constexpr int kNvramOffset = 100;
constexpr char kNvramValue = 42;

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Opens a menu by its mnemonic and waits for it to show, then picks an item by its mnemonic.
void MenuCommand(pid_t player, const std::string& menuKey, const std::string& itemKey) {
  const std::size_t before = desktop::VisibleWindows(player).size();
  desktop::Xdotool({"key", menuKey});
  EXPECT_TRUE(desktop::WaitUntil([&] { return desktop::VisibleWindows(player).size() > before; }, 30s))
      << "the menu did not open";
  desktop::Xdotool({"key", itemKey});
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where a window lies on the screen (xwininfo: xdotool's geometry of a framed window is off by
// the frame).
Geometry WindowGeometry(const std::string& id) {
  Geometry geometry;
  for (const std::string& line : desktop::Xwininfo(id)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
    const int value = std::atoi(line.c_str() + colon + 1);
    if (key == "Absolute upper-left X") geometry.x = value;
    if (key == "Absolute upper-left Y") geometry.y = value;
    if (key == "Width") geometry.width = value;
    if (key == "Height") geometry.height = value;
  }
  return geometry;
}

void Click(int x, int y) { desktop::Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }

// File is the menu bar's first menu, Exit its last item.
void ClickFileExit(pid_t player, const std::string& window) {
  std::vector<desktop::XWindow> before = desktop::VisibleWindows(player);
  const Geometry main = WindowGeometry(window);
  Click(main.x + 16, main.y + 10);
  std::string menu;
  desktop::WaitUntil(
      [&] {
        for (const desktop::XWindow& candidate : desktop::VisibleWindows(player)) {
          const bool old = std::any_of(before.begin(), before.end(),
                                       [&](const desktop::XWindow& seen) { return seen.id == candidate.id; });
          if (!old) menu = candidate.id;
        }
        return !menu.empty();
      },
      30s);
  ASSERT_FALSE(menu.empty()) << "the File menu did not open";
  const Geometry popup = WindowGeometry(menu);
  Click(popup.x + popup.width / 2, popup.y + popup.height - 12);
}

class DesktopPlay : public testing::Test {
 protected:
  DesktopPlay() {
    static std::atomic<int> counter{0};
    window_ = "/brivanel-desktop-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    fs::create_directories(Runtime());
    fs::permissions(Runtime(), fs::perms::owner_all);
    fs::create_directories(H0());
    environment_.Set("XDG_CONFIG_HOME", dir_ / "config");
    environment_.Set("XDG_DATA_HOME", dir_ / "data");
    environment_.Set("XDG_RUNTIME_DIR", Runtime().string());
    environment_.Set("KESTRUNE_WINDOW", window_);
    environment_.Unset("KESTRUNE_WINDOW_BUS");
    environment_.Set("CDIBOARD_CONSOLE_LOG", ConsoleLog().string());
    platform::ChildProcess make;
    std::string error;
    EXPECT_TRUE(
        make.Start(testing_support::BuiltProgram("cdiboard"), {"--make-modules", Modules().string()}, true, error))
        << error;
    while (make.ReadLine(30s)) {
    }
    EXPECT_EQ(make.Wait(30s), 0);
    image_ = FileBytes(Modules() / "NVRAM.BIN");
  }

  // The players are the tests' own locals, whose destructors have ended them by now.
  ~DesktopPlay() override { platform::RemoveWindowObject(window_); }

  fs::path Runtime() const { return dir_.Path() / "run"; }
  fs::path Modules() const { return dir_.Path() / "modules"; }
  fs::path H0() const { return dir_.Path() / "h0"; }
  fs::path ConsoleLog() const { return dir_.Path() / "console.log"; }
  fs::path ConsoleLink() const { return Runtime() / (window_.substr(1) + ".console"); }
  std::vector<int> Boards() const { return testing_support::RunningProcesses("cdiboard", window_); }

  // Starts the player's window in CD-RTOS mode, with a script for the board when one is given.
  // While a script runs, the board's console takes no input.
  void Start(platform::ChildProcess& player, const std::vector<std::string>& script) {
    std::vector<std::string> arguments = {"--mode", "cdrtos", "--modules", Modules().string(), "--h0", H0().string()};
    if (!script.empty()) {
      std::string text;
      for (const std::string& line : script) text += line + "\n";
      arguments.push_back("--script");
      arguments.push_back(dir_.Write("script" + std::to_string(scripts_++) + ".txt", text));
    }
    std::string error;
    ASSERT_TRUE(player.Start(testing_support::BuiltProgram("brivanel"), arguments, true, error)) << error;
  }

  // Starts a play whose board has set a byte of its memory and answered a disk request (so the
  // polling loop runs); the main window's id.
  std::string StartPlay(platform::ChildProcess& player) {
    Start(player, {"nvram " + std::to_string(kNvramOffset) + " " + std::to_string(kNvramValue), "build set.txt done",
                   "sleep 600"});
    const std::string window = desktop::WaitForWindow(player.Pid(), kMainTitle);
    EXPECT_FALSE(window.empty()) << "the main window did not open";
    EXPECT_TRUE(desktop::WaitUntil([&] { return fs::exists(H0() / "SET.TXT") || !player.Running(); }, 120s) &&
                fs::exists(H0() / "SET.TXT"))
        << "the board's script did not run";
    return window;
  }

  // Waits for the player to end; its exit status (-signal when a signal ended it). The output of a
  // player that ended with a failure status is shown, to say why.
  static std::optional<int> Finish(platform::ChildProcess& player, std::chrono::seconds limit = 60s) {
    std::string output;
    desktop::WaitUntil(
        [&] {
          while (std::optional<std::string> line = player.ReadLine(0ms)) output += *line + "\n";
          return !player.Running();
        },
        limit);
    while (std::optional<std::string> line = player.ReadLine(0ms)) output += *line + "\n";
    const std::optional<int> status = player.Wait(1s);
    if (status.value_or(0) > 0) std::cerr << "the player ended with status " << *status << ":\n" << output;
    return status;
  }

  // What every end of a play must leave: the board's change in NVRAM.BIN, no stand-in, no link.
  void ExpectCleanEnd(bool memorySaved = true) {
    std::string expected = image_;
    if (memorySaved && expected.size() > kNvramOffset) expected[kNvramOffset] = kNvramValue;
    EXPECT_TRUE(FileBytes(Modules() / "NVRAM.BIN") == expected) << "NVRAM.BIN does not hold the board's memory";
    EXPECT_TRUE(desktop::WaitUntil([this] { return Boards().empty(); }, 15s)) << "a board stand-in is left running";
    EXPECT_FALSE(fs::exists(fs::symlink_status(ConsoleLink()))) << "the console link is left behind: " << ConsoleLink();
  }

  testing_support::TempFolder dir_;
  testing_support::ScopedEnvironment environment_;
  std::string window_;
  std::string image_;
  int scripts_ = 0;
};

// --- Every way out ends the play ---------------------------------------------------------------------

struct WayOut {
  const char* name;
  std::function<void(platform::ChildProcess& player, const std::string& window)> take;
};

void PrintTo(const WayOut& way, std::ostream* out) { *out << way.name; }

class WaysOut : public DesktopPlay, public testing::WithParamInterface<WayOut> {};

TEST_P(WaysOut, SaveTheBoardsMemoryAndLeaveNothingBehind) {
  platform::ChildProcess player;
  const std::string window = StartPlay(player);
  ASSERT_FALSE(window.empty());
  ASSERT_EQ(Boards().size(), 1u);
  ASSERT_TRUE(fs::exists(fs::symlink_status(ConsoleLink())));
  GetParam().take(player, window);
  EXPECT_EQ(Finish(player), 0);
  ExpectCleanEnd();
}

void Signal(platform::ChildProcess& player, int signal) { kill(player.Pid(), signal); }

INSTANTIATE_TEST_SUITE_P(
    Window, WaysOut,
    testing::Values(
        WayOut{"FileExitByKeys",
               [](platform::ChildProcess& player, const std::string& window) {
                 desktop::Activate(window);
                 MenuCommand(player.Pid(), "alt+f", "x");
               }},
        WayOut{"FileExitByMouse",
               [](platform::ChildProcess& player, const std::string& window) {
                 desktop::Activate(window);
                 ClickFileExit(player.Pid(), window);
               }},
        WayOut{"WindowManagerClose",
               [](platform::ChildProcess&, const std::string& window) {
                 desktop::Activate(window);
                 desktop::Xdotool({"key", "alt+F4"});
               }},
        WayOut{"Sigterm", [](platform::ChildProcess& player, const std::string&) { Signal(player, SIGTERM); }},
        WayOut{"Sigint", [](platform::ChildProcess& player, const std::string&) { Signal(player, SIGINT); }},
        WayOut{"Sighup", [](platform::ChildProcess& player, const std::string&) { Signal(player, SIGHUP); }}),
    [](const testing::TestParamInfo<WayOut>& way) { return std::string(way.param.name); });

// However the player ends, its stand-in ends too: a SIGKILL leaves the player no handler to run,
// so the stand-in watches its link to the player. The window is free again afterwards.
TEST_F(DesktopPlay, AKilledPlayerTakesItsBoardAlong) {
  platform::ChildProcess player;
  ASSERT_FALSE(StartPlay(player).empty());
  ASSERT_EQ(Boards().size(), 1u);
  player.Signal(SIGKILL);
  EXPECT_EQ(Finish(player), -SIGKILL);
  ExpectCleanEnd(false);
  platform::ChildProcess board;
  std::string error;
  ASSERT_TRUE(board.Start(testing_support::BuiltProgram("cdiboard"), {"--window", window_}, true, error)) << error;
  EXPECT_TRUE(board.ReadLine(30s).value_or("").starts_with("console: ")) << "the window is still claimed";
  board.Signal(SIGTERM);
  EXPECT_EQ(board.Wait(10s), 0);
}

// Every key with a meaning on the serial line reaches the board, Ctrl+Q and Ctrl+S of XON/XOFF
// among them; none of them is a command of the window.
TEST_F(DesktopPlay, TheTerminalGetsItsKeys) {
  platform::ChildProcess player;
  Start(player, {});
  const std::string window = desktop::WaitForWindow(player.Pid(), kMainTitle);
  ASSERT_FALSE(window.empty());
  const std::size_t windows = desktop::VisibleWindows(player.Pid()).size();
  desktop::Activate(window);
  for (const char* key :
       {"ctrl+s", "ctrl+q", "ctrl+o", "F1", "F5", "ctrl+shift+e", "ctrl+shift+m", "o", "k", "Return"}) {
    desktop::Xdotool({"key", key});
  }
  // ASCII: XOFF, XON, SI (Ctrl+O), ENQ (Ctrl+E), CR (Ctrl+M), then "ok" and Return's CR. The
  // function keys have nothing to send.
  const std::string expected = "\x13\x11\x0F\x05\rok\r";
  EXPECT_TRUE(desktop::WaitUntil([&] { return FileBytes(ConsoleLog()).size() >= expected.size(); }, 30s));
  EXPECT_EQ(FileBytes(ConsoleLog()), expected);
  EXPECT_TRUE(player.Running()) << "a key ended the player";
  EXPECT_EQ(desktop::VisibleWindows(player.Pid()).size(), windows) << "a key opened a window";
  player.Signal(SIGTERM);
  EXPECT_EQ(Finish(player), 0);
}

// A second player on a window in use says so in a box above everything (the splash, which stays
// on top, is gone by then) and opens no window after it.
TEST_F(DesktopPlay, ASecondPlayerSaysSoAndOpensNoWindow) {
  platform::ChildProcess first;
  ASSERT_FALSE(StartPlay(first).empty());
  platform::ChildProcess second;
  Start(second, {"sleep 600"});
  const std::string box = desktop::WaitForWindow(second.Pid(), "Stelvarin for Windows");
  ASSERT_FALSE(box.empty()) << "no box";
  const std::vector<desktop::XWindow> shown = desktop::VisibleWindows(second.Pid());
  ASSERT_EQ(shown.size(), 1u) << "the box is not alone: " << shown.size() << " windows";
  EXPECT_EQ(shown.front().title, "Stelvarin for Windows");
  EXPECT_NE(desktop::WindowState(box).find("_NET_WM_STATE_ABOVE"), std::string::npos) << desktop::WindowState(box);
  desktop::Activate(box);
  desktop::Xdotool({"key", "Return"});
  bool windowOpened = false;
  desktop::WaitUntil(
      [&] {
        for (const desktop::XWindow& window : desktop::VisibleWindows(second.Pid())) {
          if (window.title.find(kMainTitle) != std::string::npos) windowOpened = true;
        }
        return !second.Running();
      },
      60s);
  EXPECT_FALSE(windowOpened) << "a window opened after the failed start";
  EXPECT_EQ(Finish(second), 1);
  first.Signal(SIGTERM);
  EXPECT_EQ(Finish(first), 0);
}

// The board status word: the player's configuration bytes, byte 0 first.
constexpr std::uint32_t kBoardStatus = kestrune::kBoardStatus;
constexpr std::uint8_t kHostReady = kConfigHostReady;
constexpr std::uint8_t kSourceSelected = kConfigSourceSelected;

// A disc image dropped on the window is opened as File > Open opens it: the board then reads it.
TEST_F(DesktopPlay, ADroppedDiscImageIsOpened) {
  dir_.Write("title/README.TXT", "Dropped on the window\r");
  platform::ChildProcess mkcdi;
  std::string error;
  const std::string image = (dir_.Path() / "title.cd").string();
  ASSERT_TRUE(mkcdi.Start(testing_support::BuiltProgram("mkcdi"),
                          {"-o", image, "--quiet", (dir_.Path() / "title").string()}, true, error))
      << error;
  while (mkcdi.ReadLine(30s)) {
  }
  ASSERT_EQ(mkcdi.Wait(30s), 0);

  platform::ChildProcess player;
  Start(player, {});
  const std::string window = desktop::WaitForWindow(player.Pid(), kMainTitle);
  ASSERT_FALSE(window.empty());
  platform::WindowLease bus = platform::WindowLease::Named(window_, error);
  ASSERT_TRUE(bus) << error;
  auto status = [&] { return bus->ReadByte(kBoardStatus); };
  ASSERT_TRUE(desktop::WaitUntil([&] { return (status() & kHostReady) != 0; }, 120s)) << "the play did not start";
  EXPECT_EQ(status() & kSourceSelected, 0) << "a source before the drop";

  const Geometry main = WindowGeometry(window);
  EXPECT_EQ(desktop::DropFile(window, main.x + main.width / 2, main.y + main.height / 2, image, error),
            desktop::DropOutcome::dropped)
      << error;
  EXPECT_TRUE(desktop::WaitUntil([&] { return (status() & kSourceSelected) != 0; }, 60s))
      << "the image is not selected";
  desktop::Activate(window);
  desktop::Xdotool({"type", "cdcopy /cd/README.TXT /h0/dropped.txt"});
  desktop::Xdotool({"key", "Return"});
  EXPECT_TRUE(desktop::WaitUntil([&] { return fs::exists(H0() / "DROPPED.TXT"); }, 60s))
      << "the board did not read the image";
  EXPECT_TRUE(desktop::WaitUntil([&] { return FileBytes(H0() / "DROPPED.TXT") == "Dropped on the window\r"; }, 10s));
  player.Signal(SIGTERM);
  EXPECT_EQ(Finish(player), 0);
}

// Where File > Open is not available (Preview mode) the window takes no drop.
TEST_F(DesktopPlay, NoDropWhereFileOpenIsUnavailable) {
  const std::string image = dir_.Write("title.cd", std::string(2352 * 16, '\0'));
  platform::ChildProcess player;
  std::string error;
  ASSERT_TRUE(player.Start(testing_support::BuiltProgram("brivanel"),
                           {"--mode", "preview", "--modules", Modules().string(), "--h0", H0().string()}, true, error))
      << error;
  const std::string window = desktop::WaitForWindow(player.Pid(), kMainTitle);
  ASSERT_FALSE(window.empty());
  const Geometry main = WindowGeometry(window);
  EXPECT_EQ(desktop::DropFile(window, main.x + main.width / 2, main.y + main.height / 2, image, error),
            desktop::DropOutcome::refused)
      << error;
  player.Signal(SIGTERM);
  EXPECT_EQ(Finish(player), 0);
}

// The README's main job under a display: the stand-in runs its script, the play ends, and the
// window stays open with its terminal, with no error box.
TEST_F(DesktopPlay, TheDemoEndsWithoutAnErrorBox) {
  environment_.Set("BRIVANEL_DEMO_DIR", (dir_.Path() / "demo").string());
  environment_.Unset("BRIVANEL_HEADLESS");
  const fs::path build = fs::path(KESTRUNE_BIN_DIR).parent_path();
  platform::ChildProcess demo;
  std::string error;
  ASSERT_TRUE(demo.Start(std::string(KESTRUNE_SOURCE_DIR) + "/scripts/demo.sh", {build.string()}, true, error))
      << error;
  const std::string window = desktop::WaitForWindow(demo.Pid(), kMainTitle, 180s);
  ASSERT_FALSE(window.empty()) << "the demo's window did not open";
  auto drain = [&] {
    while (demo.ReadLine(0ms)) {
    }
  };
  EXPECT_TRUE(desktop::WaitUntil(
      [&] {
        drain();
        return !testing_support::RunningProcesses("cdiboard", window_).empty();
      },
      60s));
  EXPECT_TRUE(desktop::WaitUntil(
      [&] {
        drain();
        return testing_support::RunningProcesses("cdiboard", window_).empty();
      },
      180s))
      << "the stand-in did not end after its script";
  // The box came a few seconds after the stand-in had gone.
  std::this_thread::sleep_for(5s);
  drain();
  EXPECT_TRUE(demo.Running()) << "the window did not stay open";
  const std::vector<desktop::XWindow> shown = desktop::VisibleWindows(demo.Pid());
  EXPECT_EQ(shown.size(), 1u) << "a box opened";
  desktop::Activate(window);
  desktop::Xdotool({"key", "alt+F4"});
  EXPECT_EQ(Finish(demo), 0);
}

}  // namespace
}  // namespace brivanel
