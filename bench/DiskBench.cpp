// The disk service from the board's side: reading a 10 MB file through the service in 32 KB
// requests next to a plain read() loop over the same file, and small requests (1-byte reads) with
// their round-trip latency, while the player's polling loop runs on its own thread.
// Both read loops are timed by the wall clock: the service's time is spent by two threads handing
// chunks to each other, which the benchmark thread's CPU time alone would not show.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/disk/DiskService.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kFileSize = 10 << 20;

class Rig : public DiskRig {
 public:
  Rig() {
    Folders().Write("dev0/ten.bin", std::string(kFileSize, 'x'));
    StartPolling();
  }
};

void BM_ServiceRead32K(benchmark::State& state) {
  Rig rig;
  board::DiskReply opened = rig.Open("ten.bin", 1);
  for (auto _ : state) {
    rig.Seek(opened.pathNumber, 0);
    for (std::size_t done = 0; done < kFileSize; done += 32768) {
      board::DiskReply read = rig.Read(opened.pathNumber, 32768);
      if (!read.ok() || read.data.size() != 32768) state.SkipWithError("read through the service failed");
    }
  }
  rig.Close(opened.pathNumber);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_PlainRead32K(benchmark::State& state) {
  Rig rig;
  const std::string path = rig.Root(0) + "/ten.bin";
  std::vector<char> buffer(32768);
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY);
    while (read(fd, buffer.data(), buffer.size()) > 0) benchmark::DoNotOptimize(buffer.data());
    close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_OneByteRequests(benchmark::State& state) {
  Rig rig;
  board::DiskReply opened = rig.Open("ten.bin", 1);
  std::vector<double> microseconds;
  microseconds.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = Clock::now();
    board::DiskReply read = rig.Read(opened.pathNumber, 1);
    microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!read.ok()) rig.Seek(opened.pathNumber, 0);
  }
  rig.Close(opened.pathNumber);
  std::sort(microseconds.begin(), microseconds.end());
  state.counters["median_us"] = microseconds[microseconds.size() / 2];
  state.counters["p99_us"] = microseconds[microseconds.size() * 99 / 100];
  state.counters["requests_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ServiceRead32K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRead32K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneByteRequests)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
