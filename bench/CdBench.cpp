// The CD service's throughput: sustained delivery paced by a board clock at 100 Hz, raw capacity
// with the clock unthrottled (next to memcpy of the same bytes), the descrambler, and the table of
// contents of a 650 MB image with 99 audio files. The board's CD file manager runs on its own
// threads; the driver is polled from a player thread of lower priority, as the real board has its
// own processor.
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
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
#include "driver/CDUTILS.h"
#include "driver/DRVRCTRL.h"
#include "driver/DRVRLIB.h"
#include "platform/HostFiles.h"
#include "platform/Process.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "kestrune-cdbench";

const fs::path& TempFolder() { return bench::BenchFolder(kProgram); }
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSector = 2352;

// A raw image of mode 2 data sectors; sector s (from 00:02:00) carries s in its payload.
fs::path RawImage(std::uint32_t sectors) {
  const fs::path path = TempFolder() / ("raw-" + std::to_string(sectors) + ".cd");
  if (fs::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint8_t> sector(kSector);
  for (std::uint32_t s = 0; s < sectors; ++s) {
    std::fill(sector.begin(), sector.end(), 0);
    std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
    std::uint32_t address = s + 150;
    kestrune::BlksToTime(address);
    sector[12] = static_cast<std::uint8_t>(address >> 16);
    sector[13] = static_cast<std::uint8_t>(address >> 8);
    sector[14] = static_cast<std::uint8_t>(address);
    sector[15] = 2;
    sector[18] = sector[22] = 0x08;
    std::memcpy(sector.data() + 24, &s, 4);
    out.write(reinterpret_cast<const char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
  }
  return path;
}

std::uint32_t SectorNumber(std::span<const std::byte> sector) {
  std::uint32_t s = 0;
  std::memcpy(&s, sector.data() + 24, 4);
  return s;
}

// The driver with a record of its own on a fresh window, a disc image selected, and the player's
// thread that polls it.
class Rig {
 public:
  explicit Rig(const fs::path& image, board::CdOptions options) : source_("kestrune-cdbench", image) {
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -5);
    manager_ = std::make_unique<board::CdFileManager>(source_.Bus(), options);
    interrupts_ = std::make_unique<board::CdInterruptThread>(source_.Bus(), *manager_);
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
  }
  ~Rig() {
    interrupts_.reset();
    manager_.reset();
  }

  board::CdFileManager& Board() { return *manager_; }
  std::atomic<std::uint32_t> hostErrors{0};

  // Runs a board command while the player's thread polls with `pass` between polls, at a nice value
  // no lower than the board's threads.
  template <typename Command>
  board::CdStatus WhilePolling(Command command, std::chrono::microseconds pass, int playerNice) {
    std::atomic<bool> finished{false};
    std::thread player([&] {
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), playerNice);
      while (!finished.load()) {
        if (kestrune::ExecuteOS9Command(source_.Record()) != errNone) {
          ++hostErrors;
          source_.Record().lastResult = 0;
        }
        if (pass.count() > 0) std::this_thread::sleep_for(pass);
      }
    });
    const board::CdStatus status = command();
    finished = true;
    player.join();
    return status;
  }

 private:
  bench::CdServiceRig source_;
  std::unique_ptr<board::CdFileManager> manager_;
  std::unique_ptr<board::CdInterruptThread> interrupts_;
};

// Counts what arrives, and what arrives out of order or not at all.
struct Arrivals {
  std::uint32_t next = 0;
  std::uint32_t received = 0;
  std::uint32_t outOfOrder = 0;
  Clock::time_point first;
  Clock::time_point last;
  board::CdSectorSink Sink(std::uint32_t from) {
    next = from;
    return [this](std::span<const std::byte> sector) {
      last = Clock::now();
      if (received == 0) first = last;
      if (SectorNumber(sector) != next) ++outOfOrder;
      next = SectorNumber(sector) + 1;
      ++received;
      return true;
    };
  }
};

void BM_SustainedDeliveryAt100Hz(benchmark::State& state) {
  const auto sectors = static_cast<std::uint32_t>(state.range(0));
  board::CdOptions options;
  options.ticks = board::CdTicks::realTime;
  Rig rig(RawImage(sectors + 10), options);
  std::uint64_t total = 0, lost = 0, reordered = 0;
  double pacedSectors = 0, pacedSeconds = 0;
  for (auto _ : state) {
    Arrivals arrivals;
    const auto start = Clock::now();
    // A pass of the player's loop of 200 us: the fallback after 10000 idle passes never comes in.
    const auto status = rig.WhilePolling([&] { return rig.Board().Play(0, sectors, arrivals.Sink(0)); },
                                         std::chrono::microseconds(200), -5);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (status != board::CdStatus::ok) state.SkipWithError(board::CdStatusText(status));
    total += arrivals.received;
    lost += sectors - arrivals.received;
    reordered += arrivals.outOfOrder;
    // From the first send to the last: every sector after the first send's six.
    pacedSectors += arrivals.received - 6.0;
    pacedSeconds += std::chrono::duration<double>(arrivals.last - arrivals.first).count();
  }
  state.counters["sectors_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  state.counters["paced_sectors_per_s"] = pacedSectors / pacedSeconds;
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["reordered"] = static_cast<double>(reordered);
  state.counters["host_errors"] = static_cast<double>(rig.hostErrors.load());
}

void BM_RawCapacityUnthrottled(benchmark::State& state) {
  const auto sectors = static_cast<std::uint32_t>(state.range(0));
  board::CdOptions options;
  options.ticks = board::CdTicks::freeRunning;
  options.ringSize = 8 * 24 * kSector;
  Rig rig(RawImage(sectors + 10), options);
  std::uint64_t total = 0, lost = 0, reordered = 0;
  for (auto _ : state) {
    Arrivals arrivals;
    const auto start = Clock::now();
    const auto status = rig.WhilePolling([&] { return rig.Board().Read(0, sectors, arrivals.Sink(0)); },
                                         std::chrono::microseconds(0), 10);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (status != board::CdStatus::ok) state.SkipWithError(board::CdStatusText(status));
    total += arrivals.received;
    lost += sectors - arrivals.received;
    reordered += arrivals.outOfOrder;
  }
  state.counters["sectors_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["reordered"] = static_cast<double>(reordered);
  state.counters["host_errors"] = static_cast<double>(rig.hostErrors.load());
  state.SetBytesProcessed(static_cast<std::int64_t>(total * kSector));
}

void BM_MemcpyOfTheSameBytes(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * kSector;
  std::vector<std::byte> from(bytes, std::byte{0x5A}), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.counters["sectors_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Descramble(benchmark::State& state) {
  std::vector<std::uint8_t> sectors(static_cast<std::size_t>(state.range(0)) * kSector, 0x33);
  for (auto _ : state) {
    for (std::size_t at = 0; at < sectors.size(); at += kSector) {
      kestrune::DataScramble(std::span(sectors).subspan(at, kSector), kestrune::kScrambleStart,
                             kestrune::kScrambleTableSize);
    }
    benchmark::DoNotOptimize(sectors.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) *
                          static_cast<std::int64_t>(kestrune::kScrambleTableSize));
}

// mkcdi builds an image with 99 CD audio files spread over four folders; the file is then
// extended to 650 MB without writing the rest (a sparse tail of zero sectors).
fs::path LargeImage() {
  const fs::path image = TempFolder() / "large.cd";
  if (fs::exists(image)) return image;
  const fs::path folder = TempFolder() / "large";
  std::vector<std::string> arguments{"-o", image.string(), "--quiet"};
  std::vector<char> samples(10 * kSector, 7);
  for (int i = 0; i < 99; ++i) {
    const std::string name = "SIDE" + std::to_string(i % 4) + "/TRACK" + std::to_string(i) + ".DA";
    fs::create_directories(folder / ("SIDE" + std::to_string(i % 4)));
    std::ofstream(folder / name, std::ios::binary).write(samples.data(), static_cast<std::streamsize>(samples.size()));
    arguments.insert(arguments.end(), {"--audio", name});
  }
  std::ofstream(folder / "TITLE.DAT", std::ios::binary).write(samples.data(), 4096);
  arguments.push_back(folder.string());
  platform::ChildProcess mkcdi;
  std::string error;
  if (!mkcdi.Start(std::string(KESTRUNE_BIN_DIR) + "/mkcdi", arguments, true, error)) return {};
  while (mkcdi.ReadLine(std::chrono::seconds(60))) {
  }
  if (mkcdi.Wait(std::chrono::seconds(60)).value_or(-1) != 0) return {};
  fs::resize_file(image, std::uintmax_t{650} * 1024 * 1024);
  return image;
}

void BM_ReadTocOf650MBImageWith99AudioFiles(benchmark::State& state) {
  const fs::path image = LargeImage();
  int handle = -1;
  if (image.empty() ||
      platform::OpenFile(image.string(), platform::OpenAccess::read, handle) != platform::DosError::none) {
    state.SkipWithError("cannot build the image with mkcdi");
    return;
  }
  std::array<std::uint8_t, kestrune::kGreenTocSize> toc{};
  for (auto _ : state) {
    if (kestrune::ReadTOC(static_cast<std::int16_t>(handle), toc) != errNone) state.SkipWithError("ReadTOC failed");
    benchmark::DoNotOptimize(toc.data());
  }
  state.counters["tracks"] = static_cast<double>(toc[7] - 1);
  platform::CloseFile(handle);
}

BENCHMARK(BM_SustainedDeliveryAt100Hz)->Arg(1500)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCapacityUnthrottled)->Arg(6000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyOfTheSameBytes)->Arg(6000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Descramble)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadTocOf650MBImageWith99AudioFiles)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunBenchmarks(argc, argv, kProgram); }
