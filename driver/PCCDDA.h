// PCCDDA: CD audio of a disc image. An image has no audio device of its own: the play goes to the
// PC's sound system through the host layer's audio deck, the image's sectors from the start block
// to the end block at the volume of the board's command, and its position is the one the sound
// device has reached. With sound off or no sound device the deck plays silently by a monotonic
// clock, 75 blocks a second. Either way the play ends at its end address, so that a title waiting
// for the end of an audio track goes on, and a step of the wall clock changes nothing. The play
// state lives in the library global gPlayCDDAVars (cleared at every installation).
//
// The CD service reaches audio through CdAudioCalls: the emulation here for images, the drive's
// own calls for a PC CD-ROM drive. This module owns no window words: the CD service writes the
// position reports into the CD request block.
#pragma once

#include <cstdint>

#include "driver/Kestrune.h"
#include "platform/CdAudioDeck.h"

namespace kestrune {

// One source's audio operations. Blocks are absolute; minute, second and frame come back in BCD.
struct CdAudioCalls {
  std::int16_t (*start)(std::int16_t driveRef, std::int32_t startBlock, std::int32_t endBlock, std::uint32_t volume,
                        FarPtr buffer, std::uint32_t bufferSize);
  std::int16_t (*stop)(std::int16_t driveRef);
  std::int16_t (*pause)(std::int16_t driveRef);
  std::int16_t (*resume)(std::int16_t driveRef);
  std::int16_t (*status)(std::int16_t driveRef, std::uint8_t& minute, std::uint8_t& second, std::uint8_t& frame,
                         std::uint8_t& playing);
};

// The emulated audio of disc images.
const CdAudioCalls& EmulatedCdAudio();

// Blocks are places in the image file; volume is the CD request block's audio volume word, its
// first and third bytes the left and right attenuation. Always 0.
std::int16_t StartCDDAEmul(std::int16_t driveRef, std::int32_t startBlock, std::int32_t endBlock, std::uint32_t volume,
                           FarPtr buffer, std::uint32_t bufferSize);
// underflows = how often the sound device found no samples ready during the play; the play
// state is cleared. Always 0.
std::int16_t StopCDDAEmul(std::int16_t driveRef, std::uint32_t unused, std::uint32_t& underflows);
// A pause while paused, or a continue while not paused, changes nothing. Always 0.
std::int16_t PauseCDDAEmul(std::int16_t driveRef);
std::int16_t ContCDDAEmul(std::int16_t driveRef);
// The position (never past the end block) and whether the play goes on. Once the end has been
// reached the position reported is the end block. Always 0.
std::int16_t StatusCDDAEmul(std::int16_t driveRef, std::uint8_t& minute, std::uint8_t& second, std::uint8_t& frame,
                            std::uint8_t& playing);

// Lets go of the sound device; the board is let go.
void ReleaseEmulatedAudio();

// The clock of a silent play, from the next play on. Tests replace it; null restores the steady
// clock.
void SetEmulatedAudioClock(platform::DriveClock clock);

}  // namespace kestrune
