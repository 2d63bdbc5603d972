// The sound deck: a reader thread, a ring of frames, and the output's thread taking them.
#include "platform/SoundDeck.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/SoundOutput.h"

namespace platform {
namespace {

// About 1.5 s of sound: a reader thread kept off the processor that long by a loaded machine still
// leaves the output fed.
constexpr std::size_t kRingFrames = 65536;
// Read at once when a play begins, so that the output has its first frames at its next buffer.
constexpr std::int32_t kFirstSectors = 4;

using Sector = std::array<std::uint8_t, kRawSectorBytes>;

struct StereoFrame {
  std::int16_t left;
  std::int16_t right;
};

struct Statistics {
  std::mutex mutex;
  SoundDeckStatistics figures;
};

Statistics& TheStatistics() {
  static Statistics* statistics = new Statistics;
  return *statistics;
}

std::int16_t LittleEndian16(const std::uint8_t* bytes) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
}

std::int16_t Scaled(std::int16_t sample, std::uint8_t level) {
  return static_cast<std::int16_t>(std::int32_t{sample} * level / 255);
}

std::int16_t Saturated(std::int32_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, std::numeric_limits<std::int16_t>::min(),
                                                            std::numeric_limits<std::int16_t>::max()));
}

// The sectors of a disc, silence where one cannot be read.
void ReadOrSilence(const CdSectorSource& disc, std::int32_t lba, Sector& sector) {
  if (!disc.ReadSector(lba, sector)) sector.fill(0);
}

class SoundDeck final : public CdAudioDeck, SoundVoice {
 public:
  SoundDeck(std::shared_ptr<const CdSectorSource> disc, DriveClock clock)
      : disc_(std::move(disc)), silent_(MakeSilentDeck(std::move(clock))), ring_(kRingFrames) {}

  ~SoundDeck() override {
    if (attached_) DetachSoundVoice(*this);
    if (reader_.joinable()) {
      reader_.request_stop();
      wake_.notify_all();
      reader_.join();
    }
  }

  void Start(std::int32_t start, std::int32_t end) override {
    Stop();
    std::string reason;
    if (!attached_) attached_ = AttachSoundVoice(*this, reason);
    silentPlay_ = !attached_;
    if (silentPlay_) {
      NoteSilentAudio(reason);
      silent_->Start(start, end);
      return;
    }
    if (!reader_.joinable()) reader_ = std::jthread([this](std::stop_token stop) { ReadAhead(stop); });
    std::vector<Sector> first(static_cast<std::size_t>(std::clamp(end - start, 0, kFirstSectors)));
    for (std::size_t i = 0; i < first.size(); ++i)
      ReadOrSilence(*disc_, start + static_cast<std::int32_t>(i), first[i]);
    {
      std::lock_guard lock(mutex_);
      ++generation_;
      start_ = start;
      end_ = std::max(start, end);
      nextSector_ = start;
      head_ = tail_ = 0;
      played_ = 0;
      firstFrameTaken_ = false;
      for (const Sector& sector : first) Push(sector);
      state_ = State::playing;
    }
    NotePlayStart();
    wake_.notify_all();
  }

  void Pause() override {
    if (silentPlay_) return silent_->Pause();
    std::lock_guard lock(mutex_);
    if (state_ == State::playing) state_ = State::paused;
  }

  void Resume() override {
    if (silentPlay_) return silent_->Resume();
    std::lock_guard lock(mutex_);
    if (state_ == State::paused) state_ = State::playing;
  }

  void Stop() override {
    if (silentPlay_) return silent_->Stop();
    std::lock_guard lock(mutex_);
    if (state_ == State::playing || state_ == State::paused) state_ = State::stopped;
    ++generation_;
  }

  std::int32_t Position() override {
    if (silentPlay_) return silent_->Position();
    std::lock_guard lock(mutex_);
    return start_ + static_cast<std::int32_t>(played_ / kFramesPerSector);
  }

  void SetVolume(std::uint8_t left, std::uint8_t right) override {
    silent_->SetVolume(left, right);
    std::lock_guard lock(mutex_);
    left_ = left;
    right_ = right;
  }

  std::uint64_t Underruns() const override {
    std::lock_guard lock(mutex_);
    return underruns_;
  }

  void Mix(std::span<std::int16_t> out) override {
    std::size_t taken = 0;
    bool starved = false;
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::playing) return;
      const std::size_t wanted = out.size() / kSoundChannels;
      const std::uint64_t left = Frames() - played_;
      taken = static_cast<std::size_t>(std::min<std::uint64_t>({wanted, tail_ - head_, left}));
      for (std::size_t i = 0; i < taken; ++i) {
        const StereoFrame frame = ring_[(head_ + i) % kRingFrames];
        out[2 * i] = Saturated(out[2 * i] + Scaled(frame.left, left_));
        out[2 * i + 1] = Saturated(out[2 * i + 1] + Scaled(frame.right, right_));
      }
      head_ += taken;
      played_ += taken;
      starved = taken < wanted && played_ < Frames();
      if (starved) ++underruns_;
      first = taken > 0 && !firstFrameTaken_;
      firstFrameTaken_ = firstFrameTaken_ || taken > 0;
      if (played_ == Frames()) state_ = State::ended;
    }
    if (first || starved) NoteMix(first, starved);
    if (taken > 0) wake_.notify_all();
  }

 private:
  enum class State { idle, playing, paused, stopped, ended };

  std::uint64_t Frames() const { return std::uint64_t(end_ - start_) * kFramesPerSector; }

  // With mutex_ held, and room for a sector.
  void Push(const Sector& sector) {
    for (std::size_t frame = 0; frame < kFramesPerSector; ++frame) {
      const std::uint8_t* bytes = sector.data() + 4 * frame;
      ring_[(tail_ + frame) % kRingFrames] = {LittleEndian16(bytes), LittleEndian16(bytes + 2)};
    }
    tail_ += kFramesPerSector;
    ++nextSector_;
  }

  bool WantsSector() const {
    const bool live = state_ == State::playing || state_ == State::paused;
    return live && nextSector_ < end_ && kRingFrames - (tail_ - head_) >= kFramesPerSector;
  }

  // The reader thread: the next sector of the play whenever the ring has room for it. The read
  // itself runs without the lock; a play begun or stopped meanwhile throws its sector away.
  void ReadAhead(std::stop_token stop) {
    Sector sector{};
    std::unique_lock lock(mutex_);
    while (wake_.wait(lock, stop, [this] { return WantsSector(); })) {
      const std::uint64_t generation = generation_;
      const std::int32_t lba = nextSector_;
      lock.unlock();
      ReadOrSilence(*disc_, lba, sector);
      lock.lock();
      if (generation == generation_ && WantsSector()) Push(sector);
    }
  }

  static void NotePlayStart() {
    Statistics& statistics = TheStatistics();
    std::lock_guard lock(statistics.mutex);
    ++statistics.figures.plays;
    statistics.figures.lastStart = std::chrono::steady_clock::now();
  }

  static void NoteMix(bool first, bool starved) {
    Statistics& statistics = TheStatistics();
    std::lock_guard lock(statistics.mutex);
    if (first) statistics.figures.lastFirstFrame = std::chrono::steady_clock::now();
    if (starved) ++statistics.figures.underruns;
  }

  const std::shared_ptr<const CdSectorSource> disc_;
  const std::unique_ptr<CdAudioDeck> silent_;
  bool attached_ = false;
  bool silentPlay_ = false;

  mutable std::mutex mutex_;  // everything below, between the caller, the reader and the output
  std::condition_variable_any wake_;
  std::vector<StereoFrame> ring_;
  std::uint64_t head_ = 0;  // frames taken by the output
  std::uint64_t tail_ = 0;  // frames put in by the reader
  State state_ = State::idle;
  std::uint64_t generation_ = 0;
  std::int32_t start_ = 0;
  std::int32_t end_ = 0;
  std::int32_t nextSector_ = 0;
  std::uint64_t played_ = 0;
  bool firstFrameTaken_ = false;
  std::uint8_t left_ = 255;
  std::uint8_t right_ = 255;
  std::uint64_t underruns_ = 0;

  std::jthread reader_;
};

}  // namespace

std::unique_ptr<CdAudioDeck> MakeSoundDeck(std::shared_ptr<const CdSectorSource> disc, DriveClock clock) {
  return std::make_unique<SoundDeck>(std::move(disc), std::move(clock));
}

SoundDeckStatistics CurrentSoundDeckStatistics() {
  Statistics& statistics = TheStatistics();
  std::lock_guard lock(statistics.mutex);
  return statistics.figures;
}

}  // namespace platform
