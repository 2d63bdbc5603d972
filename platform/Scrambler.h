// The CD-ROM sector scrambler of ECMA-130: the output of the shift register x^15 + x + 1, preset
// to 1 and taken least significant bit first, XORed over sector bytes 12 to 2351. Both the driver's
// descrambling and the image-backed drives use this one sequence.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr std::size_t kScrambledSectorBytes = 2340;

constexpr std::array<std::uint8_t, kScrambledSectorBytes> MakeScramblerSequence() {
  std::array<std::uint8_t, kScrambledSectorBytes> table{};
  std::uint32_t shift = 1;
  for (std::uint8_t& byte : table) {
    std::uint32_t value = 0;
    for (int bit = 0; bit < 8; ++bit) {
      value |= (shift & 1u) << bit;
      const std::uint32_t feedback = (shift ^ (shift >> 1)) & 1u;
      shift = (shift >> 1) | (feedback << 14);
    }
    byte = static_cast<std::uint8_t>(value);
  }
  return table;
}

}  // namespace platform
