// DRVRINIT: the library's globals, its entry points, and board installation.
#include "driver/DRVRINIT.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "driver/DOWNLOAD.h"
#include "driver/DRVRCDFM.h"
#include "driver/DRVRCTRL.h"
#include "driver/DRVRLIB.h"
#include "driver/DRVRRBFM.h"
#include "driver/PCCDDA.h"
#include "driver/PCGLUE.h"
#include "driver/SUPPORT.h"
#include "driver/TRANSLAT.h"
#include "driver/WindowMap.h"

std::int16_t gIsOpen = 0;
FarPtr gParams = platform::kNullFarPtr;
FarPtr gISABoardOffset = platform::MakeFarPtr(platform::kDefaultSegment, 0);
std::uint8_t gConfRegValue = 0xFF;
std::uint8_t gOndrOS9ModulesFolder[64] = {};
std::uint8_t gPlayCDDAVars[21] = {};

namespace kestrune {
namespace {

using platform::FarAdd;

constexpr char kDefaultModulesFolder[] = "C:\\ONDRISE\\OS9DRV\\";
constexpr std::uint32_t kInitialCdVolume = 0x08080808;
constexpr std::int32_t kNormalSpeed = 75;

// The fields that survive a re-installation.
struct SurvivingFields {
  FarPtr boardBase;
  std::uint8_t configBytes[4];
  std::int32_t boardParams[8];
  std::uint16_t previewCaps;
  std::uint8_t showMessages;
  std::int32_t gapBlocks;
  std::int32_t lastOKLBN;
  std::int16_t discType;
  std::uint8_t realDrive;
  std::uint8_t scrambled;
  std::int16_t driveRef;
  char deviceRoots[kDeviceRoots][256];
};

void Keep(const DriverParams& record, SurvivingFields& kept) {
  kept.boardBase = record.boardBase;
  std::memcpy(kept.configBytes, record.configBytes, sizeof kept.configBytes);
  std::memcpy(kept.boardParams, record.boardParams, sizeof kept.boardParams);
  kept.previewCaps = record.previewCaps;
  kept.showMessages = record.showMessages;
  kept.gapBlocks = record.cdService.gapBlocks;
  kept.lastOKLBN = record.cdService.lastOKLBN;
  kept.discType = record.cdService.discType;
  kept.realDrive = record.cdService.realDrive;
  kept.scrambled = record.cdService.scrambled;
  kept.driveRef = record.cdService.readPB.ioRefNum;
  std::memcpy(kept.deviceRoots, record.diskService.deviceRoots, sizeof kept.deviceRoots);
}

void PutBack(const SurvivingFields& kept, DriverParams& record) {
  record.boardBase = kept.boardBase;
  std::memcpy(record.configBytes, kept.configBytes, sizeof kept.configBytes);
  std::memcpy(record.boardParams, kept.boardParams, sizeof kept.boardParams);
  record.previewCaps = kept.previewCaps;
  record.showMessages = kept.showMessages;
  record.cdService.gapBlocks = kept.gapBlocks;
  record.cdService.lastOKLBN = kept.lastOKLBN;
  record.cdService.discType = kept.discType;
  record.cdService.realDrive = kept.realDrive;
  record.cdService.scrambled = kept.scrambled;
  record.cdService.readPB.ioRefNum = kept.driveRef;
  std::memcpy(record.diskService.deviceRoots, kept.deviceRoots, sizeof kept.deviceRoots);
}

// configBytes as the big-endian value in bytes 2..5 of the saved record (byte 0 lowest).
void StoreConfiguration(DriverParams& record) {
  record.configRecord[0] = 0;
  record.configRecord[1] = 0;
  for (int i = 0; i < 4; ++i) record.configRecord[2 + i] = record.configBytes[3 - i];
  record.configRecord[7] = 1;
}

void FillDefaultDeviceRoots(DiskService& disk) {
  if (disk.deviceRoots[0][0] != '\0') return;
  std::uint8_t volume[256] = {};
  std::int16_t vRefNum = 0;
  RBFM_GetVol(volume, vRefNum);
  char root[256];
  std::memcpy(root, volume + 1, volume[0]);
  root[volume[0]] = '\0';
  ConcatCStrings(root, ":");
  for (auto& deviceRoot : disk.deviceRoots) CopyCString(deviceRoot, root);
}

FarPtr QueueOf() { return FarAdd(gParams, offsetof(DriverParams, msgQueue)); }

void FillHeaders(DriverParams& record) {
  for (ServiceHeader* header : {&record.diskService.header, &record.cdService.header}) {
    header->boardBase = record.boardBase;
    header->msgQueue = QueueOf();
  }
  for (LinkBlock* link : {&record.ucmLink, &record.hostChannel}) {
    link->boardBase = record.boardBase;
    link->msgQueue = QueueOf();
  }
}

bool CopyCountedArgument(FarPtr source, std::uint8_t* destination, std::size_t capacity) {
  const std::byte* length = platform::ResolveFar(source, 1);
  if (length == nullptr) return false;
  const std::size_t count = std::to_integer<std::size_t>(*length);
  const std::byte* text = platform::ResolveFar(source, count + 1);
  if (text == nullptr || count + 1 > capacity) return false;
  std::memcpy(destination, text, count + 1);
  return true;
}

}  // namespace

std::int16_t InstallPlaybackBoard(DriverParams& record, bool download, bool map) {
  SurvivingFields kept{};
  Keep(record, kept);
  std::memset(gPlayCDDAVars, 0, sizeof gPlayCDDAVars);
  std::memset(&record, 0, sizeof record);
  record.recordTag = kRecordTag;
  PutBack(kept, record);
  InitFIFOMessage(record.msgQueue);

  if (map) {
    record.boardBase = gISABoardOffset;
    if (std::int16_t result = MapBoard(record.boardBase, record.slotNumber); result != errNone) {
      record.boardBase = 0;
      return result;
    }
    if (ReadConfiguration(record.slotNumber, record.configRecord) == errNone && record.configRecord[7] == 1) {
      for (int i = 0; i < 4; ++i) record.configBytes[i] = record.configRecord[5 - i];
    }
  }
  record.configBytes[0] &= static_cast<std::uint8_t>(~0xC0);
  StoreConfiguration(record);
  if (std::int16_t result = WriteConfiguration(record.slotNumber, record.configRecord); result != errNone)
    return result;
  WriteBoardStatus(record.boardBase, record.configBytes);
  std::memcpy(record.installedConfig, record.configBytes, sizeof record.installedConfig);
  std::memcpy(record.installedParams, record.boardParams, sizeof record.installedParams);

  record.diskService.header.requestArea = FarAdd(record.boardBase, kDiskArea);
  record.cdService.header.requestArea = FarAdd(record.boardBase, kCdArea);
  record.ucmLink.area = FarAdd(record.boardBase, kUcmArea);
  record.hostChannel.area = FarAdd(record.boardBase, kHostChannel);

  bool started = false;
  if (std::int16_t result = InitPlaybackBoardOndr(record.boardBase, started, download, record.boardParams);
      result != errNone) {
    return result;
  }
  record.diskService.workBufferSize = kDiskWorkBufferSize;
  record.diskService.translatorBufferSize = kTranslatorBufferSize;
  FillDefaultDeviceRoots(record.diskService);
  record.cdService.readBufferSize = kReadBufferSize;

  if (download) {
    record.previewCaps = 0;
    if (std::int16_t result = DownloadOS9ModulesOndr(record.boardBase, started, record.previewCaps,
                                                     record.boardIdentity, record.boardFlags);
        result != errNone) {
      return result;
    }
  } else {
    record.boardFlags = WordRead16(FarAdd(record.boardBase, kBoardFlags));
    record.boardIdentity = WordRead16(FarAdd(record.boardBase, kBoardIdentity));
  }
  LongWrite16(kInitialCdVolume, FarAdd(record.boardBase, kCdArea + 0x40));
  SetPlaybackSpeed(record.boardBase, record.boardParams[0], kNormalSpeed);
  FillHeaders(record);
  return errNone;
}

std::int16_t DeInstallPlaybackBoard(DriverParams& record, bool unmap) {
  DeinitTranslator(record.diskService.translator);
  if (record.diskService.header.requestArea != 0) RBFMCleanUp(record.diskService);
  if (record.cdService.header.requestArea != 0) CDFMCleanUp(record.cdService);
  ReleaseEmulatedAudio();
  if (record.boardBase != 0) HaltPlaybackBoardCPU(record.boardBase);
  if (unmap) {
    UnmapBoard(record.boardBase);
    record.boardBase = 0;
  }
  record.diskService.header.requestArea = 0;
  record.cdService.header.requestArea = 0;
  record.ucmLink.area = 0;
  record.hostChannel.area = 0;
  return errNone;
}

}  // namespace kestrune

using namespace kestrune;

extern "C" {

std::int16_t _DRVROPEN(ParamBlock* pb, DeviceControlEntry* dce) {
  if (gIsOpen == 1) return errNone;
  if (pb == nullptr || dce == nullptr) return errNullStorage;
  pb->ioResult = errNullStorage;
  if (dce->dCtlStorage == 0) return errNullStorage;
  const FarPtr record = NewPtrSysClear(sizeof(DriverParams));
  DriverParams* params = platform::ResolveFarAs<DriverParams>(record);
  if (params == nullptr) return pb->ioResult = errNoMemory;
  gParams = record;
  params->recordTag = kRecordTag;
  params->configBytes[2] = kSystemModeCdi;  // 525 lines, CD-i
  params->boardParams[0] = 16;
  params->boardParams[1] = 0;
  params->boardParams[2] = -1;
  params->cdService.readPB.ioRefNum = kNoSource;
  if (gOndrOS9ModulesFolder[0] == 0) {
    gOndrOS9ModulesFolder[0] = static_cast<std::uint8_t>(sizeof kDefaultModulesFolder - 1);
    std::memcpy(gOndrOS9ModulesFolder + 1, kDefaultModulesFolder, sizeof kDefaultModulesFolder - 1);
  }
  const std::int16_t result = InstallPlaybackBoard(*params, true, true);
  if (result != errNone) {
    DeInstallPlaybackBoard(*params, true);
    DisposePtr(record);
    gParams = platform::kNullFarPtr;
    gIsOpen = 0;
    return pb->ioResult = result;
  }
  dce->dCtlDelay = 1;
  dce->dCtlSlot = static_cast<std::uint8_t>(params->slotNumber);
  dce->dCtlDevBase = params->boardBase;
  dce->dCtlFlags |= 0x6F20;
  gIsOpen = 1;
  return pb->ioResult = errNone;
}

std::int16_t _DRVRPRIME(ParamBlock* pb) {
  if (pb != nullptr) pb->ioResult = errRead;
  return errRead;
}

std::int16_t _DRVRCLOSE(ParamBlock* pb, DeviceControlEntry* dce) {
  if (pb == nullptr || dce == nullptr) return errClose;
  pb->ioResult = errClose;
  DriverParams* params = OpenRecord();
  if (gIsOpen == 0 || params == nullptr || dce->dCtlStorage == 0) return errClose;
  pb->ioResult = DeInstallPlaybackBoard(*params, true);
  DisposePtr(gParams);
  gParams = platform::kNullFarPtr;
  gIsOpen = 0;
  dce->dCtlFlags &= static_cast<std::uint16_t>(~0x20);
  return pb->ioResult;
}

// A modules folder string longer than the global holds is refused instead of overrunning it.
std::int16_t _DRVRINITOS9FOLDER(ParamBlock* pb) {
  if (pb == nullptr) return errBadParam;
  return pb->ioResult = SetModulesFolder(GetCsParam(*pb, 0)) ? errNone : errBadParam;
}

std::int16_t _DRVRINITBASEADDRESS(ParamBlock* pb) {
  if (pb == nullptr) return errBadParam;
  const std::uint32_t address = GetCsParam(*pb, 0);
  gISABoardOffset = address == 0 ? platform::MakeFarPtr(platform::kDefaultSegment, 0) : address;
  return pb->ioResult = errNone;
}

}  // extern "C"

namespace {

template <typename Function>
void (*Entry(Function* function))() {
  return reinterpret_cast<void (*)()>(function);
}

const KestruneExport kExports[] = {
    {1, "_DRVROPEN", Entry(&_DRVROPEN)},
    {2, "_DRVRPRIME", Entry(&_DRVRPRIME)},
    {3, "_DRVRCONTROL", Entry(&_DRVRCONTROL)},
    {4, "_DRVRSTATUS", Entry(&_DRVRSTATUS)},
    {5, "_DRVRCLOSE", Entry(&_DRVRCLOSE)},
    {6, "_DRVRINITOS9FOLDER", Entry(&_DRVRINITOS9FOLDER)},
    {7, "_DRVRINITBASEADDRESS", Entry(&_DRVRINITBASEADDRESS)},
    {8, "_PCDRIVESETBUFFEREDREAD", Entry(&_PCDRIVESETBUFFEREDREAD)},
    {9, "_PCDRIVEOPEN", Entry(&_PCDRIVEOPEN)},
    {10, "_PCDRIVECLOSE", Entry(&_PCDRIVECLOSE)},
    {11, "_PCDRIVEGETLISTOFDISCS", Entry(&_PCDRIVEGETLISTOFDISCS)},
    {12, "_PCDRIVESELECTDISC", Entry(&_PCDRIVESELECTDISC)},
    {13, "_PCDRIVETESTUNITREADY", Entry(&_PCDRIVETESTUNITREADY)},
    {14, "_PCDRIVEEJECT", Entry(&_PCDRIVEEJECT)},
    {15, "_PCDRIVEPREVENTREMOVAL", Entry(&_PCDRIVEPREVENTREMOVAL)},
    {16, "_PCDRIVEALLOWREMOVAL", Entry(&_PCDRIVEALLOWREMOVAL)},
    {17, "_PCDRIVEREADTOC", Entry(&_PCDRIVEREADTOC)},
    {18, "_PCDRIVEREAD", Entry(&_PCDRIVEREAD)},
    {19, "_PCDRIVESETPOS", Entry(&_PCDRIVESETPOS)},
    {20, "_PCDRIVEGETPOS", Entry(&_PCDRIVEGETPOS)},
    {21, "_PCDRIVESETBLOCKSIZE", Entry(&_PCDRIVESETBLOCKSIZE)},
    {22, "_PCDRIVEGETBLOCKSIZE", Entry(&_PCDRIVEGETBLOCKSIZE)},
    {23, "_PCDRIVEFORMATERROR", Entry(&_PCDRIVEFORMATERROR)},
    {24, "_PCDRIVEPLAYCDDA", Entry(&_PCDRIVEPLAYCDDA)},
    {25, "_PCDRIVEPAUSERESUMECDDA", Entry(&_PCDRIVEPAUSERESUMECDDA)},
    {26, "_PCDRIVESTOPCDDA", Entry(&_PCDRIVESTOPCDDA)},
    {27, "_PCDRIVECONTROLCDDA", Entry(&_PCDRIVECONTROLCDDA)},
    {28, "_PCDRIVESTATUSCDDA", Entry(&_PCDRIVESTATUSCDDA)},
};

}  // namespace

extern "C" const KestruneExport* KestruneExports(std::size_t* count) {
  if (count != nullptr) *count = std::size(kExports);
  return kExports;
}

namespace kestrune {

bool SetModulesFolder(FarPtr folder) {
  std::uint8_t copy[sizeof gOndrOS9ModulesFolder];
  if (!CopyCountedArgument(folder, copy, sizeof copy)) return false;
  std::memcpy(gOndrOS9ModulesFolder, copy, sizeof copy);
  return true;
}

}  // namespace kestrune
