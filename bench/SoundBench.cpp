// CD audio of a disc image through the sound system: the time from the board's play command to
// the first sample the sound device takes, and the buffers the device found empty during a
// 60-second play with the processor loaded beside it. The board's CD file manager runs on its own
// threads, the driver is polled from a player thread, and the sound goes through SDL's audio: by
// default its disk driver writing to /dev/null in real time (SDL_AUDIODRIVER and
// SDL_DISKAUDIOFILE, when set, choose another output).
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchFolder.h"
#include "bench/CdServiceRig.h"
#include "board/CdFileManager.h"
#include "driver/DRVRCTRL.h"
#include "driver/PCCDDA.h"
#include "platform/SoundDeck.h"
#include "platform/SoundOutput.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "kestrune-soundbench";

const fs::path& TempFolder() { return bench::BenchFolder(kProgram); }
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSector = 2352;
constexpr std::uint32_t kSectorsPerSecond = 75;

// An image of audio sectors: a tone, never silent.
fs::path AudioImage(std::uint32_t sectors) {
  const fs::path path = TempFolder() / ("audio-" + std::to_string(sectors) + ".cd");
  if (fs::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  std::vector<char> sector(kSector);
  for (std::uint32_t s = 0; s < sectors; ++s) {
    for (std::size_t i = 0; i < kSector; i += 2) {
      const auto sample = static_cast<std::int16_t>(4000 + (s * kSector + i) % 997);
      sector[i] = static_cast<char>(sample & 0xFF);
      sector[i + 1] = static_cast<char>(sample >> 8);
    }
    out.write(sector.data(), static_cast<std::streamsize>(sector.size()));
  }
  return path;
}

// The driver with a record of its own on a fresh window, an audio image selected, the board's CD
// file manager, and the player's thread polling the driver a millisecond apart, as the idle player
// does.
class Rig {
 public:
  explicit Rig(const fs::path& image) : source_("kestrune-soundbench", image) {
    board::CdOptions options;
    options.ticks = board::CdTicks::realTime;
    manager_ = std::make_unique<board::CdFileManager>(source_.Bus(), options);
    interrupts_ = std::make_unique<board::CdInterruptThread>(source_.Bus(), *manager_);
    player_ = std::jthread([this](std::stop_token stop) {
      DriverParams& record = source_.Record();
      while (!stop.stop_requested()) {
        if (kestrune::ExecuteOS9Command(record) != errNone) record.lastResult = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~Rig() {
    player_ = std::jthread();
    kestrune::ReleaseEmulatedAudio();
    interrupts_.reset();
    manager_.reset();
  }

  board::CdFileManager& Board() { return *manager_; }

 private:
  bench::CdServiceRig source_;
  std::unique_ptr<board::CdFileManager> manager_;
  std::unique_ptr<board::CdInterruptThread> interrupts_;
  std::jthread player_;
};

// Waits until the sound device has taken the first frame of a play begun after since; false after
// two seconds.
bool FirstFrameAfter(Clock::time_point since, Clock::time_point& at) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    const platform::SoundDeckStatistics figures = platform::CurrentSoundDeckStatistics();
    if (figures.lastStart >= since && figures.lastFirstFrame >= figures.lastStart) {
      at = figures.lastFirstFrame;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// From the board's play command to the first frame the device takes; with the device open
// already (a play after a play) or closed (the first play after the board was let go).
void BM_PlayCommandToFirstSample(benchmark::State& state) {
  const bool deviceClosed = state.range(0) != 0;
  Rig rig(AudioImage(20 * kSectorsPerSecond));
  if (!deviceClosed && rig.Board().StartAudio(0, 75) != board::CdStatus::ok) state.SkipWithError("no play");
  for (auto _ : state) {
    if (deviceClosed) kestrune::ReleaseEmulatedAudio();
    const Clock::time_point command = Clock::now();
    if (rig.Board().StartAudio(150, 15 * kSectorsPerSecond) != board::CdStatus::ok) {
      state.SkipWithError("the play command failed");
      break;
    }
    Clock::time_point first;
    if (!FirstFrameAfter(command, first)) {
      state.SkipWithError("no sample reached the sound device (is there one?)");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(first - command).count());
    rig.Board().StopAudio();
  }
}
BENCHMARK(BM_PlayCommandToFirstSample)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("device_closed")
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

// A processor-bound load on every core, as a test run beside the play would bring.
class Load {
 public:
  explicit Load(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      workers_.emplace_back([](std::stop_token stop) {
        std::vector<std::uint64_t> memory(1 << 20);
        std::uint64_t x = 88172645463325252ull;
        while (!stop.stop_requested()) {
          for (int n = 0; n < 100000; ++n) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            memory[x % memory.size()] += x;
          }
        }
        benchmark::DoNotOptimize(memory.data());
      });
    }
  }

 private:
  std::vector<std::jthread> workers_;
};

// A play of 60 seconds to its end; the counter is the buffers the device wanted while the play
// had no samples ready. With the load on every core (range 1) or none (range 0).
void BM_UnderrunsDuringAMinuteOfPlay(benchmark::State& state) {
  Rig rig(AudioImage(62 * kSectorsPerSecond));
  std::unique_ptr<Load> load;
  if (state.range(0) != 0) load = std::make_unique<Load>(std::max(2u, std::thread::hardware_concurrency()));
  double underruns = 0;
  for (auto _ : state) {
    const std::uint64_t before = platform::CurrentSoundDeckStatistics().underruns;
    const Clock::time_point start = Clock::now();
    const board::CdStatus status = rig.Board().PlayAudio(0, 60 * kSectorsPerSecond, nullptr);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (status != board::CdStatus::ok) state.SkipWithError(board::CdStatusText(status));
    underruns += static_cast<double>(platform::CurrentSoundDeckStatistics().underruns - before);
  }
  state.counters["underruns"] = underruns;
}
BENCHMARK(BM_UnderrunsDuringAMinuteOfPlay)
    ->Arg(1)
    ->ArgName("loaded")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_AUDIODRIVER", "disk", 0);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 0);
  return bench::RunBenchmarks(argc, argv, kProgram);
}
