// Far pointers: 32-bit selector:offset values, as the driver interface has always passed them.
//
// Memory that crosses the driver interface (the player's buffers and blocks, the driver record,
// the message queue, the board window) is registered here as a segment of at most 64 KB and gets
// a selector. A far pointer becomes a host pointer only through a lookup that checks the selector
// and that offset + length stays inside the segment, so a bad far pointer is refused instead of
// being followed. The table exists once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

class WindowBus;

using FarPtr = std::uint32_t;

inline constexpr FarPtr kNullFarPtr = 0;
inline constexpr std::size_t kMaxSegmentSize = 0x10000;

constexpr FarPtr MakeFarPtr(std::uint16_t selector, std::uint16_t offset) { return (FarPtr{selector} << 16) | offset; }
constexpr std::uint16_t SelectorOf(FarPtr pointer) { return static_cast<std::uint16_t>(pointer >> 16); }
constexpr std::uint16_t OffsetOf(FarPtr pointer) { return static_cast<std::uint16_t>(pointer & 0xFFFF); }

// Offsets a far pointer within its segment; the result is checked at the next lookup.
constexpr FarPtr FarAdd(FarPtr pointer, std::uint32_t delta) {
  return MakeFarPtr(SelectorOf(pointer), static_cast<std::uint16_t>(OffsetOf(pointer) + delta));
}

// Registers host memory of at most 64 KB; returns its selector, or 0 when the memory is too large
// or the table is full.
std::uint16_t AllocSelector(std::span<std::byte> memory);

// Registers a board window. The selector's segment is the 16 KB window seen through its bus.
std::uint16_t AllocWindowSelector(WindowBus& bus);

// Releases a selector; unknown selectors are ignored.
void FreeSelector(std::uint16_t selector);

// The far heap: a block of at most 64 KB with a selector of its own (offset 0), zero-filled when
// asked. Returns 0 when the size is out of range or memory or selectors run out.
FarPtr FarAlloc(std::size_t size, bool zeroed);
// Releases a block from FarAlloc; false (and nothing done) for any other far pointer.
bool FarFree(FarPtr pointer);

// Host address of [pointer, pointer + length) in a memory segment, or nullptr when the selector is
// not registered, names a window, or the range runs past the segment's end.
std::byte* ResolveFar(FarPtr pointer, std::size_t length);

// How many bytes of a memory segment lie from pointer to the segment's end (0 when the pointer is
// not in a memory segment).
std::size_t FarBytesAvailable(FarPtr pointer);

template <typename T>
T* ResolveFarAs(FarPtr pointer) {
  return reinterpret_cast<T*>(ResolveFar(pointer, sizeof(T)));
}

// A checked place inside a board window.
struct WindowPlace {
  WindowBus* bus = nullptr;
  std::uint32_t offset = 0;
  explicit operator bool() const { return bus != nullptr; }
};

// The window and offset of [pointer, pointer + length) in a window segment; empty when the selector
// is not a window selector or the range runs past the window's end.
WindowPlace ResolveWindow(FarPtr pointer, std::size_t length);

// Number of selectors in use (for leak checks).
std::size_t SelectorsInUse();

}  // namespace platform
