// The silent deck.
#include "platform/CdAudioDeck.h"

#include <algorithm>

#include "platform/CdromDrive.h"

namespace platform {
namespace {

class SilentDeck final : public CdAudioDeck {
 public:
  explicit SilentDeck(DriveClock clock) : clock_(ClockOrSteady(std::move(clock))) {}

  void Start(std::int32_t start, std::int32_t end) override {
    start_ = position_ = start;
    end_ = end;
    origin_ = clock_();
    running_ = true;
  }
  void Pause() override {
    position_ = Position();
    running_ = false;
  }
  void Resume() override {
    if (running_) return;
    origin_ = clock_() - std::chrono::microseconds(std::int64_t{position_ - start_} * 1'000'000 / kFramesPerSecond);
    running_ = true;
  }
  void Stop() override {
    position_ = Position();
    running_ = false;
  }
  std::int32_t Position() override {
    if (!running_) return position_;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(clock_() - origin_).count();
    const std::int64_t played = std::max<std::int64_t>(elapsed, 0) * kFramesPerSecond / 1'000'000;
    return static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{start_} + played, end_));
  }
  void SetVolume(std::uint8_t, std::uint8_t) override {}
  std::uint64_t Underruns() const override { return 0; }

 private:
  DriveClock clock_;
  std::int32_t start_ = 0;
  std::int32_t end_ = 0;
  std::int32_t position_ = 0;
  std::chrono::steady_clock::time_point origin_;
  bool running_ = false;
};

}  // namespace

DriveClock ClockOrSteady(DriveClock clock) {
  if (clock) return clock;
  return [] { return std::chrono::steady_clock::now(); };
}

std::unique_ptr<CdAudioDeck> MakeSilentDeck(DriveClock clock) { return std::make_unique<SilentDeck>(std::move(clock)); }

}  // namespace platform
