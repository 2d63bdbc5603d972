// The driver library as the player sees it: loaded at start and called through its ordinal table.
#pragma once

#include <cstdint>
#include <string>

#include "driver/Kestrune.h"
#include "platform/SharedLibrary.h"

namespace brivanel {

// Settings of BRIVANEL.INI, section "Options", for the devices behind the two drive back ends:
// the SCSI drive reached through ASPI and the drive reached through MSCDEX. A device path, or
// image:FILE for a disc image mounted as a virtual drive; /dev/cdrom when the key is missing.
inline constexpr char kScsiDeviceKey[] = "SCSIDevice";
inline constexpr char kMscdexDeviceKey[] = "MSCDEXDevice";

class DriverLibrary {
 public:
  // Loads the library (by default libkestrune.so from the installation's private library folder,
  // the program's ../lib folder or next to it) and imports the entry points by ordinal, and gives
  // the drive interface the drive devices of the settings file. False with the reason in error.
  bool Load(const std::string& path, std::string& error);
  static std::string DefaultPath();
  // The library as a program in folder would find it.
  static std::string DefaultPathFrom(const std::string& folder);

  std::int16_t Open(ParamBlock& pb, DeviceControlEntry& dce) const;
  std::int16_t Control(ParamBlock& pb, DeviceControlEntry& dce) const;
  std::int16_t Status(ParamBlock& pb, DeviceControlEntry& dce) const;
  std::int16_t Close(ParamBlock& pb, DeviceControlEntry& dce) const;
  std::int16_t InitOS9Folder(ParamBlock& pb) const;
  std::int16_t InitBaseAddress(ParamBlock& pb) const;
  // The board's OS-9 modules folder (a host or DOS folder ending in its separator), through
  // InitOS9Folder; fails for a path longer than the driver keeps.
  std::int16_t SetModulesFolder(const std::string& folder) const;

  // The PC drive interface (answers errBadRefNum when the library does not export it).
  std::int16_t DriveOpen(FarPtr name, FarPtr reference) const;
  std::int16_t DriveClose(std::int16_t reference) const;
  std::int16_t DriveTestUnitReady(std::int16_t reference) const;
  std::int16_t DriveEject(std::int16_t reference) const;
  std::int16_t DrivePreventRemoval(std::int16_t reference) const;
  std::int16_t DriveAllowRemoval(std::int16_t reference) const;

 private:
  using BlockAndEntry = std::int16_t (*)(ParamBlock*, DeviceControlEntry*);
  using BlockOnly = std::int16_t (*)(ParamBlock*);
  using DriveCall = std::int16_t (*)(std::int16_t);
  using DriveOpenCall = std::int16_t (*)(FarPtr, FarPtr);

  platform::SharedLibrary library_;
  BlockAndEntry open_ = nullptr;
  BlockAndEntry control_ = nullptr;
  BlockAndEntry status_ = nullptr;
  BlockAndEntry close_ = nullptr;
  BlockOnly initFolder_ = nullptr;
  BlockOnly initBase_ = nullptr;
  DriveOpenCall driveOpen_ = nullptr;
  DriveCall driveClose_ = nullptr;
  DriveCall testUnitReady_ = nullptr;
  DriveCall eject_ = nullptr;
  DriveCall preventRemoval_ = nullptr;
  DriveCall allowRemoval_ = nullptr;
};

}  // namespace brivanel
