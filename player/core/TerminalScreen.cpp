/*
 * Holds the terminal's 75-by-80 character grid and cursor, applies each received byte to them, and
 * tells the caller what to repaint.
 */
#include "player/core/TerminalScreen.h"

#include <algorithm>

namespace brivanel {

namespace {

constexpr char kBell = 7;
constexpr char kBackspace = 8;
constexpr char kLineFeed = 10;
constexpr char kCarriageReturn = 13;

}  // namespace

// The cell arrays start uninitialised; Clear fills them with spaces.
TerminalScreen::TerminalScreen() { Clear(); }

void TerminalScreen::Clear() {
  for (auto& line : cells_) line.fill(' ');
  row_ = column_ = cellRow_ = cellColumn_ = 0;
}

bool TerminalScreen::LineFeed() {
  if (row_ < kLastRow) {
    ++row_;
    return false;
  }
  // Rows 1..74 move onto 0..73; row_ stays on the last row.
  std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
  cells_[kLastRow].fill(' ');
  return true;
}

TerminalScreen::Repaint TerminalScreen::Put(char c) {
  switch (c) {
    case kBell: return Repaint::beep;
    case kBackspace:
      if (column_ > 0) --column_;
      return Repaint::none;
    case kCarriageReturn: CarriageReturn(); return Repaint::none;
    case kLineFeed: return LineFeed() ? Repaint::all : Repaint::none;
    default: break;
  }
  cells_[row_][column_] = c;
  cellRow_ = row_;
  cellColumn_ = column_;
  if (column_ < kColumns - 1) {
    ++column_;
    return Repaint::cell;
  }
  // A byte stored in column 79 wraps: on row 74 it scrolls and returns all, on any other row it
  // returns cell.
  CarriageReturn();
  return LineFeed() ? Repaint::all : Repaint::cell;
}

std::string_view TerminalScreen::Line(int row) const {
  // at throws std::out_of_range for a row outside 0..74.
  return std::string_view(cells_.at(static_cast<std::size_t>(row)).data(), kColumns);
}

std::string TerminalScreen::Text() const {
  std::string text;
  for (int row = 0; row < kRows; ++row) {
    const std::string_view line = Line(row);
    const auto end = line.find_last_not_of(' ');
    // An all-blank row yields npos and becomes an empty line.
    text.append(line.substr(0, end == std::string_view::npos ? 0 : end + 1));
    text += '\n';
  }
  return text;
}

}  // namespace brivanel
