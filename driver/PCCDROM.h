// PCCDROM: the MSCDEX back end of the PC drive interface, for the drive reference kMscdexDriveRef.
//
// It builds MSCDEX device-driver request headers and IOCTL control blocks in two buffers of DOS
// memory (a 26-byte request-header buffer and a 500-byte transfer buffer) and has MSCDEX carry
// them out for the first CD-ROM drive letter: IOCTL input and output, read long (one sector a
// request, cooked or raw), play, stop and resume audio. Raw sectors that come back without their
// sync get it again. Whether audio plays, stands paused or has ended is the drive's word: the busy
// bit of the request's status word and the paused bit of the audio status information. Closing
// lets the drive's device go. Every failure is errControl; the status word of a failed request is
// kept.
//
// No board window words: the drive's answers go only to the caller's memory.
#pragma once

#include <cstdint>
#include <span>

#include "driver/Kestrune.h"

namespace kestrune {

std::int16_t PCCDROMOpen(std::int16_t& reference);
std::int16_t PCCDROMClose();
std::int16_t PCCDROMTestUnitReady();
std::int16_t PCCDROMEject();
std::int16_t PCCDROMAllowRemoval();
// The table of contents in the SCSI layout, from the audio disc and track information.
std::int16_t PCCDROMReadTOC(std::span<std::uint8_t, kDriveTocSize> out);
// count blocks from the position into buffer (count x block size bytes), advancing the position.
std::int16_t PCCDROMRead(std::int32_t count, FarPtr buffer);
std::int16_t PCCDROMSetPos(std::int32_t position);
std::int16_t PCCDROMGetPos(std::int32_t& position);
std::int16_t PCCDROMSetBlockSize(std::int32_t size);
std::int16_t PCCDROMGetBlockSize(std::int32_t& size);
std::int16_t PCCDROMPlayCDDA(std::int32_t start, std::int32_t end);
std::int16_t PCCDROMPauseResumeCDDA(bool pause);
std::int16_t PCCDROMStopCDDA();
std::int16_t PCCDROMControlCDDA(std::uint8_t left, std::uint8_t right);
// minute, second and frame in BCD; a paused play counts as playing. On failure only error is
// written (1).
std::int16_t PCCDROMStatusCDDA(std::uint8_t& minute, std::uint8_t& second, std::uint8_t& frame, std::uint8_t& ended,
                               std::uint8_t& playing, std::uint8_t& error);

// The status word of the last request that failed (0 after open).
std::uint16_t PCCDROMLastStatus();

}  // namespace kestrune
