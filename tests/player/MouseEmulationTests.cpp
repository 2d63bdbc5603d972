// Pointer records for the board, without a window.
#include <gtest/gtest.h>

#include "player/core/MouseEmulation.h"

namespace brivanel {
namespace {

// Filled sets the board pointer to 100, 50 and a leftover move of 7, 7, so each test can see which
// fields FillPointerRecord overwrites and which it keeps.
PointerRecord Filled(MouseMessage message, std::int16_t x = 0, std::int16_t y = 0) {
  PointerRecord record{};
  record.boardX = 100;
  record.boardY = 50;
  record.moveX = 7;
  record.moveY = 7;
  FillPointerRecord(record, message, x, y);
  return record;
}

TEST(MouseEmulation, ButtonsByMessageWithoutMovement) {
  EXPECT_EQ(Filled(MouseMessage::leftDown).buttons, 1);
  EXPECT_EQ(Filled(MouseMessage::leftUp).buttons, 0);
  EXPECT_EQ(Filled(MouseMessage::leftDoubleClick).buttons, 1);
  EXPECT_EQ(Filled(MouseMessage::rightDown).buttons, 2);
  EXPECT_EQ(Filled(MouseMessage::rightUp).buttons, 0);
  // A right double click reports button 1, the same as a left press.
  EXPECT_EQ(Filled(MouseMessage::rightDoubleClick).buttons, 1);
  for (MouseMessage message : {MouseMessage::leftDown, MouseMessage::rightUp, MouseMessage::rightDoubleClick}) {
    const PointerRecord record = Filled(message, 300, 300);
    EXPECT_EQ(record.moveX, 0);
    EXPECT_EQ(record.moveY, 0);
    EXPECT_EQ(record.fresh, 1);
  }
}

TEST(MouseEmulation, AMoveGoesFromTheBoardPointerToTheMouse) {
  // The move is the mouse position less the board's: 130 − 100 = 30 and 20 − 50 = −30. The board
  // fields stay as they were.
  const PointerRecord record = Filled(MouseMessage::move, 130, 20);
  EXPECT_EQ(record.moveX, 30);
  EXPECT_EQ(record.moveY, -30);
  EXPECT_EQ(record.buttons, 0);
  EXPECT_EQ(record.fresh, 1);
  EXPECT_EQ(record.boardX, 100);
  EXPECT_EQ(record.boardY, 50);
}

}  // namespace
}  // namespace brivanel
