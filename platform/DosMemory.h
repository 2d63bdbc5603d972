// DOS memory below 1 MB, as the drive back ends use it to talk to the real-mode CD-ROM managers.
//
// A block is known twice: by a protected-mode selector (a far pointer selector:0 through the
// selector table) and by its real-mode segment. The MSCDEX and ASPI stand-ins receive real-mode
// addresses (segment:offset, stored as a 32-bit value with the offset in the low word) inside the
// requests, and turn them into memory only through a lookup that checks that the whole range lies
// inside one allocated block; an address outside every block is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/FarPtr.h"

namespace platform {

struct DosBlock {
  std::uint16_t selector = 0;
  std::uint16_t segment = 0;
  explicit operator bool() const { return selector != 0; }
  FarPtr Protected() const { return MakeFarPtr(selector, 0); }
  // The block's real-mode address, segment:0.
  std::uint32_t RealMode() const { return std::uint32_t{segment} << 16; }
};

// Allocates a zero-filled block of at most 64 KB; empty when the size is out of range or the
// conventional memory is used up.
DosBlock GlobalDosAlloc(std::size_t size);
// Releases a block by its selector; unknown selectors are ignored.
void GlobalDosFree(std::uint16_t selector);

// The memory of [realModeAddress, + length) when it lies inside one block, else nullptr.
std::byte* ResolveRealMode(std::uint32_t realModeAddress, std::size_t length);

// The real-mode address as a 32-bit value: offset in the low word, segment in the high word.
constexpr std::uint32_t MakeRealMode(std::uint16_t segment, std::uint16_t offset) {
  return (std::uint32_t{segment} << 16) | offset;
}

// Blocks allocated (for leak checks).
std::size_t DosBlocksInUse();

}  // namespace platform
