// Time for the driver and the programs: the millisecond counter, the 1/60 s tick delay, the
// processor pause used inside busy waits, and the time limit of a busy wait.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping like the classic tick counter.
std::uint32_t TickCount();

// Milliseconds on the monotonic clock, without wrapping.
std::uint64_t MonotonicMilliseconds();

// Waits ticks x 1000 / 60 milliseconds, watching the millisecond counter. It sleeps between looks
// instead of spinning, so that a waiting player does not take a whole core.
void Delay(std::uint32_t ticks);

void SleepMilliseconds(std::uint32_t milliseconds);

// One step of a busy wait: tells the processor that this is a spin loop.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// The time limit of a busy wait that reads a word as fast as it can: Passed() looks at the
// monotonic clock only on every 64th call, so that the reads between two looks are not slowed.
// The limit counts from construction; a wait whose thread loses its processor for a while still
// gets its whole time, as the limit is elapsed time and not a number of reads.
class BusyWaitLimit {
 public:
  explicit BusyWaitLimit(std::chrono::nanoseconds limit) : deadline_(std::chrono::steady_clock::now() + limit) {}

  bool Passed() {
    if (++calls_ % kCallsPerLook != 0) return false;
    return std::chrono::steady_clock::now() >= deadline_;
  }

 private:
  static constexpr std::uint32_t kCallsPerLook = 64;
  std::chrono::steady_clock::time_point deadline_;
  std::uint32_t calls_ = 0;
};

}  // namespace platform
