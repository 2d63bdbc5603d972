// The CD service poll by poll, with the board's words written by hand and a board stand-in that
// only takes chunks: dispatch, pacing on the board's clock, retries, the ring check, end-of-file
// marking, the board's request words, MPEG streams, hostile board values, and the CD controls.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "board/Link.h"
#include "driver/CDUTILS.h"
#include "driver/DRVRCDFM.h"
#include "tests/cd/CdRig.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
using cd_rig::Bytes;

// A raw image of mode 2 data sectors (submode 0x08, no end marks) whose payload tells the sector
// apart; the first header reads 00:00:00 when it holds the gap, 00:02:00 otherwise.
fs::path RawImage(const testing_support::TempFolder& temp, const std::string& name, std::uint32_t sectors, bool gap,
                  bool scrambled = false, std::size_t tail = 0) {
  Bytes image;
  for (std::uint32_t s = 0; s < sectors; ++s) {
    Bytes sector(2352, 0);
    // Bytes 1 to 10 are 0xFF and bytes 0 and 11 zero, which is the sync pattern. The BCD block
    // address goes at 12 to 14, the mode byte 2 at 15, and submode 0x08 into both subheader copies
    // at 18 and 22.
    std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
    // Without the gap, the first sector is block 150, so sector 5 gets the address of block 155.
    const auto address = cd_rig::BcdOf(s + (gap ? 0 : 150));
    std::copy(address.begin(), address.end(), sector.begin() + 12);
    sector[15] = 2;
    sector[18] = sector[22] = 0x08;
    // Payload byte i of sector s is (s * 13 + i) mod 256, so each sector's payload differs from
    // its neighbours'.
    for (std::size_t i = 24; i < 2352; ++i) sector[i] = static_cast<std::uint8_t>(s * 13 + i);
    if (scrambled) {
      // Scrambling covers everything after the sync bytes, header included.
      for (std::size_t i = 12; i < 2352; ++i) sector[i] ^= gScrambleTable[i - 12];
    }
    image.insert(image.end(), sector.begin(), sector.end());
  }
  // tail appends a partial sector of 0x44 bytes after the whole ones.
  image.resize(image.size() + tail, 0x44);
  testing_support::WriteBytes(temp / name, image);
  return temp / name;
}

// The board at its simplest: takes every chunk into one buffer and acknowledges it, nothing else.
// A chunk is stored before it is acknowledged, so whatever a finished poll sent is there.
class ChunkTaker {
 public:
  // Members start in declaration order, so bus_, reader_ and seen_ are ready before thread_ starts
  // Run. thread_ is declared last, so it is also destroyed first, stopping and joining Run before
  // the members Run uses go away.
  explicit ChunkTaker(platform::WindowBus& bus)
      : bus_(bus), reader_(bus, platform::Strobe::interrupt), thread_([this](std::stop_token stop) { Run(stop); }) {}

  // Returns a copy taken under the lock, because Run appends from its own thread.
  Bytes Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Waits until every interrupt so far has been looked at: an interrupt whose reason word the
  // host has overwritten before the board read it would be taken for the next one.
  void Settle() const {
    while (seen_.load() != bus_.StrobeCount(platform::Strobe::interrupt)) std::this_thread::yield();
  }

 private:
  void Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      // Each interrupt strobe is taken once; with none pending, the loop spins with a CPU pause.
      if (!reader_.Next()) {
        platform::CpuRelax();
        continue;
      }
      // An interrupt for any other reason, or a chunk already acknowledged, is only counted as
      // seen.
      if (bus_.ReadWord(kCdArea + kCdIrqReason) != kReasonChunk || bus_.ReadWord(kCdArea + kCdChunkAck) != 0) {
        ++seen_;
        continue;
      }
      // The length is clamped to kAsyncChunk, so a bad length word can never overrun the local
      // chunk.
      const std::uint16_t length = std::min<std::uint16_t>(bus_.ReadWord(kCdArea + kCdChunkLength), kAsyncChunk);
      std::array<std::byte, kAsyncChunk> chunk;
      bus_.CopyOut(kDataBuffer, std::span(chunk).first(length));
      {
        std::lock_guard lock(mutex_);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
        received_.insert(received_.end(), bytes, bytes + length);
      }
      // The chunk is stored in received_ before the acknowledgement, so once the host sees the
      // acknowledgement the bytes are already there.
      bus_.WriteWord(kCdArea + kCdChunkAck, 1);
      ++seen_;
    }
  }

  platform::WindowBus& bus_;
  board::StrobeReader reader_;
  // Counting starts from the strobes already made, so Settle never waits for interrupts from
  // before this taker existed.
  std::atomic<std::uint32_t> seen_{bus_.StrobeCount(platform::Strobe::interrupt)};
  std::mutex mutex_;
  Bytes received_;
  std::jthread thread_;
};

class Pump : public testing::Test {
 protected:
  void StartBoard() {
    // The old taker is destroyed first, so its thread has stopped before a new one reads the same
    // bus.
    board_.reset();
    board_ = std::make_unique<ChunkTaker>(rig.Bus());
  }
  Bytes Received() { return board_->Received(); }
  // Counts whole sectors only: a partial sector counts as none.
  std::size_t ReceivedSectors() { return board_->Received().size() / 2352; }
  std::uint32_t Interrupts() { return rig.Bus().StrobeCount(platform::Strobe::interrupt); }
  // The board's tick count is the long at 0x8E, and the pacing of pieces is measured against it.
  void SetTicks(std::uint32_t ticks) { rig.SetLong(0x8E, ticks); }
  // Polls until the service has nothing more to send or polls run out.
  void PollUntilDone(int polls = 200) {
    // The first poll always runs; later ones run only while a read, a play or a table of contents
    // is still under way. Each poll adds two ticks, the spacing of disc pieces, so every poll may
    // send.
    for (int i = 0; i < polls && (i == 0 || rig.Cd().reading || rig.Cd().playing || rig.Cd().tocPending); ++i) {
      SetTicks(rig.Long(0x8E) + 2);
      ASSERT_EQ(rig.Poll(), errNone);
    }
  }
  int Count(const std::vector<std::string>& messages, const std::string& text) {
    return static_cast<int>(std::count(messages.begin(), messages.end(), text));
  }
  void Ready(std::uint32_t ringSize = 1 << 20) {
    // The ring size goes in the long at 0x02, and ticks start at 100.
    rig.SetLong(0x02, ringSize);
    SetTicks(100);
  }

  cd_rig::DriverRig rig;
  testing_support::TempFolder temp;
  std::unique_ptr<ChunkTaker> board_;
};

constexpr std::uint32_t kBlock0 = 150;  // the absolute block of 00:02:00

// --- Dispatch -------------------------------------------------------------------------------------------

TEST_F(Pump, TheServiceRunsOnlyWhileTheBoardKeepsBitZero) {
  // Bit 0 of word 0x00 gates the service. With it clear, the poll returns errNone and leaves 0x62
  // at 1. With it set, the service runs, clears 0x62 and logs that an interrupt was skipped.
  SetTicks(345);
  rig.SetWord(0x62, 1);
  rig.SetWord(0x00, 0);
  EXPECT_EQ(rig.Poll(), errNone);
  EXPECT_EQ(rig.Word(0x62), 1) << "not entered";
  rig.SetWord(0x00, 1);
  EXPECT_EQ(rig.Poll(), errNone);
  EXPECT_EQ(rig.Word(0x62), 0);
  EXPECT_EQ(rig.TakeMessages(), std::vector<std::string>{"CDFM> IRQ skipped (3 s)\n"});
}

TEST_F(Pump, ACommandBeforeTheReadBufferIsLeftUntakenAndTheNextOneOverruns) {
  // Control 700 with a null far pointer leaves no read buffer, so the read command stays pending
  // and the poll fails with errNoReadBuffer.
  ASSERT_EQ(rig.Control(700, {0, 0}), errNone);
  rig.Post(kOpReadRaw, kBlock0, 1);
  EXPECT_EQ(rig.Poll(), errNoReadBuffer);
  EXPECT_EQ(rig.Cd().header.requestPending, 1);
  ASSERT_EQ(rig.Control(700, {rig.ReadBufferFar(), 0}), errNone);
  rig.ClearResult();
  // The first command is still pending when a second one is posted. The poll reports
  // errInterruptOverrun and keeps reporting it on the next poll.
  rig.Post(kOpReadRaw, kBlock0, 1);
  EXPECT_EQ(rig.Poll(), errInterruptOverrun);
  EXPECT_EQ(rig.Poll(), errInterruptOverrun) << "sticky";
}

TEST_F(Pump, ATakenCommandLeavesZerosInThePacketAndCount0x80000000Seeks) {
  const fs::path image = RawImage(temp, "i.cd", 40, false);
  ASSERT_EQ(rig.Select(image), errNone);
  Ready();
  // Count 0x80000000 turns the seek-or-play opcode into a seek. The 16-byte packet at 0x2010 is
  // zeroed once taken, 0x66 becomes 1, and 24 sectors from block 155 are read ahead.
  rig.Post(kOpSeekOrPlay, kBlock0 + 5, 0x80000000u);
  EXPECT_EQ(rig.Poll(), errNone);
  std::array<std::byte, 16> packet{};
  rig.Bus().CopyOut(0x2010, packet);
  EXPECT_TRUE(std::all_of(packet.begin(), packet.end(), [](std::byte b) { return b == std::byte{0}; }));
  EXPECT_EQ(rig.Word(0x66), 1);
  EXPECT_EQ(rig.Word(0x06), kReasonComplete);
  EXPECT_EQ(rig.Cd().bufferLBN, static_cast<std::int32_t>(kBlock0 + 5));
  EXPECT_EQ(rig.Cd().bufferBytes, 24 * 2352) << "a seek reads ahead up to 24 sectors";
  EXPECT_FALSE(rig.Cd().playing);
}

TEST_F(Pump, AnUnknownOpcodeIsRefusedWithTheErrorInterrupt) {
  Ready();
  // Opcode 0x42 is not known. The poll returns errBadParam, word 0x38 marks the error interrupt,
  // and exactly one interrupt goes out with the completion reason.
  rig.Post(0x42, kBlock0, 1);
  const std::uint32_t before = Interrupts();
  EXPECT_EQ(rig.Poll(), errBadParam);
  EXPECT_EQ(rig.Word(0x66), 1);
  EXPECT_EQ(rig.Word(0x38), 1);
  EXPECT_EQ(rig.Word(0x06), kReasonComplete);
  EXPECT_EQ(Interrupts(), before + 1);
}

// --- Reads and plays ----------------------------------------------------------------------------------

TEST_F(Pump, WithTheClockFrozenAPieceGoesAtOnceAndThenOneEvery10002ndPoll) {
  StartBoard();
  ASSERT_EQ(rig.Select(RawImage(temp, "i.cd", 40, false)), errNone);
  Ready();
  // The ticks never move here. The first six-sector piece goes on the first poll, and each later
  // piece takes exactly 10002 polls.
  rig.Post(kOpReadRaw, kBlock0, 36);
  ASSERT_EQ(rig.Poll(), errNone);
  EXPECT_EQ(ReceivedSectors(), 6u);
  // Pieces 5 and 6 come from a second read: the spacing holds across the refill.
  for (std::size_t piece = 2; piece <= 6; ++piece) {
    int polls = 0;
    while (ReceivedSectors() < piece * 6 && polls < 20000) {
      ASSERT_EQ(rig.Poll(), errNone);
      ++polls;
    }
    EXPECT_EQ(polls, 10002) << "piece " << piece;
  }
}

TEST_F(Pump, PiecesAreSpacedByTwoTicksAndOneInMpegMode) {
  struct Case {
    const char* name;
    bool mpeg;
    int pollsPerPiece;
  };
  // Pieces are six sectors: disc data may send one every two ticks, MPEG one every tick. With one
  // tick per poll, the count after poll p is 6 × (p / pollsPerPiece + 1), capped at what the
  // command holds. After poll 3 that is 12 for the disc and 24 for MPEG.
  for (const Case c : {Case{"disc", false, 2}, Case{"mpeg", true, 1}}) {
    SCOPED_TRACE(c.name);
    StartBoard();
    const fs::path source = c.mpeg ? cd_rig::BuildStream(temp, "s.rtf", 60, 0) : RawImage(temp, "i.cd", 60, false);
    ASSERT_EQ(rig.Select(source), errNone);
    Ready();
    // Word 0x58 selects MPEG mode and the long at 0x5A is the stream position; the disc case
    // clears both.
    rig.SetWord(0x58, c.mpeg ? 1 : 0);
    rig.SetLong(0x5A, 0);
    rig.Post(c.mpeg ? kOpSeekOrPlay : kOpReadRaw, kBlock0, c.mpeg ? kCountToEnd : 24);
    std::vector<std::size_t> sectorsAfterPoll;
    for (int poll = 0; poll < 8; ++poll) {
      ASSERT_EQ(rig.Poll(), errNone);
      sectorsAfterPoll.push_back(ReceivedSectors());
      SetTicks(rig.Long(0x8E) + 1);
    }
    for (int poll = 0; poll < 8; ++poll) {
      const std::size_t cap = c.mpeg ? 60 : 24;
      const std::size_t expected = std::min<std::size_t>(cap, 6 * static_cast<std::size_t>(poll / c.pollsPerPiece + 1));
      EXPECT_EQ(sectorsAfterPoll[static_cast<std::size_t>(poll)], expected) << "after poll " << poll;
    }
    board_.reset();
  }
}

TEST_F(Pump, FifteenFailedReadsAreRetriedTheSixteenthStopsWithTheErrorInterrupt) {
  for (const int failures : {15, 16}) {
    SCOPED_TRACE(failures);
    StartBoard();
    const fs::path image = RawImage(temp, "i.cd", 20, false);
    ASSERT_EQ(rig.Select(image), errNone);
    Ready();
    rig.SetWord(0x38, 0);
    rig.TakeMessages();
    rig.Post(kOpReadRaw, kBlock0 + 2, 10);
    const std::int16_t handle = rig.Cd().readPB.ioRefNum;
    // Handle 900 opens no file, so every read fails until the real handle is put back after the
    // loop.
    rig.Cd().readPB.ioRefNum = 900;  // no such file: every read fails
    for (int poll = 0; poll < failures; ++poll) {
      ASSERT_EQ(rig.Poll(), errNone);
      SetTicks(rig.Long(0x8E) + 2);
    }
    rig.Cd().readPB.ioRefNum = handle;
    const std::vector<std::string> messages = rig.TakeMessages();
    // Each failed read logs one retry. After 15 failures the read still completes from block 152,
    // with 0x38 at 0 and nothing left. The 16th failure aborts with -40 and the error interrupt,
    // sends nothing, and leaves bytesLeft at the full 10 sectors.
    EXPECT_EQ(Count(messages, "CDFM> Read error, trying again...\n"), failures);
    if (failures == 15) {
      PollUntilDone();
      EXPECT_EQ(Received(), cd_rig::ExpectedSectors(image, false, 0, 2, 10));
      EXPECT_EQ(rig.Word(0x38), 0);
      EXPECT_EQ(rig.Long(0x26), 0u);
    } else {
      EXPECT_EQ(Count(messages, "CDFM> Host aborted read (-40)\n"), 1);
      EXPECT_EQ(rig.Word(0x38), 1) << "the error interrupt";
      EXPECT_EQ(rig.Long(0x26), 10u * 2352) << "bytesLeft keeps its value";
      EXPECT_FALSE(rig.Cd().reading);
      EXPECT_EQ(ReceivedSectors(), 0u);
    }
    board_.reset();
  }
}

TEST_F(Pump, NothingIsReadWhileTheRingCannotTakeTheNextRead) {
  StartBoard();
  ASSERT_EQ(rig.Select(RawImage(temp, "i.cd", 40, false)), errNone);
  // A 10-sector ring cannot take a read of 24, so five polls read and send nothing.
  Ready(10 * 2352);
  rig.Post(kOpReadRaw, kBlock0, 30);
  for (int poll = 0; poll < 5; ++poll) ASSERT_EQ(rig.Poll(), errNone);
  EXPECT_EQ(rig.Cd().bufferBytes, 0);
  EXPECT_EQ(ReceivedSectors(), 0u);

  // A 24-sector ring takes one full read. 24 of the 30 sectors are sent, and 6 × 2352 bytes stay
  // in bytesLeft until the board makes room.
  rig.SetLong(0x02, 24 * 2352);
  PollUntilDone(20);
  EXPECT_EQ(ReceivedSectors(), 24u) << "one read fills the ring";
  const std::uint32_t left = rig.Long(0x26);
  EXPECT_EQ(left, 6u * 2352);
  // The board consumed everything so far: it lowers bytesTotal by as much.
  rig.SetLong(0x2A, rig.Long(0x2A) - 24 * 2352);
  PollUntilDone(20);
  EXPECT_EQ(ReceivedSectors(), 30u);
}

TEST_F(Pump, RingOffsetFollowsTheSendsAndWrapsAtTheRingSize) {
  StartBoard();
  ASSERT_EQ(rig.Select(RawImage(temp, "i.cd", 40, false)), errNone);
  // The ring holds three six-sector pieces, 42336 bytes. The offset after each send is 14112, then
  // 28224, then 0 again at the ring size.
  Ready(3 * 6 * 2352);
  rig.Post(kOpReadRaw, kBlock0, 18);
  std::vector<std::uint32_t> offsets;
  for (int poll = 0; poll < 3; ++poll) {
    ASSERT_EQ(rig.Poll(), errNone);
    offsets.push_back(rig.Long(0x2E));
    SetTicks(rig.Long(0x8E) + 2);
  }
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{14112, 28224, 0}));
  EXPECT_EQ(rig.Word(0x22), 0) << "dataActive once all is sent";
}

TEST_F(Pump, APlayToTheEndStopsAtTheLastBlockOfTheImage) {
  struct Case {
    const char* name;
    bool gap;
    std::uint32_t from;  // absolute block
    std::size_t sectors;
  };
  // The gap image covers blocks 0 to 999, so from 900 the play sends 100 sectors. Without the gap,
  // the image covers 150 to 1149: from 900 that is 250 sectors, and from 1149 just one.
  const Case cases[] = {
      {"holding the gap, lastOKLBN 999, from block 900", true, 900, 100},
      {"without the gap, from block 900", false, 900, 250},
      {"without the gap, the last block", false, 1149, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartBoard();
    const fs::path image = RawImage(temp, "i.cd", 1000, c.gap);
    ASSERT_EQ(rig.Select(image), errNone);
    EXPECT_EQ(rig.Cd().lastOKLBN, 999);
    Ready();
    rig.TakeMessages();
    rig.Post(kOpSeekOrPlay, c.from, kCountToEnd);
    PollUntilDone(400);
    // bytesTotal, the long at 0x2A, ends equal to the bytes the play sent.
    EXPECT_EQ(rig.Long(0x2A), c.sectors * 2352);
    const Bytes received = Received();
    EXPECT_EQ(received.size(), c.sectors * 2352);
    Bytes expected =
        cd_rig::ExpectedSectors(image, false, c.gap ? 150 : 0, c.from - 150, static_cast<std::uint32_t>(c.sectors));
    // The last sector sent carries the end of file: bit 0x80 is set in both copies of its submode
    // byte.
    expected[expected.size() - 2352 + 18] |= 0x80;
    expected[expected.size() - 2352 + 22] |= 0x80;
    EXPECT_EQ(received, expected) << "the last sector marked as the end of the file";
    EXPECT_EQ(rig.Word(0x22), 0);
    const auto messages = rig.TakeMessages();
    EXPECT_EQ(Count(messages, "CDFM> EOF reached!\n"), 1);
    EXPECT_EQ(Count(messages, "CDFM> Set EOF of last sector\n"), 1);
    board_.reset();
  }
}

TEST_F(Pump, APlayToTheEndFromBeyondTheImageSaysSoAndEndsEmpty) {
  StartBoard();
  ASSERT_EQ(rig.Select(RawImage(temp, "i.cd", 30, false)), errNone);
  Ready();
  rig.TakeMessages();
  // Block 650 lies far past a 30-sector image. The play logs an invalid lastOKLBN, reaches end of
  // file at once and sends nothing.
  rig.Post(kOpSeekOrPlay, kBlock0 + 500, kCountToEnd);
  PollUntilDone(100);
  const auto messages = rig.TakeMessages();
  EXPECT_EQ(Count(messages, "CDFM> PlayCD(): invalid lastOKLBN!\n"), 1);
  EXPECT_EQ(Count(messages, "CDFM> EOF reached!\n"), 1);
  EXPECT_EQ(rig.Long(0x26), 0u);
  EXPECT_EQ(ReceivedSectors(), 0u);
  EXPECT_FALSE(rig.Cd().playing);
}

TEST_F(Pump, TheEndOfAReadIsMarkedOnlyWhenNoSectorOfItEndsAlready) {
  StartBoard();
  // 10 whole sectors and half of one: the last whole one gets the mark, the half is delivered too.
  const fs::path image = RawImage(temp, "cut.cd", 10, false, false, 1176);
  ASSERT_EQ(rig.Select(image), errNone);
  // The partial sector counts as a block, so lastOKLBN is 10 with ten whole sectors. Eleven
  // sectors go out, and the last whole one, index 9, gets the mark.
  EXPECT_EQ(rig.Cd().lastOKLBN, 10);
  Ready();
  rig.Post(kOpSeekOrPlay, kBlock0, kCountToEnd);
  PollUntilDone();
  Bytes expected = cd_rig::ExpectedSectors(image, false, 0, 0, 11);
  expected[9 * 2352 + 18] |= 0x80;
  expected[9 * 2352 + 22] |= 0x80;
  EXPECT_EQ(Received(), expected);
  board_.reset();

  StartBoard();
  Bytes bytes = disc_reader::ReadWholeFile(image);
  bytes[4 * 2352 + 18] = 0x89;  // a data sector with end of record and end of file
  testing_support::WriteBytes(temp / "ended.cd", bytes);
  ASSERT_EQ(rig.Select(temp / "ended.cd"), errNone);
  rig.Post(kOpSeekOrPlay, kBlock0, kCountToEnd);
  PollUntilDone();
  // Sector 4 already carries the end marks, so no mark is added anywhere and the bytes arrive as
  // stored.
  EXPECT_EQ(Received(), cd_rig::ExpectedSectors(temp / "ended.cd", false, 0, 0, 11));
}

TEST_F(Pump, AScrambledImageIsDeliveredDescrambledAndAStreamNeverIs) {
  StartBoard();
  const fs::path image = RawImage(temp, "s.cd", 12, false, true);
  ASSERT_EQ(rig.Select(image), errNone);
  // The scrambled image is recognised when it is selected, and the data sent matches the same
  // image built plain.
  EXPECT_EQ(rig.Cd().scrambled, 1);
  Ready();
  rig.Post(kOpReadRaw, kBlock0 + 1, 8);
  PollUntilDone();
  EXPECT_EQ(Received(), cd_rig::ExpectedSectors(RawImage(temp, "plain.cd", 12, false), false, 0, 1, 8));
  board_.reset();

  StartBoard();
  const fs::path stream = cd_rig::BuildStream(temp, "m.rtf", 8, 0);
  ASSERT_EQ(rig.Select(stream), errNone);
  // The stream is made to look scrambled, yet its sectors are delivered undescrambled.
  rig.Cd().scrambled = 1;
  rig.SetWord(0x58, 1);
  rig.SetLong(0x5A, 0);
  rig.Post(kOpSeekOrPlay, 0, kCountToEnd);
  PollUntilDone();
  EXPECT_EQ(Received(), cd_rig::ExpectedRealTimeSectors(disc_reader::ReadWholeFile(stream), 0, 2));
}

TEST_F(Pump, SeeksReadAheadUpToTheLastBlockAndAlwaysInterruptTheBoard) {
  const fs::path image = RawImage(temp, "i.cd", 40, false);
  ASSERT_EQ(rig.Select(image), errNone);
  rig.TakeMessages();
  Ready();
  struct Case {
    const char* name;
    std::uint32_t block;
    std::int32_t bytes;
  };
  // Read-ahead stops at the image's last block, 189: from 189 one sector is buffered, from 195
  // none, from 170 twenty. currentLBN moves past what was buffered, and every seek raises one
  // interrupt with the completion reason while logging nothing.
  for (const Case& c : {Case{"the last block", kBlock0 + 39, 2352}, Case{"beyond the last block", kBlock0 + 45, 0},
                        Case{"the middle", kBlock0 + 20, 20 * 2352}}) {
    SCOPED_TRACE(c.name);
    const std::uint32_t before = Interrupts();
    rig.Post(kOpSeekOrPlay, c.block, 0);
    EXPECT_EQ(rig.Poll(), errNone);
    EXPECT_EQ(rig.Cd().bufferBytes, c.bytes);
    EXPECT_EQ(rig.Cd().currentLBN, static_cast<std::int32_t>(c.block) + c.bytes / 2352);
    EXPECT_EQ(Interrupts(), before + 1);
    EXPECT_EQ(rig.Word(0x06), kReasonComplete);
  }
  EXPECT_TRUE(rig.TakeMessages().empty());
}

TEST_F(Pump, ADrivesSectorsThatASeekBufferedAreServedSixAtATime) {
  StartBoard();
  // A file read through PBRead stands in for the drive; its last block is absolute, as a drive's is.
  const fs::path image = RawImage(temp, "i.cd", 40, false);
  ASSERT_EQ(rig.Select(image), errNone);
  // Control 708 with 1 takes the drive path. A drive's lastOKLBN is absolute, block 189 here.
  ASSERT_EQ(rig.Control(708, {1}), errNone);
  rig.Cd().lastOKLBN = kBlock0 + 39;
  Ready();
  rig.Post(kOpSeekOrPlay, kBlock0, 0);
  ASSERT_EQ(rig.Poll(), errNone);
  EXPECT_EQ(rig.Cd().bufferBytes, 24 * 2352);
  // Settle makes sure the seek's interrupt was looked at before the next command overwrites the
  // reason word.
  board_->Settle();
  rig.TakeMessages();
  rig.Post(kOpSeekOrPlay, kBlock0, 30);
  PollUntilDone();
  EXPECT_EQ(Received(), cd_rig::ExpectedSectors(image, false, 0, 0, 30));
  const auto messages = rig.TakeMessages();
  // The first 18 sectors come from the buffer in three pieces of 14112 bytes; the drive is then
  // sought to block 168 for the rest.
  EXPECT_EQ(Count(messages, "CDFM> Reading 14112 bytes from cache offset 0\n"), 1);
  EXPECT_EQ(Count(messages, "CDFM> Reading 14112 bytes from cache offset 14112\n"), 1);
  EXPECT_EQ(Count(messages, "CDFM> Reading 14112 bytes from cache offset 28224\n"), 1);
  EXPECT_EQ(Count(messages, "CDFM> Seek to lbn #" + std::to_string(kBlock0 + 18) + "\n"), 1);
}

// A drive's read or play that wants fewer sectors than a piece gets exactly those from the
// buffer: nothing past the command's count reaches the board's ring, which was sized for it.
TEST_F(Pump, ADrivesBufferedSectorsGoOutNoMoreThanTheCommandWants) {
  struct Case {
    std::uint8_t opcode;
    std::uint32_t from;  // blocks after the seek's
    std::uint32_t count;
  };
  // Each case reads or plays fewer sectors than are buffered, some starting past the buffer's
  // first block.
  const Case cases[] = {{kOpReadRaw, 0, 7},   {kOpReadRaw, 3, 1},    {kOpReadRaw, 0, 17},
                        {kOpReadRaw, 10, 11}, {kOpSeekOrPlay, 2, 5}, {kOpSeekOrPlay, 1, 13}};
  const fs::path image = RawImage(temp, "i.cd", 40, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.opcode == kOpReadRaw ? "read " : "play ") << c.count << " from " << c.from);
    StartBoard();
    ASSERT_EQ(rig.Select(image), errNone);
    ASSERT_EQ(rig.Control(708, {1}), errNone);
    rig.Cd().lastOKLBN = kBlock0 + 39;
    // The ring holds exactly the command's sectors. Any sector past the count would show up as
    // extra bytes received and as a ring offset that does not wrap back to 0.
    Ready(c.count * 2352);
    rig.Post(kOpSeekOrPlay, kBlock0, 0);
    ASSERT_EQ(rig.Poll(), errNone);
    ASSERT_EQ(rig.Cd().bufferBytes, 24 * 2352);
    board_->Settle();
    rig.Post(c.opcode, kBlock0 + c.from, c.count);
    PollUntilDone();
    board_->Settle();
    EXPECT_EQ(Received(), cd_rig::ExpectedSectors(image, false, 0, c.from, c.count));
    EXPECT_EQ(rig.Long(0x26), 0u) << "bytesLeft";
    EXPECT_EQ(rig.Long(0x2E), 0u) << "ringOffset wraps at the ring's end, exactly";
    EXPECT_EQ(rig.Word(0x22), 0) << "dataActive";
    // Drive mode is switched off before the next case selects the image again.
    ASSERT_EQ(rig.Control(708, {0}), errNone);
    board_.reset();
  }
}

// Sectors are served from the buffer only while it holds the source's bytes: not after a table
// of contents was built over them, a read into it failed, the end mark was set in one of them, or
// another source was selected. The drive is a CD-i image read through PBRead, whose table of
// contents is built from its files.
TEST_F(Pump, ABufferThatNoLongerHoldsTheSourcesSectorsIsNotServedFrom) {
  // A CD-i image built from the standard folder; lastBlock is its last absolute block, counting
  // from 150.
  const fs::path image = cd_rig::BuildImage(temp, "disc.cd", cd_rig::WriteStandardFolder(temp / "disc"), {});
  const auto blocks = static_cast<std::int32_t>(fs::file_size(image) / 2352);
  const fs::path other = RawImage(temp, "other.cd", 40, true);
  const std::int32_t lastBlock = static_cast<std::int32_t>(kBlock0) + blocks - 1;
  // Posts a command, polls it to the end and lets the taker see every interrupt.
  auto runCommand = [&](std::uint8_t opcode, std::uint32_t block, std::uint32_t count) {
    rig.Post(opcode, block, count);
    PollUntilDone();
    board_->Settle();
  };
  struct Case {
    const char* name;
    std::function<void()> between;  // after a seek to the first block has buffered 24 sectors
  };
  const Case cases[] = {
      {"a table of contents", [&] { runCommand(kOpReadToc, 0, 0); }},
      // The drive claims 20 blocks more than it has: a seek's read of 24 from 10 before the end
      // gets 10 and fails.
      {"a failed seek",
       [&] {
         rig.Cd().lastOKLBN = lastBlock + 20;
         rig.Post(kOpSeekOrPlay, static_cast<std::uint32_t>(lastBlock - 9), 0);
         EXPECT_EQ(rig.Poll(), errEndOfFile);
         // The failed seek's result is cleared so it does not carry into later polls.
         rig.ClearResult();
         board_->Settle();
         // The true last block is put back for the read that follows.
         rig.Cd().lastOKLBN = lastBlock;
       }},
      // A play to the drive's end at block 9, from block 4: the buffered block 9 gets the end mark.
      {"an end mark",
       [&] {
         rig.Cd().lastOKLBN = kBlock0 + 9;
         runCommand(kOpSeekOrPlay, kBlock0 + 4, kCountToEnd);
         rig.Cd().lastOKLBN = lastBlock;
       }},
      {"another source",
       [&] {
         // Drive mode goes off for the select and back on after it, with the other image's last
         // block at 189.
         ASSERT_EQ(rig.Control(708, {0}), errNone);
         ASSERT_EQ(rig.Select(other), errNone);
         ASSERT_EQ(rig.Control(708, {1}), errNone);
         rig.Cd().lastOKLBN = kBlock0 + 39;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartBoard();
    ASSERT_EQ(rig.Select(image), errNone);
    ASSERT_EQ(rig.Control(708, {1}), errNone);
    rig.Cd().lastOKLBN = lastBlock;
    Ready();
    runCommand(kOpSeekOrPlay, kBlock0, 0);
    ASSERT_EQ(rig.Cd().bufferBytes, 24 * 2352);
    c.between();
    // Only what the 12-sector read sends is checked; bytes received during the case's own step are
    // skipped.
    const std::size_t before = Received().size();
    runCommand(kOpReadRaw, kBlock0, 12);
    const Bytes received = Received();
    // A drive counts from block 150 = its first sector, whatever the image file holds before it.
    const fs::path& source = std::string(c.name) == "another source" ? other : image;
    // These must be the source's own bytes, with nothing left from the table of contents, the
    // failed read or the end mark that touched the buffer.
    EXPECT_TRUE(Bytes(received.begin() + static_cast<std::ptrdiff_t>(before), received.end()) ==
                cd_rig::ExpectedSectors(source, false, 0, 0, 12));
    ASSERT_EQ(rig.Control(708, {0}), errNone);
    board_.reset();
  }
}

TEST_F(Pump, ASeekTheBoardDoesNotAcknowledgeIsReported) {
  ASSERT_EQ(rig.Select(RawImage(temp, "i.cd", 10, false)), errNone);
  rig.TakeMessages();
  Ready();
  // Word 0x3E at 1 means the board has not acknowledged the seek. Left that way, the poll logs
  // that OS-9 did not get the seek's interrupt.
  rig.SetWord(0x3E, 1);
  rig.Post(kOpSeekOrPlay, kBlock0, 0);
  EXPECT_EQ(rig.Poll(), errNone);
  EXPECT_EQ(rig.TakeMessages(), std::vector<std::string>{"CDFM> SS_Seek IRQ not got by OS-9!\n"});
}

// The seek's acknowledgement may take the time 10,000,000 reads of a window word took on the
// board's ISA bus (5 s), however fast the reads go here.
TEST_F(Pump, ASeekAcknowledgedWithinTheBusTimeOfTheCountIsNotReported) {
  ASSERT_EQ(rig.Select(RawImage(temp, "i.cd", 10, false)), errNone);
  rig.TakeMessages();
  Ready();
  rig.SetWord(0x3E, 1);
  rig.Post(kOpSeekOrPlay, kBlock0, 0);
  // The board side clears 0x3E after four seconds, within the five seconds the poll allows, so
  // nothing is logged.
  std::jthread board([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    rig.SetWord(0x3E, 0);
  });
  EXPECT_EQ(rig.Poll(), errNone);
  EXPECT_TRUE(rig.TakeMessages().empty());
}

TEST_F(Pump, TheBoardsStopRequestsEndWhatRuns) {
  StartBoard();
  ASSERT_EQ(rig.Select(RawImage(temp, "i.cd", 40, false)), errNone);
  Ready();
  rig.Post(kOpSeekOrPlay, kBlock0, 30);
  ASSERT_EQ(rig.Poll(), errNone);
  EXPECT_EQ(rig.Word(0x22), 1);
  // With 0x3C at 1, the poll stops the play. It clears 0x3C, sets 0x66 and clears dataActive at
  // 0x22, and later polls send nothing more.
  rig.SetWord(0x66, 0);
  rig.SetWord(0x3C, 1);
  ASSERT_EQ(rig.Poll(), errNone);
  EXPECT_EQ(rig.Word(0x3C), 0);
  EXPECT_EQ(rig.Word(0x66), 1);
  EXPECT_EQ(rig.Word(0x22), 0);
  EXPECT_FALSE(rig.Cd().playing);
  const std::size_t sectors = ReceivedSectors();
  for (int poll = 0; poll < 5; ++poll) ASSERT_EQ(rig.Poll(), errNone);
  EXPECT_EQ(ReceivedSectors(), sectors) << "nothing more after the stop";

  cd_rig::UseFakeAudioClock(1000);
  rig.Post(kOpPlayAudio, kBlock0, 0);
  const auto end = cd_rig::BcdOf(kBlock0 + 750);
  // The play's end address, 750 blocks (ten seconds) after its start, is written in BCD into the
  // packet at 0x2015 after Post.
  rig.Bus().CopyIn(0x2015, std::as_bytes(std::span(end)));
  ASSERT_EQ(rig.Poll(), errNone);
  EXPECT_TRUE(rig.Cd().audioPlaying);
  rig.SetWord(0x20, 1);
  // With audio playing, 0x3A at 1 asks to stop it. The poll clears 0x3A and playStartFlag and
  // raises one interrupt with kReasonAudioEnd.
  rig.SetWord(0x3A, 1);
  const std::uint32_t before = Interrupts();
  ASSERT_EQ(rig.Poll(), errNone);
  EXPECT_EQ(rig.Word(0x3A), 0);
  EXPECT_EQ(rig.Word(0x20), 0) << "playStartFlag";
  EXPECT_EQ(rig.Word(0x06), kReasonAudioEnd);
  EXPECT_EQ(Interrupts(), before + 1);
  EXPECT_FALSE(rig.Cd().audioPlaying);
  cd_rig::UseHostAudioClock();
}

TEST_F(Pump, TheBoardsOtherWords) {
  SetTicks(100);
  rig.SetWord(0x00, 1);
  // After control 739 with 0, word 0x88 at 3 makes the poll clear 0x88 and log both DMA aborts.
  // With 0x62 at 1, the next poll logs nothing.
  ASSERT_EQ(rig.Control(739, {0}), errNone);
  rig.SetWord(0x88, 3);
  ASSERT_EQ(rig.Poll(), errNone);
  EXPECT_EQ(rig.Word(0x88), 0);
  EXPECT_EQ(rig.TakeMessages(), (std::vector<std::string>{"FMVA> DMA aborted!\n", "FMVV> DMA aborted!\n"}))
      << "pushed without diagnostics";
  rig.SetWord(0x62, 1);
  ASSERT_EQ(rig.Poll(), errNone);
  EXPECT_TRUE(rig.TakeMessages().empty()) << "pushed only with diagnostics";

  // A non-zero event word at 0x44 raises one interrupt on every poll, each with the completion
  // reason.
  rig.SetLong(0x44, 0x01000005);
  const std::uint32_t before = Interrupts();
  for (int poll = 0; poll < 3; ++poll) ASSERT_EQ(rig.Poll(), errNone);
  EXPECT_EQ(Interrupts(), before + 3) << "eventWord: one interrupt a pass";
  EXPECT_EQ(rig.Word(0x06), kReasonComplete);
}

TEST_F(Pump, PlayStartFlagIsKeptForTheFirst36Sectors) {
  StartBoard();
  ASSERT_EQ(rig.Select(RawImage(temp, "i.cd", 60, false)), errNone);
  for (const bool allOne : {false, true}) {
    SCOPED_TRACE(allOne);
    Ready();
    rig.SetWord(0x20, 1);
    // The command's extra words decide. With {0, 1, 1}, playStartFlag at 0x20 survives the first
    // five polls (30 sectors) and is cleared once the sixth piece makes 36. With {1, 1, 1}, it is
    // cleared on the first poll.
    rig.Post(kOpSeekOrPlay, kBlock0, 48,
             allOne ? std::array<std::uint16_t, 3>{1, 1, 1} : std::array<std::uint16_t, 3>{0, 1, 1});
    std::vector<std::uint16_t> flags;
    for (int poll = 0; poll < 8; ++poll) {
      ASSERT_EQ(rig.Poll(), errNone);
      flags.push_back(rig.Word(0x20));
      SetTicks(rig.Long(0x8E) + 2);
    }
    const std::vector<std::uint16_t> expected =
        allOne ? std::vector<std::uint16_t>(8, 0) : std::vector<std::uint16_t>{1, 1, 1, 1, 1, 0, 0, 0};
    EXPECT_EQ(flags, expected);
  }
}

// --- MPEG streams ------------------------------------------------------------------------------------

class MpegPump : public Pump {
 protected:
  // Starts a fresh taker, selects the stream, enters MPEG mode at a byte position and asks for a
  // play to the end; when done is true, it polls the play to completion.
  void Play(const fs::path& stream, std::uint32_t position, bool done = true) {
    StartBoard();
    ASSERT_EQ(rig.Select(stream), errNone);
    Ready();
    rig.SetWord(0x58, 1);
    rig.SetLong(0x5A, position);
    rig.TakeMessages();
    rig.Post(kOpSeekOrPlay, 0, kCountToEnd);
    if (done) PollUntilDone(400);
  }
};

TEST_F(MpegPump, SectorsAreNumberedFromTheFirstPackOfTheStream) {
  const fs::path stream = cd_rig::BuildStream(temp, "m.rtf", 50, 10);
  const Bytes bytes = disc_reader::ReadWholeFile(stream);
  const auto packs = disc_reader::SplitPacks(bytes);
  // 50 packs plus 10 make 60; tenth is the byte offset where the tenth pack starts.
  ASSERT_EQ(packs.size(), 60u);
  ASSERT_EQ(rig.Select(stream), errNone);
  EXPECT_EQ(rig.Cd().discType, kDiscTypeMpeg);
  std::uint32_t tenth = 0;
  for (std::size_t k = 0; k < 9; ++k) tenth += static_cast<std::uint32_t>(packs[k].size());
  Play(stream, tenth);
  const Bytes received = Received();
  // 51 sectors after the ninth; the last send (the final 3) carries the end marks.
  EXPECT_EQ(received, cd_rig::ExpectedRealTimeSectors(bytes, 9, 51 % 6 == 0 ? 6 : 51 % 6));
  EXPECT_EQ(rig.Long(0x26), 0u);
  // A stream keeps lastOKLBN at 0. The log shows that a position already on a pack boundary is
  // left unchanged.
  EXPECT_EQ(rig.Cd().lastOKLBN, 0);
  const auto messages = rig.TakeMessages();
  EXPECT_EQ(Count(messages, "CDFM> Adjusting fpos, off=" + std::to_string(tenth) + "=>" + std::to_string(tenth) + "\n"),
            1);
}

TEST_F(MpegPump, APositionInsideAPackMovesOnToTheNextPack) {
  const fs::path stream = cd_rig::BuildStream(temp, "m.rtf", 20, 0);
  // Position 100 lies inside the first pack, so the play moves on to the second, at byte 2324. 19
  // sectors go out, and the last send holds 19 mod 6 = 1.
  Play(stream, 100);
  EXPECT_EQ(Received(), cd_rig::ExpectedRealTimeSectors(disc_reader::ReadWholeFile(stream), 1, 19 % 6));
  EXPECT_EQ(Count(rig.TakeMessages(), "CDFM> Adjusting fpos, off=100=>2324\n"), 1);
}

TEST_F(MpegPump, AStreamWithoutAStartCodeEndsWithTheErrorInterrupt) {
  testing_support::WriteBytes(temp / "noise.rtf", Bytes(10000, 0x11));
  Play(temp / "noise.rtf", 0, false);
  std::vector<std::string> messages;
  // Every one of the 16 polls fails to find a start code, and by the last one the play has ended
  // once with -19 and the error interrupt.
  for (int poll = 0; poll < 16; ++poll) {
    ASSERT_EQ(rig.Poll(), errNone);
    for (std::string& text : rig.TakeMessages()) messages.push_back(std::move(text));
  }
  EXPECT_EQ(Count(messages, "CDFM> Unable to find MPEG Start Code\n"), 16);
  EXPECT_EQ(Count(messages, "CDFM> Host aborted read (-19)\n"), 1);
  EXPECT_EQ(rig.Word(0x38), 1);
  EXPECT_FALSE(rig.Cd().playing);
}

TEST_F(MpegPump, AStreamThatLosesItsPacksMidWayIsBadFormat) {
  const fs::path stream = cd_rig::BuildStream(temp, "m.rtf", 60, 0);
  Bytes bytes = disc_reader::ReadWholeFile(stream);
  // Packs 10 and 11 are overwritten, so the stream turns bad midway. The play ends with Bad MPEG
  // format and the error interrupt, and no sector reaches the board.
  std::fill(bytes.begin() + 10 * 2324, bytes.begin() + 12 * 2324, 0x11);
  testing_support::WriteBytes(temp / "broken.rtf", bytes);
  Play(temp / "broken.rtf", 0);
  const auto messages = rig.TakeMessages();
  EXPECT_EQ(Count(messages, "CDFM> Bad MPEG format\n"), 1);
  EXPECT_EQ(rig.Word(0x38), 1);
  EXPECT_EQ(ReceivedSectors(), 0u);
}

TEST_F(MpegPump, BytesAfterTheLastWholePackEndThePlayWithThatPack) {
  const fs::path stream = cd_rig::BuildStream(temp, "m.rtf", 30, 5);
  Bytes bytes = disc_reader::ReadWholeFile(stream);
  const Bytes whole = bytes;
  // 1000 stray bytes follow 35 whole packs. The play sends the 35 and ends, and the last send
  // holds 35 mod 6 = 5.
  bytes.resize(bytes.size() + 1000, 0x22);
  testing_support::WriteBytes(temp / "cut.rtf", bytes);
  Play(temp / "cut.rtf", 0);
  EXPECT_EQ(Received(), cd_rig::ExpectedRealTimeSectors(whole, 0, 35 % 6));
  EXPECT_EQ(rig.Long(0x26), 0u);
  EXPECT_FALSE(rig.Cd().playing);
}

TEST_F(MpegPump, SeekPlayWithACountTableOfContentsAndAudioAreRefused) {
  ASSERT_EQ(rig.Select(cd_rig::BuildStream(temp, "m.rtf", 4, 0)), errNone);
  Ready();
  rig.SetWord(0x58, 1);
  struct Case {
    std::uint8_t opcode;
    std::uint32_t count;
    std::int16_t result;
  };
  // In MPEG mode, the seek gives errBadParam, and the counted play, the table of contents and
  // audio give errRead.
  for (const Case& c : {Case{kOpSeekOrPlay, 0, errBadParam}, Case{kOpSeekOrPlay, 10, errRead},
                        Case{kOpReadToc, 0, errRead}, Case{kOpPlayAudio, 0, errRead}}) {
    SCOPED_TRACE(static_cast<int>(c.opcode));
    rig.Post(c.opcode, kBlock0, c.count);
    EXPECT_EQ(rig.Poll(), c.result);
    rig.ClearResult();
  }
}

// --- Hostile board values ------------------------------------------------------------------------------

TEST_F(Pump, HostileBoardValuesAreAnsweredWithoutWildAccesses) {
  StartBoard();
  const fs::path image = RawImage(temp, "i.cd", 40, false);
  ASSERT_EQ(rig.Select(image), errNone);
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::int16_t firstPoll;
  };
  // Each case runs its first poll, then 40 more with results cleared. The test asks only that
  // every poll returns and that the first gives the listed result.
  const Case cases[] = {
      {"a ring of size 0",
       [&] {
         Ready(0);
         rig.Post(kOpReadRaw, kBlock0, 4);
       },
       errNone},
      {"a count whose bytes overflow",
       [&] {
         Ready();
         // 0x7FFFFFFE sectors and 0x01000000 sectors, each times 2352, both exceed 32 bits, so
         // both commands are refused with errBadParam.
         rig.Post(kOpReadRaw, kBlock0, 0x7FFFFFFE);
       },
       errBadParam},
      {"a play count whose bytes overflow",
       [&] {
         Ready();
         rig.Post(kOpSeekOrPlay, kBlock0, 0x01000000);
       },
       errBadParam},
      {"bytesTotal below bytesLeft",
       [&] {
         Ready();
         rig.Post(kOpReadRaw, kBlock0, 4);
         rig.Poll();
         // Setting bytesTotal to 0 after the read has started puts it below bytesLeft.
         rig.SetLong(0x2A, 0);
       },
       errNone},
      {"an address that is not BCD",
       [&] {
         Ready();
         // A raw packet whose address bytes are 0xFF, which are not BCD digits.
         rig.PostRaw({0, kOpReadRaw, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2});
       },
       errNone},
      {"a clock that runs backwards",
       [&] {
         Ready();
         rig.Post(kOpReadRaw, kBlock0, 12);
         rig.Poll();
         // Ticks fall back from over 100 to 5.
         SetTicks(5);
       },
       errNone},
      {"an MPEG position beyond any file position",
       [&] {
         Ready();
         rig.SetWord(0x58, 1);
         // Position 0xFFFFFF00 lies past every byte of the file.
         rig.SetLong(0x5A, 0xFFFFFF00);
         rig.Post(kOpSeekOrPlay, 0, kCountToEnd);
       },
       errNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.ClearResult();
    // Each case starts outside MPEG mode, with no result pending.
    rig.SetWord(0x58, 0);
    c.setUp();
    EXPECT_EQ(rig.Poll(), c.firstPoll);
    rig.ClearResult();
    for (int poll = 0; poll < 40; ++poll) {
      rig.Poll();
      rig.ClearResult();
    }
  }
}

TEST_F(Pump, AReadBufferThatNoLongerResolvesIsNoReadBuffer) {
  ASSERT_EQ(rig.Select(RawImage(temp, "i.cd", 4, false)), errNone);
  Ready();
  const FarPtr small = platform::FarAlloc(1000, true);
  // 1000 bytes is below the 24 sectors (56448 bytes) a read needs, so control 700 refuses the
  // buffer. Forced into readBuffer anyway, it still gives errNoReadBuffer at the poll.
  EXPECT_EQ(rig.Control(700, {small, 0}), errBadParam) << "a buffer smaller than 24 sectors is refused";
  rig.Cd().readBuffer = small;
  rig.Post(kOpReadRaw, kBlock0, 1);
  EXPECT_EQ(rig.Poll(), errNoReadBuffer);
  platform::FarFree(small);
  // Control 700 with index 1 is refused with errControl and leaves readBuffer as it was, here the
  // freed pointer.
  EXPECT_EQ(rig.Control(700, {rig.ReadBufferFar(), 1}), errControl);
  EXPECT_EQ(rig.Cd().readBuffer, small) << "index 1 leaves the buffer unchanged";
}

// --- The CD controls ---------------------------------------------------------------------------------

TEST_F(Pump, TheCdControlsAndStatusCalls) {
  const fs::path image = RawImage(temp, "i.cd", 1000, true);
  ASSERT_EQ(rig.Select(image), errNone);
  // The long at 0x5E gets the source's size. Status 808 then reports the raw type, first block 150
  // and last block 999 of this gap image, and logs lastOKLBN.
  EXPECT_EQ(rig.Long(0x5E), 1000u * 2352) << "sourceSize";
  std::array<std::uint32_t, 5> results{};
  ASSERT_EQ(rig.Status(808, results), errNone);
  EXPECT_EQ(results[0], static_cast<std::uint32_t>(kDiscTypeRaw));
  EXPECT_EQ(results[1], 150u);
  EXPECT_EQ(results[2], 999u);
  EXPECT_EQ(rig.TakeMessages(), std::vector<std::string>{"CDFM> lastOKLBN=999\n"});

  const FarPtr copy = platform::FarAlloc(80, true);
  // Control 805 copies the 80 bytes of readPB into the caller's far buffer.
  ASSERT_EQ(rig.Control(805, {copy}), errNone);
  EXPECT_EQ(std::memcmp(platform::ResolveFar(copy, 80), &rig.Cd().readPB, 80), 0);
  platform::FarFree(copy);

  ASSERT_EQ(rig.Control(731, {0x01020304}), errNone);
  ASSERT_EQ(rig.Status(831, results), errNone);
  EXPECT_EQ(results[0], 0x01020304u);
  // 735 puts the low byte of its first value over the top byte of the second, so 0x1AB and
  // 0x12345678 give 0xAB345678 at 0x44.
  ASSERT_EQ(rig.Control(735, {0x1AB, 0x12345678}), errNone);
  EXPECT_EQ(rig.Long(0x44), 0xAB345678u);
  ASSERT_EQ(rig.Control(720, {1}), errNone);
  ASSERT_EQ(rig.Control(721, {1}), errNone);
  // 720 sets bit 0 and 721 sets bit 1 of word 0x36. Both on give 3; turning 720 off leaves 2.
  EXPECT_EQ(rig.Word(0x36), 3);
  ASSERT_EQ(rig.Control(720, {0}), errNone);
  EXPECT_EQ(rig.Word(0x36), 2);
  ASSERT_EQ(rig.Control(708, {0}), errNone);
  EXPECT_EQ(rig.Cd().realDrive, 0);

  // Status 813 reports the eject request; control 713 clears it and closes the source.
  rig.Cd().ejectRequested = 1;
  ASSERT_EQ(rig.Status(813, results), errNone);
  EXPECT_EQ(results[0], 1u);
  ASSERT_EQ(rig.Control(713), errNone);
  EXPECT_EQ(rig.Cd().ejectRequested, 0);
  EXPECT_EQ(rig.Cd().readPB.ioRefNum, kNoSource);

  const FarPtr block = platform::FarAlloc(12, true);
  std::uint8_t* ucm = reinterpret_cast<std::uint8_t*>(platform::ResolveFar(block, 12));
  // The block's words at +4 and +6 hold dx and dy in host order. Control 737 copies them into
  // kUcmArea, where -5 shows as 0xFFFB, and raises one interrupt.
  const std::int16_t dx = -5, dy = 7;
  std::memcpy(ucm + 4, &dx, 2);
  std::memcpy(ucm + 6, &dy, 2);
  ucm[8] = 1;
  ucm[9] = 1;
  rig.Bus().WriteWord(kUcmArea, 300);
  const std::uint32_t before = Interrupts();
  ASSERT_EQ(rig.Control(737, {block}), errNone);
  EXPECT_EQ(rig.Bus().ReadWord(kUcmArea + 4), 0xFFFB);
  EXPECT_EQ(rig.Bus().ReadWord(kUcmArea + 6), 7);
  EXPECT_EQ(Interrupts(), before + 1);
  std::memset(ucm, 0, 12);
  // Control 837 copies the area back into the block: its first word, 300, and the byte at +8.
  ASSERT_EQ(rig.Control(837, {block}), errNone);
  std::uint16_t x = 0;
  std::memcpy(&x, ucm, 2);
  EXPECT_EQ(x, 300);
  EXPECT_EQ(ucm[8], 1);
  platform::FarFree(block);
}

TEST_F(Pump, PlaySpeedZeroHoldsTheDataPump) {
  StartBoard();
  ASSERT_EQ(rig.Select(RawImage(temp, "i.cd", 20, false)), errNone);
  Ready();
  // Speed 0 makes status 803 report 1 and holds a 6-sector read through five polls; speed 75 lets
  // it finish.
  ASSERT_EQ(rig.Control(710, {0}), errNone);
  std::array<std::uint32_t, 5> results{};
  ASSERT_EQ(rig.Status(803, results), errNone);
  EXPECT_EQ(results[0], 1u);
  rig.Post(kOpReadRaw, kBlock0, 6);
  for (int poll = 0; poll < 5; ++poll) ASSERT_EQ(rig.Poll(), errNone);
  EXPECT_EQ(ReceivedSectors(), 0u);
  ASSERT_EQ(rig.Control(710, {75}), errNone);
  PollUntilDone();
  EXPECT_EQ(ReceivedSectors(), 6u);
}

TEST_F(Pump, PauseAndContinueWithoutAudioChangeNothingAndEjectOnlyAsks) {
  StartBoard();
  const fs::path image = RawImage(temp, "i.cd", 40, false);
  ASSERT_EQ(rig.Select(image), errNone);
  Ready();
  // Pause and continue with no audio playing are taken (0x66 becomes 1) and change nothing.
  for (const std::uint8_t opcode : {kOpPause, kOpContinue}) {
    rig.Post(opcode, 0, 0);
    EXPECT_EQ(rig.Poll(), errNone);
    EXPECT_EQ(rig.Word(0x66), 1);
  }
  rig.Post(kOpReadRaw, kBlock0, 30);
  ASSERT_EQ(rig.Poll(), errNone);
  // An eject in the middle of a read stops the read and records the request, but the selected
  // source stays.
  rig.Post(kOpEject, 0, 0);
  ASSERT_EQ(rig.Poll(), errNone);
  EXPECT_FALSE(rig.Cd().reading);
  EXPECT_EQ(rig.Cd().ejectRequested, 1);
  EXPECT_EQ(rig.Cd().readPB.ioRefNum, rig.Handle()) << "the disc stays selected";
}

}  // namespace
