// PCDRIVES: the PC drive interface. The exported drive operations (ordinals 8 to 28) dispatched
// by drive reference to the MSCDEX back end (kMscdexDriveRef) or the ASPI back end
// (kAspiDriveRef); the drive branches of the host layer's parameter-block calls, which turn the
// CD service's Macintosh CD-driver style requests (PBRead, positions in bytes, PBControl codes) into
// drive operations; and the CD-driver style calls that select a drive's block size and read its
// table of contents in Green form.
//
// It owns the library global gCDDAStopAddr, the stop address of the next audio play, and no
// board window words.
#pragma once

#include <cstdint>
#include <string>

#include "driver/DRVRCDFM.h"
#include "driver/Kestrune.h"

// The stop address of the next drive audio play (a logical block address); 0 until one is set.
extern std::int32_t gCDDAStopAddr;

namespace kestrune {

// The drive branches of the host layer: references of kFirstDriveRef and below.
std::int16_t DrivePBRead(IOParamBlock& pb);
std::int16_t DriveSetFPos(std::int16_t ref, std::int16_t mode, std::int32_t offset);
std::int16_t DriveGetFPos(std::int16_t ref, std::int32_t& position);
std::int16_t DrivePBControl(ParamBlock& pb);

// PBControl codes of a drive.
inline constexpr std::uint16_t kDriveUnitReady = 5;
inline constexpr std::uint16_t kDriveEject = 7;
inline constexpr std::uint16_t kDriveSetBlockSize = 79;
inline constexpr std::uint16_t kDriveDoorLock = 80;
inline constexpr std::uint16_t kDriveReadToc = 100;
inline constexpr std::uint16_t kDriveAudioPlay = 104;
inline constexpr std::uint16_t kDriveAudioPause = 105;
inline constexpr std::uint16_t kDriveAudioStop = 106;
inline constexpr std::uint16_t kDriveAudioStatus = 107;
inline constexpr std::uint16_t kDriveAudioVolume = 109;

// A drive's control parameters at their byte offsets in the parameter block, in PC byte order.
std::uint8_t DriveParamByte(const ParamBlock& pb, std::size_t offset);
std::uint16_t DriveParamWord(const ParamBlock& pb, std::size_t offset);
std::uint32_t DriveParamLong(const ParamBlock& pb, std::size_t offset);
void SetDriveParamByte(ParamBlock& pb, std::size_t offset, std::uint8_t value);
void SetDriveParamWord(ParamBlock& pb, std::size_t offset, std::uint16_t value);
void SetDriveParamLong(ParamBlock& pb, std::size_t offset, std::uint32_t value);

// The table of contents a drive gives through code 100: a 0 byte, then the Green table.
inline constexpr std::size_t kAppleCdTocSize = 1 + kGreenTocSize;

// Code 100 into kAppleCdTocSize bytes at buffer.
std::int16_t ReadTOCAppleCD(std::int16_t reference, FarPtr buffer);
// Code 79.
std::int16_t SetBlkSizeAppleCD(std::int16_t reference, std::int16_t size);

// What the back end of a drive reference has learnt of its drive, for the diagnostics; empty when
// there is nothing to tell.
std::string DriveDescription(std::int16_t reference);

// What the CD service asks of a drive beyond its sectors: installed when the library loads.
const CdDriveCalls& PCDriveCalls();

}  // namespace kestrune
