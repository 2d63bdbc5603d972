// What stands in for MSCDEX and the CD-ROM device driver behind it: the two INT 2Fh services the
// MSCDEX back end calls (the installation check, AX = 1500h, and sending a device-driver request,
// AX = 1510h), and a device driver that carries out the request headers and IOCTL control blocks
// of the MSCDEX device-driver interface on a CdromDrive.
//
// Requests live in DOS memory and are reached through their real-mode addresses. The driver
// answers as a device driver does: the status word of the header gets the done bit (8), the busy
// bit (9) while the drive plays audio, and on failure the error bit (15) with a device error code
// in the low byte (2 not ready, 3 unknown command, 5 bad request length, 8 sector not found,
// 0Bh read fault, 0Ch general failure).
//
// The drive is one CD-ROM drive letter (D:). It is the drive a test installed, or the one of the
// MSCDEX device setting (DriveDevices): a device path is opened through the kernel's CD-ROM ioctls,
// image:FILE mounts a disc image in a drive of the time, image-mmc:FILE in a current MMC drive
// reached through the same ioctls; a device that cannot be opened means no CD-ROM drive letter.
// The device is opened by the installation check and closed by MscdexReleaseDrive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/CdromDrive.h"

namespace platform {

inline constexpr std::uint16_t kMscdexDriveLetter = 3;  // D:

// Device-driver request commands and status bits.
inline constexpr std::uint8_t kMscdexIoctlInput = 3;
inline constexpr std::uint8_t kMscdexIoctlOutput = 12;
inline constexpr std::uint8_t kMscdexReadLong = 128;
inline constexpr std::uint8_t kMscdexPlayAudio = 132;
inline constexpr std::uint8_t kMscdexStopAudio = 133;
inline constexpr std::uint8_t kMscdexResumeAudio = 136;
inline constexpr std::uint16_t kMscdexStatusError = 0x8000;
inline constexpr std::uint16_t kMscdexStatusBusy = 0x0200;
inline constexpr std::uint16_t kMscdexStatusDone = 0x0100;

struct MscdexDrives {
  std::uint16_t count = 0;
  std::uint16_t first = 0;
};

// INT 2Fh AX = 1500h: how many CD-ROM drive letters there are and the first one (0 = A:).
MscdexDrives MscdexInstallationCheck();

// INT 2Fh AX = 1510h through DPMI: the device-driver request at the real-mode address header for
// the drive letter. False when the call cannot be made: no such drive letter, or a header that
// does not lie in DOS memory.
bool MscdexSendDeviceRequest(std::uint16_t drive, std::uint32_t header);

// Lets the device of the setting go (closes it), so that nothing holds the drive once the back end
// has closed: the kernel refuses to eject a disc, or to unlock the door, while its device is open
// more than once.
void MscdexReleaseDrive();

// Serves the MSCDEX drive with drive instead of the device setting's; null returns to the setting.
void InstallMscdexDrive(std::shared_ptr<CdromDrive> drive);

// Called with every request before it is carried out: the header's bytes and, for IOCTL requests,
// the control block's. Null stops it.
using MscdexTrace =
    std::function<void(std::span<const std::uint8_t> header, std::span<const std::uint8_t> controlBlock)>;
void SetMscdexTrace(MscdexTrace trace);

}  // namespace platform
