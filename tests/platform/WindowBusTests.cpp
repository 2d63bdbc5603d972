/*
 * Tests the WindowBus over a TestWindow at the byte level. Words and longs are stored big-endian
 * with the high word first, byte copies keep memory order at even and odd offsets, and accesses
 * that reach past the window are dropped whole. Writes to certain locations are logged as strobes
 * and counted, equal values included. It also checks that a named lease of an attached window
 * reuses the same bus, how window object names follow the settings, and that malformed names are
 * refused. Bytes and Expected compare raw memory as four-byte arrays.
 */
#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/WindowBus.h"
#include "tests/support/TestWindow.h"

namespace {

using platform::Strobe;
using testing_support::TestWindow;

// Reads through CopyOut rather than the word readers, so the test sees the raw byte layout.
std::array<std::byte, 4> Bytes(platform::WindowBus& bus, std::uint32_t offset) {
  std::array<std::byte, 4> bytes{};
  bus.CopyOut(offset, bytes);
  return bytes;
}

std::array<std::byte, 4> Expected(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {std::byte{a}, std::byte{b}, std::byte{c}, std::byte{d}};
}

TEST(WindowBus, NumbersAreBigEndianAndLongsHighWordFirst) {
  TestWindow window;
  platform::WindowBus& bus = window.Bus();
  // 0x2FCA is a multiple of two but not of four, so the long is written at an address that is only
  // word-aligned.
  bus.WriteLong(0x2FCA, 0x12345678);
  EXPECT_EQ(Bytes(bus, 0x2FCA), Expected(0x12, 0x34, 0x56, 0x78));
  EXPECT_EQ(bus.ReadWord(0x2FCA), 0x1234);
  EXPECT_EQ(bus.ReadWord(0x2FCC), 0x5678);
  bus.WriteWord(0x2000, 0xABCD);
  EXPECT_EQ(bus.ReadByte(0x2000), 0xAB);
  EXPECT_EQ(bus.ReadByte(0x2001), 0xCD);
  EXPECT_EQ(bus.ReadLong(0x2FCA), 0x12345678u);
}

TEST(WindowBus, ByteCopiesKeepMemoryOrderAtEvenAndOddOffsets) {
  TestWindow window;
  platform::WindowBus& bus = window.Bus();
  const std::array<std::byte, 5> data = {std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}, std::byte{5}};
  // 0x221C starts the copy on an even offset and 0x2301 on an odd one.
  for (std::uint32_t offset : {0x221Cu, 0x2301u}) {
    bus.CopyIn(offset, data);
    std::array<std::byte, 5> back{};
    bus.CopyOut(offset, back);
    EXPECT_EQ(back, data) << std::hex << offset;
  }
}

TEST(WindowBus, AccessesOutsideTheWindowAreIgnored) {
  TestWindow window;
  platform::WindowBus& bus = window.Bus();
  bus.WriteWord(0x3FFE, 0x1111);
  // 0x3FFF + 2 crosses the end at 0x4000; the write is dropped entirely, so 0x3FFE still reads
  // 0x1111 afterwards.
  bus.WriteWord(0x3FFF, 0x2222);
  bus.WriteLong(0x3FFE, 0x33333333);
  EXPECT_EQ(bus.ReadWord(0x3FFE), 0x1111);
  EXPECT_EQ(bus.ReadWord(0x4000), 0);
  // A long at 0x3FFE would need bytes up to 0x4001, so it reads as 0 while the word at the same
  // offset still reads back.
  EXPECT_EQ(bus.ReadLong(0x3FFE), 0u);
}

TEST(WindowBus, StrobeLogCountsEveryWriteIncludingEqualValues) {
  TestWindow window;
  platform::WindowBus& bus = window.Bus();
  ASSERT_TRUE(bus.HasStrobeLog());
  // Counts are taken first and checked as differences, because the log may already hold entries.
  const std::uint32_t config = bus.StrobeCount(Strobe::configRegister);
  const std::uint32_t interrupt = bus.StrobeCount(Strobe::interrupt);
  bus.WriteWord(0x0000, 0x2626);
  // Writing the same value again must still add an entry.
  bus.WriteWord(0x0000, 0x2626);
  bus.WriteWord(0x0000, 0x2121);
  for (int i = 0; i < 5; ++i) bus.WriteWord(0x2FFE, 0);
  bus.WriteWord(0x2FFC, 0);  // not a strobed location
  // Offset 0x0002 must not add to the configuration register's count, which grows by exactly
  // three.
  bus.WriteWord(0x0002, 7);
  ASSERT_EQ(bus.StrobeCount(Strobe::configRegister), config + 3);
  EXPECT_EQ(bus.StrobeValue(Strobe::configRegister, config), 0x2626);
  EXPECT_EQ(bus.StrobeValue(Strobe::configRegister, config + 1), 0x2626);
  EXPECT_EQ(bus.StrobeValue(Strobe::configRegister, config + 2), 0x2121);
  EXPECT_EQ(bus.StrobeCount(Strobe::interrupt), interrupt + 5);
}

TEST(WindowBus, AttachingTheSameWindowTwiceSharesOneMapping) {
  TestWindow window;
  const std::size_t attached = platform::WindowsAttached();
  std::string error;
  {
    platform::WindowLease again = platform::WindowLease::Named(window.Name(), error);
    ASSERT_TRUE(again) << error;
    // The lease hands back the very bus the TestWindow holds, and the attached count stays the
    // same both while the lease lives and after it ends.
    EXPECT_EQ(again.get(), &window.Bus());
    EXPECT_EQ(platform::WindowsAttached(), attached);
  }
  EXPECT_EQ(platform::WindowsAttached(), attached);
}

TEST(WindowBus, SegmentNamesFollowTheSettings) {
  {
    // With an empty setting the name is built from the segment address in hex; with a name set,
    // every segment gets that name.
    testing_support::ScopedWindowSettings unnamed("");
    EXPECT_EQ(platform::WindowObjectName(0xCC00), "/kestrune-CC00");
    EXPECT_EQ(platform::WindowObjectName(0xD000), "/kestrune-D000");
  }
  testing_support::ScopedWindowSettings named("/my-window");
  EXPECT_EQ(platform::WindowObjectName(0xCC00), "/my-window");
}

TEST(WindowBus, InvalidObjectNamesAreRefusedWithTheNameInTheError) {
  for (const char* name : {"no-slash", "/a/b", "/"}) {
    std::string error;
    platform::WindowLease lease = platform::WindowLease::Named(name, error);
    EXPECT_FALSE(lease) << name;
    // The error text must contain the refused name itself.
    EXPECT_NE(error.find(name), std::string::npos) << error;
  }
}

}  // namespace
