#include <csignal>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/Board.h"
#include "driver/DOWNLOAD.h"
#include "platform/Process.h"
#include "tests/driver/MappedBoard.h"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;

// The i >> 8 term keeps each 256-byte block from repeating the last, since i * 31 alone wraps
// every 256 bytes: with seed 0, byte 0 is 0x00 and byte 256 is 0x01.
std::vector<std::byte> Pattern(std::size_t size, unsigned seed) {
  std::vector<std::byte> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = std::byte(static_cast<std::uint8_t>(i * 31 + seed + (i >> 8)));
  return data;
}

// The misbehaviour string, such as "late:20", "abort:2" or "silent", is parsed into the board's
// options. "none" gives a board that answers normally.
board::BoardOptions Options(bool loopback, const char* misbehaviour = "none") {
  board::BoardOptions options;
  options.loopback = loopback;
  std::string error;
  options.misbehaviour = *board::ParseMisbehaviour(misbehaviour, error);
  return options;
}

class BlockMoves : public MappedBoard {
 protected:
  // Both double-buffered directions use the same disk-area handshake words and the shared data
  // buffer.
  DoubleBufferWords Words() { return DiskTransferWords(At(kDiskArea), At(kDataBuffer)); }
  AsyncMoveWords AsyncWords() {
    return {boardBase,
            At(kDataBuffer),
            At(kCdArea + kCdMoveTotal),
            At(kCdArea + kCdChunkLength),
            At(kCdArea + kCdIrqReason),
            At(kCdArea + kCdChunkAck),
            kReasonChunk};
  }

  // Tells a loopback board to take a move, and sends it.
  std::int16_t SendToBoard(std::span<const std::byte> data) {
    // The reason word is set before SendIT2OS9 raises the interrupt. Its value, 1 here and 0 in
    // ReadBack, tells the loopback board which way the move goes.
    WordWrite16(1, At(kCdArea + kCdIrqReason));
    SendIT2OS9(boardBase);
    return BlockMoveToSRAM(data, Words());
  }
  // Asks a loopback board for what it has received and takes it.
  std::vector<std::byte> ReadBack(std::size_t capacity, std::int16_t& result) {
    WordWrite16(0, At(kCdArea + kCdIrqReason));
    SendIT2OS9(boardBase);
    return TakeMove(capacity, result);
  }
  std::vector<std::byte> TakeMove(std::size_t capacity, std::int16_t& result) {
    // The vector is sized to the capacity and then cut to the count the move reports, so a failed
    // or empty move returns an empty vector.
    std::vector<std::byte> back(capacity);
    std::uint32_t count = 0;
    result = BlockMoveFromSRAM(back, count, Words());
    back.resize(count);
    return back;
  }
};

TEST_F(BlockMoves, DoubleBufferedMovesRoundTripThroughTheBoard) {
  board::BoardThread board(Bus(), Options(true));
  // The sizes sit on and one byte either side of 1764 and 3528, so moves ending exactly on those
  // counts and just past them are all covered, along with an empty move.
  for (std::size_t size : {0u, 1u, 2u, 1763u, 1764u, 1765u, 3528u, 3529u, 32768u}) {
    const std::vector<std::byte> data = Pattern(size, static_cast<unsigned>(size));
    ASSERT_EQ(SendToBoard(data), errNone) << size;
    std::int16_t result = 0;
    EXPECT_EQ(ReadBack(40000, result), data) << size;
    EXPECT_EQ(result, errNone) << size;
  }
  // Each of the nine sends counts once, including the zero-byte one.
  EXPECT_EQ(board.Get().Observe().movesReceived, 9u);
}

TEST_F(BlockMoves, InterruptDrivenChunksAreAcknowledged) {
  board::BoardThread board(Bus(), Options(true));
  std::uint32_t interrupts = 0;
  for (std::size_t size : {1u, 3528u, 3529u, 10000u}) {
    const std::vector<std::byte> data = Pattern(size, 7);
    ASSERT_EQ(BlockMoveToSRAMAsync(data, AsyncWords()), errNone) << size;
    // For example, 3529 bytes gives (3529 + 3527) / 3528 = 2 chunks plus the echo request, so 3
    // interrupts. The four sizes add 2 + 2 + 3 + 4 = 11.
    interrupts += static_cast<std::uint32_t>((size + 3527) / 3528) + 1;  // the chunks and the echo request
    std::int16_t result = 0;
    EXPECT_EQ(ReadBack(16384, result), data) << size;
    EXPECT_EQ(result, errNone);
  }
  EXPECT_EQ(board.Get().Observe().interrupts, interrupts);
}

TEST_F(BlockMoves, ASilentBoardEndsEveryMoveWithNoTransferAck) {
  board::BoardThread board(Bus(), Options(false, "silent"));
  const std::vector<std::byte> data = Pattern(5000, 1);
  EXPECT_EQ(BlockMoveToSRAM(data, Words()), errNoTransferAck);
  EXPECT_EQ(BlockMoveToSRAM(std::span(data).first(100), Words()), errNoTransferAck);
  EXPECT_EQ(BlockMoveToSRAMAsync(data, AsyncWords()), errNoTransferAck);
  // The flag is cleared so that the take finds no chunk announced and ends on its timeout.
  Bus().WriteWord(kDiskArea + kDiskXferFlagA, 0);
  std::int16_t result = 0;
  EXPECT_TRUE(TakeMove(100, result).empty());
  EXPECT_EQ(result, errNoTransferAck);
  EXPECT_FALSE(HasOS9GotTransIRQ(At(kCdArea + kCdChunkAck)));
}

TEST_F(BlockMoves, ALateBoardIsWaitedFor) {
  board::BoardThread board(Bus(), Options(true, "late:20"));
  const std::vector<std::byte> data = Pattern(5000, 3);
  ASSERT_EQ(SendToBoard(data), errNone);
  std::int16_t result = 0;
  EXPECT_EQ(ReadBack(5000, result), data);
  EXPECT_EQ(result, errNone);
}

// A move's handshake may take the time 10,000,000 reads of a window word took on the board's ISA
// bus (5 s), an acknowledgement that of 5,000,000 (2.5 s), however fast the reads go here: a board
// that answers seconds late, as one that lost its processor for a moment would, is waited for.
TEST_F(BlockMoves, ABoardAnsweringWithinTheBusTimeOfTheCountIsWaitedFor) {
  const std::vector<std::byte> data = Pattern(1000, 9);
  {
    // The inner scope ends this board thread before the next one starts on the same bus. A 2.5 s
    // delay stays within the 5 s handshake allowance.
    board::BoardThread board(Bus(), Options(true, "late:2500"));
    EXPECT_EQ(SendToBoard(data), errNone);
    std::int16_t result = 0;
    EXPECT_EQ(ReadBack(1000, result), data);
    EXPECT_EQ(result, errNone);
  }
  // The asynchronous move waits for an acknowledgement, whose allowance is 2.5 s, so this board
  // answers 1.5 s late.
  board::BoardThread board(Bus(), Options(true, "late:1500"));
  EXPECT_EQ(BlockMoveToSRAMAsync(data, AsyncWords()), errNone);
}

TEST_F(BlockMoves, TheBoardsAbortWordEndsAMoveEarlyWithoutError) {
  board::BoardThread board(Bus(), Options(true, "abort:2"));
  const std::vector<std::byte> data = Pattern(20000, 5);
  EXPECT_EQ(SendToBoard(data), errNone);
  // The move still reports errNone, but the board's abort leaves a nonzero word in the disk result
  // field.
  EXPECT_NE(Bus().ReadWord(kDiskArea + kDiskResult), 0);
}

// A board driven by hand, for answers a well-behaved board never gives.
TEST_F(BlockMoves, ABoardAnnouncingMoreThanTheDestinationHoldsIsRefused) {
  // 5000 bytes are announced for a 4000-byte destination, so the take refuses before copying
  // anything.
  Bus().WriteLong(kDiskArea + kDiskXferRemaining, 5000);
  Bus().WriteWord(kDiskArea + kDiskXferLengthA, 1764);
  Bus().WriteWord(kDiskArea + kDiskXferFlagA, 1);
  std::int16_t result = 0;
  EXPECT_TRUE(TakeMove(4000, result).empty());
  EXPECT_EQ(result, errBadParam);
}

TEST_F(BlockMoves, AnEmptyChunkWhileBytesRemainEndsTheMove) {
  Bus().WriteLong(kDiskArea + kDiskXferRemaining, 100);
  Bus().WriteWord(kDiskArea + kDiskXferLengthA, 0);
  Bus().WriteWord(kDiskArea + kDiskXferFlagA, 1);
  std::int16_t result = 0;
  EXPECT_TRUE(TakeMove(100, result).empty());
  EXPECT_EQ(result, errNoTransferAck);
}

TEST_F(BlockMoves, OversizedChunkCountsAreCutToTheBuffer) {
  Bus().WriteLong(kDiskArea + kDiskXferRemaining, 10);
  // Only 10 bytes remain and the capacity is 10, so the announced 60000 is cut and exactly 10
  // bytes come back.
  Bus().WriteWord(kDiskArea + kDiskXferLengthA, 60000);
  Bus().WriteWord(kDiskArea + kDiskXferFlagA, 1);
  std::int16_t result = 0;
  EXPECT_EQ(TakeMove(10, result).size(), 10u);
  EXPECT_EQ(result, errNone);
}

TEST_F(BlockMoves, MovesRoundTripThroughABoardInAnotherProcess) {
  platform::ChildProcess board;
  std::string error;
  ASSERT_TRUE(
      board.Start(testing_support::BuiltProgram("cdiboard"), {"--window", window.Name(), "--loopback"}, true, error))
      << error;
  // The child's first output line must name the window it attached to before any move is tried.
  auto ready = board.ReadLine(10s);
  ASSERT_TRUE(ready.has_value());
  EXPECT_NE(ready->find(window.Name()), std::string::npos) << *ready;
  for (std::size_t size : {0u, 1u, 1765u, 32768u}) {
    const std::vector<std::byte> data = Pattern(size, 11);
    ASSERT_EQ(SendToBoard(data), errNone) << size;
    std::int16_t result = 0;
    EXPECT_EQ(ReadBack(32768, result), data) << size;
    EXPECT_EQ(result, errNone);
  }
  board.Signal(SIGTERM);
  // SIGTERM is expected to end the board with exit status 0.
  EXPECT_EQ(board.Wait(10s), 0);
}

}  // namespace
