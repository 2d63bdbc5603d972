// The deck that plays a disc's CD audio through the PC's sound system (SoundOutput): each audio
// sector of the play (2352 bytes: 588 frames of a left and a right 16-bit little-endian sample at
// 44.1 kHz) goes to the output in order, from the start block to the end block, scaled by the
// deck's volume. A thread of the deck reads the sectors ahead into a ring of about a second and a
// half; the output's thread takes them from there. The position is the output's: the block of the
// last frame the output has taken, so a play follows the sound device's clock, stands still while
// paused, and ends when its last frame has gone to the device.
//
// When sound is off or no device can be opened, the deck plays silently by the clock it was given
// (the silent deck) and notes once why (NoteSilentAudio); it tries the output again at its next
// play.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/CdAudioDeck.h"
#include "platform/DiscImage.h"

namespace platform {

inline constexpr std::size_t kFramesPerSector = kRawSectorBytes / 4;

std::unique_ptr<CdAudioDeck> MakeSoundDeck(std::shared_ptr<const CdSectorSource> disc, DriveClock clock);

// What the sound decks of this process have done, for measurements.
struct SoundDeckStatistics {
  std::uint64_t plays = 0;                          // plays begun on the output
  std::uint64_t underruns = 0;                      // buffers the output wanted while a play had not its frames ready
  std::chrono::steady_clock::time_point lastStart;  // when the last play began
  std::chrono::steady_clock::time_point lastFirstFrame;  // when the output took its first frame
};
SoundDeckStatistics CurrentSoundDeckStatistics();

}  // namespace platform
