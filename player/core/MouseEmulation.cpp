/*
 * Sets the buttons and movement of a pointer record that was read from the board for one mouse
 * message, keeping boardX and boardY as they were read.
 */
#include "player/core/MouseEmulation.h"

namespace brivanel {

void FillPointerRecord(PointerRecord& record, MouseMessage message, std::int16_t screenX, std::int16_t screenY) {
  record.moveX = 0;
  record.moveY = 0;
  switch (message) {
    case MouseMessage::leftDown:
    case MouseMessage::leftDoubleClick:
    case MouseMessage::rightDoubleClick: record.buttons = kPointerFirstButton; break;
    case MouseMessage::rightDown: record.buttons = kPointerSecondButton; break;
    case MouseMessage::leftUp:
    case MouseMessage::rightUp: record.buttons = kPointerNoButton; break;
    case MouseMessage::move:
      // For example, board position 100 and screen x 130 give moveX 30. The arithmetic wraps to 16
      // bits.
      record.moveX = static_cast<std::int16_t>(screenX - static_cast<std::int16_t>(record.boardX));
      record.moveY = static_cast<std::int16_t>(screenY - static_cast<std::int16_t>(record.boardY));
      record.buttons = kPointerNoButton;
      break;
  }
  record.fresh = 1;
}

}  // namespace brivanel
