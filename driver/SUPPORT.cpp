// SUPPORT: configuration and system files of the modules folder.
#include "driver/SUPPORT.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "driver/DRVRLIB.h"
#include "driver/PCDRIVES.h"
#include "platform/CdFormat.h"
#include "platform/HostFiles.h"

namespace kestrune {
namespace {

std::string Text(const std::uint8_t* counted) {
  return std::string(reinterpret_cast<const char*>(counted + 1), counted[0]);
}

void SetCounted(std::uint8_t* out, const std::string& text) {
  std::size_t length = std::min<std::size_t>(text.size(), 255);
  out[0] = static_cast<std::uint8_t>(length);
  std::memcpy(out + 1, text.data(), length);
}

// The n-th listed name of the module list and its file's length.
std::int16_t ListedFile(std::int16_t n, std::uint8_t* name, std::uint32_t& length) {
  HFileParam pb{};
  pb.ioNamePtr = name;
  pb.ioVRefNum = kModulesVolume;
  pb.ioFDirIndex = n;
  std::int16_t result = PBHGetFInfo(pb, false);
  length = pb.ioFlLgLen;
  return result;
}

std::int16_t CountListedFiles(std::int16_t& count) {
  HVolumeParam pb{};
  pb.ioVRefNum = kModulesVolume;
  std::int16_t result = PBHGetVInfo(pb, false);
  count = static_cast<std::int16_t>(pb.ioVNmFls);
  return result;
}

constexpr std::int32_t kDriveBlockOffset = platform::kLeadInFrames;  // the drive counts from 00:02:00
constexpr std::uint32_t kMaxAttenuation = 127;

ParamBlock DriveBlock(std::int16_t driveRef, std::uint16_t code) {
  ParamBlock pb{};
  pb.ioCRefNum = driveRef;
  pb.csCode = code;
  return pb;
}

std::int16_t AudioPlayControl(std::int16_t driveRef, std::int32_t address, bool stopAddress) {
  ParamBlock pb = DriveBlock(driveRef, kDriveAudioPlay);
  SetDriveParamWord(pb, 28, 0);
  SetDriveParamLong(pb, 30, static_cast<std::uint32_t>(address - kDriveBlockOffset));
  SetDriveParamWord(pb, 34, stopAddress ? 1 : 0);
  SetDriveParamWord(pb, 36, 9);
  return PBControl(pb, false);
}

std::int16_t PauseControl(std::int16_t driveRef, bool pause) {
  ParamBlock pb = DriveBlock(driveRef, kDriveAudioPause);
  SetDriveParamWord(pb, 28, pause ? 1 : 0);
  return PBControl(pb, false);
}

std::int16_t WriteWholeFile(const FSSpec& spec, std::span<const std::byte> data) {
  if (std::int16_t result = FSpCreate(spec, 0, 0, 0); result != errNone) return result;
  std::int16_t ref = -1;
  if (std::int16_t result = FSpOpenDF(spec, 3, ref); result != errNone) return result;
  std::int32_t count = static_cast<std::int32_t>(data.size());
  std::int16_t result = FSWrite(ref, count, data.data());
  std::int16_t closed = FSClose(ref);
  return result != errNone ? result : closed;
}

}  // namespace

std::int16_t ReadConfiguration(std::uint16_t, std::uint8_t* record) {
  SpBlock spb{record};
  return SReadPRAMRec(spb);
}

std::int16_t WriteConfiguration(std::uint16_t, std::uint8_t* record) {
  SpBlock spb{record};
  return SPutPRAMRec(spb);
}

std::int16_t ReadFolderContent(std::int16_t, std::int32_t, const std::uint8_t*, std::span<FSSpec> entries,
                               std::int16_t& count) {
  PBOpenWD(false);
  std::int16_t listed = 0;
  if (CountListedFiles(listed) != errNone) listed = 0;
  const std::size_t capacity = std::min(static_cast<std::size_t>(std::max<std::int16_t>(count, 0)), entries.size());
  listed = static_cast<std::int16_t>(std::min(static_cast<std::size_t>(std::max<std::int16_t>(listed, 0)), capacity));
  std::int16_t result = errNone;
  for (std::int16_t n = 1; n <= listed && result == errNone; ++n) {
    std::uint8_t name[256] = {};
    std::uint32_t length = 0;
    result = ListedFile(n, name, length);
    if (result == errOpen) result = errNone;  // listed but missing: the download skips it
    FSMakeFSSpec(kModulesVolume, 0, name, entries[static_cast<std::size_t>(n - 1)]);
  }
  count = listed;
  std::int16_t closed = PBCloseWD(false);
  return result != errNone ? result : closed;
}

std::int16_t LoadSystemFile(const std::uint8_t* name, const std::uint8_t*, std::int32_t& size,
                            std::span<std::byte> buffer) {
  const std::int32_t capacity = size;
  size = 0;
  if (buffer.empty() || capacity <= 0 || name == nullptr) return errNoMemory;
  std::int16_t listed = 0;
  if (std::int16_t result = CountListedFiles(listed); result != errNone) return result;
  std::uint32_t length = 0;
  bool found = false;
  for (std::int16_t n = 1; n <= listed && !found; ++n) {
    std::uint8_t listedName[256] = {};
    std::int16_t result = ListedFile(n, listedName, length);
    if (EqualPString(listedName, name)) {
      if (result != errNone) return result;
      found = true;
    }
  }
  if (!found) return errFileNotFound;
  if (length > static_cast<std::uint32_t>(capacity) || length > buffer.size()) return errNoMemory;
  FSSpec spec{};
  FSMakeFSSpec(kModulesVolume, 0, name, spec);
  std::int16_t ref = -1;
  if (std::int16_t result = FSpOpenDF(spec, kPermissionRead, ref); result != errNone) return result;
  std::int32_t count = static_cast<std::int32_t>(length);
  std::int16_t result = length == 0 ? errNone : FSRead(ref, count, buffer.data());
  FSClose(ref);
  size = static_cast<std::int32_t>(length);
  return result;
}

// The new content goes to a file of its own first and replaces the old file in one rename once it
// is complete, so that a full disk or a failed rename keeps the previous file instead of losing
// it. A read-only file is refused, as its deletion would be.
std::int16_t CreateSystemFile(const std::uint8_t* name, std::uint32_t, std::uint32_t, const std::uint8_t*,
                              std::span<const std::byte> data) {
  if (name == nullptr) return errGeneral;
  FSSpec target{};
  FSMakeFSSpec(kModulesVolume, 0, name, target);
  std::uint8_t staging[256];
  SetCounted(staging, Text(name) + ".NEW");
  FSSpec fresh{};
  FSMakeFSSpec(kModulesVolume, 0, staging, fresh);

  std::int16_t result = WriteWholeFile(fresh, data);
  if (result == errNone) {
    switch (platform::ReplaceFile(Text(fresh.name), Text(target.name))) {
      case platform::DosError::none: return errNone;
      case platform::DosError::accessDenied: result = errAccessDenied; break;
      default: result = errWrite; break;
    }
  }
  FSpDelete(fresh);
  return result;
}

void GetDateAndTime(std::uint32_t& date, std::uint32_t& time) {
  DateTimeRec now{};
  GetTime(now);
  date = static_cast<std::uint32_t>(now.year) * 65536 + static_cast<std::uint32_t>(now.month) * 256 +
         static_cast<std::uint32_t>(now.day);
  time = static_cast<std::uint32_t>(now.hour) * 65536 + static_cast<std::uint32_t>(now.minute) * 256 +
         static_cast<std::uint32_t>(now.second);
}

std::int16_t GetFileSize(const FSSpec& entry, std::int32_t& size) {
  HFileParam pb{};
  std::uint8_t name[256];
  std::memcpy(name, entry.name, sizeof name);
  pb.ioNamePtr = name;
  std::int16_t result = RBFM_PBHGetFInfo(pb, false);
  size = static_cast<std::int32_t>(pb.ioFlLgLen);
  return result;
}

std::int16_t StartCDDAAppleCD(std::int16_t driveRef, std::int32_t startBlock, std::int32_t endBlock,
                              std::uint32_t volume) {
  AudioControlAppleCD(driveRef, AudioLevel(volume >> 24 & 0xFF), AudioLevel(volume >> 8 & 0xFF));
  AudioPlayControl(driveRef, endBlock, true);
  return AudioPlayControl(driveRef, startBlock, false);
}

std::int16_t StopCDDAAppleCD(std::int16_t driveRef, std::uint32_t unused) {
  ParamBlock pb = DriveBlock(driveRef, kDriveAudioStop);
  SetDriveParamLong(pb, 28, unused);
  return PBControl(pb, false);
}

std::int16_t PauseCDDAAppleCD(std::int16_t driveRef) { return PauseControl(driveRef, true); }

std::int16_t ContCDDAAppleCD(std::int16_t driveRef) { return PauseControl(driveRef, false); }

std::int16_t StatusCDDAAppleCD(std::int16_t driveRef, std::uint8_t& minute, std::uint8_t& second, std::uint8_t& frame,
                               std::uint8_t& playing) {
  ParamBlock pb = DriveBlock(driveRef, kDriveAudioStatus);
  const std::int16_t result = PBControl(pb, false);
  minute = DriveParamByte(pb, 31);
  second = DriveParamByte(pb, 32);
  frame = DriveParamByte(pb, 33);
  playing = DriveParamByte(pb, 28) <= 1 ? 1 : 0;
  return result;
}

std::int16_t AudioControlAppleCD(std::int16_t driveRef, std::uint8_t left, std::uint8_t right) {
  ParamBlock pb = DriveBlock(driveRef, kDriveAudioVolume);
  SetDriveParamByte(pb, 28, left);
  SetDriveParamByte(pb, 29, right);
  return PBControl(pb, false);
}

std::uint8_t AudioLevel(std::uint32_t attenuation) {
  return static_cast<std::uint8_t>(255 - 2 * std::min(attenuation, kMaxAttenuation));
}

}  // namespace kestrune
