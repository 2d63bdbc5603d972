// PCGLUE: the driver's reach into the host.
//
// The board window: mapping it, the 16-bit accessors in the board's byte order, the configuration
// register, the board processor's halt and run, and the interrupt to the board. Window addresses
// are far pointers through the window's selector; an address outside the window reads as 0 and is
// not written.
//
// The host file and toolbox layer: file-manager style calls (counted-string names, parameter
// blocks, 16-bit results) over the host's DOS-style file services, the modules folder, the
// parameter-memory file, time and memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/Kestrune.h"
#include "driver/WindowMap.h"
#include "platform/CdAudioDeck.h"
#include "platform/Clock.h"

namespace kestrune {

std::uint16_t WordRead16(FarPtr address);
void WordWrite16(std::uint16_t value, FarPtr address);
std::uint32_t LongRead16(FarPtr address);
void LongWrite16(std::uint32_t value, FarPtr address);
// count / 2 words unswapped; an odd last byte with a byte read.
void BufferRead16(FarPtr source, std::span<std::byte> destination);
// count / 2 words unswapped; an odd last byte as one 16-bit write of that byte and a zero byte.
void BufferWrite16(std::span<const std::byte> source, FarPtr destination);
void ResetBuffer16(FarPtr address, std::uint32_t count);

void WriteConfRegister(FarPtr boardBase, std::uint8_t value);
void HaltPlaybackBoardCPU(FarPtr boardBase);
void RunPlaybackBoardCPU(FarPtr boardBase);
std::int16_t SendIT2OS9(FarPtr boardBase);
void WriteBoardStatus(FarPtr boardBase, const std::uint8_t status[4]);
// Waits for the board to acknowledge an interrupt: true when the acknowledge word's low byte
// turned non-zero, false when the time of kAckWaitReads reads ran out.
bool HasOS9GotTransIRQ(FarPtr acknowledgeWord);

// Reads until done() holds, as fast as the window allows, for at most the time `reads` reads of a
// window word took on the board's ISA bus. True when done() held. At the limit done() is asked once
// more: a wait whose thread was off its processor at the deadline still sees an answer given in
// time.
template <typename Done>
bool WaitForBoard(std::uint32_t reads, Done done) {
  platform::BusyWaitLimit limit(IsaBusTime(reads));
  while (!done()) {
    if (limit.Passed()) return done();
    platform::CpuRelax();
  }
  return true;
}

// Maps the window at gISABoardOffset; boardBase = selector:0, slotNumber = 0.
std::int16_t MapBoard(FarPtr& boardBase, std::uint16_t& slotNumber);
void UnmapBoard(FarPtr boardBase);

// ---------------------------------------------------------------------------------------------
// Host file layer. Names are counted strings holding full host paths in DOS form.

using Str255 = std::uint8_t[256];

// Catalogue information (directory index 0: the path itself; n >= 1: its n-th entry).
struct CInfoPBRec {
  std::int16_t ioResult;
  std::uint8_t* ioNamePtr;  // in: the path; out for an indexed call: the entry name
  std::int16_t ioVRefNum;
  std::int16_t ioFDirIndex;
  std::uint8_t ioFlAttrib;  // bit 0 read-only, bit 4 directory
  std::uint8_t ioFlFndrInfo[8];
  std::uint32_t ioDirID;    // file number of a file, directory number of a directory
  std::uint16_t ioDrNmFls;  // entry count of a directory
  std::uint32_t ioFlLgLen;  // length of a file
  std::uint32_t ioFlCrDat;
  std::uint32_t ioFlMdDat;
  std::uint32_t ioDrParID;
};

struct HFileParam {
  std::int16_t ioResult;
  std::uint8_t* ioNamePtr;
  std::int16_t ioVRefNum;
  std::int16_t ioFDirIndex;
  std::uint8_t ioFlAttrib;
  std::uint8_t ioFlFndrInfo[8];
  std::uint32_t ioDirID;
  std::uint32_t ioFlLgLen;
  std::uint32_t ioFlCrDat;
  std::uint32_t ioFlMdDat;
};

struct HVolumeParam {
  std::int16_t ioResult;
  std::uint8_t* ioNamePtr;
  std::int16_t ioVRefNum;
  std::uint16_t ioVNmFls;  // files in the volume
};

struct CMovePBRec {
  std::int16_t ioResult;
  std::uint8_t* ioNamePtr;  // the entry to move
  std::uint8_t* ioNewName;  // the directory to move it into
};

struct FInfo {
  std::uint8_t typeAndCreator[8];
};

// A file named by volume, parent directory and full name (the modules-folder entries). The name
// holds a whole counted string: host folders have longer paths than the DOS folders had.
struct FSSpec {
  std::int16_t vRefNum;
  std::int32_t parID;
  std::uint8_t name[256];
};

struct SpBlock {
  std::uint8_t* spResult;  // the record a slot call reads or fills
};

struct DateTimeRec {
  std::int16_t year;
  std::int16_t month;
  std::int16_t day;
  std::int16_t hour;
  std::int16_t minute;
  std::int16_t second;
  std::int16_t dayOfWeek;
};

inline constexpr std::int16_t kModulesVolume = 1;
inline constexpr std::uint32_t kFolderTypeExtensions = 0x6578746E;  // 'extn'
inline constexpr std::int16_t kLineMode = 0x0D80;
inline constexpr std::int16_t kPermissionRead = 1;
inline constexpr std::int16_t kFirstDriveRef = -5678;  // this and every lower reference is a drive

std::int16_t RBFM_PBGetCatInfo(CInfoPBRec& pb, bool async);
std::int16_t RBFM_PBHGetFInfo(HFileParam& pb, bool async);
std::int16_t RBFM_HOpenDF(std::int16_t vRefNum, std::int32_t dirID, const std::uint8_t* name, std::int8_t permission,
                          std::int16_t& handle);
std::int16_t RBFM_FSClose(std::int16_t handle);
std::int16_t RBFM_HCreate(std::int16_t vRefNum, std::int32_t dirID, const std::uint8_t* name, std::uint32_t creator,
                          std::uint32_t type);
std::int16_t RBFM_HDelete(std::int16_t vRefNum, std::int32_t dirID, const std::uint8_t* name);
std::int16_t RBFM_DirCreate(std::int16_t vRefNum, std::int32_t parentID, const std::uint8_t* name,
                            std::int32_t& newDirID);
std::int16_t RBFM_GetEOF(std::int16_t handle, std::int32_t& size);
std::int16_t RBFM_GetFPos(std::int16_t handle, std::int32_t& position);
std::int16_t RBFM_SetFPos(std::int16_t handle, std::int16_t mode, std::int32_t offset);
std::int16_t RBFM_SetEOF(std::int16_t handle, std::int32_t size);
std::int16_t RBFM_PBRead(IOParamBlock& pb, bool async);
std::int16_t RBFM_PBWrite(IOParamBlock& pb, bool async);
std::int16_t RBFM_HGetFInfo(std::int16_t vRefNum, std::int32_t dirID, const std::uint8_t* name, FInfo& finderInfo);
std::int16_t RBFM_HSetFInfo(std::int16_t vRefNum, std::int32_t dirID, const std::uint8_t* name,
                            const FInfo& finderInfo);
std::int16_t RBFM_PBCatMove(CMovePBRec& pb, bool async);
std::int16_t RBFM_GetVol(std::uint8_t* name, std::int16_t& vRefNum);
std::int16_t RBFM_PBHGetVInfo(HVolumeParam& pb, bool async);
std::int16_t RBFM_GetVRefNum(std::int16_t handle, std::int16_t& vRefNum);
std::int16_t RBFM_FlushVol(const std::uint8_t* name, std::int16_t vRefNum);
// The index-th (1-based) entry of a directory: its name, 24-bit number and the directory's
// search byte.
std::int16_t GetDosFileID(const char* dirPath, std::int16_t index, char* name, std::uint32_t& number,
                          std::uint8_t& searchByte);
// A directory's number, its parent's number and its entry count.
std::int16_t GetDosDirID(const char* dirPath, std::uint32_t& number, std::uint32_t& parentNumber, std::uint16_t& count);
std::uint8_t GetFileAttr(const char* path);

// The disk service's view of the host: device roots and the paths below them.
//
// Whether path (a counted string) lies beneath the device root root (a C string), after every
// "." and ".." and every symbolic link on the way has been resolved.
bool PathLiesBeneath(const char* root, const std::uint8_t* path);

// What a directory image tells of one entry.
struct CatalogEntry {
  std::string name;
  std::uint32_t number = 0;
  std::uint32_t size = 0;  // a file's length in bytes; a directory's entry count
  bool isDirectory = false;
  bool locked = false;
  std::uint32_t created = 0;
  std::uint32_t modified = 0;
};

struct DirCatalog {
  CatalogEntry self;  // the directory itself, without a name
  std::uint32_t parentNumber = 0;
  std::vector<CatalogEntry> entries;  // host listing order
};

// The catalogue of dirPath, a directory beneath the device root root, from one pass over the
// folder. The entries are those of the folder's listing (no hidden names, no names holding a
// backslash), less the symbolic links that lead out of the device root.
//
// Numbers tell the entries of one directory apart. An entry's number has 24 bits: its place in
// its folder's listing (counted from 2, after "." and "..") in bits 8..23, low byte first, and
// the depth of that folder below the device root in bits 0..7. A directory's own number is the
// one its entry has in its parent; the device root's is the low byte of its inode, with bits
// 8..23 clear. So "." and ".." (other depths, or bits 8..23 clear) never equal an entry.
// errDirNotFound when dirPath is not a listable directory beneath root.
std::int16_t GetDosCatalog(const char* root, const char* dirPath, DirCatalog& catalog);

// General toolbox calls. PBRead, GetFPos, SetFPos and PBControl hand drive references
// (kFirstDriveRef and below) to the drive interface (PCDRIVES).
std::int16_t PBRead(IOParamBlock& pb, bool async);
std::int16_t GetFPos(std::int16_t ref, std::int32_t& position);
std::int16_t SetFPos(std::int16_t ref, std::int16_t mode, std::int32_t offset);
std::int16_t GetEOF(std::int16_t ref, std::int32_t& size);
std::int16_t PBControl(ParamBlock& pb, bool async);
std::int16_t FSRead(std::int16_t ref, std::int32_t& count, void* buffer);
std::int16_t FSWrite(std::int16_t ref, std::int32_t& count, const void* buffer);
std::int16_t FSClose(std::int16_t ref);
std::int16_t FSMakeFSSpec(std::int16_t vRefNum, std::int32_t dirID, const std::uint8_t* name, FSSpec& spec);
std::int16_t FindFolder(std::int16_t vRefNum, std::uint32_t folderType, bool create, std::int16_t& foundVRefNum,
                        std::int32_t& foundDirID);
std::int16_t FSpOpenDF(const FSSpec& spec, std::int8_t permission, std::int16_t& ref);
std::int16_t FSpCreate(const FSSpec& spec, std::uint32_t creator, std::uint32_t type, std::int16_t script);
std::int16_t FSpDelete(const FSSpec& spec);
std::int16_t PBHGetVInfo(HVolumeParam& pb, bool async);
std::int16_t PBHGetFInfo(HFileParam& pb, bool async);
std::int16_t PBOpenWD(bool async);
std::int16_t PBCloseWD(bool async);
std::int16_t PBUnmountVol();
std::int16_t SReadInfo(SpBlock& spb);
std::int16_t SNextTypeSRsrc(SpBlock& spb);
std::int16_t SReadPRAMRec(SpBlock& spb);
std::int16_t SPutPRAMRec(SpBlock& spb);
void GetTime(DateTimeRec& dateTime);
// Moves the time of day GetTime reports by seconds, as a time sync or a change of daylight-saving
// time moves the host's clock (tests).
void StepHostTimeOfDay(std::int64_t seconds);
void Secs2Date(std::uint32_t seconds, DateTimeRec& dateTime);
void Date2Secs(const DateTimeRec& dateTime, std::uint32_t& seconds);
void Delay(std::int32_t ticks, std::int32_t& finalTicks);
void NumToString(std::int32_t number, std::uint8_t* string);
FarPtr NewPtr(std::uint32_t size);
FarPtr NewPtrSysClear(std::uint32_t size);
void DisposePtr(FarPtr pointer);
void DisposPtr(FarPtr pointer);
void BlockMove(const void* source, void* destination, std::uint32_t count);

// CD audio of a disc image: a deck that plays the sectors of the image open as fileRef (numbered
// by their place in the file, descrambled when scrambled) through the PC's sound system, or
// silently by clock when sound is off, no sound device answers, or the file cannot be taken.
std::unique_ptr<platform::CdAudioDeck> OpenImageAudioDeck(std::int16_t fileRef, bool scrambled,
                                                          platform::DriveClock clock);

// Makes the file open as fileRef the CD service's disc image: its reads are from now on those of
// the disc reader chosen for it (a cue sheet's tracks as one disc of raw sectors; a raw image as it
// is). errNone, with fresh telling whether it became one now, or errOpen with the reason in error.
std::int16_t OpenDiscImageRef(std::int16_t fileRef, bool& fresh, std::string& error);
// The audio track starts that the disc image open as fileRef records itself (a cue sheet's), in
// order; empty for an image that records none.
std::vector<std::int32_t> RecordedAudioStarts(std::int16_t fileRef);

// The modules folder (gOndrOS9ModulesFolder) followed by name, as a C string.
std::string ModulesFolderPath(std::string_view name);

}  // namespace kestrune
