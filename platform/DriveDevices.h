// The devices behind the two CD-ROM drive stacks: the one the MSCDEX stand-in serves through the
// kernel's CD-ROM ioctls, and the one the ASPI stand-in reaches through SG_IO. A device of the
// form "image:FILE" is no device at all but a disc image mounted as a virtual drive of the time;
// "image-mmc:FILE" mounts it in a virtual current drive (MmcDrive), reached through the kernel's
// interfaces as a real one is. The CD audio of both virtual drives goes to the PC's sound system
// (SoundDeck); a real drive plays through its own audio output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr char kDefaultDriveDevice[] = "/dev/cdrom";
inline constexpr std::string_view kImageDevicePrefix = "image:";
inline constexpr std::string_view kMmcImageDevicePrefix = "image-mmc:";

struct DriveDevices {
  std::string mscdex = kDefaultDriveDevice;
  std::string scsi = kDefaultDriveDevice;
};

// Process-wide; until set, both are /dev/cdrom. A change takes effect at the next installation
// check of MSCDEX or the next opening of the ASPI manager: the drive of the old device is let go.
void SetDriveDevices(const DriveDevices& devices);
DriveDevices CurrentDriveDevices();

// The FILE of "image:FILE", or nullopt for anything else.
std::optional<std::string> ImageOfDevice(std::string_view device);
// The FILE of "image-mmc:FILE", or nullopt for anything else.
std::optional<std::string> MmcImageOfDevice(std::string_view device);

}  // namespace platform
