/*
 * Tests the selector table that turns 16-bit far pointers into host pointers. Segment allocates a
 * selector over a vector it owns and frees it in its destructor, so each selector lives only as
 * long as its scope. ResolveFar must return a host pointer only when offset plus length fits
 * inside the segment, and null for null, unknown or freed selectors. A window selector resolves
 * only through ResolveWindow and a memory selector only through ResolveFar, and SelectorsInUse
 * rises and falls with allocations.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FarPtr.h"
#include "tests/support/TestWindow.h"

namespace {

using platform::FarPtr;
using platform::MakeFarPtr;

class Segment {
 public:
  // memory_ is declared before selector_, so the vector is already sized when AllocSelector
  // receives it.
  explicit Segment(std::size_t size) : memory_(size), selector_(platform::AllocSelector(memory_)) {}
  ~Segment() { platform::FreeSelector(selector_); }
  std::uint16_t selector() const { return selector_; }
  std::byte* data() { return memory_.data(); }

 private:
  std::vector<std::byte> memory_;
  std::uint16_t selector_;
};

TEST(Selectors, ResolveStaysInsideTheSegment) {
  Segment segment(100);
  ASSERT_NE(segment.selector(), 0);
  const std::uint16_t s = segment.selector();
  struct Case {
    std::uint16_t offset;
    std::size_t length;
    bool valid;
  };
  // Each case is a worked bound for 100 bytes: {100, 0} is an empty range at the very end and
  // passes, {50, 51} reaches 101 and fails, and {0xFFFF, 1} lies far outside.
  const Case cases[] = {
      {0, 0, true},    {0, 100, true},  {99, 1, true},   {100, 0, true},
      {100, 1, false}, {0, 101, false}, {50, 51, false}, {0xFFFF, 1, false},
  };
  for (const Case& c : cases) {
    std::byte* host = platform::ResolveFar(MakeFarPtr(s, c.offset), c.length);
    if (c.valid) {
      EXPECT_EQ(host, segment.data() + c.offset) << c.offset << "+" << c.length;
    } else {
      EXPECT_EQ(host, nullptr) << c.offset << "+" << c.length;
    }
  }
}

TEST(Selectors, RefusesNullUnknownAndFreedSelectors) {
  EXPECT_EQ(platform::ResolveFar(0, 1), nullptr);
  EXPECT_EQ(platform::ResolveFar(MakeFarPtr(0x1234, 0), 1), nullptr);  // not an LDT selector
  std::uint16_t freed;
  {
    Segment segment(16);
    freed = segment.selector();
    EXPECT_NE(platform::ResolveFar(MakeFarPtr(freed, 0), 16), nullptr);
  }
  // The Segment's destructor has freed this value, so the same selector number must no longer
  // resolve.
  EXPECT_EQ(platform::ResolveFar(MakeFarPtr(freed, 0), 1), nullptr);
}

TEST(Selectors, SegmentsAreAtMost64KB) {
  std::vector<std::byte> big(platform::kMaxSegmentSize + 1);
  // One byte over the maximum is refused with selector 0, not truncated.
  EXPECT_EQ(platform::AllocSelector(big), 0);
  Segment full(platform::kMaxSegmentSize);
  ASSERT_NE(full.selector(), 0);
  // 0xFFFF + 1 ends exactly at 0x10000, the end of a full segment; a length of 2 runs one byte
  // past it.
  EXPECT_NE(platform::ResolveFar(MakeFarPtr(full.selector(), 0xFFFF), 1), nullptr);
  EXPECT_EQ(platform::ResolveFar(MakeFarPtr(full.selector(), 0xFFFF), 2), nullptr);
}

TEST(Selectors, WindowAndMemorySegmentsDoNotMix) {
  testing_support::TestWindow window;
  const std::uint16_t windowSelector = platform::AllocWindowSelector(window.Bus());
  Segment memory(32);
  const FarPtr inWindow = MakeFarPtr(windowSelector, 0x2000);
  const FarPtr inMemory = MakeFarPtr(memory.selector(), 0);

  EXPECT_EQ(platform::ResolveFar(inWindow, 2), nullptr);
  EXPECT_FALSE(platform::ResolveWindow(inMemory, 2));
  platform::WindowPlace place = platform::ResolveWindow(inWindow, 2);
  ASSERT_TRUE(place);
  EXPECT_EQ(place.bus, &window.Bus());
  EXPECT_EQ(place.offset, 0x2000u);
  EXPECT_TRUE(platform::ResolveWindow(MakeFarPtr(windowSelector, 0x3FFE), 2));
  // The test window ends at 0x4000: 0x3FFE + 2 reaches it exactly, while 0x3FFF + 2 crosses it.
  EXPECT_FALSE(platform::ResolveWindow(MakeFarPtr(windowSelector, 0x3FFF), 2));
  EXPECT_FALSE(platform::ResolveWindow(MakeFarPtr(windowSelector, 0x4000), 1));
  // No Segment owns the window selector, so it is freed by hand.
  platform::FreeSelector(windowSelector);
}

TEST(Selectors, CountsSelectorsInUse) {
  const std::size_t before = platform::SelectorsInUse();
  {
    Segment a(8), b(8);
    EXPECT_EQ(platform::SelectorsInUse(), before + 2);
  }
  EXPECT_EQ(platform::SelectorsInUse(), before);
}

}  // namespace
