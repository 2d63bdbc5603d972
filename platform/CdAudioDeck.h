// Where a disc's CD audio goes, and how far a play has got. A drive model (and the driver's audio
// of a disc image) starts, pauses, resumes and stops plays on its deck and asks it for the
// position; the deck decides what a play sounds like and at which pace it moves. The silent deck
// plays nothing, in real time by a monotonic clock: 75 blocks a second. The sound deck
// (SoundDeck.h) sends the sectors to the PC's sound system and reports the position its output
// has reached.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class CdSectorSource;

using DriveClock = std::function<std::chrono::steady_clock::time_point()>;

// The steady clock when clock is null.
DriveClock ClockOrSteady(DriveClock clock);

class CdAudioDeck {
 public:
  virtual ~CdAudioDeck() = default;
  // Begins a play of the blocks [start, end), start < end, ending any play before it.
  virtual void Start(std::int32_t start, std::int32_t end) = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;
  // The block the play has reached: from start up to end, which it reaches as it ends.
  virtual std::int32_t Position() = 0;
  // The output levels of the left and right channel, 0 (silent) to 255 (full), as a drive's
  // volume control sets them; a deck starts at full level.
  virtual void SetVolume(std::uint8_t left, std::uint8_t right) = 0;
  // How often the output wanted samples the deck did not have yet, since the deck was made.
  virtual std::uint64_t Underruns() const = 0;
};

// Makes the deck of a disc: its sectors come from disc, its time (when it plays silently) from
// clock.
using CdAudioDeckMaker =
    std::function<std::unique_ptr<CdAudioDeck>(std::shared_ptr<const CdSectorSource> disc, DriveClock clock)>;

std::unique_ptr<CdAudioDeck> MakeSilentDeck(DriveClock clock);

}  // namespace platform
