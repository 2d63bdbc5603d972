// The terminal view on the real widgets: characters round-tripping through the board stand-in's
// console, Connect and Disconnect, the screen rules, and the Run commands typing on the line.
#include <QAbstractButton>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "player/core/Commands.h"
#include "player/gui/RegisteredMessages.h"
#include "tests/player/WindowRig.h"

namespace brivanel::player_test {
namespace {

void Type(CBrivanelView& view, const QString& text) {
  QTest::keyClicks(&view, text);
  QTest::keyClick(&view, Qt::Key_Return);
}

TEST(WindowTerminal, TypedCharactersReachTheBoardConsoleAndItsAnswerAppears) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  rig.WaitFor("the console's prompt", [&] { return rig.ScreenHas("$"); });
  rig.Do("type help", [&] {
    EXPECT_TRUE(rig.View().Connected());
    EXPECT_TRUE(rig.Frame().Action(command::connect)->isChecked());
    Type(rig.View(), "help");
  });
  rig.WaitFor("the list of commands", [&] { return rig.ScreenHas("Commands:") && rig.ScreenHas("ticks"); });
  rig.Command(command::disconnect);
  rig.Do("disconnected", [&] {
    EXPECT_FALSE(rig.View().Connected());
    EXPECT_TRUE(rig.Frame().Action(command::disconnect)->isChecked());
    EXPECT_FALSE(rig.Frame().Action(command::connect)->isChecked());
    // Nothing goes out while disconnected.
    Type(rig.View(), "zzz");
    QTest::keyClick(&rig.View(), Qt::Key_Left);
  });
  // Connect runs the Reset command: the board starts again.
  rig.Command(command::connect);
  rig.Do("connected", [&] { EXPECT_TRUE(rig.View().Connected()); });
  rig.WaitFor("the board's restart", [&] {
    const std::string screen = rig.Screen();
    return screen.find("OS-9: warm restart") != std::string::npos && screen.rfind('$') > screen.rfind("OS-9: warm");
  });
  rig.Do("type ticks", [&] { Type(rig.View(), "ticks"); });
  rig.WaitFor("the board's ticks", [&] { return rig.ScreenHas("ticks ") && rig.ScreenHas(" s)"); });
  rig.Do("nothing of what was typed while disconnected", [&] { EXPECT_FALSE(rig.ScreenHas("zzz")); });
  rig.RunSteps();
}

TEST(WindowTerminal, ScreenRulesOnTheView) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  rig.Command(command::disconnect);
  rig.Do("the rules", [&] {
    CBrivanelView& view = rig.View();
    view.InitTerminal();
    messages::SendPlayMessage(">>> hello\n");
    EXPECT_EQ(std::string(view.Screen().Line(0).substr(0, 10)), ">>> hello ");
    EXPECT_EQ(view.Screen().Row(), 1);
    EXPECT_EQ(view.Screen().Column(), 0);

    view.WriteCharacters(std::string(80, 'a') + "b");
    EXPECT_EQ(std::string(view.Screen().Line(1)), std::string(80, 'a'));
    EXPECT_EQ(view.Screen().Line(2)[0], 'b');

    view.WriteCharacters("\r\n\b");
    EXPECT_EQ(view.Screen().Row(), 3);
    EXPECT_EQ(view.Screen().Column(), 0);

    view.WriteCharacters("old text\rnew");
    EXPECT_EQ(std::string(view.Screen().Line(3).substr(0, 8)), "new text");

    for (int line = 4; line <= 74; ++line) view.WriteCharacters("\r\nline " + std::to_string(line));
    EXPECT_EQ(view.Screen().Row(), 74);
    EXPECT_EQ(std::string(view.Screen().Line(0).substr(0, 9)), ">>> hello");
    // The seventy-sixth line drops the first.
    view.WriteCharacters("\r\nline 75");
    EXPECT_EQ(view.Screen().Row(), 74);
    EXPECT_EQ(std::string(view.Screen().Line(0)), std::string(80, 'a'));
    EXPECT_EQ(std::string(view.Screen().Line(73).substr(0, 7)), "line 74");
    EXPECT_EQ(std::string(view.Screen().Line(74).substr(0, 7)), "line 75");
    // The view follows the cursor to the last row.
    EXPECT_EQ(view.verticalScrollBar()->value(), std::max(0, 75 * view.CharacterHeight() - view.viewport()->height()));
  });
  rig.RunSteps();
}

TEST(WindowTerminal, RunCommandsTypeTheirCommandLinesInCdRtosMode) {
  WindowRig rig(Settings{{"SysMode", "2"}});
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  rig.WaitFor("the console's prompt", [&] { return rig.ScreenHas("$"); });
  rig.Command(command::visualShell);
  rig.WaitFor("the shell's answer", [&] { return rig.ScreenHas("$ VisualShell") && rig.ScreenHas("Error #000:216"); });
  rig.Command(command::installQuorvant);
  rig.Answer("QMessageBox", [](QDialog* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    EXPECT_EQ(box->text(), "Start to install Quorvant?");
    EXPECT_EQ(box->windowTitle(), "Stelvarin for Windows");
    box->button(QMessageBox::No)->click();
  });
  rig.Command(command::startQuorvant);
  rig.WaitFor("chd and strt_qv typed", [&] { return rig.ScreenHas("$ strt_qv"); });
  rig.Do("nothing of the install", [&] {
    EXPECT_TRUE(rig.ScreenHas("$ chd /h0"));
    EXPECT_FALSE(rig.ScreenHas("cp_cd_hd"));
  });
  rig.RunSteps();
}

}  // namespace
}  // namespace brivanel::player_test
