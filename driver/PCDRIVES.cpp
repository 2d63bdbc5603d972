// PCDRIVES: the PC drive interface.
//
// Control parameters of a drive's PBControl sit at fixed byte offsets of the parameter block in
// PC byte order (a word at 28, a long at 30, ...), not in the high-word-first order of the
// driver's own control calls.
#include "driver/PCDRIVES.h"

#include <array>
#include <cstring>

#include "driver/CDUTILS.h"
#include "driver/PCCDROM.h"
#include "driver/PCGLUE.h"
#include "driver/PCSCSI.h"
#include "driver/SUPPORT.h"

std::int32_t gCDDAStopAddr = 0;

namespace kestrune {
namespace {

// The driver names of the two back ends, as counted strings of eight characters.
constexpr std::array<std::uint8_t, 9> kAspiName = {8, '.', 'A', 'p', 'p', 'l', 'e', 'C', 'D'};
constexpr std::array<std::uint8_t, 9> kMscdexName = {8, '.', 'M', 'S', 'C', 'D', 'E', 'X', 0};

constexpr std::int32_t kTocBlockSize = platform::kCookedSectorBytes;

template <typename Mscdex, typename Aspi>
std::int16_t ByReference(std::int16_t reference, Mscdex mscdex, Aspi aspi) {
  switch (reference) {
    case kMscdexDriveRef: return mscdex();
    case kAspiDriveRef: return aspi();
    default: return errBadRefNum;
  }
}

std::int16_t Close(std::int16_t ref) { return ByReference(ref, PCCDROMClose, PCSCSIClose); }
std::int16_t TestUnitReady(std::int16_t ref) { return ByReference(ref, PCCDROMTestUnitReady, PCSCSITestUnitReady); }
std::int16_t Eject(std::int16_t ref) { return ByReference(ref, PCCDROMEject, PCSCSIEject); }
std::int16_t AllowRemoval(std::int16_t ref) { return ByReference(ref, PCCDROMAllowRemoval, PCSCSIAllowRemoval); }
std::int16_t StopCdda(std::int16_t ref) { return ByReference(ref, PCCDROMStopCDDA, PCSCSIStopCDDA); }

std::int16_t ReadToc(std::int16_t ref, std::span<std::uint8_t, kDriveTocSize> out) {
  return ByReference(
      ref, [&] { return PCCDROMReadTOC(out); }, [&] { return PCSCSIReadTOC(out); });
}
std::int16_t Read(std::int16_t ref, std::int32_t count, FarPtr buffer) {
  return ByReference(
      ref, [&] { return PCCDROMRead(count, buffer); }, [&] { return PCSCSIRead(count, buffer); });
}
std::int16_t SetPos(std::int16_t ref, std::int32_t position) {
  return ByReference(
      ref, [&] { return PCCDROMSetPos(position); }, [&] { return PCSCSISetPos(position); });
}
std::int16_t GetPos(std::int16_t ref, std::int32_t& position) {
  return ByReference(
      ref, [&] { return PCCDROMGetPos(position); }, [&] { return PCSCSIGetPos(position); });
}
std::int16_t SetBlockSize(std::int16_t ref, std::int32_t size) {
  return ByReference(
      ref, [&] { return PCCDROMSetBlockSize(size); }, [&] { return PCSCSISetBlockSize(size); });
}
std::int16_t GetBlockSize(std::int16_t ref, std::int32_t& size) {
  return ByReference(
      ref, [&] { return PCCDROMGetBlockSize(size); }, [&] { return PCSCSIGetBlockSize(size); });
}
std::int16_t PlayCdda(std::int16_t ref, std::int32_t start, std::int32_t end) {
  return ByReference(
      ref, [&] { return PCCDROMPlayCDDA(start, end); }, [&] { return PCSCSIPlayCDDA(start, end); });
}
std::int16_t PauseResumeCdda(std::int16_t ref, bool pause) {
  return ByReference(
      ref, [&] { return PCCDROMPauseResumeCDDA(pause); }, [&] { return PCSCSIPauseResumeCDDA(pause); });
}
std::int16_t ControlCdda(std::int16_t ref, std::uint8_t left, std::uint8_t right) {
  return ByReference(
      ref, [&] { return PCCDROMControlCDDA(left, right); }, [&] { return PCSCSIControlCDDA(left, right); });
}
std::int16_t StatusCdda(std::int16_t ref, std::uint8_t& minute, std::uint8_t& second, std::uint8_t& frame,
                        std::uint8_t& ended, std::uint8_t& playing, std::uint8_t& error) {
  return ByReference(
      ref, [&] { return PCCDROMStatusCDDA(minute, second, frame, ended, playing, error); },
      [&] { return PCSCSIStatusCDDA(minute, second, frame, ended, playing, error); });
}

bool IsBackEnd(std::int16_t ref) { return ref == kMscdexDriveRef || ref == kAspiDriveRef; }

// A far pointer that names no memory of the caller's: errBadParam for a drive, else errBadRefNum.
std::int16_t PointerFault(std::int16_t ref) { return IsBackEnd(ref) ? errBadParam : errBadRefNum; }

template <typename T>
T* FarAs(FarPtr pointer) {
  return platform::ResolveFarAs<T>(pointer);
}

// Code 100: the table of contents read at 2048-byte blocks, the block size put back, the Green
// table after a 0 byte.
std::int16_t GreenTocOfDrive(std::int16_t ref, FarPtr buffer) {
  std::int32_t remembered = 0;
  if (std::int16_t result = GetBlockSize(ref, remembered); result != errNone) return result;
  if (std::int16_t result = SetBlockSize(ref, kTocBlockSize); result != errNone) return result;
  std::array<std::uint8_t, kDriveTocSize> scsiToc{};
  const std::int16_t read = ReadToc(ref, scsiToc);
  const std::int16_t restored = SetBlockSize(ref, remembered);
  if (read != errNone) return read;
  if (restored != errNone) return restored;
  auto* out = reinterpret_cast<std::uint8_t*>(platform::ResolveFar(buffer, kAppleCdTocSize));
  if (out == nullptr) return errBadParam;
  out[0] = 0;
  return SCSI2GreenTOC(scsiToc, GreenToc(out + 1, kGreenTocSize));
}

std::int16_t AudioPlay(std::int16_t ref, ParamBlock& pb) {
  const auto address = static_cast<std::int32_t>(DriveParamLong(pb, 30));
  if (DriveParamWord(pb, 34) != 0) {
    gCDDAStopAddr = address;
    return errNone;
  }
  if (address >= gCDDAStopAddr) return errBadParam;
  return PlayCdda(ref, address, gCDDAStopAddr);
}

std::int16_t AudioStatus(std::int16_t ref, ParamBlock& pb) {
  std::uint8_t minute = 0, second = 0, frame = 0, ended = 0, playing = 0, error = 0;
  const std::int16_t result = StatusCdda(ref, minute, second, frame, ended, playing, error);
  SetDriveParamByte(pb, 31, minute);
  SetDriveParamByte(pb, 32, second);
  SetDriveParamByte(pb, 33, frame);
  SetDriveParamByte(
      pb, 28, static_cast<std::uint8_t>((playing != 0 ? 0x01 : 0) | (ended != 0 ? 0x08 : 0) | (error != 0 ? 0x10 : 0)));
  return result;
}

std::int16_t DriveControl(ParamBlock& pb) {
  const std::int16_t ref = pb.ioCRefNum;
  switch (pb.csCode) {
    case kDriveUnitReady: return TestUnitReady(ref) == errNone ? errNone : errDriveNotReady;
    case kDriveEject: return Eject(ref);
    case kDriveSetBlockSize: return SetBlockSize(ref, DriveParamWord(pb, 28));
    case kDriveDoorLock: return DriveParamWord(pb, 28) != 0 ? AllowRemoval(ref) : _PCDRIVEPREVENTREMOVAL(ref);
    case kDriveReadToc: return GreenTocOfDrive(ref, DriveParamLong(pb, 30));
    case kDriveAudioPlay: return AudioPlay(ref, pb);
    case kDriveAudioPause: return PauseResumeCdda(ref, DriveParamWord(pb, 28) != 0);
    case kDriveAudioStop: return StopCdda(ref);
    case kDriveAudioStatus: return AudioStatus(ref, pb);
    case kDriveAudioVolume: return ControlCdda(ref, DriveParamByte(pb, 28), DriveParamByte(pb, 29));
    default: return errControl;
  }
}

// --- The CD service's drive calls ----------------------------------------------------------------

std::int16_t ReadGreenToc(std::int16_t driveRef, GreenToc toc) {
  const FarPtr buffer = NewPtrSysClear(kAppleCdTocSize);
  if (buffer == 0) return errNoMemory;
  const std::int16_t result = ReadTOCAppleCD(driveRef, buffer);
  if (const std::byte* bytes = platform::ResolveFar(buffer, kAppleCdTocSize)) {
    std::memcpy(toc.data(), bytes + 1, toc.size());
  }
  DisposePtr(buffer);
  return result;
}

std::int16_t StartAudio(std::int16_t driveRef, std::int32_t startBlock, std::int32_t endBlock, std::uint32_t volume,
                        FarPtr, std::uint32_t) {
  return StartCDDAAppleCD(driveRef, startBlock, endBlock, volume);
}

std::int16_t StopAudio(std::int16_t driveRef) { return StopCDDAAppleCD(driveRef, 0); }

const CdDriveCalls kDriveCalls = {ReadGreenToc,
                                  {StartAudio, StopAudio, PauseCDDAAppleCD, ContCDDAAppleCD, StatusCDDAAppleCD}};

[[maybe_unused]] const bool gDriveCallsInstalled = (InstallCdDriveCalls(&kDriveCalls), true);

}  // namespace

std::uint8_t DriveParamByte(const ParamBlock& pb, std::size_t offset) {
  return reinterpret_cast<const std::uint8_t*>(&pb)[offset];
}

std::uint16_t DriveParamWord(const ParamBlock& pb, std::size_t offset) {
  return static_cast<std::uint16_t>(DriveParamByte(pb, offset) | (DriveParamByte(pb, offset + 1) << 8));
}

std::uint32_t DriveParamLong(const ParamBlock& pb, std::size_t offset) {
  return DriveParamWord(pb, offset) | (std::uint32_t{DriveParamWord(pb, offset + 2)} << 16);
}

void SetDriveParamByte(ParamBlock& pb, std::size_t offset, std::uint8_t value) {
  reinterpret_cast<std::uint8_t*>(&pb)[offset] = value;
}

void SetDriveParamWord(ParamBlock& pb, std::size_t offset, std::uint16_t value) {
  SetDriveParamByte(pb, offset, static_cast<std::uint8_t>(value));
  SetDriveParamByte(pb, offset + 1, static_cast<std::uint8_t>(value >> 8));
}

void SetDriveParamLong(ParamBlock& pb, std::size_t offset, std::uint32_t value) {
  SetDriveParamWord(pb, offset, static_cast<std::uint16_t>(value));
  SetDriveParamWord(pb, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

std::int16_t DrivePBRead(IOParamBlock& pb) {
  const std::int16_t result = Read(pb.ioRefNum, pb.ioReqCount / static_cast<std::int32_t>(kSectorSize), pb.ioBuffer);
  if (result == errNone) pb.ioActCount = pb.ioReqCount;
  return pb.ioResult = result;
}

std::int16_t DriveSetFPos(std::int16_t ref, std::int16_t mode, std::int32_t offset) {
  std::int32_t blockSize = 0;
  if (std::int16_t result = GetBlockSize(ref, blockSize); result != errNone) return result;
  std::int64_t bytes = offset;
  switch (mode & 0x0F) {
    case 1: break;
    case 0:
    case 3: {
      std::int32_t sector = 0;
      if (std::int16_t result = GetPos(ref, sector); result != errNone) return result;
      bytes += std::int64_t{sector} * blockSize;
      break;
    }
    default: return errBeforeStart;
  }
  return SetPos(ref, blockSize == 0 ? 0 : static_cast<std::int32_t>(bytes / blockSize));
}

std::int16_t DriveGetFPos(std::int16_t ref, std::int32_t& position) {
  std::int32_t blockSize = 0;
  std::int32_t sector = 0;
  if (std::int16_t result = GetBlockSize(ref, blockSize); result != errNone) return result;
  if (std::int16_t result = GetPos(ref, sector); result != errNone) return result;
  position = static_cast<std::int32_t>(std::int64_t{sector} * blockSize);
  return errNone;
}

std::int16_t DrivePBControl(ParamBlock& pb) { return pb.ioResult = DriveControl(pb); }

std::int16_t ReadTOCAppleCD(std::int16_t reference, FarPtr buffer) {
  ParamBlock pb{};
  pb.ioCRefNum = reference;
  pb.csCode = kDriveReadToc;
  SetDriveParamWord(pb, 28, 4);
  SetDriveParamLong(pb, 30, buffer);
  return PBControl(pb, false);
}

std::int16_t SetBlkSizeAppleCD(std::int16_t reference, std::int16_t size) {
  ParamBlock pb{};
  pb.ioCRefNum = reference;
  pb.csCode = kDriveSetBlockSize;
  SetDriveParamWord(pb, 28, static_cast<std::uint16_t>(size));
  return PBControl(pb, false);
}

std::string DriveDescription(std::int16_t reference) {
  return reference == kAspiDriveRef ? PCSCSIDescription() : std::string();
}

const CdDriveCalls& PCDriveCalls() { return kDriveCalls; }

}  // namespace kestrune

using namespace kestrune;

extern "C" {

std::int16_t _PCDRIVESETBUFFEREDREAD(std::int16_t) { return errNone; }

std::int16_t _PCDRIVEOPEN(FarPtr driverName, FarPtr reference) {
  const std::byte* length = platform::ResolveFar(driverName, 1);
  if (length == nullptr) return errBadRefNum;
  const std::size_t size = std::to_integer<std::size_t>(*length) + 1;
  const std::byte* name = platform::ResolveFar(driverName, size);
  auto* out = FarAs<std::int16_t>(reference);
  if (name == nullptr || out == nullptr) return errBadRefNum;
  const auto is = [&](const auto& expected) {
    return size == expected.size() && std::memcmp(name, expected.data(), size) == 0;
  };
  std::int16_t opened = kNoSource;
  std::int16_t result = errBadRefNum;
  if (is(kAspiName)) {
    result = PCSCSIOpen(opened);
  } else if (is(kMscdexName)) {
    result = PCCDROMOpen(opened);
  } else {
    return errBadRefNum;
  }
  std::memcpy(out, &opened, sizeof opened);
  return result;
}

std::int16_t _PCDRIVECLOSE(std::int16_t reference) { return Close(reference); }
std::int16_t _PCDRIVEGETLISTOFDISCS(std::int16_t) { return errDriveFunctionNotSupported; }
std::int16_t _PCDRIVESELECTDISC(std::int16_t) { return errDriveFunctionNotSupported; }
std::int16_t _PCDRIVETESTUNITREADY(std::int16_t reference) { return TestUnitReady(reference); }
std::int16_t _PCDRIVEEJECT(std::int16_t reference) { return Eject(reference); }
std::int16_t _PCDRIVEPREVENTREMOVAL(std::int16_t) { return errNone; }
std::int16_t _PCDRIVEALLOWREMOVAL(std::int16_t reference) { return AllowRemoval(reference); }

std::int16_t _PCDRIVEREADTOC(std::int16_t reference, FarPtr toc) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(platform::ResolveFar(toc, kDriveTocSize));
  if (bytes == nullptr) return PointerFault(reference);
  return ReadToc(reference, std::span<std::uint8_t, kDriveTocSize>(bytes, kDriveTocSize));
}

std::int16_t _PCDRIVEREAD(std::int16_t reference, std::int32_t count, FarPtr buffer) {
  return Read(reference, count, buffer);
}

std::int16_t _PCDRIVESETPOS(std::int16_t reference, std::int32_t position) { return SetPos(reference, position); }

std::int16_t _PCDRIVEGETPOS(std::int16_t reference, FarPtr position) {
  std::int32_t value = 0;
  const std::int16_t result = GetPos(reference, value);
  if (result != errNone) return result;
  auto* out = FarAs<std::int32_t>(position);
  if (out == nullptr) return PointerFault(reference);
  std::memcpy(out, &value, sizeof value);
  return errNone;
}

std::int16_t _PCDRIVESETBLOCKSIZE(std::int16_t reference, std::int32_t size) { return SetBlockSize(reference, size); }

std::int16_t _PCDRIVEGETBLOCKSIZE(std::int16_t reference, FarPtr size) {
  std::int32_t value = 0;
  const std::int16_t result = GetBlockSize(reference, value);
  if (result != errNone) return result;
  auto* out = FarAs<std::int32_t>(size);
  if (out == nullptr) return PointerFault(reference);
  std::memcpy(out, &value, sizeof value);
  return errNone;
}

std::int16_t _PCDRIVEFORMATERROR(std::int16_t reference) {
  return IsBackEnd(reference) ? errDriveFunctionNotSupported : errBadRefNum;
}

std::int16_t _PCDRIVEPLAYCDDA(std::int16_t reference, std::int32_t start, std::int32_t end) {
  return PlayCdda(reference, start, end);
}

std::int16_t _PCDRIVEPAUSERESUMECDDA(std::int16_t reference, std::int16_t pause) {
  return PauseResumeCdda(reference, pause != 0);
}

std::int16_t _PCDRIVESTOPCDDA(std::int16_t reference) { return StopCdda(reference); }

std::int16_t _PCDRIVECONTROLCDDA(std::int16_t reference, std::uint8_t left, std::uint8_t right) {
  return ControlCdda(reference, left, right);
}

std::int16_t _PCDRIVESTATUSCDDA(std::int16_t reference, FarPtr minute, FarPtr second, FarPtr frame, FarPtr ended,
                                FarPtr playing, FarPtr error) {
  std::uint8_t* outs[6] = {FarAs<std::uint8_t>(minute), FarAs<std::uint8_t>(second),  FarAs<std::uint8_t>(frame),
                           FarAs<std::uint8_t>(ended),  FarAs<std::uint8_t>(playing), FarAs<std::uint8_t>(error)};
  for (std::uint8_t* out : outs) {
    if (out == nullptr) return PointerFault(reference);
  }
  return StatusCdda(reference, *outs[0], *outs[1], *outs[2], *outs[3], *outs[4], *outs[5]);
}

}  // extern "C"
