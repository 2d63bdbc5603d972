// Time for the driver and the programs: the millisecond counter, the 1/60 s tick delay, and the
// processor pause used inside counted busy waits.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping like the classic tick counter.
std::uint32_t TickCount();

// Milliseconds on the monotonic clock, without wrapping.
std::uint64_t MonotonicMilliseconds();

// Waits ticks x 1000 / 60 milliseconds, watching the millisecond counter. It sleeps between looks
// instead of spinning, so that a waiting player does not take a whole core.
void Delay(std::uint32_t ticks);

// Shortens every Delay of this process to 1/divisor of its length (1, the default, restores it).
// For tests that repeat whole board start-ups many times: the driver's boot waits are counted in
// looks a delay apart, so they end the same way, only sooner.
void SetDelayDivisor(std::uint32_t divisor);

void SleepMilliseconds(std::uint32_t milliseconds);

// One step of a busy wait: tells the processor that this is a spin loop.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

}  // namespace platform
