/*
 * Loads the driver shared library, asks it for its export table through one symbol and resolves
 * each entry point by ordinal into function pointers kept in the object; the wrapper methods then
 * call through those pointers. Load must succeed before any call. The six parameter-block entry
 * points are required and are called without a check, while the six drive-interface calls are
 * optional and answer errBadRefNum when absent. A successful load also reads the drive devices
 * from the settings file and hands them to the drive interface. SetModulesFolder passes a
 * length-prefixed copy of a folder name to the driver through a temporary selector.
 */
#include "player/core/DriverLibrary.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/DosPaths.h"
#include "platform/DriveDevices.h"
#include "platform/FarPtr.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "player/core/AppSettings.h"

namespace brivanel {

namespace {

// The settings file is the profile path when ProfilePath gives one, otherwise the file in the
// Windows directory. Each key is read with the default-constructed DriveDevices value as its
// default, so a missing key keeps that value.
void UseDriveDevicesOfSettings() {
  const std::filesystem::path file =
      platform::ProfilePath(kSettingsFile).value_or(platform::WindowsDirectory() / kSettingsFile);
  platform::DriveDevices devices;
  devices.scsi = platform::GetPrivateProfileString(kSettingsSection, kScsiDeviceKey, devices.scsi, file);
  devices.mscdex = platform::GetPrivateProfileString(kSettingsSection, kMscdexDeviceKey, devices.mscdex, file);
  platform::SetDriveDevices(devices);
}

// A linear scan of count entries where the first entry with the ordinal wins; nullptr when no
// entry has it. The cast only works if Function matches the real signature of the exported entry.
template <typename Function>
Function Imported(const KestruneExport* table, std::size_t count, std::uint16_t ordinal) {
  for (std::size_t i = 0; i < count; ++i) {
    if (table[i].ordinal == ordinal) return reinterpret_cast<Function>(table[i].entry);
  }
  return nullptr;
}

}  // namespace

std::string DriverLibrary::DefaultPath() { return DefaultPathFrom(platform::ProgramDirectory()); }

// Returns the first candidate that exists, lexically normalized. For example, folder "/opt/x/bin"
// with only the second candidate present gives "/opt/x/lib/libkestrune.so". If none of the three
// exists, the bare file name is returned.
std::string DriverLibrary::DefaultPathFrom(const std::string& folder) {
  const std::filesystem::path programs = folder;
  // An installation's private library folder first, so that an installed player never takes a
  // driver of another installation from the system's library folder; then the build tree's
  // library folder and a product folder with programs and libraries side by side.
  for (const std::filesystem::path& candidate : {programs / BRIVANEL_INSTALLED_LIBRARIES / "libkestrune.so",
                                                 programs / "../lib/libkestrune.so", programs / "libkestrune.so"}) {
    if (std::filesystem::exists(candidate)) return candidate.lexically_normal().string();
  }
  return "libkestrune.so";
}

bool DriverLibrary::Load(const std::string& path, std::string& error) {
  if (!library_.Load(path, error)) return false;
  // The table symbol is a function that returns the table's first entry and writes the entry count
  // through its argument.
  auto exports = reinterpret_cast<const KestruneExport* (*)(std::size_t*)>(library_.Symbol(kExportTableSymbol));
  if (exports == nullptr) {
    error = path + " has no ordinal table (" + kExportTableSymbol + ")";
    return false;
  }
  std::size_t count = 0;
  const KestruneExport* table = exports(&count);
  // Ordinals 2, 8, 11 and 12 are not imported. Ordinals 9, 10 and 13 to 16 form the optional drive
  // interface and are checked at each call.
  open_ = Imported<BlockAndEntry>(table, count, 1);
  control_ = Imported<BlockAndEntry>(table, count, 3);
  status_ = Imported<BlockAndEntry>(table, count, 4);
  close_ = Imported<BlockAndEntry>(table, count, 5);
  initFolder_ = Imported<BlockOnly>(table, count, 6);
  initBase_ = Imported<BlockOnly>(table, count, 7);
  driveOpen_ = Imported<DriveOpenCall>(table, count, 9);
  driveClose_ = Imported<DriveCall>(table, count, 10);
  testUnitReady_ = Imported<DriveCall>(table, count, 13);
  eject_ = Imported<DriveCall>(table, count, 14);
  preventRemoval_ = Imported<DriveCall>(table, count, 15);
  allowRemoval_ = Imported<DriveCall>(table, count, 16);
  // Only these six are required; a missing drive-interface entry does not fail the load.
  if (open_ == nullptr || control_ == nullptr || status_ == nullptr || close_ == nullptr || initFolder_ == nullptr ||
      initBase_ == nullptr) {
    error = path + " lacks one of the driver entry points (ordinals 1 to 7)";
    return false;
  }
  // The drive devices are handed over only after every required entry point was found.
  UseDriveDevicesOfSettings();
  return true;
}

// Precondition for these six: Load returned true, since the pointers are called without a null
// check.
std::int16_t DriverLibrary::Open(ParamBlock& pb, DeviceControlEntry& dce) const { return open_(&pb, &dce); }
std::int16_t DriverLibrary::Control(ParamBlock& pb, DeviceControlEntry& dce) const { return control_(&pb, &dce); }
std::int16_t DriverLibrary::Status(ParamBlock& pb, DeviceControlEntry& dce) const { return status_(&pb, &dce); }
std::int16_t DriverLibrary::Close(ParamBlock& pb, DeviceControlEntry& dce) const { return close_(&pb, &dce); }
std::int16_t DriverLibrary::InitOS9Folder(ParamBlock& pb) const { return initFolder_(&pb); }
std::int16_t DriverLibrary::InitBaseAddress(ParamBlock& pb) const { return initBase_(&pb); }

// Each drive call falls back to errBadRefNum when the library lacks its ordinal, so callers treat
// a missing interface like a bad reference.
std::int16_t DriverLibrary::DriveOpen(FarPtr name, FarPtr reference) const {
  return driveOpen_ == nullptr ? errBadRefNum : driveOpen_(name, reference);
}
std::int16_t DriverLibrary::DriveClose(std::int16_t reference) const {
  return driveClose_ == nullptr ? errBadRefNum : driveClose_(reference);
}
std::int16_t DriverLibrary::DriveTestUnitReady(std::int16_t reference) const {
  return testUnitReady_ == nullptr ? errBadRefNum : testUnitReady_(reference);
}
std::int16_t DriverLibrary::DriveEject(std::int16_t reference) const {
  return eject_ == nullptr ? errBadRefNum : eject_(reference);
}
std::int16_t DriverLibrary::DrivePreventRemoval(std::int16_t reference) const {
  return preventRemoval_ == nullptr ? errBadRefNum : preventRemoval_(reference);
}
std::int16_t DriverLibrary::DriveAllowRemoval(std::int16_t reference) const {
  return allowRemoval_ == nullptr ? errBadRefNum : allowRemoval_(reference);
}

std::int16_t DriverLibrary::SetModulesFolder(const std::string& folder) const {
  // The buffer is a length byte followed by the name. For "C:\OS9\" (7 characters) it holds 8
  // bytes with counted[0] = 7. For a 300-character name the buffer has 301 bytes, but the length
  // byte is 255 and only the first 255 characters are copied.
  std::vector<std::uint8_t> counted(folder.size() + 1);
  counted[0] = static_cast<std::uint8_t>(std::min<std::size_t>(folder.size(), 255));
  std::memcpy(counted.data() + 1, folder.data(), counted[0]);
  // The selector gives the driver access to the buffer, so the buffer must outlive the call. The
  // selector is freed right after InitOS9Folder returns, whatever the result.
  const std::uint16_t selector = platform::AllocSelector(std::as_writable_bytes(std::span(counted)));
  ParamBlock pb{};
  pb.csParam[0] = selector;
  const std::int16_t result = InitOS9Folder(pb);
  platform::FreeSelector(selector);
  return result;
}

}  // namespace brivanel
