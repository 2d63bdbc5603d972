// The terminal's screen rules without a window.
#include <gtest/gtest.h>

#include <string>

#include "player/core/TerminalScreen.h"

namespace brivanel {
namespace {

// Feeds the text one character at a time and ignores what each Put returns.
void Write(TerminalScreen& screen, const std::string& text) {
  for (char c : text) screen.Put(c);
}

// Drops trailing spaces; a line of only spaces gives an empty text, since npos becomes length
// zero.
std::string Trimmed(std::string_view line) {
  const auto end = line.find_last_not_of(' ');
  return std::string(line.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

TEST(TerminalScreen, StartsBlankInTheTopLeftCorner) {
  TerminalScreen screen;
  EXPECT_EQ(screen.Row(), 0);
  EXPECT_EQ(screen.Column(), 0);
  // 80 columns of blanks, even on row 74, the last of 75 rows.
  EXPECT_EQ(screen.Line(74), std::string(80, ' '));
}

TEST(TerminalScreen, TheSeventySixthLineScrollsTheScreen) {
  TerminalScreen screen;
  // The last line has no CR LF, so the cursor stays on row 74 without scrolling.
  for (int line = 1; line <= 75; ++line) Write(screen, "line " + std::to_string(line) + (line < 75 ? "\r\n" : ""));
  EXPECT_EQ(screen.Row(), 74);
  EXPECT_EQ(Trimmed(screen.Line(0)), "line 1");
  EXPECT_EQ(screen.Put('\n'), TerminalScreen::Repaint::all);
  Write(screen, "\rline 76");
  EXPECT_EQ(screen.Row(), 74);
  EXPECT_EQ(Trimmed(screen.Line(0)), "line 2");
  EXPECT_EQ(Trimmed(screen.Line(73)), "line 75");
  EXPECT_EQ(Trimmed(screen.Line(74)), "line 76");
  EXPECT_EQ(screen.VisibleRows(), 74);
}

TEST(TerminalScreen, TheEightyFirstCharacterStartsTheNextRow) {
  TerminalScreen screen;
  // The wrap happens as soon as the 80th character is stored, not when the 81st arrives.
  Write(screen, std::string(80, 'a'));
  EXPECT_EQ(screen.Row(), 1);
  EXPECT_EQ(screen.Column(), 0);
  screen.Put('b');
  EXPECT_EQ(screen.Line(0), std::string(80, 'a'));
  EXPECT_EQ(Trimmed(screen.Line(1)), "b");
}

TEST(TerminalScreen, WrappingOnTheLastRowScrolls) {
  TerminalScreen screen;
  // 74 line feeds reach the last row, and x plus 78 y's fill its first 79 columns.
  for (int line = 0; line < 74; ++line) screen.Put('\n');
  screen.Put('x');
  Write(screen, std::string(78, 'y'));
  // z is the 80th character, so the wrap scrolls the screen and the full line ends up on row 73.
  EXPECT_EQ(screen.Put('z'), TerminalScreen::Repaint::all);
  EXPECT_EQ(screen.Row(), 74);
  EXPECT_EQ(screen.Line(73), "x" + std::string(78, 'y') + "z");
}

TEST(TerminalScreen, BackspaceInColumnZeroDoesNothing) {
  TerminalScreen screen;
  Write(screen, "ab\r\n");
  EXPECT_EQ(screen.Put('\b'), TerminalScreen::Repaint::none);
  EXPECT_EQ(screen.Row(), 1);
  EXPECT_EQ(screen.Column(), 0);
  Write(screen, "cd\b");
  EXPECT_EQ(screen.Column(), 1);
  screen.Put('X');
  EXPECT_EQ(Trimmed(screen.Line(1)), "cX");
}

TEST(TerminalScreen, CarriageReturnAloneOverwritesTheSameRow) {
  TerminalScreen screen;
  Write(screen, "hello\rJ");
  EXPECT_EQ(screen.Row(), 0);
  EXPECT_EQ(Trimmed(screen.Line(0)), "Jello");
}

TEST(TerminalScreen, LineFeedAloneKeepsTheColumn) {
  TerminalScreen screen;
  Write(screen, "abc\nd");
  // The line feed keeps column 3, so d lands after three blanks.
  EXPECT_EQ(Trimmed(screen.Line(1)), "   d");
}

TEST(TerminalScreen, BellOnlyBeeps) {
  TerminalScreen screen;
  Write(screen, "a");
  EXPECT_EQ(screen.Put('\a'), TerminalScreen::Repaint::beep);
  EXPECT_EQ(screen.Column(), 1);
  EXPECT_EQ(Trimmed(screen.Line(0)), "a");
}

TEST(TerminalScreen, AStoredCharacterReportsItsCell) {
  TerminalScreen screen;
  Write(screen, "\r\n  ");
  // A stored character reports the cell it went into, here row 1 column 2 after the two spaces.
  EXPECT_EQ(screen.Put('q'), TerminalScreen::Repaint::cell);
  EXPECT_EQ(screen.CellRow(), 1);
  EXPECT_EQ(screen.CellColumn(), 2);
}

}  // namespace
}  // namespace brivanel
