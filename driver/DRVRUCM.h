// DRVRUCM: the user-communication area at window offset 0x2098, through which the player passes
// pointer input to the board (controls 737 and 837).
#pragma once

#include <cstdint>

#include "driver/Kestrune.h"
#include "driver/WindowMap.h"

namespace kestrune {

// Area -> 12-byte PC block: the words at 0, 2, 4, 6 in host order, then bytes 8..11 as they are.
void UCMBlockRead16(FarPtr ucmArea, std::uint8_t* block);
// PC block -> area: the words at 4 and 6 and bytes 8..11; the board's words 0 and 2 are left alone.
void UCMBlockWrite16(const std::uint8_t* block, FarPtr ucmArea);

}  // namespace kestrune
