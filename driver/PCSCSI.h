// PCSCSI: the ASPI back end of the PC drive interface, for the drive reference kAspiDriveRef.
//
// It finds the ASPI manager once, finds the first CD-ROM device on host adapter 0 (targets 0 to
// 6), and runs SCSI commands on it through one SCSI request block in DOS memory, each with a DOS
// buffer of its own for its data: TEST UNIT READY, START STOP UNIT, PREVENT ALLOW MEDIUM REMOVAL,
// READ(6) one block a command, READ TOC, MODE SELECT(6) and MODE SENSE(6) with the vendor
// block-size pages, PLAY AUDIO(10), PAUSE/RESUME and READ SUB-CHANNEL. A NEC drive gets a fixed
// table of contents, its own block-size pages, and raw sectors without sync made whole again. A
// current MMC drive, which refuses the vendor pages, keeps its block size in the back end and is
// read with READ CD; a drive that refuses MODE SELECT(6) gets MODE SELECT(10). Closing lets the
// drive's device go. Every failure is errControl.
//
// No board window words.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "driver/Kestrune.h"

namespace kestrune {

std::int16_t PCSCSIOpen(std::int16_t& reference);
std::int16_t PCSCSIClose();
std::int16_t PCSCSITestUnitReady();
std::int16_t PCSCSIEject();
std::int16_t PCSCSIAllowRemoval();
std::int16_t PCSCSIReadTOC(std::span<std::uint8_t, kDriveTocSize> out);
std::int16_t PCSCSIRead(std::int32_t count, FarPtr buffer);
std::int16_t PCSCSISetPos(std::int32_t position);
std::int16_t PCSCSIGetPos(std::int32_t& position);
std::int16_t PCSCSISetBlockSize(std::int32_t size);
// Reads the block size from the drive and remembers it.
std::int16_t PCSCSIGetBlockSize(std::int32_t& size);
std::int16_t PCSCSIPlayCDDA(std::int32_t start, std::int32_t end);
std::int16_t PCSCSIPauseResumeCDDA(bool pause);
std::int16_t PCSCSIStopCDDA();
std::int16_t PCSCSIControlCDDA(std::uint8_t left, std::uint8_t right);
// minute, second and frame in BCD; waits 6 ticks afterwards.
std::int16_t PCSCSIStatusCDDA(std::uint8_t& minute, std::uint8_t& second, std::uint8_t& frame, std::uint8_t& ended,
                              std::uint8_t& playing, std::uint8_t& error);

// The last command's request block status, host adapter status and target status, and after
// CHECK CONDITION its sense key, additional sense code and qualifier.
struct ScsiStatus {
  std::uint8_t status = 0;
  std::uint8_t hostAdapter = 0;
  std::uint8_t target = 0;
  std::uint8_t senseKey = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
};
ScsiStatus PCSCSILastStatus();
// Whether the drive found at open named the vendor NEC.
bool PCSCSIIsNec();
// What the back end has learnt of its drive, for the diagnostics: "ASPI drive", the inquiry's
// vendor and product, and how blocks are chosen and read.
std::string PCSCSIDescription();

}  // namespace kestrune
