// Resource hygiene: the driver, loaded in the test's process as the player loads it, is opened and
// closed a thousand times, and a thousand whole plays run (a hundred in the sanitizer build), against one board
// stand-in running as a process of its own. After a warm-up round, the test's process holds no more file descriptors,
// shared-memory objects, selectors or heap bytes than before. The stand-in is a separate process
// so that only the driver and the player are counted. The sanitizer build's LeakSanitizer checks
// the same runs for leaks.
#include <csignal>
#include <sstream>

#include "platform/Clock.h"
#include "platform/Process.h"
#include "player/core/Document.h"
#include "tests/e2e/InProcessPlay.h"
#include "tests/support/Resources.h"

namespace {

using namespace std::chrono_literals;
using testing_support::CurrentResources;
using testing_support::Resources;

// A thousand rounds; the sanitizer build, several times slower, runs a tenth of them: its
// LeakSanitizer reports a block lost in any one round, and growth that stays reachable shows in
// a hundred rounds as well.
const int kRounds = testing_support::AddressSanitizerBuild() ? 100 : 1000;
constexpr int kWarmUp = 20;
// What the allocator's caches and the moment of counting may account for; a leak of even
// 64 bytes a round is well above it after a thousand rounds.
constexpr std::size_t kHeapSlack = 64 * 1024;

// A front end that ends the polling loop after a few passes and throws away what it is told.
class QuietHost : public brivanel::PlayerHost {
 public:
  explicit QuietHost(platform::ChildProcess& board) : board_(board) {}
  void PlayMessage(const std::string&) override {}
  void PostPlayCdi() override {}
  bool PumpMessages() override {
    Drain();
    return board_.Running();
  }
  bool ControlBreak() override { return ++passes_ >= 3; }
  void IdleWork(long) override {}
  void PollSerial() override { Drain(); }
  void SetTitle(const std::string&) override {}
  void MessageBox(const std::string&) override {}
  void IdleWait() override { platform::SleepMilliseconds(1); }

  void Drain() {
    while (board_.ReadLine(0ms)) {
    }
  }

 private:
  platform::ChildProcess& board_;
  int passes_ = 0;
};

class Hygiene : public InProcessPlay {
 protected:
  ~Hygiene() override {
    if (board.Running()) board.Signal(SIGTERM);
    board.Wait(10s);
  }

  void StartBoard() {
    std::string error;
    ASSERT_TRUE(board.Start(testing_support::BuiltProgram("cdiboard"), {"--window", window.Name()}, true, error))
        << error;
    const std::optional<std::string> first = board.ReadLine(30s);
    ASSERT_TRUE(first && first->rfind("console: ", 0) == 0) << first.value_or("(no output)");
  }

  // One open and close of the driver, as the player makes them at the start and end of a play.
  void OpenAndClose() {
    ParamBlock pb{};
    DeviceControlEntry dce{};
    const std::uint32_t base = platform::MakeFarPtr(0xCC00, 0);
    pb.csParam[0] = static_cast<std::uint16_t>(base >> 16);
    pb.csParam[1] = static_cast<std::uint16_t>(base);
    driver.InitBaseAddress(pb);
    dce.dCtlStorage = 0xFFFFFFFF;
    const std::int16_t opened = driver.Open(pb, dce);
    QuietHost(board).Drain();
    ASSERT_EQ(opened, errNone);
    ASSERT_EQ(driver.Close(pb, dce), errNone);
  }

  // One whole play: start, a few passes of the polling loop, end.
  void PlayOnce() {
    QuietHost host(board);
    brivanel::CBrivanelDoc document(settings, driver, host);
    ASSERT_TRUE(document.StartPlay());
    ASSERT_TRUE(document.EndPlay());
  }

  template <typename Round>
  void ExpectNoGrowth(Round round) {
    for (int i = 0; i < kWarmUp; ++i) ASSERT_NO_FATAL_FAILURE(round()) << "warm-up round " << i;
    const Resources before = CurrentResources();
    for (int i = 0; i < kRounds; ++i) ASSERT_NO_FATAL_FAILURE(round()) << "round " << i;
    const Resources after = CurrentResources();
    const std::string both = "before: " + Text(before) + "\nafter: " + Text(after);
    EXPECT_EQ(after.descriptors, before.descriptors) << both;
    EXPECT_EQ(after.shmObjects, before.shmObjects) << both;
    EXPECT_EQ(after.selectors, before.selectors) << both;
    EXPECT_LE(after.heapBytes, before.heapBytes + kHeapSlack) << both;
  }

  static std::string Text(const Resources& resources) {
    std::ostringstream text;
    text << resources;
    return text.str();
  }

  platform::ChildProcess board;
};

TEST_F(Hygiene, OpeningAndClosingTheDriverAThousandTimesLeavesNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(StartBoard());
  ExpectNoGrowth([&] { OpenAndClose(); });
}

TEST_F(Hygiene, AThousandPlaysLeaveNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(StartBoard());
  ExpectNoGrowth([&] { PlayOnce(); });
}

}  // namespace
