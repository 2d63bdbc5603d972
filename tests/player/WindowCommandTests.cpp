// The main window's commands on the real widgets: every command's enable and check state in each
// system mode, the mode and option commands with their settings writes, and Reset.
#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "player/core/Commands.h"
#include "tests/player/WindowRig.h"

namespace brivanel::player_test {
namespace {

// One command's expected enable state and check mark.
struct Expected {
  int id;
  bool enabled;
  int checked;  // -1: no check mark, 0 unchecked, 1 checked
};

// The states with the terminal connected, video NTSC, FMV on, RomBug off, messages hidden, mouse
// emulation off and no file chosen, in system mode cdi (1), cdrtos (2) or preview (0).
std::vector<Expected> ExpectedStates(int mode) {
  // Open and Mount are enabled only outside preview, and the preview commands only in it.
  const bool preview = mode == 0;
  return {
      {command::fileOpen, !preview, -1},
      {command::fileClose, true, -1},
      {command::appExit, true, -1},
      {command::reset, true, -1},
      {command::eject, true, -1},
      {command::mount, !preview, -1},
      {command::previewMpeg, preview, -1},
      {command::previewImage, preview, -1},
      {command::previewAudio, preview, -1},
      {command::baseAddress, true, -1},
      {command::cdromDrive, true, -1},
      {command::folderH0, true, -1},
      {command::folderDd, true, -1},
      {command::folderH1, true, -1},
      {command::speeds, true, -1},
      {command::sound, true, -1},
      {command::modeCdrtos, true, mode == 2},
      {command::modeCdi, true, mode == 1},
      {command::modePreview, true, mode == 0},
      {command::videoNtsc, true, 1},
      {command::videoPal, true, 0},
      {command::emulateMouse, true, 0},
      {command::fmv, true, 1},
      {command::rombug, true, 0},
      {command::showMessages, true, 0},
      {command::connect, true, 1},
      {command::disconnect, true, 0},
      {command::terminalSettings, true, -1},
      {command::visualShell, mode == 2, -1},
      {command::installQuorvant, mode == 2, -1},
      {command::startQuorvant, mode == 2, -1},
      {command::about, true, -1},
  };
}

void ExpectStates(CMainFrame& frame, const std::vector<Expected>& states, const std::string& where) {
  // Refreshed first, so the actions show the document's current state before they are read.
  frame.UpdateCommandStates();
  for (const Expected& expected : states) {
    QAction* action = frame.Action(expected.id);
    // ASSERT_NE leaves only this helper on failure; the test itself goes on.
    ASSERT_NE(action, nullptr) << expected.id;
    EXPECT_EQ(action->isEnabled(), expected.enabled) << where << ": command " << expected.id;
    // A command without a check mark must not be checkable at all.
    if (expected.checked < 0) {
      EXPECT_FALSE(action->isCheckable()) << where << ": command " << expected.id;
    } else {
      EXPECT_TRUE(action->isCheckable()) << where << ": command " << expected.id;
      EXPECT_EQ(action->isChecked(), expected.checked == 1) << where << ": command " << expected.id;
    }
  }
}

TEST(WindowCommands, MenuHoldsEveryCommandWithItsTextAndPrompt) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  CMainFrame& frame = rig.Frame();
  QStringList titles;
  for (QAction* menu : frame.menuBar()->actions()) titles << menu->text();
  EXPECT_EQ(titles, QStringList({"&File", "&Action", "&Options", "&Terminal", "&Run", "&Help"}));
  // Every command's menu text and status tip come from its CommandInfo; a null prompt means an
  // empty tip.
  for (const CommandInfo& info : AllCommands()) {
    QAction* action = frame.Action(info.id);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text().toStdString(), info.menuText);
    EXPECT_EQ(action->statusTip().toStdString(), info.prompt ? info.prompt : "");
  }
  // Compared exactly, spacing included.
  EXPECT_EQ(frame.Action(command::modePreview)->statusTip(), "Set  system mode to Preview");
  EXPECT_EQ(frame.Action(command::videoPal)->text(), "&PAL (635 Lines)");

  // The second title, &Action, with its separators shown as '-'.
  QMenu* action = frame.menuBar()->actions()[1]->menu();
  QStringList items;
  for (QAction* item : action->actions()) items << (item->isSeparator() ? "-" : item->text());
  EXPECT_EQ(items, QStringList({"Re&set", "&Eject", "-", "&Mount", "-", "Pre&view"}));

  QStringList tools;
  // Tool buttons are listed by object name, in their order, with separators as '-'.
  for (QAction* tool : frame.ToolBar()->actions()) tools << (tool->isSeparator() ? "-" : tool->objectName());
  EXPECT_EQ(tools, QStringList({"32800", "32809", "32784", "32785", "-", "32797", "32796", "32804", "-", "32798",
                                "32799", "-", "32793", "32794", "32792", "-", "57664"}));
  for (const char* pane : {"CAP", "NUM", "SCRL"}) EXPECT_NE(frame.Indicator(pane), nullptr) << pane;
  EXPECT_EQ(frame.MessageText(), "Ready");
  rig.WaitForPlay();
  rig.RunSteps();
}

// Each mode command is followed by a full state check, and cdrtos and the later modes also by the
// SysMode it writes.
TEST(WindowCommands, EnableAndCheckRulesInEachSystemMode) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  rig.Do("CD-i", [&] { ExpectStates(rig.Frame(), ExpectedStates(1), "CD-i"); });
  rig.Command(command::modeCdrtos);
  rig.WaitForPlay();
  rig.Do("CD-RTOS", [&] {
    ExpectStates(rig.Frame(), ExpectedStates(2), "CD-RTOS");
    EXPECT_EQ(rig.Setting("SysMode"), "2");
    EXPECT_EQ(rig.Frame().windowTitle(), "CD-RTOS - Stelvarin for Windows");
  });
  rig.Command(command::modePreview);
  rig.Do("Preview", [&] {
    ExpectStates(rig.Frame(), ExpectedStates(0), "Preview");
    EXPECT_EQ(rig.Setting("SysMode"), "0");
  });
  rig.Command(command::modeCdi);
  rig.WaitForPlay();
  rig.Do("CD-i again", [&] {
    ExpectStates(rig.Frame(), ExpectedStates(1), "CD-i again");
    EXPECT_EQ(rig.Setting("SysMode"), "1");
  });
  rig.RunSteps();
}

TEST(WindowCommands, TogglesCheckTheirCommandAndWriteTheirSetting) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  // Each toggle flips the default: FMV goes off, RomBug and messages come on.
  rig.Command(command::fmv);
  rig.Command(command::rombug);
  rig.Command(command::showMessages);
  rig.Do("checked", [&] {
    CMainFrame& frame = rig.Frame();
    EXPECT_FALSE(frame.Action(command::fmv)->isChecked());
    EXPECT_TRUE(frame.Action(command::rombug)->isChecked());
    EXPECT_TRUE(frame.Action(command::showMessages)->isChecked());
    EXPECT_EQ(rig.Setting("FMVSet"), "0");
    EXPECT_EQ(rig.Setting("RombugSet"), "1");
    EXPECT_EQ(rig.Setting("ShowDebug"), "1");
  });
  rig.Command(command::showMessages);
  rig.Do("messages hidden again", [&] {
    EXPECT_FALSE(rig.Frame().Action(command::showMessages)->isChecked());
    EXPECT_EQ(rig.Setting("ShowDebug"), "0");
  });
  // FMV and RomBug reach the board with the next reset, which downloads the modules again: those
  // for full-motion video are left out now.
  rig.Command(command::reset);
  rig.WaitForPlay();
  const std::string download = "OS-9: download";
  // Waits until "OS-9: download" shows twice (first and last finds differ) and a '$' follows the
  // last one.
  rig.WaitFor("the second download", [&] {
    const std::string screen = rig.Screen();
    return screen.find(download) != screen.rfind(download) && screen.rfind('$') > screen.rfind(download);
  });
  rig.Do("no full-motion video modules", [&] {
    const std::string screen = rig.Screen();
    // The screen is split at the last download, so the first part is the start and the second the
    // reset.
    const std::string first = screen.substr(0, screen.rfind(download));
    const std::string second = screen.substr(screen.rfind(download));
    EXPECT_NE(first.find("FMVSTUFF"), std::string::npos);
    EXPECT_EQ(second.find("FMVSTUFF"), std::string::npos);
  });
  rig.RunSteps();
}

// Records the texts the status bar's message pane paints.
class PaintedTexts : public QObject {
 public:
  // Records the pane's text at every paint, so a message that is replaced before a step runs is
  // still seen.
  explicit PaintedTexts(QLabel* pane) : pane_(pane) { pane->installEventFilter(this); }
  const QStringList& Texts() const { return texts_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == pane_ && event->type() == QEvent::Paint) texts_ << pane_->text();
    // Returning false lets the pane paint as usual.
    return false;
  }

 private:
  QLabel* pane_;
  QStringList texts_;
};

TEST(WindowCommands, LongStepsShowInTheStatusBar) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  // The pane is found by its object name, before the play starts, so the start's messages are
  // caught.
  PaintedTexts painted(rig.Frame().findChild<QLabel*>("messagePane"));
  rig.WaitForPlay();
  rig.Do("the start", [&] {
    EXPECT_TRUE(painted.Texts().contains("Installing the board at CC00: bootstrap, OS-9 modules and configuration ..."))
        << painted.Texts().join("|").toStdString();
  });
  rig.Command(command::reset);
  rig.Do("the reset", [&] {
    const QStringList& texts = painted.Texts();
    EXPECT_TRUE(
        std::any_of(texts.begin(), texts.end(), [](const QString& t) { return t.startsWith("Restarting the board"); }));
    EXPECT_TRUE(texts.contains("Lending the board its buffers and the folders of h0, dd and h1 ..."));
    // Once the reset is done the pane is back at Ready.
    EXPECT_EQ(rig.Frame().MessageText(), "Ready");
  });
  rig.RunSteps();
}

TEST(WindowCommands, ChoosingTheModeInForceDoesNothing) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  // With SysMode gone from the file, any write of it would show as a value again.
  rig.Do("forget SysMode", [&] { rig.RemoveSetting("SysMode"); });
  // cdi and NTSC are already in force, so neither command writes a setting or stops the play.
  rig.Command(command::modeCdi);
  rig.Command(command::videoNtsc);
  rig.Do("nothing written", [&] {
    EXPECT_EQ(rig.Setting("SysMode"), "");
    EXPECT_EQ(rig.Setting("VideoMode"), "");
    EXPECT_TRUE(rig.Doc().LoopRunning());
  });
  rig.RunSteps();
}

TEST(WindowCommands, VideoModeResetsTheBoard) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  // Switching to PAL writes VideoMode 625 and moves the check from NTSC to PAL.
  rig.Command(command::videoPal);
  rig.WaitForPlay();
  rig.Do("PAL", [&] {
    EXPECT_EQ(rig.Setting("VideoMode"), "625");
    EXPECT_TRUE(rig.Frame().Action(command::videoPal)->isChecked());
    EXPECT_FALSE(rig.Frame().Action(command::videoNtsc)->isChecked());
    EXPECT_EQ(rig.Frame().windowTitle(), "CD-i - Stelvarin for Windows");
  });
  rig.RunSteps();
}

TEST(WindowCommands, ClosingDuringAPlayStopsTheLoopFirst) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  // After the last step the test expects the play stopped, the loop ended and the window hidden.
  rig.RunSteps();
  EXPECT_TRUE(rig.ScreenHas(">>> Play stopped!"));
  EXPECT_FALSE(rig.Doc().LoopRunning());
  EXPECT_FALSE(rig.Frame().isVisible());
  // The window's place and size are kept for the next start.
  EXPECT_TRUE(std::filesystem::exists(rig.Dir().Path() / "config" / "brivanel" / "Brivanel-window.conf"));
}

TEST(WindowCommands, SplashStaysAtLeastTwoAndAHalfSeconds) {
  // The second argument is the splash time this test requires Start to take at least.
  WindowRig rig(Settings{}, 2500);
  QElapsedTimer started;
  started.start();
  ASSERT_TRUE(rig.Start());
  EXPECT_GE(started.elapsed(), 2500);
  rig.WaitForPlay();
  rig.RunSteps();
}

}  // namespace
}  // namespace brivanel::player_test
