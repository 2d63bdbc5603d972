// The glass terminal's screen without widgets: 75 rows of 80 characters and the cursor, with the
// rules by which received bytes change them. The view draws the screen and repaints what each
// byte reports.
//
// Bell (7) only beeps; backspace (8) moves left unless in column 0; carriage return (13) goes to
// column 0 of the same row; line feed (10) goes to the next row, and on the last row moves rows
// 1..74 up by one and blanks the last. Any other byte is stored at the cursor; after column 79 the
// cursor goes to the start of the next row.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace brivanel {

class TerminalScreen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 75;
  static constexpr int kLastRow = kRows - 1;

  // What a byte asks of the view.
  enum class Repaint {
    none,  // only the cursor moved
    cell,  // the cell the byte was stored in (CellRow, CellColumn)
    all,   // the screen scrolled
    beep,
  };

  TerminalScreen();

  Repaint Put(char c);
  // The last cell Put stored a byte in.
  int CellRow() const { return cellRow_; }
  int CellColumn() const { return cellColumn_; }

  void Clear();

  int Row() const { return row_; }
  int Column() const { return column_; }
  // The rows the view shows: 0 to VisibleRows() inclusive.
  int VisibleRows() const { return row_ < kLastRow ? row_ : kLastRow; }
  std::string_view Line(int row) const;
  // Every row, trailing blanks removed, each followed by "\n" (for tests and copying).
  std::string Text() const;

 private:
  void CarriageReturn() { column_ = 0; }
  bool LineFeed();  // true when the screen scrolled

  std::array<std::array<char, kColumns>, kRows> cells_;
  int row_ = 0;
  int column_ = 0;
  int cellRow_ = 0;
  int cellColumn_ = 0;
};

}  // namespace brivanel
