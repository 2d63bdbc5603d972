/*
 * Tests that run CBrivanelDoc through StartPlay, OnPlayCdi and EndPlay with the loaded driver
 * library and a board thread on the test window's bus. PlaybackCycle's SetUp points the XDG
 * folders into a temporary folder, writes an empty modules folder, loads the driver, and hands it
 * that folder's path as a length-prefixed string lent under a selector. It then points the h0, dd
 * and h1 paths at one folder. RecordingHost gathers the player's lines, boxes and title, and ends
 * each polling loop after a set number of passes. The tests compare selector and open-file counts,
 * board boot counts and printed lines before and after a play.
 */
#include <atomic>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/Board.h"
#include "board/ModulesFolder.h"
#include "platform/HostFiles.h"
#include "player/core/Document.h"
#include "player/core/DriverLibrary.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestWindow.h"

namespace brivanel {
namespace {

// A front end that records the player's lines and ends the polling loop after a number of passes.
class RecordingHost : public PlayerHost {
 public:
  void PlayMessage(const std::string& text) override { lines.push_back(text); }
  void PostPlayCdi() override { ++posted; }
  bool PumpMessages() override { return true; }
  // The pass count starts at zero for each host, so with the limit of 200 the loop sees the break
  // on its 200th pass and on every pass after it.
  bool ControlBreak() override { return ++passes >= passLimit; }
  void IdleWork(long) override {}
  void PollSerial() override {}
  void SetTitle(const std::string& text) override { title = text; }
  void MessageBox(const std::string& text) override { boxes.push_back(text); }
  void IdleWait() override { platform::SleepMilliseconds(1); }

  // Lines are matched whole, so an expected text must carry the trailing "\n" the player prints.
  bool Printed(const std::string& text) const {
    for (const std::string& line : lines) {
      if (line == text) return true;
    }
    return false;
  }

  std::vector<std::string> lines;
  std::vector<std::string> boxes;
  std::string title;
  int posted = 0;
  int passes = 0;
  int passLimit = 200;
};

// The real driver and the board stand-in on a thread, over a window of the test's own.
class PlaybackCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.Set("XDG_CONFIG_HOME", dir / "config");
    environment.Set("XDG_DATA_HOME", dir / "data");
    std::string error;
    ASSERT_TRUE(board::WriteModulesFolder(dir / "modules", {}, error)) << error;
    ASSERT_TRUE(driver.Load(DriverLibrary::DefaultPathFrom(std::string(KESTRUNE_BIN_DIR)), error)) << error;
    const std::string folder = dir / "modules/";
    // Byte 0 holds the path's length, followed by the path bytes with no terminator; a
    // 20-character path gives 21 bytes, the first of them 20.
    std::vector<std::uint8_t> counted(folder.size() + 1);
    counted[0] = static_cast<std::uint8_t>(folder.size());
    std::memcpy(counted.data() + 1, folder.data(), folder.size());
    // The driver reads the bytes through this selector only during InitOS9Folder, so the selector
    // is freed right after that call.
    const std::uint16_t selector = platform::AllocSelector(std::as_writable_bytes(std::span(counted)));
    ParamBlock pb{};
    pb.csParam[0] = selector;
    ASSERT_EQ(driver.InitOS9Folder(pb), errNone);
    platform::FreeSelector(selector);
    std::filesystem::create_directories(dir / "h0");
    // All three paths name the same folder.
    settings.h0Path = settings.ddPath = settings.h1Path = dir / "h0/";
    settings.baseAddress = "CC00";
  }
  board::BoardOptions BoardOptions() {
    board::BoardOptions options;
    options.terminal = false;
    return options;
  }

  testing_support::TempFolder dir;
  testing_support::ScopedEnvironment environment;
  testing_support::TestWindow window;
  testing_support::ScopedWindowSettings windowSettings{window.Name()};
  DriverLibrary driver;
  AppSettings settings;
};

TEST_F(PlaybackCycle, APlayLendsItsBuffersAndTakesThemAllBack) {
  board::BoardThread board(window.Bus(), BoardOptions());
  // The counts are taken after the board thread has started, so the comparisons measure only what
  // the document lends and opens.
  const std::size_t selectors = platform::SelectorsInUse();
  const std::size_t files = platform::OpenFileCount();
  RecordingHost host;
  {
    CBrivanelDoc document(settings, driver, host);
    ASSERT_TRUE(document.StartPlay()) << (host.lines.empty() ? "" : host.lines.back());
    // The driver record, the window, the document's shared block, and the read, work and
    // translator buffers the player lends.
    EXPECT_EQ(platform::SelectorsInUse(), selectors + 6);
    // The polling loop runs until RecordingHost reports a break, which comes after 200 passes.
    document.OnPlayCdi();
    EXPECT_TRUE(document.EndPlay());
    const std::size_t afterEnd = platform::SelectorsInUse();
    document.EndPlay();  // a second end frees nothing twice
    EXPECT_EQ(platform::SelectorsInUse(), afterEnd);
  }
  // When the document is destroyed, the selector and file counts return to their values from
  // before it was made.
  EXPECT_EQ(platform::SelectorsInUse(), selectors);
  EXPECT_EQ(platform::OpenFileCount(), files);
  EXPECT_TRUE(host.Printed(">>> Stelvarin Ended!\n"));
}

TEST_F(PlaybackCycle, TheBoardIsReconfiguredOnlyWhenTheSettingsDiffer) {
  board::BoardThread board(window.Bus(), BoardOptions());
  struct Case {
    std::uint16_t sysMode;
    std::uint16_t videoMode;
    bool reset;
  };
  // The first play finds the default configuration (CD-i, NTSC); the others follow the previous.
  const Case cases[] = {{1, 525, false}, {2, 525, true}, {2, 525, false}, {2, 625, true}, {1, 625, true}};
  for (const Case& c : cases) {
    settings.sysMode = c.sysMode;
    settings.videoMode = c.videoMode;
    settings.showDebug = 1;
    RecordingHost host;
    // The count is read before the document exists, so the difference counts only this play's
    // boots.
    const std::uint32_t boots = board.Get().Observe().boots;
    CBrivanelDoc document(settings, driver, host);
    ASSERT_TRUE(document.StartPlay()) << c.sysMode << " " << c.videoMode;
    EXPECT_EQ(host.Printed(">>> Reset the board again because new configuration\n"), c.reset)
        << c.sysMode << " " << c.videoMode;
    EXPECT_EQ(board.Get().Observe().boots - boots, c.reset ? 2u : 1u) << c.sysMode << " " << c.videoMode;
    document.EndPlay();
  }
}

TEST_F(PlaybackCycle, ADiscImageIsSelectedButNotReady) {
  board::BoardThread board(window.Bus(), BoardOptions());
  // The image holds 40 sectors of 2352 zero bytes.
  const std::string image = dir.Write("disc.cd", std::string(2352 * 40, '\0'));
  settings.showDebug = 1;
  RecordingHost host;
  CBrivanelDoc document(settings, driver, host);
  document.SetSourcePath(image);
  ASSERT_TRUE(document.StartPlay());
  EXPECT_TRUE(host.Printed(">>> OpenCDI error: 0\n"));
  EXPECT_TRUE(host.Printed(">>> TestDiscReady: no\n"));
  // The source reference is 3 or more while the play runs and kNoSource after EndPlay, which shows
  // the image was held for the play and then let go.
  EXPECT_GE(document.SourceReference(), 3);
  EXPECT_TRUE(document.EndPlay());
  EXPECT_EQ(document.SourceReference(), kNoSource);
}

}  // namespace
}  // namespace brivanel
