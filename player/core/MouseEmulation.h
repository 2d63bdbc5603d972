// Mouse emulation: the PC mouse as the board's pointing device. Each mouse message becomes a
// pointer record that the driver writes into the board's user-communication area (control 737),
// after the board's pointer position has been read from it (control 837).
#pragma once

#include <cstdint>

namespace brivanel {

enum class MouseMessage { leftDown, leftUp, leftDoubleClick, rightDown, rightUp, rightDoubleClick, move };

// The record as the player reads and writes it, in host byte order; the driver converts it.
#pragma pack(push, 1)
struct PointerRecord {
  std::uint16_t boardX;  // the board's pointer position, as read
  std::uint16_t boardY;
  std::int16_t moveX;  // movement to apply
  std::int16_t moveY;
  std::uint8_t buttons;  // 0 none, 1 first (left) button, 2 second (right) button
  std::uint8_t fresh;    // 1: a new record; the board is interrupted for it
  std::uint8_t spare[2];
};
#pragma pack(pop)
static_assert(sizeof(PointerRecord) == 12);

inline constexpr std::uint8_t kPointerNoButton = 0;
inline constexpr std::uint8_t kPointerFirstButton = 1;
inline constexpr std::uint8_t kPointerSecondButton = 2;

// Fills the record read from the board for a message: buttons and movement by the message (a move
// goes from the board's pointer position to the mouse's screen position), marked fresh. A double
// click of either button counts as the first button.
void FillPointerRecord(PointerRecord& record, MouseMessage message, std::int16_t screenX, std::int16_t screenY);

}  // namespace brivanel
