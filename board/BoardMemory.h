// The board's own memory, below its window: where the bootstrap puts the downloaded chunks and
// where OS-9 finds its modules. Every access is bounded; an address range the host names outside
// the memory is refused, never clipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "board/WindowMap.h"

namespace board {

// Board addresses the download uses.
inline constexpr std::uint32_t kModulesAddress = kModuleLoadAddress;    // modules, one after another
inline constexpr std::uint32_t kNvramImageAddress = kNvramLoadAddress;  // NVRAM.BIN
inline constexpr std::uint32_t kWarmStartValue = kModulesAddress;

class BoardMemory {
 public:
  static constexpr std::uint32_t kSize = 0x800000;  // 8 MB, up to the window at 0x8FF000

  static bool Holds(std::uint32_t address, std::size_t length) { return address <= kSize && length <= kSize - address; }

  // Copies bytes to address; false (and nothing stored) when the range is outside the memory.
  bool Store(std::uint32_t address, std::span<const std::byte> bytes);
  // length bytes from address; empty when the range is outside the memory.
  std::span<const std::byte> Range(std::uint32_t address, std::uint32_t length) const;

 private:
  // Taken on the first store: a board that never downloads costs nothing.
  std::vector<std::byte> ram_;
};

}  // namespace board
