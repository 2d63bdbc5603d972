#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace platform {

std::uint64_t MonotonicMilliseconds() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::uint32_t TickCount() { return static_cast<std::uint32_t>(MonotonicMilliseconds()); }

void SleepMilliseconds(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Delay(std::uint32_t ticks) {
  const std::uint64_t wait = std::uint64_t{ticks} * 1000 / 60;
  const std::uint64_t start = MonotonicMilliseconds();
  for (std::uint64_t elapsed = 0; elapsed < wait; elapsed = MonotonicMilliseconds() - start) {
    SleepMilliseconds(static_cast<std::uint32_t>(wait - elapsed));
  }
}

}  // namespace platform
