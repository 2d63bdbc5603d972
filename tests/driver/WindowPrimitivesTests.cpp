/*
 * Tests of the window primitives on a mapped board: words and longs go out most significant byte
 * first, odd buffers are moved as whole words, accesses that would pass the end of the window are
 * refused, and the configuration register and interrupt go out as strobes. The helpers read raw
 * bytes and strobes straight off the bus, so each check sees what the primitives left. Tests that
 * count strobes take the strobe count first and compare only the strobes recorded after it.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "driver/PCGLUE.h"
#include "tests/driver/MappedBoard.h"

namespace {

using namespace kestrune;
using platform::Strobe;

// Copies count bytes at offset straight off the bus, not through the primitives under test, so the
// byte order they left can be compared.
std::vector<std::uint8_t> RawBytes(platform::WindowBus& bus, std::uint32_t offset, std::size_t count) {
  std::vector<std::byte> bytes(count);
  bus.CopyOut(offset, bytes);
  std::vector<std::uint8_t> out;
  for (std::byte b : bytes) out.push_back(std::to_integer<std::uint8_t>(b));
  return out;
}

// Returns the values of strobes numbered since up to the current count. It is empty if nothing was
// strobed after the snapshot.
std::vector<std::uint16_t> StrobesSince(platform::WindowBus& bus, Strobe which, std::uint32_t since) {
  std::vector<std::uint16_t> values;
  for (std::uint32_t n = since; n < bus.StrobeCount(which); ++n) values.push_back(bus.StrobeValue(which, n));
  return values;
}

using WindowPrimitives = MappedBoard;

TEST_F(WindowPrimitives, WordsAndLongsAreBigEndian) {
  // 0x12345678 must land as 12 34 56 78, with the most significant byte at the lowest address.
  LongWrite16(0x12345678, At(0x2FCA));
  EXPECT_EQ(RawBytes(Bus(), 0x2FCA, 4), (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(LongRead16(At(0x2FCA)), 0x12345678u);
  WordWrite16(0xBEEF, At(0x2000));
  EXPECT_EQ(RawBytes(Bus(), 0x2000, 2), (std::vector<std::uint8_t>{0xBE, 0xEF}));
  EXPECT_EQ(WordRead16(At(0x2000)), 0xBEEF);
}

TEST_F(WindowPrimitives, OddLengthBuffersUseAWordAndAByte) {
  // Prefilling with 0xAA shows that the fourth byte is overwritten with zero by the second 16-bit
  // write.
  Bus().WriteLong(0x221C, 0xAAAAAAAA);
  const std::array<std::byte, 3> three = {std::byte{1}, std::byte{2}, std::byte{3}};
  BufferWrite16(three, At(0x221C));
  // Two 16-bit writes: bytes 0 and 1, then byte 2 with a zero byte.
  EXPECT_EQ(RawBytes(Bus(), 0x221C, 4), (std::vector<std::uint8_t>{1, 2, 3, 0}));
  std::array<std::byte, 3> back{};
  // The byte after the three is changed before the read. The read back must still equal the three
  // bytes written, because only three bytes are copied into back.
  Bus().WriteByte(0x221F, 0x77);
  BufferRead16(At(0x221C), back);
  EXPECT_EQ(back, three);
}

TEST_F(WindowPrimitives, ResetBufferLeavesAnOddLastByte) {
  Bus().WriteLong(0x2100, 0xFFFFFFFF);
  // A count of 3 clears one word (0x2100 and 0x2101). The odd third byte and the fourth keep 0xFF.
  ResetBuffer16(At(0x2100), 3);
  EXPECT_EQ(RawBytes(Bus(), 0x2100, 4), (std::vector<std::uint8_t>{0, 0, 0xFF, 0xFF}));
}

TEST_F(WindowPrimitives, AddressesOutsideTheWindowAreRefused) {
  // A word at 0x3FFE still fits in the window, but a long there would run past its end.
  const FarPtr last = At(0x3FFE);
  WordWrite16(0x1234, last);
  EXPECT_EQ(WordRead16(last), 0x1234);
  LongWrite16(0x55555555, last);  // would run past the end
  EXPECT_EQ(WordRead16(last), 0x1234);
  // A refused long read yields 0, and the refused long write left the earlier word untouched.
  EXPECT_EQ(LongRead16(last), 0u);
  std::array<std::byte, 4> out{};
  // A four-byte read from 0x3FFE is refused as a whole, so out keeps its zero fill.
  BufferRead16(At(0x3FFE), out);
  EXPECT_EQ(out, (std::array<std::byte, 4>{}));
  // A far pointer that is not a window at all reads 0 and writes nothing.
  EXPECT_EQ(WordRead16(platform::MakeFarPtr(0x00F7, 0)), 0);
}

TEST_F(WindowPrimitives, ConfigurationRegisterWritesOnlyChangedValues) {
  // The repeated 0x26 is not strobed again. Each strobe carries the register byte in both halves
  // of the word, so 0x26 is strobed as 0x2626.
  const std::uint32_t since = Bus().StrobeCount(Strobe::configRegister);
  WriteConfRegister(boardBase, 0x26);
  WriteConfRegister(boardBase, 0x26);
  WriteConfRegister(boardBase, 0x21);
  EXPECT_EQ(StrobesSince(Bus(), Strobe::configRegister, since), (std::vector<std::uint16_t>{0x2626, 0x2121}));
  EXPECT_EQ(gConfRegValue, 0x21);
}

TEST_F(WindowPrimitives, HaltAndRunFollowTheVideoStandard) {
  struct Case {
    std::uint8_t videoByte;
    std::vector<std::uint16_t> expected;
  };
  // Video byte 0 halts with 0x26 and runs with 0x21 then 0x27. Video byte 1 gives 0x2E, 0x21 and
  // 0x2F, the same values with 0x08 set.
  const Case cases[] = {{0, {0x2626, 0x2121, 0x2727}}, {1, {0x2E2E, 0x2121, 0x2F2F}}};
  for (const Case& c : cases) {
    const std::uint8_t status[4] = {0, c.videoByte, 1, 0};
    WriteBoardStatus(boardBase, status);
    EXPECT_EQ(RawBytes(Bus(), 0x2FF8, 4), (std::vector<std::uint8_t>{0, c.videoByte, 1, 0}));
    // Forcing a value no case writes keeps the halt's first write from being skipped as unchanged.
    gConfRegValue = 0xFF;
    const std::uint32_t since = Bus().StrobeCount(Strobe::configRegister);
    HaltPlaybackBoardCPU(boardBase);
    RunPlaybackBoardCPU(boardBase);
    EXPECT_EQ(StrobesSince(Bus(), Strobe::configRegister, since), c.expected);
  }
}

TEST_F(WindowPrimitives, EveryInterruptStrobesTheBoard) {
  const std::uint32_t since = Bus().StrobeCount(Strobe::interrupt);
  // Unlike the configuration register, every send strobes, even with the same value 0.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(SendIT2OS9(boardBase), errNone);
  EXPECT_EQ(StrobesSince(Bus(), Strobe::interrupt, since), (std::vector<std::uint16_t>{0, 0, 0, 0}));
}

TEST_F(WindowPrimitives, AcknowledgeWaitLooksAtTheLowByte) {
  // Since words are big-endian, 0x0001 puts 1 in the byte at 0x2055 and counts as acknowledged.
  // 0x0100 leaves that byte 0 and does not.
  Bus().WriteWord(0x2054, 0x0001);
  EXPECT_TRUE(HasOS9GotTransIRQ(At(0x2054)));
  Bus().WriteWord(0x2054, 0x0100);
  EXPECT_FALSE(HasOS9GotTransIRQ(At(0x2054)));
}

TEST_F(WindowPrimitives, UnmappedWindowIsReleased) {
  // Mapping a second window takes one more selector and unmapping gives it back. A read through
  // the released pointer then yields 0.
  const std::size_t selectors = platform::SelectorsInUse();
  FarPtr second = 0;
  std::uint16_t slot = 0;
  ASSERT_EQ(MapBoard(second, slot), errNone);
  EXPECT_NE(second, boardBase);
  EXPECT_EQ(platform::SelectorsInUse(), selectors + 1);
  UnmapBoard(second);
  EXPECT_EQ(platform::SelectorsInUse(), selectors);
  EXPECT_EQ(WordRead16(second), 0);
}

TEST(MapBoard, AnUnusableWindowNameFailsTheMapping) {
  // With an unusable window name in force for this scope, the mapping fails with errEmptySlot and
  // leaves base at 0.
  testing_support::ScopedWindowSettings unusable("not-a-valid-name");
  FarPtr base = 0;
  std::uint16_t slot = 0;
  EXPECT_EQ(MapBoard(base, slot), errEmptySlot);
  EXPECT_EQ(base, 0u);
}

}  // namespace
