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

std::optional<std::string> AfterPrefix(std::string_view device, std::string_view prefix) {
  if (!device.starts_with(prefix)) return std::nullopt;
  return std::string(device.substr(prefix.size()));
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

std::optional<std::string> ImageOfDevice(std::string_view device) { return AfterPrefix(device, kImageDevicePrefix); }

std::optional<std::string> MmcImageOfDevice(std::string_view device) {
  return AfterPrefix(device, kMmcImageDevicePrefix);
}

}  // namespace platform
