// The texts the player prints after a result code.
#pragma once

#include <cstdint>

namespace brivanel {

// The constant text of a result code, "" for a code without one. A code may be given in its
// unsigned 16-bit form (40405 is -25131). Never null; the text lives as long as the program.
const char* ResultCodeText(std::int32_t code);

}  // namespace brivanel
