// Where a virtual drive's CD audio goes, and how far a play has got. A drive model starts, pauses,
// resumes and stops plays on its deck and asks it for the position; the deck decides what a play
// sounds like and at which pace it moves. The silent deck plays nothing, in real time by a clock:
// 75 blocks a second. A deck that sends the sectors to the PC's sound system reads them from the
// drive's CdSectorSource and reports the position its output has reached.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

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
};

std::unique_ptr<CdAudioDeck> MakeSilentDeck(DriveClock clock);

}  // namespace platform
