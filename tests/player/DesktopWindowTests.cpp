// The player's window made in this process, on the X display of the desktop tests: keys, the mouse
// and the lock keys come as real X events (xdotool through XTEST), so they take the way a user's
// do, through the window manager's focus and Qt's X connection.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "driver/WindowMap.h"
#include "player/core/Commands.h"
#include "player/gui/BrivanelApp.h"
#include "player/gui/LockKeys.h"
#include "tests/player/Desktop.h"
#include "tests/player/WindowRig.h"
#include "tests/support/Processes.h"

namespace brivanel::player_test {
namespace {

constexpr std::uint32_t kUserComm = kestrune::kUcmArea;
constexpr int kPatience = 60;  // seconds

std::string Id(QWidget& widget) { return std::to_string(widget.window()->winId()); }

void Key(const std::string& key) { desktop::Xdotool({"key", key}); }

// Gives the main window the focus before the first key or click of a step.
void Focus(WindowRig& rig) {
  desktop::Activate(Id(rig.Frame()));
  QApplication::processEvents();
}

// --- Control-Break ---------------------------------------------------------------------------------

// Ctrl+Pause arrives on X as the key symbol Break, which Qt gives no key code.
TEST(DesktopKeys, ControlBreakStopsThePollingLoop) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  rig.Do("ctrl+Pause", [&] {
    Focus(rig);
    Key("ctrl+Pause");
  });
  rig.WaitAtMost(
      "the loop has stopped", [&] { return !rig.Doc().LoopRunning(); }, kPatience);
  rig.Do("without ending the play", [&] { EXPECT_FALSE(rig.Doc().Ended()); });
  rig.RunSteps();
}

// A press made while no loop runs (in Preview mode without a file there is none) does not end the
// next loop at its first pass.
TEST(DesktopKeys, APressWhileNoLoopRunsIsDropped) {
  WindowRig rig(Settings{{"SysMode", "0"}});
  ASSERT_TRUE(rig.Start());
  rig.WaitAtMost(
      "the start without a loop", [&] { return rig.Doc().InPlay() && rig.ScreenHas(">>> CD-i Playback Started"); },
      kPatience);
  rig.Do("Control-Break, twice", [&] {
    EXPECT_FALSE(rig.Doc().LoopRunning());
    Focus(rig);
    Key("Cancel");
    Key("ctrl+Pause");
  });
  rig.Command(command::modeCdrtos);
  rig.WaitAtMost(
      "the loop runs", [&] { return rig.Doc().LoopRunning(); }, kPatience);
  auto running = std::make_shared<QElapsedTimer>();
  rig.Then(
      "a second later",
      [running] {
        if (!running->isValid()) running->start();
        return running->elapsed() > 1000;
      },
      [&] { EXPECT_TRUE(rig.Doc().LoopRunning()) << "the loop ended on the press made before it ran"; });
  rig.RunSteps();
}

// --- Mouse emulation --------------------------------------------------------------------------------

struct BoardRecord {
  std::int16_t moveX;
  std::int16_t moveY;
  int buttons;
  int fresh;
};

BoardRecord Read(platform::WindowBus& bus) {
  return {static_cast<std::int16_t>(bus.ReadWord(kUserComm + 4)),
          static_cast<std::int16_t>(bus.ReadWord(kUserComm + 6)), bus.ReadByte(kUserComm + 8),
          bus.ReadByte(kUserComm + 9)};
}

TEST(DesktopMouse, RealMovesAndClicksReachTheBoardsPointerRecord) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  rig.Do("the mouse over the terminal", [&] {
    Focus(rig);
    const QPoint middle = rig.View().viewport()->mapToGlobal(rig.View().viewport()->rect().center());
    desktop::Xdotool({"mousemove", std::to_string(middle.x()), std::to_string(middle.y())});
  });
  rig.Command(command::emulateMouse);
  rig.Do("the board's pointer is at 120, 80; the mouse moves", [&] {
    platform::WindowBus& bus = rig.BoardWindow();
    bus.WriteWord(kUserComm, 120);
    bus.WriteWord(kUserComm + 2, 80);
    bus.WriteByte(kUserComm + 9, 0);
    desktop::Xdotool({"mousemove", "500", "400"});
  });
  rig.WaitAtMost(
      "the move in the record", [&] { return Read(rig.BoardWindow()).fresh == 1; }, kPatience);
  rig.Do("the move: the screen position less the board's", [&] {
    const BoardRecord record = Read(rig.BoardWindow());
    EXPECT_EQ(record.moveX, 500 - 120);
    EXPECT_EQ(record.moveY, 400 - 80);
    EXPECT_EQ(record.buttons, 0);
    desktop::Xdotool({"mousedown", "1"});
  });
  rig.WaitAtMost(
      "left down", [&] { return Read(rig.BoardWindow()).buttons == 1; }, kPatience);
  rig.Do("left up", [&] {
    EXPECT_EQ(Read(rig.BoardWindow()).moveX, 0);
    desktop::Xdotool({"mouseup", "1"});
  });
  rig.WaitAtMost(
      "buttons released", [&] { return Read(rig.BoardWindow()).buttons == 0; }, kPatience);
  rig.Do("right down", [&] { desktop::Xdotool({"mousedown", "3"}); });
  rig.WaitAtMost(
      "the right button", [&] { return Read(rig.BoardWindow()).buttons == 2; }, kPatience);
  rig.Do("right up, then Ctrl with a left click", [&] {
    desktop::Xdotool({"mouseup", "3"});
    desktop::Xdotool({"keydown", "ctrl", "click", "1", "keyup", "ctrl"});
  });
  rig.WaitAtMost(
      "the emulation has ended", [&] { return !rig.Doc().MouseEmulation(); }, kPatience);
  rig.Do("and the mouse is the desktop's again", [&] {
    EXPECT_EQ(Read(rig.BoardWindow()).buttons, 0) << "the ending click reached the board";
    EXPECT_EQ(rig.Frame().MessageText(), "Ready");
    rig.BoardWindow().WriteByte(kUserComm + 9, 0);
    desktop::Xdotool({"mousemove", "300", "300"});
  });
  auto later = std::make_shared<QElapsedTimer>();
  rig.Then(
      "a while later",
      [later] {
        if (!later->isValid()) later->start();
        return later->elapsed() > 500;
      },
      [&] { EXPECT_EQ(Read(rig.BoardWindow()).fresh, 0) << "a move after the end reached the board"; });
  rig.RunSteps();
}

// --- The board's end -------------------------------------------------------------------------------

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// When the board has run its script the window ends the play (the board still runs, so its
// memory is saved) and says so; it stays open with its terminal, and no box comes up.
TEST(DesktopBoard, AfterItsScriptTheWindowEndsThePlayAndSaysSo) {
  WindowRig rig(Settings{{"SysMode", "2"}});
  rig.Script({"nvram 100 42"});
  const std::filesystem::path nvram = rig.DriveC() / "ONDRISE" / "OS9DRV" / "NVRAM.BIN";
  std::string expected = FileBytes(nvram);
  ASSERT_GT(expected.size(), 100u);
  expected[100] = 42;
  ASSERT_TRUE(rig.Start());
  rig.WaitAtMost(
      "the end of the play", [&] { return rig.Doc().Ended(); }, kPatience);
  rig.WaitAtMost(
      "the stand-in has gone", [&] { return testing_support::RunningProcesses("cdiboard", rig.WindowName()).empty(); },
      kPatience);
  auto since = std::make_shared<QElapsedTimer>();
  rig.Then(
      "a few seconds later",
      [since] {
        if (!since->isValid()) since->start();
        return since->elapsed() > 3000;
      },
      [&] {
        EXPECT_TRUE(rig.ScreenHas(">>> The board has run its script; the play is over.")) << rig.Screen();
        EXPECT_TRUE(rig.ScreenHas(">>> Stelvarin Ended!")) << rig.Screen();
        EXPECT_EQ(rig.Frame().MessageText(), "The board has run its script; the play is over");
        EXPECT_FALSE(rig.Doc().LoopRunning());
        EXPECT_FALSE(rig.View().Connected());
        EXPECT_TRUE(rig.Frame().isVisible());
        EXPECT_EQ(WindowRig::VisibleDialog(QStringLiteral("QMessageBox")), nullptr) << "a box came up";
        EXPECT_TRUE(FileBytes(nvram) == expected) << "NVRAM.BIN does not hold the board's memory";
      });
  rig.RunSteps();
}

// A stand-in that dies ends the play too: a line and the status bar say so, no box.
TEST(DesktopBoard, ABoardThatDiesIsReportedWithoutABox) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  rig.Do("the stand-in is killed", [&] {
    const std::vector<int> boards = testing_support::RunningProcesses("cdiboard", rig.WindowName());
    ASSERT_EQ(boards.size(), 1u);
    kill(boards.front(), SIGKILL);
  });
  rig.WaitAtMost(
      "the end of the play", [&] { return rig.Doc().Ended(); }, kPatience);
  auto since = std::make_shared<QElapsedTimer>();
  rig.Then(
      "a few seconds later",
      [since] {
        if (!since->isValid()) since->start();
        return since->elapsed() > 3000;
      },
      [&] {
        EXPECT_TRUE(rig.ScreenHas(">>> the board stand-in ended unexpectedly (signal 9); the play cannot go on."))
            << rig.Screen();
        EXPECT_EQ(rig.Frame().MessageText(), "The board stand-in has stopped; the play cannot go on");
        EXPECT_FALSE(rig.Doc().LoopRunning());
        EXPECT_TRUE(rig.Frame().isVisible());
        EXPECT_EQ(WindowRig::VisibleDialog(QStringLiteral("QMessageBox")), nullptr) << "a box came up";
      });
  rig.RunSteps();
}

// --- The status bar's lock indicators ------------------------------------------------------------

// The indicators show the keyboard's state, also a state set before the player started.
TEST(DesktopKeys, TheLockIndicatorsShowTheKeyboardsState) {
  Key("Caps_Lock");
  ASSERT_TRUE(ReadLockKeys().has_value());
  EXPECT_TRUE(ReadLockKeys()->capsLock);
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  auto enabled = [&](const char* pane) { return rig.Frame().Indicator(QString::fromLatin1(pane))->isEnabled(); };
  rig.WaitAtMost(
      "CAP on from the start", [&] { return enabled("CAP"); }, kPatience);
  rig.Do("Num Lock and Caps Lock", [&] {
    EXPECT_FALSE(enabled("NUM"));
    Focus(rig);
    Key("Num_Lock");
    Key("Caps_Lock");
  });
  rig.WaitAtMost(
      "NUM on, CAP off", [&] { return enabled("NUM") && !enabled("CAP"); }, kPatience);
  rig.Do("Num Lock off again", [&] { Key("Num_Lock"); });
  rig.WaitAtMost(
      "NUM off", [&] { return !enabled("NUM"); }, kPatience);
  rig.RunSteps();
}

// --- Sizes at the platform's font ---------------------------------------------------------------

// The scroll area holds the 80 columns and 75 rows at any font size, and after a change of font
// the window grows to show the columns.
TEST(DesktopSizes, EveryCellOfTheTerminalCanBeReached) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  int widthBefore = 0;
  rig.Do("font 24", [&] { widthBefore = rig.Frame().width(); });
  rig.Command(command::terminalSettings);
  rig.Answer("dialog112", [](QDialog* dialog) {
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("1019"));
    ASSERT_NE(combo, nullptr);
    combo->setEditText(QStringLiteral("24"));
    dialog->accept();
  });
  rig.WaitAtMost(
      "the new font", [&] { return rig.View().CharacterWidth() == 16; }, kPatience);
  rig.Do("every cell can be reached", [&] {
    CBrivanelView& view = rig.View();
    const int columns = 80 * view.CharacterWidth();
    const int rows = 75 * view.CharacterHeight();
    EXPECT_GE(view.horizontalScrollBar()->maximum() + view.viewport()->width(), columns);
    EXPECT_GE(view.verticalScrollBar()->maximum() + view.viewport()->height(), rows);
    EXPECT_GT(rig.Frame().width(), widthBefore) << "the window did not grow";
    EXPECT_GE(view.viewport()->width(), columns) << "the 80 columns do not show on a screen wide enough for them";
  });
  rig.RunSteps();
}

// The height of the title bar the window manager gave a window (the top of its frame extents).
int TitleBarHeight(const std::string& id) {
  int height = 0;
  desktop::WaitUntil(
      [&] {
        for (const std::string& line : desktop::Xprop(id, "_NET_FRAME_EXTENTS")) {
          // _NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom
          const std::size_t equals = line.find('=');
          if (equals == std::string::npos) continue;
          int left = 0, right = 0, top = 0, bottom = 0;
          if (std::sscanf(line.c_str() + equals + 1, "%d, %d, %d, %d", &left, &right, &top, &bottom) == 4) height = top;
        }
        return height > 0;
      },
      std::chrono::seconds(10));
  return height;
}

// The dialogs are wide enough for their titles beside the window manager's buttons, and the
// splash for its title.
TEST(DesktopSizes, TitlesAreNotCut) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  QFont bold = QApplication::font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  struct DialogCase {
    int command;
    const char* name;
  };
  for (const DialogCase& dialog :
       {DialogCase{command::about, "dialog100"}, DialogCase{command::cdromDrive, "dialog103"},
        DialogCase{command::speeds, "dialog105"}, DialogCase{command::baseAddress, "dialog115"},
        DialogCase{command::terminalSettings, "dialog112"}}) {
    rig.Command(dialog.command);
    rig.Answer(QString::fromLatin1(dialog.name), [&](QDialog* shown) {
      // Beside the title the window manager draws its buttons (icon, minimise, maximise, close),
      // each about as wide as its title bar is high.
      const int bar = TitleBarHeight(Id(*shown));
      EXPECT_GT(bar, 0) << "the window manager gave the dialog no title bar";
      EXPECT_GE(shown->width(), metrics.horizontalAdvance(shown->windowTitle()) + 4 * bar)
          << shown->windowTitle().toStdString();
      shown->reject();
    });
  }
  rig.RunSteps();

  const QPixmap splash = SplashPicture();
  const QImage picture = splash.toImage();
  // The title is the white text in the band from y 70 to 110, beginning at x 130.
  int right = 0;
  for (int y = 70; y < 110; ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (qGray(picture.pixel(x, y)) > 200) right = std::max(right, x);
    }
  }
  QFont title = QApplication::font();
  title.setPixelSize(26);
  title.setBold(true);
  const int titleWidth = QFontMetrics(title).horizontalAdvance(QStringLiteral("Stelvarin for Windows"));
  EXPECT_GE(right, 130 + titleWidth - 4) << "the title is cut";
  EXPECT_LT(right, picture.width() - 4) << "the title touches the edge";
}

}  // namespace
}  // namespace brivanel::player_test
