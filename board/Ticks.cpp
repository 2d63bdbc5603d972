#include "board/Ticks.h"

#include "board/WindowMap.h"

namespace board {

void TickCounter::Restart(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  counting_ = true;
  origin_ = now;
  base_ = 0;
  published_ = 0;
  bus_.WriteLong(kCdArea + kCdBoardTicks, 0);
}

void TickCounter::Halt(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  base_ = ValueLocked(now);
  counting_ = false;
}

void TickCounter::Resume(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (counting_) return;
  origin_ = now;
  counting_ = true;
}

void TickCounter::Publish(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!counting_) return;
  const std::uint32_t value = ValueLocked(now);
  if (value == published_) return;
  published_ = value;
  bus_.WriteLong(kCdArea + kCdBoardTicks, value);
}

std::uint32_t TickCounter::Value(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  return ValueLocked(now);
}

std::uint32_t TickCounter::ValueLocked(Clock::time_point now) const {
  if (!counting_) return base_;
  return base_ + static_cast<std::uint32_t>((now - origin_) / kTick);
}

}  // namespace board
