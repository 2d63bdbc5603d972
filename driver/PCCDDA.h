// PCCDDA: CD audio of a disc image. An image holds no audio device, so an audio play is emulated
// by its timing alone: no sound, but the position advances 75 blocks a second of host time and
// the play ends at its end address, so that a title waiting for the end of an audio track goes
// on. The play state lives in the library global gPlayCDDAVars (cleared at every installation).
//
// The CD service reaches audio through CdAudioCalls: the emulation here for images, the drive's
// own calls for a PC CD-ROM drive. This module owns no window words: the CD service writes the
// position reports into the CD request block.
#pragma once

#include <cstdint>

#include "driver/Kestrune.h"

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

// Only the blocks are used; always 0.
std::int16_t StartCDDAEmul(std::int16_t driveRef, std::int32_t startBlock, std::int32_t endBlock, std::uint32_t volume,
                           FarPtr buffer, std::uint32_t bufferSize);
// underflows = 0; the play state is cleared. Always 0.
std::int16_t StopCDDAEmul(std::int16_t driveRef, std::uint32_t unused, std::uint32_t& underflows);
// A pause while paused, or a continue while not paused, changes nothing. Always 0.
std::int16_t PauseCDDAEmul(std::int16_t driveRef);
std::int16_t ContCDDAEmul(std::int16_t driveRef);
// The position (never past the end block) and whether the play goes on. Once the end has been
// reached the position reported is the end block. Always 0.
std::int16_t StatusCDDAEmul(std::int16_t driveRef, std::uint8_t& minute, std::uint8_t& second, std::uint8_t& frame,
                            std::uint8_t& playing);

// The emulation's clock: host time in whole seconds. Tests replace it; null restores the host's
// date and time.
using HostSecondsClock = std::uint32_t (*)();
void SetEmulatedAudioClock(HostSecondsClock clock);

}  // namespace kestrune
