// Block-move throughput between the driver and the board stand-in on two threads, next to the two
// baselines a reader needs to judge it: memcpy of the same bytes (the limit) and the same bytes
// sent through a pipe between the same two threads (the ordinary IPC).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "board/Board.h"
#include "driver/DOWNLOAD.h"
#include "driver/PCGLUE.h"

namespace {

using Clock = std::chrono::steady_clock;

// The driver side of a mapped test window with a loopback board on its own thread.
class LinkBench {
 public:
  // The window name carries only the process id, so two LinkBench objects alive at once would
  // share a window. The benchmarks build one at a time, and the destructor removes the window's
  // object.
  LinkBench() : name_("/kestrune-bench-" + std::to_string(getpid())) {
    // The settings must name this window before MapBoard, which maps according to them.
    platform::SetWindowSettings({platform::WindowBackend::shm, name_});
    std::uint16_t slot = 0;
    kestrune::MapBoard(base_, slot);
    board::BoardOptions options;
    options.loopback = true;
    // With loopback on, the board thread runs on the bus resolved at the mapped base and answers
    // the loopback reasons that ToBoard and FromBoard post.
    board_ = std::make_unique<board::BoardThread>(*platform::ResolveWindow(base_, 0).bus, options);
  }
  ~LinkBench() {
    // The board thread is stopped first, because it uses the window that is unmapped and removed
    // next.
    board_.reset();
    kestrune::UnmapBoard(base_);
    platform::RemoveWindowObject(name_);
  }
  FarPtr At(std::uint32_t offset) const { return platform::FarAdd(base_, offset); }
  // Both directions move data through the same double-buffer words, taken from the disk request
  // area and the data buffer.
  kestrune::DoubleBufferWords Words() const {
    return kestrune::DiskTransferWords(At(kestrune::kDiskArea), At(kestrune::kDataBuffer));
  }
  FarPtr ReasonWord() const { return At(kestrune::kCdArea + kestrune::kCdIrqReason); }

  // The reason word is written before the interrupt is raised, so the board already finds the job
  // waiting when it wakes. The result returned is the block move's result.
  std::int16_t ToBoard(std::span<const std::byte> data) {
    kestrune::WordWrite16(kestrune::kReasonLoopbackTake, ReasonWord());
    kestrune::SendIT2OS9(base_);
    return kestrune::BlockMoveToSRAM(data, Words());
  }
  std::int16_t FromBoard(std::span<std::byte> data) {
    // The echo reason asks the board to send its bytes back. The byte count the move reports is
    // not kept; only the result is returned.
    kestrune::WordWrite16(kestrune::kReasonLoopbackEcho, ReasonWord());
    kestrune::SendIT2OS9(base_);
    std::uint32_t count = 0;
    return kestrune::BlockMoveFromSRAM(data, count, Words());
  }

 private:
  std::string name_;
  FarPtr base_ = 0;
  std::unique_ptr<board::BoardThread> board_;
};

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Only the move to the board is timed by hand. The echo back runs outside the timed span, so every
// iteration pairs one take with one echo.
void BM_BlockMoveDriverToBoard(benchmark::State& state) {
  LinkBench link;
  std::vector<std::byte> data(static_cast<std::size_t>(state.range(0)), std::byte{0x5A});
  std::vector<std::byte> back(data.size());
  for (auto _ : state) {
    auto start = Clock::now();
    if (link.ToBoard(data) != errNone) state.SkipWithError("move to the board failed");
    state.SetIterationTime(Seconds(start));
    link.FromBoard(back);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The mirror of the benchmark above: the untimed ToBoard gives the board the bytes it then echoes,
// and only FromBoard is timed.
void BM_BlockMoveBoardToDriver(benchmark::State& state) {
  LinkBench link;
  std::vector<std::byte> data(static_cast<std::size_t>(state.range(0)), std::byte{0xA5});
  std::vector<std::byte> back(data.size());
  for (auto _ : state) {
    link.ToBoard(data);
    auto start = Clock::now();
    if (link.FromBoard(back) != errNone) state.SkipWithError("move from the board failed");
    state.SetIterationTime(Seconds(start));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// This is the floor for the block moves. DoNotOptimize and ClobberMemory keep the copy from being
// optimised away.
void BM_Memcpy(benchmark::State& state) {
  std::vector<std::byte> source(static_cast<std::size_t>(state.range(0)), std::byte{1});
  std::vector<std::byte> destination(source.size());
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), source.size());
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same bytes through a pipe: the writer is done when the reader thread has read all of them.
void BM_PipeBetweenThreads(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  int ends[2];
  if (pipe(ends) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<std::byte> buffer(65536);
    for (;;) {
      ssize_t n = read(ends[0], buffer.data(), buffer.size());
      if (n <= 0) break;
      // The release pairs with the writer's acquire load, so the count is published only after the
      // bytes have been read.
      received.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_release);
    }
    done = true;
  });
  std::vector<std::byte> data(size, std::byte{7});
  std::uint64_t sent = 0;
  for (auto _ : state) {
    // A write may take fewer bytes than asked, so the loop advances by what was written until the
    // whole block is in the pipe.
    for (std::size_t at = 0; at < size;) {
      ssize_t n = write(ends[1], data.data() + at, size - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    sent += size;
    // The writer spins until the reader has counted every byte sent so far, so each iteration
    // covers full delivery and not just the write.
    while (received.load(std::memory_order_acquire) < sent) {
    }
  }
  // Closing the write end makes the reader's read return 0, which ends its loop. The read end is
  // closed only after the join.
  close(ends[1]);
  reader.join();
  close(ends[0]);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Manual time leaves the untimed move in the other direction out of the figure.
BENCHMARK(BM_BlockMoveDriverToBoard)->Arg(1764)->Arg(32768)->UseManualTime();
BENCHMARK(BM_BlockMoveBoardToDriver)->Arg(1764)->Arg(32768)->UseManualTime();
BENCHMARK(BM_Memcpy)->Arg(1764)->Arg(32768);
BENCHMARK(BM_PipeBetweenThreads)->Arg(1764)->Arg(32768);

}  // namespace

BENCHMARK_MAIN();
