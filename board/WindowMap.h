// The board's view of its shared-memory window: the words are those of the driver's window map,
// seen from the board's side. Numbers are big-endian, as the board's processor keeps them.
#pragma once

#include <cstdint>

#include "driver/Kestrune.h"
#include "driver/WindowMap.h"

namespace board {

using namespace kestrune::window;

}  // namespace board
