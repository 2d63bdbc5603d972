// DOS memory: blocks placed in the conventional memory from segment 0x1000 to 0xA000, in whole
// paragraphs, first fit. Each block's bytes are host memory of its own.
#include "platform/DosMemory.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace platform {
namespace {

// Linear addresses 0x10000 up to 0xA0000, that is segments 0x1000 up to 0xA000. Blocks are placed
// only inside this range.
constexpr std::uint32_t kFirstLinear = 0x10000;
constexpr std::uint32_t kEndLinear = 0xA0000;
constexpr std::uint32_t kParagraph = 16;

struct Block {
  std::unique_ptr<std::byte[]> bytes;
  std::uint32_t size = 0;
  std::uint16_t selector = 0;
};

struct Conventional {
  std::mutex mutex;
  std::map<std::uint32_t, Block> blocks;  // by linear start address
};

Conventional& Memory() {
  static Conventional memory;
  return memory;
}

// Returns bytes, not a paragraph count: the size rounded up to a multiple of 16, so 20 gives 32.
std::uint32_t Paragraphs(std::uint32_t size) { return (size + kParagraph - 1) / kParagraph * kParagraph; }

}  // namespace

DosBlock GlobalDosAlloc(std::size_t size) {
  if (size == 0 || size > kMaxSegmentSize) return {};
  Conventional& memory = Memory();
  std::lock_guard lock(memory.mutex);
  // First fit: blocks are walked in address order, and start moves past each one until the gap
  // before the next block holds room. For example, a 20-byte block at 0x10000 moves start to
  // 0x10020.
  const std::uint32_t room = Paragraphs(static_cast<std::uint32_t>(size));
  std::uint32_t start = kFirstLinear;
  for (const auto& [linear, block] : memory.blocks) {
    // Blocks are sorted and never overlap, so linear is never below start and the unsigned
    // subtraction cannot wrap.
    if (linear - start >= room) break;
    start = linear + Paragraphs(block.size);
  }
  if (start + room > kEndLinear) return {};
  std::unique_ptr<std::byte[]> bytes(new (std::nothrow) std::byte[size]());
  if (!bytes) return {};
  const std::uint16_t selector = AllocSelector({bytes.get(), size});
  // Selector 0 means no selector could be allocated. The unique_ptr frees the bytes on this
  // return.
  if (selector == 0) return {};
  memory.blocks.emplace(start, Block{std::move(bytes), static_cast<std::uint32_t>(size), selector});
  // start is always paragraph-aligned, so start / 16 is an exact segment with offset 0.
  return {selector, static_cast<std::uint16_t>(start / kParagraph)};
}

void GlobalDosFree(std::uint16_t selector) {
  Conventional& memory = Memory();
  std::lock_guard lock(memory.mutex);
  for (auto it = memory.blocks.begin(); it != memory.blocks.end(); ++it) {
    if (it->second.selector != selector) continue;
    FreeSelector(selector);
    memory.blocks.erase(it);
    return;
  }
}

std::byte* ResolveRealMode(std::uint32_t realModeAddress, std::size_t length) {
  // Segment times 16 plus offset: 0x1002:0x0004 gives 0x10024.
  const std::uint32_t linear = (realModeAddress >> 16) * kParagraph + (realModeAddress & 0xFFFF);
  Conventional& memory = Memory();
  std::lock_guard lock(memory.mutex);
  // The block starting at or below linear is the one just before upper_bound. If there is none, no
  // block can hold the address.
  auto it = memory.blocks.upper_bound(linear);
  if (it == memory.blocks.begin()) return nullptr;
  --it;
  const std::uint32_t offset = linear - it->first;
  // Written so that it cannot overflow. A zero-length range at the very end of a block is
  // accepted.
  if (offset > it->second.size || length > it->second.size - offset) return nullptr;
  return it->second.bytes.get() + offset;
}

std::size_t DosBlocksInUse() {
  Conventional& memory = Memory();
  std::lock_guard lock(memory.mutex);
  return memory.blocks.size();
}

}  // namespace platform
