// DRVRRBFM: the disk request service. The board's random block file manager forwards every file
// and directory call on its devices h0, dd and h1 through the disk request block at window offset
// 0x20A4; this module copies the request out, runs its handler against the host folders, maps the
// host result to an OS-9 error number, writes the reply back and waits until the board has taken
// the data. Owns the disk request block's words, the path table and the process table.
#pragma once

#include <cstdint>

#include "driver/Kestrune.h"

namespace kestrune {

// The open paths and per-process directories, carved from the player's work buffer.
#pragma pack(push, 2)
struct PathRecord {
  std::uint8_t hostPath[256];  // counted string; directories keep their trailing backslash
  std::int16_t deviceIndex;
  std::int16_t isDirectory;
  std::int16_t hostHandle;  // -1 when not open
  std::int16_t slotInUse;   // -1 = free, else the record's own index
  std::int32_t dirPosition;
  std::int16_t entryCount;
  FarPtr dirImage;
  FarPtr fdArea;
};

struct ProcessDirs {
  std::int16_t processId;  // <= 0: free
  char execDir[256];
  char dataDir[256];
  std::int16_t execDevice;
  std::int16_t dataDevice;
};
#pragma pack(pop)
static_assert(sizeof(PathRecord) == 278);
static_assert(sizeof(ProcessDirs) == 518);

inline constexpr std::uint32_t kPathTableOffset = kDiskTransferBufferSize;                 // in the work buffer
inline constexpr std::uint32_t kPathTableSize = kPathRecords * sizeof(PathRecord);         // 17792
inline constexpr std::uint32_t kProcessTableSize = kProcessRecords * sizeof(ProcessDirs);  // 8288

// The PC copy of the disk request block.
struct DiskRequestBlock {
  std::uint16_t mailbox;
  std::uint16_t requestCode;
  std::uint16_t result;
  std::uint16_t pathNumber;
  std::uint16_t accessMode;
  std::uint32_t position;
  std::uint32_t count;
  std::uint32_t fdNumber;
  std::uint32_t bufferAddress;
  std::uint16_t deviceIndex;
  std::uint16_t dataDirSlot;
  std::uint16_t execDirSlot;
  std::uint8_t name[174];
  std::uint32_t xferRemaining;
  std::uint16_t previewState;
  std::uint16_t diagnostics;
  std::uint16_t replyReady;
};

// Resolves a board name against a device root and a current directory into a host path ending in
// a backslash (at most 254 characters). 0 or errBadName.
std::int16_t MakeFullPathName(const char* root, const char* current, const char* name, char* out);

void RBFMBlockRead16(FarPtr area, DiskRequestBlock& copy);
void RBFMBlockWrite16(const DiskRequestBlock& copy, FarPtr area);
std::uint16_t Os9Error(std::int16_t hostResult);

// Serves one posted disk request completely. 0, or errNoReadBuffer without a work buffer.
std::int16_t DoRBFMRequest(DiskService& service);
// Releases every open file path and every directory image.
void RBFMCleanUp(DiskService& service);

// Sets the host folder of device index (0..5), however it was given: the root gains its trailing
// separator (a slash after a host path, a backslash after a DOS-form one), so that a name is
// joined below the folder and never onto its last name. The directories of processes on that
// device move with it. errControl without a process table or for another index, errBadParam for
// a root that does not fit 255 characters with its separator.
std::int16_t SetRBFMDeviceRoot(DiskService& service, std::uint32_t index, const char* root);

// Carves the path and process tables from a work buffer (or clears them for a null buffer).
void InstallDiskTables(DiskService& service, FarPtr workBuffer);

}  // namespace kestrune
