// What stands in for the ASPI manager for DOS: the device "SCSIMGR$" that gives the manager's
// entry point, and the manager's real-mode entry, which takes SCSI request blocks (SRBs) in DOS
// memory. Host adapter 0 carries the SCSI targets; a request block is carried out before the call
// returns, its status byte set last.
//
// The target at ID 0 is the one a test installed, or the one of the SCSI device setting
// (DriveDevices): a device path runs its commands through SG_IO, image:FILE mounts a disc image as
// a SCSI CD-ROM target of the time, image-mmc:FILE in a current MMC drive reached through SG_IO.
// A device that cannot be opened is no device. The device is opened when a request first reaches
// its target, and closed when the manager is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/ScsiGeneric.h"

namespace platform {

// Request block layout and values (ASPI for DOS).
inline constexpr std::uint8_t kAspiGetDeviceType = 1;
inline constexpr std::uint8_t kAspiExecuteScsi = 2;
inline constexpr std::size_t kAspiStatus = 1;
inline constexpr std::size_t kAspiAdapter = 2;
inline constexpr std::size_t kAspiFlags = 3;
inline constexpr std::size_t kAspiTarget = 8;
inline constexpr std::size_t kAspiLun = 9;
inline constexpr std::size_t kAspiDeviceType = 10;
inline constexpr std::size_t kAspiDataLength = 10;
inline constexpr std::size_t kAspiSenseLength = 14;
inline constexpr std::size_t kAspiDataPointer = 15;
inline constexpr std::size_t kAspiCdbLength = 23;
inline constexpr std::size_t kAspiHostStatus = 24;
inline constexpr std::size_t kAspiTargetStatus = 25;
inline constexpr std::size_t kAspiCdb = 64;
inline constexpr std::uint8_t kAspiDataIn = 0x08;
inline constexpr std::uint8_t kAspiDataOut = 0x10;

inline constexpr std::uint8_t kAspiPending = 0x00;
inline constexpr std::uint8_t kAspiDone = 0x01;
inline constexpr std::uint8_t kAspiFailed = 0x04;
inline constexpr std::uint8_t kAspiInvalidCommand = 0x80;
inline constexpr std::uint8_t kAspiInvalidAdapter = 0x81;
inline constexpr std::uint8_t kAspiNoDevice = 0x82;

inline constexpr std::uint8_t kAspiHostTimeout = 0x09;
inline constexpr std::uint8_t kAspiHostSelectionTimeout = 0x11;
inline constexpr std::uint8_t kAspiHostDataRun = 0x12;
inline constexpr std::uint8_t kAspiHostBusFree = 0x13;

// Opens "SCSIMGR$", reads the manager's 4-byte entry point from it with the IOCTL read of a
// character device (INT 21h AX = 4402h) and closes it again.
bool AspiOpenManager(std::uint32_t& entryPoint);

// Lets the device of the setting go (closes it), so that nothing holds the drive once the back end
// has closed: the kernel refuses to eject a disc, or to unlock the door, while its device is open
// more than once.
void AspiCloseManager();

// DPMI AX = 0301h: a far call of the manager's real-mode entry point with the request block's
// real-mode address (offset, segment) on the stack. False when the call cannot be made: not the
// manager's entry point, or a request block that does not lie in DOS memory.
bool AspiCallManager(std::uint32_t entryPoint, std::uint32_t requestBlock);

// Serves a target ID with target instead of the device setting's; null returns it to the setting
// (ID 0) or to nothing.
void InstallScsiTarget(std::shared_ptr<ScsiTarget> target, std::uint8_t id = 0);

// Called with every request block before it is carried out, with the data it sends to the target.
// Null stops it.
using AspiTrace =
    std::function<void(std::span<const std::uint8_t> requestBlock, std::span<const std::uint8_t> dataOut)>;
void SetAspiTrace(AspiTrace trace);

}  // namespace platform
