#include "platform/DriveDevices.h"

#include <mutex>

namespace platform {
namespace {

struct Settings {
  std::mutex mutex;
  DriveDevices devices;
};

Settings& Current() {
  static Settings settings;
  return settings;
}

}  // namespace

void SetDriveDevices(const DriveDevices& devices) {
  Settings& settings = Current();
  std::lock_guard lock(settings.mutex);
  settings.devices = devices;
}

DriveDevices CurrentDriveDevices() {
  Settings& settings = Current();
  std::lock_guard lock(settings.mutex);
  return settings.devices;
}

std::optional<std::string> ImageOfDevice(std::string_view device) {
  if (!device.starts_with(kImageDevicePrefix)) return std::nullopt;
  return std::string(device.substr(kImageDevicePrefix.size()));
}

}  // namespace platform
