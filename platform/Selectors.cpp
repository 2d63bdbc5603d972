// The process-wide selector table.
//
// Selectors look like Windows LDT selectors: (index << 3) | 7. Entries are written under a mutex
// and read without one; a lookup sees either the old or the new state of an entry, never a mix,
// because the kind word is published last.
#include "platform/FarPtr.h"

#include <array>
#include <atomic>
#include <mutex>
#include <new>

#include "platform/WindowBus.h"

namespace platform {
namespace {

enum class SegmentKind : std::uint8_t { free, memory, heap, window };

struct SegmentEntry {
  std::atomic<SegmentKind> kind{SegmentKind::free};
  std::atomic<std::byte*> base{nullptr};
  std::atomic<WindowBus*> bus{nullptr};
  std::atomic<std::uint32_t> size{0};
};

constexpr std::size_t kTableSize = 8192;  // index 0 is never used: selector 0 is the null selector

std::array<SegmentEntry, kTableSize>& Table() {
  static std::array<SegmentEntry, kTableSize> table;
  return table;
}

std::mutex& TableMutex() {
  static std::mutex mutex;
  return mutex;
}

std::size_t& NextFreeHint() {
  static std::size_t hint = 1;
  return hint;
}

constexpr std::uint16_t SelectorForIndex(std::size_t index) { return static_cast<std::uint16_t>((index << 3) | 7); }

SegmentEntry* EntryFor(std::uint16_t selector) {
  if ((selector & 7) != 7) return nullptr;
  std::size_t index = selector >> 3;
  if (index == 0 || index >= kTableSize) return nullptr;
  return &Table()[index];
}

std::uint16_t Allocate(SegmentKind kind, std::byte* base, WindowBus* bus, std::size_t size) {
  std::lock_guard lock(TableMutex());
  auto& table = Table();
  std::size_t& hint = NextFreeHint();
  for (std::size_t step = 0; step < kTableSize - 1; ++step) {
    std::size_t index = 1 + (hint - 1 + step) % (kTableSize - 1);
    SegmentEntry& entry = table[index];
    if (entry.kind.load(std::memory_order_relaxed) != SegmentKind::free) continue;
    entry.base.store(base, std::memory_order_relaxed);
    entry.bus.store(bus, std::memory_order_relaxed);
    entry.size.store(static_cast<std::uint32_t>(size), std::memory_order_relaxed);
    entry.kind.store(kind, std::memory_order_release);
    hint = index % (kTableSize - 1) + 1;
    return SelectorForIndex(index);
  }
  return 0;
}

bool RangeFits(std::uint32_t offset, std::size_t length, std::uint32_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace

std::uint16_t AllocSelector(std::span<std::byte> memory) {
  if (memory.data() == nullptr || memory.size() > kMaxSegmentSize) return 0;
  return Allocate(SegmentKind::memory, memory.data(), nullptr, memory.size());
}

std::uint16_t AllocWindowSelector(WindowBus& bus) { return Allocate(SegmentKind::window, nullptr, &bus, kWindowSize); }

void FreeSelector(std::uint16_t selector) {
  SegmentEntry* entry = EntryFor(selector);
  if (entry == nullptr) return;
  std::lock_guard lock(TableMutex());
  if (entry->kind.load(std::memory_order_relaxed) == SegmentKind::heap) return;  // FarFree releases those
  entry->kind.store(SegmentKind::free, std::memory_order_release);
  entry->base.store(nullptr, std::memory_order_relaxed);
  entry->bus.store(nullptr, std::memory_order_relaxed);
  entry->size.store(0, std::memory_order_relaxed);
}

FarPtr FarAlloc(std::size_t size, bool zeroed) {
  if (size == 0 || size > kMaxSegmentSize) return kNullFarPtr;
  std::byte* block = zeroed ? new (std::nothrow) std::byte[size]() : new (std::nothrow) std::byte[size];
  if (block == nullptr) return kNullFarPtr;
  std::uint16_t selector = Allocate(SegmentKind::heap, block, nullptr, size);
  if (selector == 0) {
    delete[] block;
    return kNullFarPtr;
  }
  return MakeFarPtr(selector, 0);
}

bool FarFree(FarPtr pointer) {
  SegmentEntry* entry = EntryFor(SelectorOf(pointer));
  if (entry == nullptr || OffsetOf(pointer) != 0) return false;
  std::byte* block = nullptr;
  {
    std::lock_guard lock(TableMutex());
    if (entry->kind.load(std::memory_order_relaxed) != SegmentKind::heap) return false;
    block = entry->base.load(std::memory_order_relaxed);
    entry->kind.store(SegmentKind::free, std::memory_order_release);
    entry->base.store(nullptr, std::memory_order_relaxed);
    entry->size.store(0, std::memory_order_relaxed);
  }
  delete[] block;
  return true;
}

std::byte* ResolveFar(FarPtr pointer, std::size_t length) {
  SegmentEntry* entry = EntryFor(SelectorOf(pointer));
  if (entry == nullptr) return nullptr;
  SegmentKind kind = entry->kind.load(std::memory_order_acquire);
  if (kind != SegmentKind::memory && kind != SegmentKind::heap) return nullptr;
  std::byte* base = entry->base.load(std::memory_order_relaxed);
  std::uint32_t size = entry->size.load(std::memory_order_relaxed);
  if (!RangeFits(OffsetOf(pointer), length, size)) return nullptr;
  return base + OffsetOf(pointer);
}

std::size_t FarBytesAvailable(FarPtr pointer) {
  SegmentEntry* entry = EntryFor(SelectorOf(pointer));
  if (entry == nullptr) return 0;
  SegmentKind kind = entry->kind.load(std::memory_order_acquire);
  if (kind != SegmentKind::memory && kind != SegmentKind::heap) return 0;
  std::uint32_t size = entry->size.load(std::memory_order_relaxed);
  return OffsetOf(pointer) < size ? size - OffsetOf(pointer) : 0;
}

WindowPlace ResolveWindow(FarPtr pointer, std::size_t length) {
  SegmentEntry* entry = EntryFor(SelectorOf(pointer));
  if (entry == nullptr || entry->kind.load(std::memory_order_acquire) != SegmentKind::window) return {};
  if (!RangeFits(OffsetOf(pointer), length, entry->size.load(std::memory_order_relaxed))) return {};
  return {entry->bus.load(std::memory_order_relaxed), OffsetOf(pointer)};
}

std::size_t SelectorsInUse() {
  std::size_t count = 0;
  for (const SegmentEntry& entry : Table()) {
    if (entry.kind.load(std::memory_order_acquire) != SegmentKind::free) ++count;
  }
  return count;
}

}  // namespace platform
