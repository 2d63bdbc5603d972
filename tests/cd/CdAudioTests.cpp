// Emulated CD audio of disc images, silent here: positions advancing 75 blocks a second of the
// monotonic clock whatever the wall clock does, the end report, pauses, the limits of the end
// address, start attempts, and the board's reports.
#include <algorithm>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "board/CdFileManager.h"
#include "driver/PCCDDA.h"
#include "platform/SoundOutput.h"
#include "tests/cd/CdRig.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
using board::CdStatus;
using cd_rig::At;
using cd_rig::Bytes;
using cd_rig::Position;

fs::path BlankImage(const testing_support::TempFolder& temp, std::uint32_t sectors, bool gap) {
  // Only the first sector gets sync bytes and a header; the rest of the image is zeros. Its
  // seconds byte, 0x00 or 0x02, makes the header read 00:00:00 or 00:02:00, which tells whether
  // the image holds the 150-block gap.
  Bytes image(std::size_t{sectors} * 2352, 0);
  std::fill(image.begin() + 1, image.begin() + 11, 0xFF);
  image[13] = gap ? 0x00 : 0x02;
  testing_support::WriteBytes(temp / "a.cd", image);
  return temp / "a.cd";
}

class EmulatedAudio : public testing::Test {
 protected:
  // Each test runs on the fake audio clock. TearDown brings back the host clock and removes any
  // installed drive calls, so neither leaks into the next test.
  void SetUp() override { cd_rig::UseFakeAudioClock(50'000); }
  void TearDown() override {
    cd_rig::UseHostAudioClock();
    InstallCdDriveCalls(nullptr);
  }
  void PlayAudio(std::uint32_t startBlock, std::uint32_t endBlock) { cd_rig::PostAudioPlay(rig, startBlock, endBlock); }
  std::optional<Position> Poll() { return cd_rig::PollPosition(rig); }

  cd_rig::DriverRig rig;
  testing_support::TempFolder temp;
};

TEST_F(EmulatedAudio, PositionsAdvance75BlocksASecondAndTheEndIsReported) {
  ASSERT_EQ(rig.Select(BlankImage(temp, 2000, false)), errNone);
  // 750 blocks at 75 a second make ten seconds. Within a second, every poll reports the same block
  // with reason 0x0200. The end comes as block 900 with 0x8000 added to the reason, and no report
  // follows it.
  PlayAudio(150, 900);  // 00:02:00 to 00:12:00
  for (std::uint32_t second = 0; second < 10; ++second) {
    for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(Poll(), At(150 + 75 * second, 0x0200)) << "second " << second;
    cd_rig::AdvanceFakeAudioClock(1);
  }
  EXPECT_EQ(Poll(), At(900, 0x8200));
  EXPECT_FALSE(rig.Cd().audioPlaying);
  EXPECT_FALSE(Poll().has_value()) << "no reports after the end";
}

TEST_F(EmulatedAudio, APauseShiftsTheEndAndAPauseTwiceOrAContinueAloneChangeNothing) {
  ASSERT_EQ(rig.Select(BlankImage(temp, 2000, false)), errNone);
  PlayAudio(150, 450);
  EXPECT_EQ(Poll(), At(150, 0x0200));
  // Trace: block 150 at the start. One second on, a lone continue leaves 225. A pause holds 225
  // through three seconds and a second pause. Two more seconds and a continue still give 225. Two
  // seconds later it is 375, and one more gives 450, the end. The five paused seconds moved the
  // end from second four to second nine.
  cd_rig::AdvanceFakeAudioClock(1);
  rig.Post(kOpContinue, 0, 0);
  EXPECT_EQ(Poll(), At(225, 0x0200)) << "a continue without a pause";
  rig.Post(kOpPause, 0, 0);
  EXPECT_EQ(Poll(), At(225, 0x0200));
  cd_rig::AdvanceFakeAudioClock(3);
  rig.Post(kOpPause, 0, 0);
  EXPECT_EQ(Poll(), At(225, 0x0200)) << "paused twice";
  cd_rig::AdvanceFakeAudioClock(2);
  rig.Post(kOpContinue, 0, 0);
  EXPECT_EQ(Poll(), At(225, 0x0200)) << "five seconds paused count for nothing";
  cd_rig::AdvanceFakeAudioClock(2);
  EXPECT_EQ(Poll(), At(375, 0x0200));
  cd_rig::AdvanceFakeAudioClock(1);
  EXPECT_EQ(Poll(), At(450, 0x8200));
}

TEST_F(EmulatedAudio, TheEndIsCutTo74MinutesAndToTheImage) {
  struct Case {
    const char* name;
    bool gap;
    std::int32_t lastOKLBN;
    std::uint32_t endBlock;
    std::uint32_t reportedEnd;  // absolute
  };
  // A minute is 75 × 60 = 4500 blocks, so 80 × 4500 asks for 80 minutes. With the gap, the image's
  // last sector is block 999; without it, the image starts at 150 and ends at 1149. With lastOKLBN
  // 0, the end is cut at 74 × 4500 − 1 = 332999. An end of 500 is below both limits.
  const Case cases[] = {
      {"an image holding the gap ends at its last sector", true, 999, 80 * 4500, 999},
      {"an image without the gap ends at its last sector", false, 999, 80 * 4500, 999 + 150},
      {"without a last block the end is 74 minutes", true, 0, 80 * 4500, 332999},
      {"an end before both limits stays", true, 999, 500, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(rig.Select(BlankImage(temp, 1000, c.gap)), errNone);
    rig.Cd().lastOKLBN = c.lastOKLBN;
    PlayAudio(150, c.endBlock);
    ASSERT_TRUE(Poll().has_value());
    // The clock jumps far past any end, so the next poll must be the end report.
    cd_rig::AdvanceFakeAudioClock(100'000);
    EXPECT_EQ(Poll(), At(c.reportedEnd, 0x8200));
  }
}

TEST_F(EmulatedAudio, TheCleanUpStopsTheAudioWithoutTouchingTheBlock) {
  ASSERT_EQ(rig.Select(BlankImage(temp, 2000, true)), errNone);
  PlayAudio(300, 600);
  ASSERT_TRUE(Poll().has_value());
  ASSERT_TRUE(rig.Cd().audioPlaying);
  rig.SetWord(0x22, 0x5A5A);
  const std::uint32_t interrupts = rig.Bus().StrobeCount(platform::Strobe::interrupt);
  // CDFMCleanUp stops the audio and zeroes gPlayCDDAVars. It leaves the marker 0x5A5A in word 0x22
  // and raises no interrupt.
  CDFMCleanUp(rig.Cd());
  EXPECT_FALSE(rig.Cd().audioPlaying);
  EXPECT_TRUE(std::all_of(std::begin(gPlayCDDAVars), std::end(gPlayCDDAVars), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(rig.Word(0x22), 0x5A5A) << "no copy: dataActive is not written";
  EXPECT_EQ(rig.Bus().StrobeCount(platform::Strobe::interrupt), interrupts);
}

TEST_F(EmulatedAudio, AStartAtOrAfterTheEndEndsAtOnceAtTheEnd) {
  ASSERT_EQ(rig.Select(BlankImage(temp, 2000, true)), errNone);
  // A start of 600 is past the end of 300, so the first poll already gives the end report at 300.
  PlayAudio(600, 300);
  EXPECT_EQ(Poll(), At(300, 0x8200));
}

// The start blocks FailingStart was asked for; the test clears the list before use.
std::vector<std::int32_t> gStartAttempts;

// Acts as a drive whose start always fails with errBadParam, recording each requested block.
std::int16_t FailingStart(std::int16_t, std::int32_t start, std::int32_t, std::uint32_t, FarPtr, std::uint32_t) {
  gStartAttempts.push_back(start);
  return errBadParam;
}
std::int16_t Nothing(std::int16_t) { return errNone; }
std::int16_t NoStatus(std::int16_t, std::uint8_t&, std::uint8_t&, std::uint8_t&, std::uint8_t&) { return errNone; }
std::int16_t NoToc(std::int16_t, GreenToc) { return errNone; }

TEST_F(EmulatedAudio, ADriveThatNeverStartsIsTriedTwelveTimesAndTheCommandStillSucceeds) {
  // Control 708 with 1 switches to drive mode (708 with 0 clears realDrive), and the handle is
  // made the drive's. With no drive calls installed, no play starts and no report comes.
  ASSERT_EQ(rig.Control(708, {1}), errNone);
  rig.Cd().readPB.ioRefNum = kAspiDriveRef;
  PlayAudio(1000, 5000);
  EXPECT_EQ(Poll(), std::nullopt) << "without drive calls nothing starts";
  EXPECT_FALSE(rig.Cd().audioPlaying);

  // Static so the table outlives this scope while installed; TearDown uninstalls it.
  static const CdDriveCalls drive = {NoToc, {FailingStart, Nothing, Nothing, Nothing, NoStatus}};
  InstallCdDriveCalls(&drive);
  gStartAttempts.clear();
  PlayAudio(1000, 5000);
  EXPECT_EQ(rig.Poll(), errNone);
  EXPECT_FALSE(rig.Cd().audioPlaying);
  std::vector<std::int32_t> expected;
  // The twelve attempts start 25 blocks apart: 1000, 1025 … 1275. The poll still returns errNone,
  // and no audio plays.
  for (int i = 0; i < 12; ++i) expected.push_back(1000 + 25 * i);
  EXPECT_EQ(gStartAttempts, expected);
}

TEST_F(EmulatedAudio, TheBoardHearsTheReportsUntilTheEnd) {
  ASSERT_EQ(rig.Select(BlankImage(temp, 3000, false)), errNone);
  cd_rig::BoardSide board(rig, cd_rig::FastOptions());
  std::vector<board::CdAudioReport> reports;
  // StartAudio runs while the rig is polled, because the service's polls are what answer the
  // board's request.
  ASSERT_EQ(rig.WhilePolling([&] { return board.Manager().StartAudio(0, 300); }), CdStatus::ok);
  EXPECT_TRUE(board.Manager().AudioActive());
  auto waiting = std::async(std::launch::async, [&] {
    return board.Manager().WaitAudio([&](const board::CdAudioReport& report) { reports.push_back(report); });
  });
  int polls = 0;
  // The loop polls and drains interrupts until WaitAudio returns. It advances the fake clock a
  // second every 20 polls, so the 300-block play lasts four seconds of that clock.
  while (waiting.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    EXPECT_EQ(rig.Poll(), errNone);
    board.Interrupts().Drain();
    if (++polls % 20 == 0) cd_rig::AdvanceFakeAudioClock(1);
    std::this_thread::yield();
  }
  EXPECT_EQ(waiting.get(), CdStatus::ok);
  ASSERT_FALSE(reports.empty());
  for (const auto& report : reports) {
    EXPECT_EQ(report.Lbn() % 75, 0) << "whole seconds";
    EXPECT_LE(report.Lbn(), 300);
  }
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end(), [](auto a, auto b) { return a.Lbn() < b.Lbn(); }));
  EXPECT_EQ(reports.back().Lbn(), 300);
  EXPECT_TRUE(reports.back().ended);
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](auto r) { return r.ended; }), 1);
  EXPECT_EQ(rig.Word(0x00) & 1, 0) << "the board no longer wants service";
}

// A step of the wall clock (a time sync, a change of daylight-saving time) moves the host's time
// of day, not the play: a silent play goes on by the monotonic clock, neither frozen by an hour
// back nor ended by two hours forward. The play lasts ten seconds; each step waits for the next
// block, however slowly the machine runs.
TEST_F(EmulatedAudio, AWallClockStepNeitherFreezesNorEndsAPlay) {
  using namespace std::chrono_literals;
  // This test runs on the host's clock with sound output off. After each step, it waits up to four
  // seconds of the steady clock for the position to move.
  cd_rig::UseHostAudioClock();
  platform::SetSoundSettings({.enabled = false});
  ASSERT_EQ(rig.Select(BlankImage(temp, 2000, false)), errNone);
  PlayAudio(150, 900);
  std::optional<Position> last = Poll();
  ASSERT_TRUE(last.has_value());
  // The wall clock goes an hour back, then two hours forward. After each step, the next reported
  // block must differ from the last one and still carry 0x0200, not the end reason 0x8200.
  for (const std::int64_t step : {-3600, 7200}) {
    SCOPED_TRACE(step);
    cd_rig::StepWallClock(step);
    std::optional<Position> now = last;
    for (const auto deadline = std::chrono::steady_clock::now() + 4s;
         now == last && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(20ms);
      now = Poll();
    }
    ASSERT_TRUE(now.has_value());
    EXPECT_NE(*now, *last) << "the play froze";
    EXPECT_EQ(now->reason, 0x0200) << "the play ended";
    last = now;
  }
  platform::SetSoundSettings({});
}

TEST_F(EmulatedAudio, WithTheSteadyClockTwoSecondsOfAudioEndAfterTwoSeconds) {
  cd_rig::UseHostAudioClock();
  platform::SetSoundSettings({.enabled = false});
  ASSERT_EQ(rig.Select(BlankImage(temp, 3000, false)), errNone);
  cd_rig::BoardSide board(rig, cd_rig::FastOptions());
  std::vector<board::CdAudioReport> reports;
  const auto start = std::chrono::steady_clock::now();
  const CdStatus status = rig.WhilePolling([&] {
    // The 150 blocks from 10 to 160 take two seconds at 75 a second. PlayAudio returns only at the
    // end, so the time measured around it must be at least 1990 ms.
    return board.Manager().PlayAudio(10, 160, [&](const board::CdAudioReport& report) { reports.push_back(report); });
  });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, CdStatus::ok);
  EXPECT_GE(took, std::chrono::milliseconds(1990));
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end(), [](auto a, auto b) { return a.Lbn() < b.Lbn(); }));
  EXPECT_GE(reports.front().Lbn(), 10);
  EXPECT_EQ(reports.back().Lbn(), 160);
  EXPECT_TRUE(reports.back().ended);
  platform::SetSoundSettings({});
}

TEST_F(EmulatedAudio, TheBoardsStopAudioEndsThePlay) {
  ASSERT_EQ(rig.Select(BlankImage(temp, 3000, false)), errNone);
  cd_rig::BoardSide board(rig, cd_rig::FastOptions());
  ASSERT_EQ(rig.WhilePolling([&] { return board.Manager().StartAudio(0, 3000); }), CdStatus::ok);
  // After the stop, word 0x3A is back at 0 and further polls find nothing to report.
  ASSERT_EQ(rig.WhilePolling([&] { return board.Manager().StopAudio(); }), CdStatus::ok);
  EXPECT_FALSE(rig.Cd().audioPlaying);
  EXPECT_FALSE(board.Manager().AudioActive());
  EXPECT_EQ(rig.Word(0x3A), 0);
  for (int poll = 0; poll < 5; ++poll) EXPECT_EQ(rig.Poll(), errNone);
}

}  // namespace
