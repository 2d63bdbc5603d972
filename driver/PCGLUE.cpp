// PCGLUE: board window access.
#include "driver/PCGLUE.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/DRVRLIB.h"
#include "driver/PCDRIVES.h"
#include "driver/WindowMap.h"
#include "platform/Clock.h"
#include "platform/DiscImage.h"
#include "platform/DiscReader.h"
#include "platform/DosPaths.h"
#include "platform/HostFiles.h"
#include "platform/SoundDeck.h"
#include "platform/SoundOutput.h"
#include "platform/WindowBus.h"

namespace kestrune {

std::uint16_t WordRead16(FarPtr address) {
  platform::WindowPlace place = platform::ResolveWindow(address, 2);
  return place ? place.bus->ReadWord(place.offset) : 0;
}

void WordWrite16(std::uint16_t value, FarPtr address) {
  if (platform::WindowPlace place = platform::ResolveWindow(address, 2)) place.bus->WriteWord(place.offset, value);
}

std::uint32_t LongRead16(FarPtr address) {
  platform::WindowPlace place = platform::ResolveWindow(address, 4);
  return place ? place.bus->ReadLong(place.offset) : 0;
}

void LongWrite16(std::uint32_t value, FarPtr address) {
  if (platform::WindowPlace place = platform::ResolveWindow(address, 4)) place.bus->WriteLong(place.offset, value);
}

void BufferRead16(FarPtr source, std::span<std::byte> destination) {
  if (platform::WindowPlace place = platform::ResolveWindow(source, destination.size())) {
    place.bus->CopyOut(place.offset, destination);
  }
}

void BufferWrite16(std::span<const std::byte> source, FarPtr destination) {
  platform::WindowPlace place = platform::ResolveWindow(destination, source.size());
  if (!place) return;
  std::size_t even = source.size() & ~std::size_t{1};
  place.bus->CopyIn(place.offset, source.first(even));
  if (even == source.size()) return;
  const std::uint32_t last = place.offset + static_cast<std::uint32_t>(even);
  if (last + 2 <= platform::kWindowSize) {
    place.bus->WriteWord(last, static_cast<std::uint16_t>(std::to_integer<std::uint16_t>(source[even]) << 8));
  } else {
    place.bus->WriteByte(last, std::to_integer<std::uint8_t>(source[even]));
  }
}

void ResetBuffer16(FarPtr address, std::uint32_t count) {
  if (platform::WindowPlace place = platform::ResolveWindow(address, count)) place.bus->ZeroWords(place.offset, count);
}

void WriteConfRegister(FarPtr boardBase, std::uint8_t value) {
  if (value == gConfRegValue) return;
  gConfRegValue = value;
  WordWrite16(static_cast<std::uint16_t>(value << 8 | value), platform::FarAdd(boardBase, kConfRegister));
}

namespace {

// 0x08 selects 625 lines in the register values when the board status asks for them.
std::uint8_t VideoBit(FarPtr boardBase) {
  std::byte status[4];
  BufferRead16(platform::FarAdd(boardBase, kBoardStatus), status);
  return status[1] != std::byte{0} ? 0x08 : 0x00;
}

}  // namespace

void HaltPlaybackBoardCPU(FarPtr boardBase) { WriteConfRegister(boardBase, 0x26 | VideoBit(boardBase)); }

void RunPlaybackBoardCPU(FarPtr boardBase) {
  std::uint8_t video = VideoBit(boardBase);
  WriteConfRegister(boardBase, 0x21);
  WriteConfRegister(boardBase, 0x27 | video);
}

std::int16_t SendIT2OS9(FarPtr boardBase) {
  WordWrite16(0, platform::FarAdd(boardBase, kInterruptBoard));
  return errNone;
}

void WriteBoardStatus(FarPtr boardBase, const std::uint8_t status[4]) {
  BufferWrite16(std::as_bytes(std::span<const std::uint8_t, 4>(status, 4)), platform::FarAdd(boardBase, kBoardStatus));
}

bool HasOS9GotTransIRQ(FarPtr acknowledgeWord) {
  std::uint16_t word = 0;
  WaitForBoard(kAckWaitReads, [&] { return (word = WordRead16(acknowledgeWord)) != 0; });
  return (word & 0xFF) != 0;
}

std::int16_t MapBoard(FarPtr& boardBase, std::uint16_t& slotNumber) {
  slotNumber = 0;
  const std::uint16_t segment =
      static_cast<std::uint16_t>(platform::SelectorOf(gISABoardOffset) + (platform::OffsetOf(gISABoardOffset) >> 4));
  std::string error;
  platform::WindowBus* bus = platform::AcquireWindow(segment, error);
  if (bus == nullptr) {
    std::fprintf(stderr, "Kestrune: cannot map the board window at segment %04X: %s\n", segment, error.c_str());
    return errEmptySlot;
  }
  std::uint16_t selector = platform::AllocWindowSelector(*bus);
  if (selector == 0) {
    platform::ReleaseWindow(bus);
    std::fprintf(stderr, "Kestrune: no selector left for the board window\n");
    return errEmptySlot;
  }
  boardBase = platform::MakeFarPtr(selector, 0);
  return errNone;
}

void UnmapBoard(FarPtr boardBase) {
  platform::WindowPlace place = platform::ResolveWindow(boardBase, 0);
  if (!place) return;
  platform::FreeSelector(platform::SelectorOf(boardBase));
  platform::ReleaseWindow(place.bus);
}

}  // namespace kestrune

// ---------------------------------------------------------------------------------------------
// Host file layer.

namespace kestrune {
namespace {

using platform::DosError;

constexpr std::int16_t kNoHandle = -1;

// A counted string as a C++ string, one trailing backslash dropped when asked.
std::string FromCounted(const std::uint8_t* name, bool dropTrailingBackslash) {
  std::string text(reinterpret_cast<const char*>(name + 1), name[0]);
  if (dropTrailingBackslash && !text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

void ToCounted(std::string_view text, std::uint8_t* out) {
  std::size_t length = std::min<std::size_t>(text.size(), 255);
  out[0] = static_cast<std::uint8_t>(length);
  std::memcpy(out + 1, text.data(), length);
}

bool IsDriveRoot(std::string_view path) {
  return (path.size() == 2 || (path.size() == 3 && path[2] == '\\')) && path[1] == ':';
}

std::string WithBackslash(std::string path) {
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  return path;
}

std::uint8_t LowByteOfDirectory(const std::string& path) {
  platform::FileStatus status;
  return platform::StatPath(path, status) == DosError::none ? static_cast<std::uint8_t>(status.inode) : 0;
}

// The directory that holds path, or "" at a drive root or when there is no separator.
std::string ParentOf(std::string path) {
  if (!path.empty() && path.back() == '\\') path.pop_back();
  if (!path.empty() && path.back() == ':') return {};
  std::size_t cut = path.find_last_of("\\:/");
  if (cut == std::string::npos) return {};
  if (path[cut] == '/' && cut == 0) return "/";
  return path.substr(0, cut + 1);
}

std::int16_t PositionMode(std::int16_t mode, platform::SeekFrom& from) {
  switch (mode & 0x0F) {
    case 0:
    case 3: from = platform::SeekFrom::current; return errNone;
    case 1: from = platform::SeekFrom::start; return errNone;
    case 2: from = platform::SeekFrom::end; return errNone;
    default: return errBeforeStart;
  }
}

std::int16_t StatusOf(const std::string& path, platform::FileStatus& status) {
  return platform::StatPath(path, status) == DosError::none ? errNone : errFileNotFound;
}

// Counts the line ends (CR, LF, CR LF as one) before the first zero byte.
int CountLineEnds(std::span<const std::uint8_t> text) {
  int count = 0;
  for (std::size_t i = 0; i < text.size() && text[i] != 0; ++i) {
    if (text[i] == '\r') {
      ++count;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      ++count;
    }
  }
  return count;
}

// Reads the start of the module list: −23 when it cannot be opened, −19 below 3 bytes.
std::int16_t ReadModuleList(std::vector<std::uint8_t>& text) {
  int handle = -1;
  if (platform::OpenFile(ModulesFolderPath("ROMLIST.TXT"), platform::OpenAccess::read, handle) != DosError::none) {
    return errOpen;
  }
  text.assign(512, 0);
  std::size_t count = 0;
  platform::ReadFile(handle, std::as_writable_bytes(std::span(text)), count);
  platform::CloseFile(handle);
  text.resize(count);
  return count < 3 ? errRead : errNone;
}

// Line number n (1-based) of the module list, at most 32 characters.
std::string ModuleListLine(std::span<const std::uint8_t> text, int n) {
  std::size_t i = 0;
  for (int ends = 0; ends < n - 1 && i < text.size() && text[i] != 0; ++i) {
    if (text[i] == '\r') {
      ++ends;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      ++ends;
    }
  }
  std::string line;
  for (; i < text.size() && line.size() < 32; ++i) {
    std::uint8_t c = text[i];
    if (c == '\r' || c == '\n' || c == 0) break;
    line += static_cast<char>(c);
  }
  return line;
}

// The bytes of a read or write block's buffer, or empty when the far pointer does not hold them.
std::span<std::byte> BlockBuffer(const IOParamBlock& pb, std::size_t count) {
  std::byte* host = platform::ResolveFar(pb.ioBuffer, count);
  return host == nullptr ? std::span<std::byte>() : std::span<std::byte>(host, count);
}

std::int16_t SeekOrFail(std::int16_t handle, std::int64_t offset, platform::SeekFrom from, std::int64_t& position,
                        std::int16_t failure) {
  return platform::SeekFile(handle, offset, from, position) == DosError::none ? errNone : failure;
}

}  // namespace

std::unique_ptr<platform::CdAudioDeck> OpenImageAudioDeck(std::int16_t fileRef, bool scrambled,
                                                          platform::DriveClock clock) {
  std::string error;
  std::shared_ptr<const platform::DiscReader> reader = platform::DiscReaderOfHandle(fileRef, error);
  if (!reader) {
    platform::NoteSilentAudio(error);
    return platform::MakeSilentDeck(std::move(clock));
  }
  return platform::MakeSoundDeck(platform::ImageFileSectors::Open(std::move(reader), scrambled), std::move(clock));
}

std::int16_t OpenDiscImageRef(std::int16_t fileRef, bool& fresh, std::string& error) {
  return platform::AdoptDiscImage(fileRef, fresh, error) == DosError::none ? errNone : errOpen;
}

std::vector<std::int32_t> RecordedAudioStarts(std::int16_t fileRef) {
  std::string error;
  std::vector<std::int32_t> starts;
  if (const std::shared_ptr<const platform::DiscReader> reader = platform::DiscReaderOfHandle(fileRef, error)) {
    for (const platform::CdTrack& track : reader->OwnTracks()) {
      if ((track.control & 0x04) == 0) starts.push_back(track.lba);
    }
  }
  return starts;
}

std::string ModulesFolderPath(std::string_view name) {
  std::string folder(reinterpret_cast<const char*>(gOndrOS9ModulesFolder + 1),
                     std::min<std::size_t>(gOndrOS9ModulesFolder[0], sizeof gOndrOS9ModulesFolder - 1));
  return WithBackslash(folder) + std::string(name);
}

std::int16_t GetDosDirID(const char* dirPath, std::uint32_t& number, std::uint32_t& parentNumber,
                         std::uint16_t& count) {
  const std::string path = dirPath == nullptr ? std::string() : std::string(dirPath);
  if (path.size() < 2 || path.size() > 251) return errDirNotFound;
  std::vector<platform::ListedEntry> entries;
  if (platform::ListDirectory(path, entries) != DosError::none) return errDirNotFound;
  number = LowByteOfDirectory(path);
  count = static_cast<std::uint16_t>(std::min<std::size_t>(entries.size(), 32767));
  parentNumber = number;
  std::string parent = ParentOf(path);
  if (!IsDriveRoot(path) && !parent.empty() && path != "/") {
    std::vector<platform::ListedEntry> siblings;
    if (platform::ListDirectory(parent, siblings) != DosError::none) return errDirNotFound;
    parentNumber = LowByteOfDirectory(parent);
  }
  return errNone;
}

std::int16_t GetDosFileID(const char* dirPath, std::int16_t index, char* name, std::uint32_t& number,
                          std::uint8_t& searchByte) {
  const std::string path = dirPath == nullptr ? std::string() : std::string(dirPath);
  if (path.size() < 2 || path.size() > 251) return errDirNotFound;
  std::vector<platform::ListedEntry> entries;
  if (platform::ListDirectory(path, entries) != DosError::none) return errDirNotFound;
  if (index < 1 || static_cast<std::size_t>(index) > entries.size()) return errFileNotFound;
  const platform::ListedEntry& entry = entries[static_cast<std::size_t>(index) - 1];
  // As in a DOS directory, "." and ".." take the first two entry places below a drive's root.
  const std::uint32_t entryIndex = static_cast<std::uint32_t>(index - 1) + (IsDriveRoot(path) ? 0 : 2);
  searchByte = LowByteOfDirectory(path);
  number = ((entryIndex & 0xFF) << 16) | (((entryIndex >> 8) & 0xFF) << 8) | searchByte;
  if (name != nullptr) {
    std::size_t length = std::min<std::size_t>(entry.name.size(), 255);
    std::memcpy(name, entry.name.data(), length);
    name[length] = '\0';
  }
  return errNone;
}

std::uint8_t GetFileAttr(const char* path) {
  platform::FileStatus status;
  if (path == nullptr || platform::StatPath(path, status) != DosError::none) return 0;
  return static_cast<std::uint8_t>((status.readOnly ? 0x01 : 0) | (status.isDirectory ? 0x10 : 0));
}

bool PathLiesBeneath(const char* root, const std::uint8_t* path) {
  return root != nullptr && path != nullptr && platform::LiesBeneath(root, FromCounted(path, false));
}

namespace {

constexpr std::uint16_t kMostEntries = 32767;
constexpr std::uint32_t kUnlistedPlace = 0xFFFF;

// The number of the entry at place (counted from 2) in a listing at depth below the device root.
std::uint32_t EntryNumber(std::uint32_t place, std::size_t depth) {
  return ((place & 0xFF) << 16) | (((place >> 8) & 0xFF) << 8) | (depth & 0xFF);
}

// A folder's listing as the board sees it: the links that lead out of the device root left out.
std::vector<platform::ListedEntry> Visible(const std::string& root, const std::string& folder,
                                           platform::ListDetail detail, DosError& error) {
  std::vector<platform::ListedEntry> entries;
  error = platform::ListDirectory(folder, entries, detail);
  std::erase_if(entries, [&](const platform::ListedEntry& entry) {
    return entry.isLink && !platform::LiesBeneath(root, folder + "/" + entry.name);
  });
  return entries;
}

// The number of the directory named name in folder, at depth below the device root.
std::uint32_t PlaceNumber(const std::string& root, const std::string& folder, const std::string& name,
                          std::size_t depth) {
  DosError error = DosError::none;
  const std::vector<platform::ListedEntry> listed = Visible(root, folder, platform::ListDetail::names, error);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (listed[i].name == name) return EntryNumber(static_cast<std::uint32_t>(i + 2), depth);
  }
  return EntryNumber(kUnlistedPlace, depth);
}

std::uint32_t Seconds(const platform::FileStatus& status) { return static_cast<std::uint32_t>(status.modified); }

}  // namespace

std::int16_t GetDosCatalog(const char* root, const char* dirPath, DirCatalog& catalog) {
  catalog = DirCatalog{};
  if (root == nullptr || dirPath == nullptr) return errDirNotFound;
  const std::optional<std::filesystem::path> hostRoot = platform::HostPath(root);
  const std::optional<std::filesystem::path> hostDir = platform::HostPath(dirPath);
  if (!hostRoot || !hostDir) return errDirNotFound;
  const std::string top = hostRoot->lexically_normal().string();
  const std::filesystem::path below = hostDir->lexically_normal().lexically_relative(top);
  if (below.empty() || *below.begin() == "..") return errDirNotFound;
  std::vector<std::filesystem::path> folders{*hostRoot};
  for (const std::filesystem::path& part : below) {
    if (!part.empty() && part != ".") folders.push_back(folders.back() / part);
  }
  const std::size_t depth = folders.size() - 1;
  const std::string self = folders.back().string();

  platform::FileStatus status, rootStatus;
  if (platform::StatPath(self, status) != DosError::none || !status.isDirectory) return errDirNotFound;
  if (platform::StatPath(top, rootStatus) != DosError::none) return errDirNotFound;
  DosError error = DosError::none;
  const std::vector<platform::ListedEntry> listed = Visible(top, self, platform::ListDetail::status, error);
  if (error != DosError::none) return errDirNotFound;

  const std::uint32_t rootNumber = static_cast<std::uint8_t>(rootStatus.inode);
  auto numberOf = [&](std::size_t level) {
    if (level == 0) return rootNumber;
    return PlaceNumber(top, folders[level - 1].string(), folders[level].filename().string(), level - 1);
  };
  catalog.self.number = numberOf(depth);
  catalog.parentNumber = depth == 0 ? catalog.self.number : numberOf(depth - 1);
  catalog.self.isDirectory = true;
  catalog.self.size = static_cast<std::uint32_t>(std::min<std::size_t>(listed.size(), kMostEntries));
  catalog.self.locked = status.readOnly;
  catalog.self.created = catalog.self.modified = Seconds(status);

  catalog.entries.reserve(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const platform::ListedEntry& entry = listed[i];
    CatalogEntry& out = catalog.entries.emplace_back();
    out.name = entry.name;
    out.number = EntryNumber(static_cast<std::uint32_t>(i + 2), depth);
    out.isDirectory = entry.isDirectory;
    out.locked = entry.status.readOnly;
    out.created = out.modified = Seconds(entry.status);
    if (!entry.isDirectory) {
      out.size = static_cast<std::uint32_t>(entry.status.size);
      continue;
    }
    DosError inner = DosError::none;
    const std::size_t count = Visible(top, self + "/" + entry.name, platform::ListDetail::names, inner).size();
    out.size = static_cast<std::uint32_t>(std::min<std::size_t>(count, kMostEntries));
  }
  return errNone;
}

std::int16_t RBFM_PBGetCatInfo(CInfoPBRec& pb, bool) {
  if (pb.ioNamePtr == nullptr) return pb.ioResult = errGeneral;
  const std::string path = FromCounted(pb.ioNamePtr, false);
  platform::FileStatus status;
  if (pb.ioFDirIndex <= 0) {
    std::uint32_t number = 0, parent = 0;
    std::uint16_t count = 0;
    if (std::int16_t result = GetDosDirID(path.c_str(), number, parent, count); result != errNone) {
      return pb.ioResult = result;
    }
    pb.ioDirID = number;
    pb.ioDrParID = parent;
    pb.ioDrNmFls = count;
    std::string bare = path;
    if (bare.size() > 1 && bare.back() == '\\' && bare[bare.size() - 2] != ':') bare.pop_back();
    if (StatusOf(bare, status) != errNone) return pb.ioResult = errFileNotFound;
    pb.ioFlAttrib = static_cast<std::uint8_t>((status.readOnly ? 0x01 : 0) | 0x10);
    pb.ioFlCrDat = pb.ioFlMdDat = static_cast<std::uint32_t>(status.modified);
    return pb.ioResult = errNone;
  }
  char name[256];
  std::uint32_t number = 0;
  std::uint8_t searchByte = 0;
  if (std::int16_t result = GetDosFileID(path.c_str(), pb.ioFDirIndex, name, number, searchByte); result != errNone) {
    return pb.ioResult = result;
  }
  const std::string entryPath = WithBackslash(path) + name;
  if (StatusOf(entryPath, status) != errNone) return pb.ioResult = errFileNotFound;
  ToCounted(name, pb.ioNamePtr);
  if (!status.isDirectory) {
    pb.ioDirID = number;
    pb.ioFlLgLen = static_cast<std::uint32_t>(status.size);
    pb.ioFlAttrib = static_cast<std::uint8_t>((pb.ioFlAttrib & ~0x01) | (status.readOnly ? 0x01 : 0));
    pb.ioFlCrDat = pb.ioFlMdDat = static_cast<std::uint32_t>(status.modified);
    std::memset(pb.ioFlFndrInfo, 0, sizeof pb.ioFlFndrInfo);
    return pb.ioResult = errNone;
  }
  std::uint32_t directory = 0, parent = 0;
  std::uint16_t count = 0;
  if (std::int16_t result = GetDosDirID(entryPath.c_str(), directory, parent, count); result != errNone) {
    return pb.ioResult = result;
  }
  pb.ioDirID = directory;
  pb.ioDrParID = parent;
  pb.ioDrNmFls = count;
  pb.ioFlAttrib = static_cast<std::uint8_t>((status.readOnly ? 0x01 : 0) | 0x10);
  pb.ioFlCrDat = pb.ioFlMdDat = static_cast<std::uint32_t>(status.modified);
  return pb.ioResult = errNone;
}

std::int16_t RBFM_PBHGetFInfo(HFileParam& pb, bool) {
  if (pb.ioNamePtr == nullptr) return pb.ioResult = errGeneral;
  platform::FileStatus status;
  if (StatusOf(FromCounted(pb.ioNamePtr, true), status) != errNone) return pb.ioResult = errFileNotFound;
  pb.ioFlLgLen = static_cast<std::uint32_t>(status.size);
  pb.ioFlAttrib = status.readOnly ? 0x01 : 0x00;
  std::memset(pb.ioFlFndrInfo, 0, sizeof pb.ioFlFndrInfo);
  pb.ioFlCrDat = pb.ioFlMdDat = static_cast<std::uint32_t>(status.modified);
  return pb.ioResult = errNone;
}

std::int16_t RBFM_HOpenDF(std::int16_t, std::int32_t, const std::uint8_t* name, std::int8_t permission,
                          std::int16_t& handle) {
  handle = kNoHandle;
  if (name == nullptr) return errGeneral;
  int opened = -1;
  const auto access = permission == kPermissionRead ? platform::OpenAccess::read : platform::OpenAccess::readWrite;
  switch (platform::OpenFile(FromCounted(name, true), access, opened)) {
    case DosError::none: handle = static_cast<std::int16_t>(opened); return errNone;
    case DosError::accessDenied: return errWritePermission;
    case DosError::tooManyOpenFiles: return errTooManyFiles;
    default: return errFileNotFound;
  }
}

std::int16_t RBFM_FSClose(std::int16_t handle) {
  return platform::CloseFile(handle) == DosError::none ? errNone : errClose;
}

std::int16_t RBFM_HCreate(std::int16_t, std::int32_t, const std::uint8_t* name, std::uint32_t, std::uint32_t) {
  if (name == nullptr) return errGeneral;
  int handle = -1;
  switch (platform::CreateFile(FromCounted(name, true), handle)) {
    case DosError::none: platform::CloseFile(handle); return errNone;
    case DosError::tooManyOpenFiles: return errTooManyFiles;
    default: return errDirNotFound;
  }
}

std::int16_t RBFM_HDelete(std::int16_t, std::int32_t, const std::uint8_t* name) {
  if (name == nullptr) return errGeneral;
  const std::string path = FromCounted(name, true);
  switch (platform::DeleteFile(path)) {
    case DosError::none: return errNone;
    case DosError::accessDenied: return errAccessDenied;
    case DosError::fileNotFound: break;
    default: return errFileNotFound;
  }
  switch (platform::RemoveDirectory(path)) {
    case DosError::none: return errNone;
    case DosError::accessDenied:
    case DosError::directoryNotEmpty: return errFileBusy;
    default: return errDirNotFound;
  }
}

std::int16_t RBFM_DirCreate(std::int16_t, std::int32_t, const std::uint8_t* name, std::int32_t& newDirID) {
  if (name == nullptr) return errGeneral;
  const std::string path = FromCounted(name, true);
  switch (platform::MakeDirectory(path)) {
    case DosError::none: break;
    case DosError::accessDenied:
    case DosError::fileExists: return errDuplicateName;
    default: return errDirNotFound;
  }
  std::uint32_t number = 0, parent = 0;
  std::uint16_t count = 0;
  std::int16_t result = GetDosDirID(path.c_str(), number, parent, count);
  newDirID = static_cast<std::int32_t>(number);
  return result;
}

std::int16_t RBFM_GetEOF(std::int16_t handle, std::int32_t& size) {
  std::int64_t position = 0, end = 0, ignored = 0;
  if (platform::SeekFile(handle, 0, platform::SeekFrom::current, position) != DosError::none) return errBadRefNum;
  if (platform::SeekFile(handle, 0, platform::SeekFrom::end, end) != DosError::none) return errBeforeStart;
  if (platform::SeekFile(handle, position, platform::SeekFrom::start, ignored) != DosError::none) return errBeforeStart;
  size = static_cast<std::int32_t>(end);
  return errNone;
}

std::int16_t RBFM_GetFPos(std::int16_t handle, std::int32_t& position) {
  std::int64_t current = 0;
  switch (platform::SeekFile(handle, 0, platform::SeekFrom::current, current)) {
    case DosError::none: position = static_cast<std::int32_t>(current); return errNone;
    case DosError::invalidHandle: return errGetPosition;
    default: return errBadRefNum;
  }
}

std::int16_t RBFM_SetFPos(std::int16_t handle, std::int16_t mode, std::int32_t offset) {
  platform::SeekFrom from;
  if (PositionMode(mode, from) != errNone) return errBeforeStart;
  std::int64_t position = 0;
  switch (platform::SeekFile(handle, offset, from, position)) {
    case DosError::none: return errNone;
    case DosError::invalidPosition: return errBeforeStart;
    default: return errBadRefNum;
  }
}

std::int16_t RBFM_SetEOF(std::int16_t handle, std::int32_t size) {
  if (size <= 0) return errFileLocked;
  std::int32_t end = 0;
  if (RBFM_GetEOF(handle, end) != errNone) return errFileLocked;
  std::int64_t position = 0;
  if (size > end) {
    if (platform::SeekFile(handle, size - 1, platform::SeekFrom::start, position) != DosError::none) {
      return errFileLocked;
    }
    const std::byte zero[1] = {std::byte{0}};
    std::size_t written = 0;
    if (platform::WriteFile(handle, zero, written) != DosError::none || written != 1) return errFileLocked;
  }
  return platform::SeekFile(handle, 0, platform::SeekFrom::start, position) == DosError::none ? errNone : errFileLocked;
}

std::int16_t RBFM_PBRead(IOParamBlock& pb, bool) {
  pb.ioActCount = 0;
  if (pb.ioBuffer == 0) return pb.ioResult = errGeneral;
  if (pb.ioReqCount <= 0) return pb.ioResult = errNone;
  std::span<std::byte> buffer = BlockBuffer(pb, static_cast<std::size_t>(pb.ioReqCount));
  if (buffer.empty()) return pb.ioResult = errGeneral;
  if (pb.ioPosOffset != 0 && pb.ioPosMode != 0) {
    if (std::int16_t result = RBFM_SetFPos(pb.ioRefNum, pb.ioPosMode, pb.ioPosOffset); result != errNone) {
      return pb.ioResult = result;
    }
  }
  std::int16_t result = errNone;
  std::size_t count = 0;
  if ((pb.ioPosMode & kLineMode) == kLineMode) {
    while (count < buffer.size()) {
      std::size_t one = 0;
      if (platform::ReadFile(pb.ioRefNum, buffer.subspan(count, 1), one) != DosError::none) {
        result = errRead;
        break;
      }
      if (one == 0) {
        result = errEndOfFile;
        break;
      }
      if (buffer[count++] == std::byte{'\r'}) break;
    }
  } else if (platform::ReadFile(pb.ioRefNum, buffer, count) != DosError::none) {
    result = errRead;
  } else if (count < buffer.size()) {
    result = errEndOfFile;
  }
  pb.ioActCount = static_cast<std::int32_t>(count);
  const auto moved = static_cast<std::int32_t>(count);
  pb.ioPosOffset = (pb.ioPosMode & 0x0F) == 2 ? pb.ioPosOffset - moved : pb.ioPosOffset + moved;
  return pb.ioResult = result;
}

std::int16_t RBFM_PBWrite(IOParamBlock& pb, bool) {
  pb.ioActCount = 0;
  if (pb.ioBuffer == 0) return pb.ioResult = errGeneral;
  if (pb.ioReqCount <= 0) return pb.ioResult = errNone;
  std::span<std::byte> buffer = BlockBuffer(pb, static_cast<std::size_t>(pb.ioReqCount));
  if (buffer.empty()) return pb.ioResult = errGeneral;
  std::size_t written = 0;
  if (platform::WriteFile(pb.ioRefNum, buffer, written) != DosError::none || written != buffer.size()) {
    return pb.ioResult = errDiskFull;
  }
  pb.ioActCount = pb.ioReqCount;
  return pb.ioResult = errNone;
}

std::int16_t RBFM_HGetFInfo(std::int16_t, std::int32_t, const std::uint8_t* name, FInfo& finderInfo) {
  platform::FileStatus status;
  if (name == nullptr || StatusOf(FromCounted(name, true), status) != errNone) return errFileNotFound;
  std::memset(finderInfo.typeAndCreator, 0, sizeof finderInfo.typeAndCreator);
  return errNone;
}

std::int16_t RBFM_HSetFInfo(std::int16_t, std::int32_t, const std::uint8_t* name, const FInfo&) {
  platform::FileStatus status;
  if (name == nullptr || StatusOf(FromCounted(name, true), status) != errNone) return errFileNotFound;
  return errNone;
}

std::int16_t RBFM_PBCatMove(CMovePBRec& pb, bool) {
  if (pb.ioNamePtr == nullptr || pb.ioNewName == nullptr) return pb.ioResult = errGeneral;
  const std::string source = FromCounted(pb.ioNamePtr, true);
  const std::size_t cut = source.find_last_of("\\:/");
  const std::string last = cut == std::string::npos ? source : source.substr(cut + 1);
  const std::string target = WithBackslash(FromCounted(pb.ioNewName, false)) + last;
  switch (platform::RenameEntry(source, target)) {
    case DosError::none: return pb.ioResult = errNone;
    case DosError::accessDenied: return pb.ioResult = errDuplicateName;
    default: return pb.ioResult = errFileNotFound;
  }
}

std::int16_t RBFM_GetVol(std::uint8_t* name, std::int16_t& vRefNum) {
  if (name != nullptr) ToCounted("C:\\", name);
  vRefNum = 0;
  return errNone;
}

std::int16_t RBFM_PBHGetVInfo(HVolumeParam& pb, bool) {
  pb.ioVRefNum = 0;
  return pb.ioResult = errNone;
}

std::int16_t RBFM_GetVRefNum(std::int16_t, std::int16_t&) { return errNone; }
std::int16_t RBFM_FlushVol(const std::uint8_t*, std::int16_t) { return errNone; }

// ---------------------------------------------------------------------------------------------
// General toolbox calls.

std::int16_t PBRead(IOParamBlock& pb, bool) {
  pb.ioActCount = 0;
  if ((pb.ioPosMode & 0x0F) != 0 && (pb.ioPosMode & 0x0F) != 3) {
    if (std::int16_t result = SetFPos(pb.ioRefNum, pb.ioPosMode, pb.ioPosOffset); result != errNone) {
      return pb.ioResult = result;
    }
  }
  if (pb.ioBuffer == 0) return pb.ioResult = errGeneral;
  if (pb.ioRefNum <= kFirstDriveRef) return DrivePBRead(pb);
  const std::size_t requested = static_cast<std::uint16_t>(pb.ioReqCount);
  if (requested == 0) return pb.ioResult = errNone;
  std::span<std::byte> buffer = BlockBuffer(pb, requested);
  if (buffer.empty()) return pb.ioResult = errGeneral;
  std::size_t count = 0;
  const DosError error = platform::ReadFile(pb.ioRefNum, buffer, count);
  pb.ioActCount = static_cast<std::int32_t>(count);
  return pb.ioResult = (error != DosError::none || count < requested) ? errEndOfFile : errNone;
}

std::int16_t GetFPos(std::int16_t ref, std::int32_t& position) {
  if (ref <= kFirstDriveRef) return DriveGetFPos(ref, position);
  std::int64_t current = 0;
  if (SeekOrFail(ref, 0, platform::SeekFrom::current, current, errBeforeStart) != errNone) return errBeforeStart;
  position = static_cast<std::int32_t>(current);
  return errNone;
}

std::int16_t SetFPos(std::int16_t ref, std::int16_t mode, std::int32_t offset) {
  if (ref <= kFirstDriveRef) return DriveSetFPos(ref, mode, offset);
  platform::SeekFrom from;
  if (PositionMode(mode, from) != errNone) return errBeforeStart;
  std::int64_t position = 0;
  return SeekOrFail(ref, offset, from, position, errBeforeStart);
}

std::int16_t GetEOF(std::int16_t ref, std::int32_t& size) {
  std::int64_t position = 0, end = 0, ignored = 0;
  if (SeekOrFail(ref, 0, platform::SeekFrom::current, position, errBeforeStart) != errNone ||
      SeekOrFail(ref, 0, platform::SeekFrom::end, end, errBeforeStart) != errNone ||
      SeekOrFail(ref, position, platform::SeekFrom::start, ignored, errBeforeStart) != errNone) {
    return errBeforeStart;
  }
  size = static_cast<std::int32_t>(end);
  return errNone;
}

std::int16_t PBControl(ParamBlock& pb, bool) {
  if (pb.ioCRefNum <= kFirstDriveRef) return DrivePBControl(pb);
  return pb.ioResult = errControl;
}

std::int16_t FSRead(std::int16_t ref, std::int32_t& count, void* buffer) {
  const std::size_t requested = static_cast<std::uint16_t>(count);
  count = 0;
  if (requested == 0) return errNone;
  if (buffer == nullptr) return errGeneral;
  std::size_t got = 0;
  const DosError error = platform::ReadFile(ref, std::span(static_cast<std::byte*>(buffer), requested), got);
  count = static_cast<std::int32_t>(got);
  return error != DosError::none || got < requested ? errRead : errNone;
}

std::int16_t FSWrite(std::int16_t ref, std::int32_t& count, const void* buffer) {
  if (count <= 0) {
    count = 0;
    return errNone;
  }
  if (buffer == nullptr) return errGeneral;
  const auto requested = static_cast<std::size_t>(count);
  std::size_t written = 0;
  const DosError error = platform::WriteFile(ref, std::span(static_cast<const std::byte*>(buffer), requested), written);
  count = static_cast<std::int32_t>(written);
  return error != DosError::none || written < requested ? errWrite : errNone;
}

std::int16_t FSClose(std::int16_t ref) { return platform::CloseFile(ref) == DosError::none ? errNone : errClose; }

std::int16_t FSMakeFSSpec(std::int16_t vRefNum, std::int32_t dirID, const std::uint8_t* name, FSSpec& spec) {
  spec.vRefNum = vRefNum;
  spec.parID = dirID;
  std::string text = name == nullptr ? std::string() : FromCounted(name, false);
  if (vRefNum == kModulesVolume) {
    const std::size_t cut = text.find_last_of("\\:/");
    text = ModulesFolderPath(cut == std::string::npos ? text : text.substr(cut + 1));
    spec.parID = -1;
  }
  const std::size_t length = std::min<std::size_t>(text.size(), sizeof spec.name - 1);
  spec.name[0] = static_cast<std::uint8_t>(length);
  std::memcpy(spec.name + 1, text.data(), length);
  return errNone;
}

std::int16_t FindFolder(std::int16_t, std::uint32_t folderType, bool, std::int16_t& foundVRefNum,
                        std::int32_t& foundDirID) {
  foundVRefNum = folderType == kFolderTypeExtensions ? kModulesVolume : -1;
  foundDirID = -1;
  return errNone;
}

std::int16_t FSpOpenDF(const FSSpec& spec, std::int8_t permission, std::int16_t& ref) {
  ref = kNoHandle;
  int handle = -1;
  const auto access = permission == kPermissionRead ? platform::OpenAccess::read : platform::OpenAccess::readWrite;
  if (platform::OpenFile(FromCounted(spec.name, false), access, handle) != DosError::none) return errOpen;
  ref = static_cast<std::int16_t>(handle);
  return errNone;
}

std::int16_t FSpCreate(const FSSpec& spec, std::uint32_t creator, std::uint32_t type, std::int16_t) {
  return RBFM_HCreate(spec.vRefNum, spec.parID, spec.name, creator, type);
}

std::int16_t FSpDelete(const FSSpec& spec) { return RBFM_HDelete(spec.vRefNum, spec.parID, spec.name); }

std::int16_t PBHGetVInfo(HVolumeParam& pb, bool) {
  pb.ioVNmFls = 0;
  if (pb.ioVRefNum != kModulesVolume) return pb.ioResult = errNone;
  std::vector<std::uint8_t> list;
  if (std::int16_t result = ReadModuleList(list); result != errNone) return pb.ioResult = result;
  pb.ioVNmFls = static_cast<std::uint16_t>(CountLineEnds(list));
  return pb.ioResult = errNone;
}

std::int16_t PBHGetFInfo(HFileParam& pb, bool) {
  pb.ioFlLgLen = 0;
  if (pb.ioNamePtr == nullptr) return pb.ioResult = errGeneral;
  if (pb.ioVRefNum != kModulesVolume) return pb.ioResult = errNone;
  if (pb.ioDirID == 0) {
    std::vector<std::uint8_t> list;
    if (std::int16_t result = ReadModuleList(list); result != errNone) return pb.ioResult = result;
    ToCounted(ModuleListLine(list, pb.ioFDirIndex), pb.ioNamePtr);
  }
  // The file is the one FSMakeFSSpec makes of the name: the name's last part, in the
  // modules folder. A list line that holds a path reaches no file elsewhere, and the length is
  // that of the file the download and the loads then open.
  FSSpec spec{};
  FSMakeFSSpec(kModulesVolume, 0, pb.ioNamePtr, spec);
  int handle = -1;
  if (platform::OpenFile(FromCounted(spec.name, false), platform::OpenAccess::read, handle) != DosError::none) {
    return pb.ioResult = errOpen;
  }
  std::int64_t end = 0;
  const DosError error = platform::SeekFile(handle, 0, platform::SeekFrom::end, end);
  platform::CloseFile(handle);
  if (error != DosError::none) return pb.ioResult = errBeforeStart;
  pb.ioFlLgLen = static_cast<std::uint32_t>(end);
  return pb.ioResult = errNone;
}

std::int16_t PBOpenWD(bool) { return errNone; }
std::int16_t PBCloseWD(bool) { return errNone; }
std::int16_t PBUnmountVol() { return errNone; }

std::int16_t SReadInfo(SpBlock& spb) {
  if (spb.spResult != nullptr) std::memset(spb.spResult + 4, 0, 2);
  return errNone;
}

std::int16_t SNextTypeSRsrc(SpBlock&) { return errNone; }

std::int16_t SReadPRAMRec(SpBlock& spb) {
  if (spb.spResult == nullptr) return errSlotPRAMRecord;
  int handle = -1;
  if (platform::OpenFile(ModulesFolderPath("SPRAM.BIN"), platform::OpenAccess::read, handle) != DosError::none) {
    return errSlotPRAMRecord;
  }
  std::byte record[8];
  std::size_t count = 0;
  const DosError error = platform::ReadFile(handle, record, count);
  platform::CloseFile(handle);
  if (error != DosError::none || count < sizeof record) return errSlotPRAMRecord;
  std::memcpy(spb.spResult, record, sizeof record);
  return errNone;
}

std::int16_t SPutPRAMRec(SpBlock& spb) {
  if (spb.spResult == nullptr) return errSlotPRAMRecord;
  spb.spResult[0] = 0;
  spb.spResult[1] = 0;
  int handle = -1;
  if (platform::CreateFile(ModulesFolderPath("SPRAM.BIN"), handle) != DosError::none) return errSlotPRAMRecord;
  std::size_t written = 0;
  const DosError error = platform::WriteFile(handle, std::as_bytes(std::span(spb.spResult, 8)), written);
  const DosError closed = platform::CloseFile(handle);
  return error != DosError::none || closed != DosError::none || written < 8 ? errSlotPRAMRecord : errNone;
}

namespace {

void FromTm(const std::tm& tm, DateTimeRec& dateTime) {
  dateTime.year = static_cast<std::int16_t>(tm.tm_year + 1900);
  dateTime.month = static_cast<std::int16_t>(tm.tm_mon + 1);
  dateTime.day = static_cast<std::int16_t>(tm.tm_mday);
  dateTime.hour = static_cast<std::int16_t>(tm.tm_hour);
  dateTime.minute = static_cast<std::int16_t>(tm.tm_min);
  dateTime.second = static_cast<std::int16_t>(tm.tm_sec);
  dateTime.dayOfWeek = static_cast<std::int16_t>(tm.tm_wday);
}

std::atomic<std::int64_t> gTimeOfDayStep{0};

}  // namespace

void GetTime(DateTimeRec& dateTime) {
  Secs2Date(static_cast<std::uint32_t>(std::time(nullptr) + gTimeOfDayStep.load()), dateTime);
}

void StepHostTimeOfDay(std::int64_t seconds) { gTimeOfDayStep += seconds; }

void Secs2Date(std::uint32_t seconds, DateTimeRec& dateTime) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&time, &tm);
  FromTm(tm, dateTime);
}

void Date2Secs(const DateTimeRec& dateTime, std::uint32_t& seconds) {
  std::tm tm{};
  tm.tm_year = dateTime.year - 1900;
  tm.tm_mon = dateTime.month - 1;
  tm.tm_mday = dateTime.day;
  tm.tm_hour = dateTime.hour;
  tm.tm_min = dateTime.minute;
  tm.tm_sec = dateTime.second;
  tm.tm_isdst = -1;
  seconds = static_cast<std::uint32_t>(std::mktime(&tm));
}

void Delay(std::int32_t ticks, std::int32_t& finalTicks) {
  if (ticks > 0) platform::Delay(static_cast<std::uint32_t>(ticks));
  finalTicks = 0;
}

void NumToString(std::int32_t number, std::uint8_t* string) {
  if (string == nullptr) return;
  char text[12];
  NumToCString(number, text);
  ToCounted(text, string);
}

FarPtr NewPtr(std::uint32_t size) { return platform::FarAlloc(size, false); }
FarPtr NewPtrSysClear(std::uint32_t size) { return platform::FarAlloc(size, true); }
void DisposePtr(FarPtr pointer) {
  if (pointer != 0) platform::FarFree(pointer);
}
void DisposPtr(FarPtr pointer) { DisposePtr(pointer); }

void BlockMove(const void* source, void* destination, std::uint32_t count) {
  if (count != 0 && source != nullptr && destination != nullptr) std::memmove(destination, source, count);
}

}  // namespace kestrune
