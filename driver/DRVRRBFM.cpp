// DRVRRBFM: the disk request service: the request block, dispatch and reply, board names to host
// paths, the open paths, and the file and directory handlers.
//
// Everything the board sends is checked before use: path numbers, process slots and device
// indexes against their tables, names for their terminating zero, and the board buffer's address
// and size against the window.
#include "driver/DRVRRBFM.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "driver/DOWNLOAD.h"
#include "driver/DRVRLIB.h"
#include "driver/PCGLUE.h"
#include "driver/TRANSLAT.h"
#include "driver/WindowMap.h"
#include "platform/DosPaths.h"

namespace kestrune {
namespace {

using platform::FarAdd;

// A view of the path records in the service's work buffer. It is an empty span when the table
// pointer does not resolve, and loops over it then do nothing.
std::span<PathRecord> PathTable(const DiskService& service) {
  auto* records = platform::ResolveFarAs<PathRecord[kPathRecords]>(service.pathTable);
  return records == nullptr ? std::span<PathRecord>() : std::span<PathRecord>(*records);
}

}  // namespace

// Copies the board's request area into a host-side copy, one field at a time from its fixed
// offset, through the 16-bit window accessors. The buffer-busy word is not copied; DoRBFMRequest
// handles it on its own.
void RBFMBlockRead16(FarPtr area, DiskRequestBlock& copy) {
  copy.mailbox = WordRead16(FarAdd(area, kDiskMailbox));
  copy.requestCode = WordRead16(FarAdd(area, kDiskRequestCode));
  copy.result = WordRead16(FarAdd(area, kDiskResult));
  copy.pathNumber = WordRead16(FarAdd(area, kDiskPathNumber));
  copy.accessMode = WordRead16(FarAdd(area, kDiskAccessMode));
  copy.position = LongRead16(FarAdd(area, kDiskPosition));
  copy.count = LongRead16(FarAdd(area, kDiskCount));
  copy.fdNumber = LongRead16(FarAdd(area, kDiskFdNumber));
  copy.bufferAddress = LongRead16(FarAdd(area, kDiskBufferAddress));
  copy.deviceIndex = WordRead16(FarAdd(area, kDiskDeviceIndex));
  copy.dataDirSlot = WordRead16(FarAdd(area, kDiskDataDirSlot));
  copy.execDirSlot = WordRead16(FarAdd(area, kDiskExecDirSlot));
  // The name arrives as raw bytes and is not checked for a terminating zero here. Request::Name
  // does that check before any handler uses the name.
  BufferRead16(FarAdd(area, kDiskName), std::as_writable_bytes(std::span(copy.name)));
  copy.xferRemaining = LongRead16(FarAdd(area, kDiskXferRemaining));
  copy.previewState = WordRead16(FarAdd(area, kDiskPreviewState));
  copy.diagnostics = WordRead16(FarAdd(area, kDiskDiagnostics));
  copy.replyReady = WordRead16(FarAdd(area, kDiskReplyReady));
}

// Writes the handled copy back to the request area. The name and the preview state are not written
// back, so those fields keep what the board put there. DoRBFMRequest sets the reply-ready word to
// 1 only after this.
void RBFMBlockWrite16(const DiskRequestBlock& copy, FarPtr area) {
  WordWrite16(copy.mailbox, FarAdd(area, kDiskMailbox));
  WordWrite16(copy.requestCode, FarAdd(area, kDiskRequestCode));
  WordWrite16(copy.result, FarAdd(area, kDiskResult));
  WordWrite16(copy.pathNumber, FarAdd(area, kDiskPathNumber));
  WordWrite16(copy.accessMode, FarAdd(area, kDiskAccessMode));
  LongWrite16(copy.position, FarAdd(area, kDiskPosition));
  LongWrite16(copy.count, FarAdd(area, kDiskCount));
  LongWrite16(copy.fdNumber, FarAdd(area, kDiskFdNumber));
  LongWrite16(copy.bufferAddress, FarAdd(area, kDiskBufferAddress));
  WordWrite16(copy.deviceIndex, FarAdd(area, kDiskDeviceIndex));
  WordWrite16(copy.dataDirSlot, FarAdd(area, kDiskDataDirSlot));
  WordWrite16(copy.execDirSlot, FarAdd(area, kDiskExecDirSlot));
  LongWrite16(copy.xferRemaining, FarAdd(area, kDiskXferRemaining));
  WordWrite16(copy.diagnostics, FarAdd(area, kDiskDiagnostics));
  WordWrite16(copy.replyReady, FarAdd(area, kDiskReplyReady));
}

// Turns a host result into the OS-9 error number the board receives. Several host results share
// one code: errFileNotFound, errDirNotFound, errNoSuchVolume and errObjectType all become
// os9PathNotFound. Any result not listed becomes os9OtherError.
std::uint16_t Os9Error(std::int16_t hostResult) {
  switch (hostResult) {
    case errNone: return os9NoError;
    case errAccessDenied: return os9FileNotAccessible;
    case errObjectType: return os9PathNotFound;
    case errNoSuchVolume: return os9PathNotFound;
    case errIO: return os9ReadError;
    case errBadName: return os9BadPathName;
    case errTooManyFiles: return os9PathTableFull;
    case errFileNotFound: return os9PathNotFound;
    case errOpenForWrite: return os9FileNotAccessible;
    case errPermission: return os9NoPermission;
    case errDirNotFound: return os9PathNotFound;
    case errFileNotOpen: return os9BadPathNumber;
    case errBadRefNum: return os9BadPathNumber;
    case errGetPosition: return os9BadPosition;
    case errVolumeWriteProtected: return os9WriteProtected;
    case errFileLocked: return os9FileNotAccessible;
    case errVolumeLocked: return os9WriteProtected;
    case errFileBusy: return os9FileBusy;
    case errDirectoryFull: return os9MediaFull;
    case errDiskFull: return os9MediaFull;
    case errDuplicateName: return os9FileExists;
    case errWrongVolumeType: return os9WrongType;
    case errBadParam: return os9OtherError;
    case errEndOfFile: return os9EndOfFile;
    case errWritePermission: return os9NoPermission;
    case errNoTransferAck: return os9TransferFailed;
    case errBeforeStart: return os9SeekError;
    case errNoMemory: return os9OutOfMemory;
    case errBadMove: return os9BadMove;
    default: return os9OtherError;
  }
}

// Places the path table at kPathTableOffset in the work buffer and the process table directly
// after it. A zero work buffer leaves both pointers zero, and DoRBFMRequest then refuses every
// request before any table is used.
void InstallDiskTables(DiskService& service, FarPtr workBuffer) {
  service.workBuffer = workBuffer;
  if (workBuffer == 0) {
    service.pathTable = 0;
    service.processTable = 0;
    return;
  }
  service.pathTable = FarAdd(workBuffer, kPathTableOffset);
  service.processTable = FarAdd(service.pathTable, kPathTableSize);
  // Zeroing alone would give each record a slotInUse of 0, which marks it as open. Each record is
  // therefore set to a handle and a slot of -1, the free mark that TakeFreePath looks for.
  if (std::byte* paths = platform::ResolveFar(service.pathTable, kPathTableSize)) std::memset(paths, 0, kPathTableSize);
  for (PathRecord& record : PathTable(service)) {
    record.hostHandle = -1;
    record.slotInUse = -1;
  }
  // A zeroed process table has every processId at 0, which DoChd and SetRBFMDeviceRoot treat as a
  // free slot.
  if (std::byte* processes = platform::ResolveFar(service.processTable, kProcessTableSize)) {
    std::memset(processes, 0, kProcessTableSize);
  }
}

// Sets a device root and moves every live process's directories on that device along with it. A
// missing separator is added in the root's own form: '/' for a host path, '\' otherwise, so C:\OS9
// is stored as C:\OS9\. An empty root stays empty.
std::int16_t SetRBFMDeviceRoot(DiskService& service, std::uint32_t index, const char* root) {
  auto* processes = platform::ResolveFarAs<ProcessDirs[kProcessRecords]>(service.processTable);
  if (index >= kDeviceRoots || processes == nullptr) return errControl;
  std::string text = root;
  if (!text.empty() && text.back() != '/' && text.back() != '\\') text += platform::IsHostPath(text) ? '/' : '\\';
  // The length is checked after the separator is added, so a 255-character root that lacks one is
  // refused.
  if (text.size() > 255) return errBadParam;
  // old still holds the previous root while the process directories are rewritten. The prefix swap
  // needs it before it is overwritten below.
  char* old = service.deviceRoots[index];
  for (ProcessDirs& process : *processes) {
    if (process.processId <= 0) continue;
    if (process.execDevice == static_cast<std::int16_t>(index)) ReplaceBegCString(process.execDir, old, text.c_str());
    if (process.dataDevice == static_cast<std::int16_t>(index)) ReplaceBegCString(process.dataDir, old, text.c_str());
  }
  // The slot is cleared before the copy, so no tail of a longer previous root stays behind the new
  // text.
  std::memset(old, 0, sizeof service.deviceRoots[index]);
  std::memcpy(old, text.data(), text.size());
  return errNone;
}

// Frees every directory image. Each open file record gets its host handle closed and is marked
// free.
void RBFMCleanUp(DiskService& service) {
  for (PathRecord& record : PathTable(service)) {
    if (record.dirImage != 0) {
      DisposePtr(record.dirImage);
      record.dirImage = 0;
      record.fdArea = 0;
    }
    if (record.slotInUse >= 0 && record.isDirectory == 0) {
      RBFM_FSClose(record.hostHandle);
      record.hostHandle = -1;
      record.slotInUse = -1;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Board names to host paths.

namespace {

// The most component starts the normaliser records. Beyond this depth, further starts are not
// stored.
constexpr std::size_t kMaxStack = 64;
// The longest resolved path accepted, root included. Longer results are answered with errBadName.
constexpr std::size_t kMaxResolved = 254;

}  // namespace

std::int16_t MakeFullPathName(const char* root, const char* current, const char* name, char* out) {
  const std::string rootText = root;
  const std::string currentText = current;
  const std::string nameText = name;
  std::strcpy(out, rootText.c_str());
  // The name "." gives the current directory unchanged, or the root when the process has none yet.
  if (nameText == ".") {
    const std::string& result = currentText.empty() ? rootText : currentText;
    if (result.size() > kMaxResolved) return errBadName;
    std::strcpy(out, result.c_str());
    return errNone;
  }
  // OS-9 names never hold a backslash; one would be a path separator on the host.
  if (nameText.find('\\') != std::string::npos) return errBadName;

  std::string relative;
  // An absolute name is /device/rest. The device component is dropped, since the root stands for
  // the device, and /device alone resolves to the root.
  if (!nameText.empty() && nameText[0] == '/') {
    if (nameText.size() > 1 && nameText[1] == '/') return errBadName;
    const std::size_t device = nameText.find('/', 1);
    relative = device == std::string::npos ? std::string() : nameText.substr(device + 1);
  } else {
    std::size_t common = 0;
    while (common < currentText.size() && common < rootText.size() && currentText[common] == rootText[common]) {
      ++common;
    }
    relative = currentText.substr(common);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    relative += nameText;
  }
  // Leading dots go, as often as they come: a path that starts with ".." or "./" stays at the root.
  while (relative.size() >= 2 && relative[0] == '.' && (relative[1] == '.' || relative[1] == '/')) {
    std::size_t dots = relative.find_first_not_of('.');
    relative.erase(0, dots == std::string::npos ? relative.size() : dots);
    if (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
  }

  // Normalise: "." components are refused, runs of dots climb, never above the root.
  std::string normal;
  // stack[d] is the length of normal where component level d starts. stack[0] is 0, the root
  // itself, and depth counts the levels in use.
  std::size_t stack[kMaxStack] = {0};
  std::size_t depth = 1;
  for (std::size_t i = 0; i < relative.size();) {
    if (relative[i] != '/') {
      normal += relative[i++];
      continue;
    }
    normal += '/';
    ++i;
    // Each separator opens a new level, which starts at the current end of normal.
    if (depth < kMaxStack) stack[depth++] = normal.size();
    // At the start of a component: "./" is refused, a run of dots climbs, and climbing leaves the
    // walk at the start of a component again.
    while (i < relative.size() && relative[i] == '.') {
      const char next = i + 1 < relative.size() ? relative[i + 1] : '\0';
      if (next == '/') return errBadName;
      // A component such as .profile starts with a dot but is an ordinary name, copied like any
      // other.
      if (next != '.') break;
      std::size_t dots = 0;
      while (i < relative.size() && relative[i] == '.') {
        ++dots;
        ++i;
      }
      // Two dots climb one level, three climb two. For a/b/../c: after a/b/ the depth is 3. The
      // dots drop it to 2, normal is cut back to stack[1] = 2, that is a/, and c follows, giving
      // a/c.
      depth = depth > dots - 1 ? depth - (dots - 1) : 0;
      if (i < relative.size()) ++i;  // the separator after the dots
      const std::size_t restart = depth == 0 ? 0 : stack[depth - 1];
      normal.resize(restart);
      // A climb past the top leaves normal empty and depth at 1, so the walk stays at the root:
      // a/../../x gives x.
      if (depth == 0) depth = 1;
      stack[depth - 1] = restart;
    }
  }
  std::replace(normal.begin(), normal.end(), '/', '\\');
  // An empty result adds nothing, so a name that resolves to the root returns the root alone.
  if (!normal.empty() && normal.back() != '\\') normal += '\\';
  if (rootText.size() + normal.size() >= kMaxResolved) return errBadName;
  std::strcpy(out, (rootText + normal).c_str());
  return errNone;
}

// ---------------------------------------------------------------------------------------------
// Request handling.

namespace {

constexpr std::uint32_t kMaxTransfer = kDiskTransferBufferSize;
// One board directory entry: the name at the start, with the top bit of its last character set,
// and the entry number in bytes 28 to 31.
constexpr std::uint32_t kDirEntrySize = 32;
constexpr std::uint32_t kFdRecordSize = 16;
// The largest directory image in bytes. At 48 bytes per entry (entry plus descriptor) that is 666
// entries, two of them . and .., so a folder with more than 664 entries is answered with
// errNoMemory.
constexpr std::uint32_t kImageLimit = 32000;

// One request in progress: the block copy, the service and its tables, and the diagnostics.
class Request {
 public:
  // Holds references only. block is DoRBFMRequest's local copy, written back after the handler
  // returns, so handlers change the reply by changing block.
  Request(DiskRequestBlock& block, DiskService& service) : block_(block), service_(service) {}

  DiskRequestBlock& Block() { return block_; }
  DiskService& Service() { return service_; }
  FarPtr Area() const { return service_.header.requestArea; }

  // Each call overwrites the result, so a handler can answer errFileNotFound first and let a later
  // Answer replace it. The last call is the reply.
  void Answer(std::int16_t hostResult) { block_.result = Os9Error(hostResult); }
  // A message is queued only when the block's diagnostics word is nonzero and the queue pointer
  // resolves.
  void Diagnostic(const char* text) {
    if (block_.diagnostics == 0) return;
    if (MsgQueue* queue = platform::ResolveFarAs<MsgQueue>(service_.header.msgQueue))
      PushMessage(*queue, text, kTagRBFM);
  }

  // The request's name, or null when the board sent it without its terminating zero.
  const char* Name() const {
    // A name that fills the whole field with no zero is refused here rather than read past the
    // field.
    return std::memchr(block_.name, 0, sizeof block_.name) != nullptr ? reinterpret_cast<const char*>(block_.name)
                                                                      : nullptr;
  }
  // The name as it goes into a diagnostic.
  std::string NameText() const {
    return std::string(reinterpret_cast<const char*>(block_.name),
                       strnlen(reinterpret_cast<const char*>(block_.name), sizeof block_.name));
  }

  PathRecord* Path(std::uint16_t number) {
    auto* records = platform::ResolveFarAs<PathRecord[kPathRecords]>(service_.pathTable);
    if (records == nullptr || number >= kPathRecords) return nullptr;
    return &(*records)[number];
  }
  // The open path the request names, or null (answered as errFileNotFound).
  PathRecord* OpenPath() {
    PathRecord* record = Path(block_.pathNumber);
    // A record is open only while slotInUse is 0 or more; -1 marks it free.
    return record != nullptr && record->slotInUse >= 0 ? record : nullptr;
  }
  ProcessDirs* Process(std::uint16_t slot) {
    auto* records = platform::ResolveFarAs<ProcessDirs[kProcessRecords]>(service_.processTable);
    if (records == nullptr || slot >= kProcessRecords) return nullptr;
    return &(*records)[slot];
  }
  const char* Root() const {
    return block_.deviceIndex < kDeviceRoots ? service_.deviceRoots[block_.deviceIndex] : nullptr;
  }

  // The data buffer: the first 32768 bytes of the work buffer.
  std::span<std::byte> DataBuffer() {
    std::byte* data = platform::ResolveFar(service_.workBuffer, kMaxTransfer);
    return data == nullptr ? std::span<std::byte>() : std::span<std::byte>(data, kMaxTransfer);
  }

  // The board buffer at bufferAddress as a window far pointer, when `span` bytes fit there.
  bool BoardBuffer(std::uint32_t span, FarPtr& buffer) const {
    // bufferAddress is a board address and must fall inside the window that starts at
    // kBoardWindowAddress. The fit test subtracts instead of adding, so nothing wraps: with offset
    // 100 bytes short of the window's end, a span of 100 passes and 101 fails.
    if (block_.bufferAddress < kBoardWindowAddress) return false;
    const std::uint32_t offset = block_.bufferAddress - kBoardWindowAddress;
    if (offset >= platform::kWindowSize || span > platform::kWindowSize - offset) return false;
    buffer = FarAdd(service_.header.boardBase, offset);
    return true;
  }

  // DoRBFMRequest clears this word before the handler runs. After replying, it waits for the board
  // to clear it again.
  void SetBufferBusy() { WordWrite16(1, FarAdd(Area(), kDiskBufferBusy)); }

  // Asks the board for a write's data. Chunk flags and counts left in the move words by a move the
  // host gave up on earlier are cleared first: taken as this request's data, they would put stale
  // bytes into the file and report success.
  void AskForData() {
    // Both chunk flags and both lengths are zeroed before the busy word is set, so the board finds
    // them clear when it starts sending.
    for (std::uint32_t word : {kDiskXferFlagA, kDiskXferLengthA, kDiskXferFlagB, kDiskXferLengthB}) {
      WordWrite16(0, FarAdd(Area(), word));
    }
    SetBufferBusy();
  }

  // Whether count bytes can go to the board buffer: one copy up to 1764 bytes (and the odd-length
  // padding byte), both halves of the chunked move above.
  bool FitsToBoard(std::uint32_t count) const {
    // Asks for the same span that ToBoard needs, so a handler can refuse a count before it writes
    // any count or busy word. A count of 100 needs 101 bytes in the window; a count above one
    // chunk needs two whole chunks.
    FarPtr buffer = 0;
    return BoardBuffer(count > kDoubleBufferChunk ? 2 * kDoubleBufferChunk : count + 1, buffer);
  }

  // Data to the board buffer: one copy up to 1764 bytes, the chunked move above.
  std::int16_t ToBoard(std::span<const std::byte> data, const char* timeoutText) {
    // A single copy has no handshake. Only a failed chunked move leaves a diagnostic.
    const bool chunked = data.size() > kDoubleBufferChunk;
    FarPtr buffer = 0;
    if (!BoardBuffer(chunked ? 2 * kDoubleBufferChunk : static_cast<std::uint32_t>(data.size()) + 1, buffer)) {
      return errBadParam;
    }
    if (!chunked) {
      BufferWrite16(data, buffer);
      return errNone;
    }
    const std::int16_t result = BlockMoveToSRAM(data, DiskTransferWords(Area(), buffer));
    if (result != errNone) Diagnostic(timeoutText);
    return result;
  }

  // Data from the board buffer, always by the chunked move.
  std::int16_t FromBoard(std::span<std::byte> destination, std::uint32_t& received) {
    // received is cleared first, so a failed move reports nothing taken. On success it holds the
    // bytes actually moved, which can be fewer than destination holds.
    received = 0;
    FarPtr buffer = 0;
    if (!BoardBuffer(2 * kDoubleBufferChunk, buffer)) return errBadParam;
    const std::int16_t result = BlockMoveFromSRAM(destination, received, DiskTransferWords(Area(), buffer));
    if (result == errNoTransferAck) Diagnostic("RBFM> BlockMoveFromSRAM time out!\n");
    return result;
  }

 private:
  static FarPtr FarAdd(FarPtr pointer, std::uint32_t delta) { return platform::FarAdd(pointer, delta); }

  DiskRequestBlock& block_;
  DiskService& service_;
};

// fdArea points into the image, so it is cleared along with it. Both zero mark a record with no
// image.
void ReleaseImage(PathRecord& record) {
  if (record.dirImage != 0) DisposePtr(record.dirImage);
  record.dirImage = 0;
  record.fdArea = 0;
}

// A counted string; false, with out left as it was, when the text does not fit 255 characters
// (cut, it would name another file).
bool SetCounted(std::uint8_t* out, const std::string& text) {
  if (text.size() > 255) return false;
  // out must hold 256 bytes: the length byte and up to 255 characters. No terminator is written.
  out[0] = static_cast<std::uint8_t>(text.size());
  std::memcpy(out + 1, text.data(), text.size());
  return true;
}

std::string CountedText(const std::uint8_t* text) {
  // The first byte gives the length; no terminating zero is read.
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// The one way from a path of the service to the host, taken by every handler before it creates,
// opens, lists, renames, deletes or changes anything: the path in host form (on device 0 the
// names below the device root translated to short names; the root itself is a host folder and
// stays as it is), checked to lie beneath the device's root once every "." and ".." and every
// symbolic link on the way is resolved. errBadName, with path left as it was and nothing done on
// the host, for a path that would leave the device folder, that translation would push past 255
// characters, or a device without a root.
std::int16_t ToHost(Request& request, std::int16_t device, std::uint8_t* path) {
  if (device < 0 || device >= kDeviceRoots) return errBadName;
  const char* root = request.Service().deviceRoots[device];
  std::uint8_t host[256];
  // Works on a copy, so every failure leaves path as it was.
  std::memcpy(host, path, std::size_t{path[0]} + 1);
  if (device == 0) {
    const std::string text = CountedText(path);
    const std::size_t kept = text.rfind(root, 0) == 0 ? std::strlen(root) : 0;
    std::uint8_t below[256];
    // This SetCounted cannot fail: text came from a counted string, so its tail has at most 255
    // characters.
    SetCounted(below, text.substr(kept));
    if (TranslatorMakeShortPath(request.Service().translator, below) != errNone) return errBadName;
    if (!SetCounted(host, text.substr(0, kept) + CountedText(below))) return errBadName;
  }
  // The check runs on the final host form, which is the text the host call will see.
  if (!PathLiesBeneath(root, host)) return errBadName;
  std::memcpy(path, host, std::size_t{host[0]} + 1);
  return errNone;
}

// Resolves the request's name against its device root and its process's directory.
std::int16_t Resolve(Request& request, char* out) {
  // out is emptied first, so a failure leaves an empty text, never a stale path.
  out[0] = '\0';
  DiskRequestBlock& block = request.Block();
  // Bit 0x04 of the access mode selects the execution directory and its slot instead of the data
  // ones.
  const bool exec = (block.accessMode & 0x04) != 0;
  ProcessDirs* process = request.Process(exec ? block.execDirSlot : block.dataDirSlot);
  const char* root = request.Root();
  const char* name = request.Name();
  if (process == nullptr || root == nullptr || name == nullptr) return errBadName;
  const std::int16_t result = MakeFullPathName(root, exec ? process->execDir : process->dataDir, name, out);
  if (result != errNone) return result;
  return out[0] == '\0' ? errBadName : errNone;
}

// Resolves into a counted host path without its trailing backslash, translated on device 0.
std::int16_t ResolveHostPath(Request& request, std::uint8_t* path, bool dropBackslash) {
  char resolved[256];
  const std::int16_t result = Resolve(request, resolved);
  if (result != errNone) return result;
  std::string text = resolved;
  // MakeFullPathName ends its result with '\'. A folder that is created or deleted is named
  // without it, so the folder's own name comes last.
  if (dropBackslash && !text.empty()) text.pop_back();
  SetCounted(path, text);
  return ToHost(request, static_cast<std::int16_t>(request.Block().deviceIndex), path);
}

// Returns the lowest free record number. A full table is answered errTooManyFiles, which reaches
// the board as os9PathTableFull.
std::int16_t TakeFreePath(Request& request, std::uint16_t& number) {
  for (std::uint16_t i = 0; i < kPathRecords; ++i) {
    PathRecord* record = request.Path(i);
    if (record != nullptr && record->slotInUse == -1) {
      number = i;
      return errNone;
    }
  }
  return errTooManyFiles;
}

// Only the low two bits of the access mode reach the host open: 0x83 gives 3, 0x84 gives 0.
std::int8_t Permission(std::uint16_t accessMode) {
  switch (accessMode & 0x03) {
    case 3: return 3;
    case 1: return 1;
    case 2: return 2;
    default: return 0;
  }
}

// Runs after the answer is set, so err= shows the OS-9 code. path= is the assigned number, or the
// number the board sent when the open failed. attr is the access mode in four hexadecimal digits.
void OpenDiagnostic(Request& request, const char* prefix) {
  DiskRequestBlock& block = request.Block();
  char attr[5];
  Bin16ToCAscii(block.accessMode, attr);
  std::string text = std::string(prefix) + request.NameText() +
                     "', path=" + std::to_string(static_cast<std::int16_t>(block.pathNumber)) + ", attr=" + attr + ")";
  if (block.result != 0) text += ": err=" + std::to_string(block.result);
  text += "\n";
  request.Diagnostic(text.c_str());
}

// --- Identities of directory entries --------------------------------------------------------------

// What a file descriptor tells of a path: a directory's from its catalogue, a file's from its
// status. path is in host form.
std::int16_t GetFileInfoByName(Request& request, std::int16_t device, const std::uint8_t* path, bool isDirectory,
                               CatalogEntry& identity) {
  // A directory's identity is the self entry of its own catalogue. That entry is taken even when
  // the listing fails, and the listing's result is returned either way.
  if (isDirectory) {
    DirCatalog catalog;
    const std::int16_t result =
        GetDosCatalog(request.Service().deviceRoots[device], CountedText(path).c_str(), catalog);
    identity = catalog.self;
    return result;
  }
  std::uint8_t name[256];
  std::memcpy(name, path, std::size_t{path[0]} + 1);
  HFileParam pb{};
  pb.ioNamePtr = name;
  if (std::int16_t result = RBFM_PBHGetFInfo(pb, false); result != errNone) return result;
  identity.size = pb.ioFlLgLen;
  // Bit 0 of the host attributes is read as the locked flag.
  identity.locked = (pb.ioFlAttrib & 0x01) != 0;
  identity.created = pb.ioFlCrDat;
  identity.modified = pb.ioFlMdDat;
  identity.isDirectory = false;
  return errNone;
}

// Zeros the entry, puts the number in bytes 28 to 31 in the board's byte order, then copies the
// name from byte 0. The top bit of the last name character marks its end. An empty name leaves
// byte 0 zero.
void BuildEntry(std::span<std::uint8_t, kDirEntrySize> entry, std::uint32_t number, const std::string& name) {
  std::fill(entry.begin(), entry.end(), 0);
  Make4BytesFromLong(number, &entry[28]);
  const std::size_t length = std::min<std::size_t>(name.size(), 29);
  std::memcpy(entry.data(), name.data(), length);
  if (length > 0) entry[length - 1] |= 0x80;
}

// Byte 0 is the attribute byte, chosen by kind and lock. Bytes 3 to 7 are the modification year
// less 1900, month, day, hour and minute; byte 8 is 1; bytes 9 to 12 are the size; bytes 13 to 15
// are the creation year less 1900, month and day.
void BuildFd(std::span<std::uint8_t, kFdRecordSize> fd, const CatalogEntry& identity) {
  DateTimeRec modified{}, created{};
  Secs2Date(identity.modified, modified);
  Secs2Date(identity.created, created);
  fd[0] = identity.isDirectory ? 0xAD : identity.locked ? 0x09 : 0x1B;
  fd[1] = 0;
  fd[2] = 0;
  fd[3] = static_cast<std::uint8_t>(modified.year - 1900);
  fd[4] = static_cast<std::uint8_t>(modified.month);
  fd[5] = static_cast<std::uint8_t>(modified.day);
  fd[6] = static_cast<std::uint8_t>(modified.hour);
  fd[7] = static_cast<std::uint8_t>(modified.minute);
  fd[8] = 1;
  Make4BytesFromLong(identity.size, &fd[9]);
  fd[13] = static_cast<std::uint8_t>(created.year - 1900);
  fd[14] = static_cast<std::uint8_t>(created.month);
  fd[15] = static_cast<std::uint8_t>(created.day);
}

std::span<std::uint8_t> Image(const PathRecord& record, std::size_t size) {
  std::byte* image = platform::ResolveFar(record.dirImage, size);
  return image == nullptr ? std::span<std::uint8_t>() : std::span(reinterpret_cast<std::uint8_t*>(image), size);
}

// --- Directories ---------------------------------------------------------------------------------

// Takes the lowest free path record for an open and resolves the request's name into resolved.
// Null, with the result to answer, when no record is free or the name does not resolve.
PathRecord* TakePathAndResolve(Request& request, std::uint16_t& number, char* resolved, std::int16_t& result) {
  // slotInUse is not set here, so a failed open leaves the record free for the next one.
  result = TakeFreePath(request, number);
  PathRecord* record = result == errNone ? request.Path(number) : nullptr;
  if (record == nullptr) return nullptr;
  record->deviceIndex = static_cast<std::int16_t>(request.Block().deviceIndex);
  // hostPath is emptied at once, so nothing of an earlier path on this record survives a failed
  // open.
  record->hostPath[0] = 0;
  result = Resolve(request, resolved);
  return result == errNone ? record : nullptr;
}

// Fills a directory image from the directory's catalogue: entry 0 the parent (the directory
// itself at the device root), entry 1 the directory, then its entries.
void FillImage(Request& request, PathRecord& record, const DirCatalog& catalog, bool isRoot) {
  // All entries come first and all descriptors after them: entry i is at i * 32 and its descriptor
  // at entries * 32 + i * 16. Three catalogue entries give five image entries, in bytes 0 to 159,
  // and descriptors in bytes 160 to 239.
  const auto entries = static_cast<std::uint32_t>(record.entryCount);
  std::span<std::uint8_t> all = Image(record, entries * (kDirEntrySize + kFdRecordSize));
  for (std::uint32_t i = 0; i < entries; ++i) {
    CatalogEntry identity = i < 2 ? catalog.self : catalog.entries[i - 2];
    // At the device root there is no parent, so .. carries the directory's own number.
    if (i == 0 && !isRoot) identity.number = catalog.parentNumber;
    std::string name = i == 0 ? ".." : i == 1 ? "." : identity.name;
    if (record.deviceIndex == 0) {
      std::uint8_t counted[256];
      SetCounted(counted, name);
      TranslatorMakeLongName(request.Service().translator, counted);
      name = CountedText(counted);
    }
    BuildEntry(all.subspan(i * kDirEntrySize).first<kDirEntrySize>(), identity.number, name);
    BuildFd(all.subspan(entries * kDirEntrySize + i * kFdRecordSize).first<kFdRecordSize>(), identity);
  }
}

// Lists the folder once and keeps the list as a board-form image in the record. hostPath keeps the
// resolved, untranslated text with its trailing '\'; each later use translates a copy through
// ToHost.
std::int16_t OpenDirectory(Request& request) {
  std::uint16_t number = 0;
  char resolved[256];
  std::int16_t result = errNone;
  PathRecord* record = TakePathAndResolve(request, number, resolved, result);
  if (record == nullptr) return result;
  SetCounted(record->hostPath, resolved);
  const char* root = request.Root();
  const bool isRoot = root != nullptr && std::strcmp(resolved, root) == 0;
  record->dirPosition = 0;
  // A reused record may still hold the image of an earlier directory, so that image is released
  // before a new one is made.
  ReleaseImage(*record);
  std::uint8_t hostPath[256];
  SetCounted(hostPath, resolved);
  if (result = ToHost(request, record->deviceIndex, hostPath); result != errNone) return result;

  // The folder is listed once, here; reads and file-descriptor requests are served from the image.
  DirCatalog catalog;
  if (result = GetDosCatalog(root, CountedText(hostPath).c_str(), catalog); result != errNone) return result;
  record->isDirectory = 1;
  const auto entries = static_cast<std::uint32_t>(catalog.entries.size() + 2);
  const std::uint32_t bytes = entries * (kDirEntrySize + kFdRecordSize);
  // The size is checked before allocating. 664 catalogue entries make 666 entries, 31968 bytes,
  // and pass; one more makes 32016 bytes and fails.
  if (bytes > kImageLimit) return errNoMemory;
  const FarPtr image = NewPtrSysClear(bytes);
  if (image == 0) return errNoMemory;
  record->entryCount = static_cast<std::int16_t>(entries);
  record->dirImage = image;
  record->fdArea = platform::FarAdd(image, entries * kDirEntrySize);
  FillImage(request, *record, catalog, isRoot);
  // The record is marked open only after every step has succeeded. The path number goes back to
  // the board in the block.
  record->slotInUse = static_cast<std::int16_t>(number);
  request.Block().pathNumber = number;
  return errNone;
}

void DoOpenDir(Request& request) {
  request.Answer(OpenDirectory(request));
  OpenDiagnostic(request, "RBFM> Open as dir ('");
}

// Serves reads from the image's entry part only; the descriptors after it are never read this way.
// A read that crosses the end is cut there and answered errEndOfFile with the bytes it moved. For
// example, with end 160, position 128 and count 64, 32 bytes are sent.
void DoReadDir(Request& request, PathRecord& record) {
  DiskRequestBlock& block = request.Block();
  std::uint32_t count = block.count;
  // The count is cleared first, so every early answer reports no bytes moved.
  block.count = 0;
  if (record.isDirectory == 0) return request.Answer(errBadRefNum);
  const std::uint32_t end = static_cast<std::uint32_t>(record.entryCount) * kDirEntrySize;
  std::span<std::uint8_t> image = Image(record, end);
  if (image.empty()) return request.Answer(errBadParam);
  const auto position = static_cast<std::uint32_t>(record.dirPosition);
  if (position >= end) return request.Answer(errEndOfFile);
  const bool cut = count > end - position;
  if (cut) count = end - position;
  // The fit is checked before any count or busy word reaches the board, so a refused read leaves
  // the board's buffer alone.
  if (!request.FitsToBoard(count)) return request.Answer(errBadParam);
  block.count = count;
  // The count goes into the request area itself before the move, not only into the block copy
  // written back later.
  LongWrite16(count, platform::FarAdd(request.Area(), kDiskCount));
  request.SetBufferBusy();
  const std::int16_t moved =
      request.ToBoard(std::as_bytes(image.subspan(position, count)), "RBFM> BlockMoveToSRAM time out!\n");
  if (moved != errNone) return request.Answer(moved);
  record.dirPosition += static_cast<std::int32_t>(count);
  request.Answer(cut ? errEndOfFile : errNone);
}

// Takes one 32-byte entry. An entry whose first byte is zero, written over an existing entry,
// records that entry's file as the pending move source. An entry written at the end of an image
// then moves the pending file into that directory on the host. Any other entry is only stored in
// the image.
void DoWriteDir(Request& request, PathRecord& record) {
  DiskRequestBlock& block = request.Block();
  DiskService& service = request.Service();
  if (block.count > kMaxTransfer) return request.Answer(errBadParam);
  request.AskForData();
  std::span<std::byte> data = request.DataBuffer();
  std::uint32_t received = 0;
  if (data.empty()) return request.Answer(errBadParam);
  const std::int16_t moved = request.FromBoard(data.first(block.count), received);
  if (moved != errNone) return request.Answer(moved);
  // A directory write must bring exactly one entry.
  if (received != kDirEntrySize) return request.Answer(errBadParam);
  const std::uint32_t end = static_cast<std::uint32_t>(record.entryCount) * kDirEntrySize;
  const auto position = static_cast<std::uint32_t>(record.dirPosition);
  const auto* entry = reinterpret_cast<const std::uint8_t*>(data.data());

  if (entry[0] == 0) {
    std::span<std::uint8_t> image = Image(record, end);
    // Only one move can be pending; a second source before the first is moved is refused.
    if (position >= end || service.pendingMoveName[0] != 0 || image.empty()) return request.Answer(errBadParam);
    // The name comes from the image, which the board may have written in place: it must name an
    // entry of this directory and nothing else.
    std::string name;
    for (std::uint32_t at = position; at < end && at < position + 29 && image[at] != 0; ++at) {
      name += static_cast<char>(image[at] & 0x7F);
      if ((image[at] & 0x80) != 0) break;
    }
    // The source is the directory's host path, which ends in '\', followed by the entry's name.
    if (!IsPlainName(name) || !SetCounted(service.pendingMoveName, CountedText(record.hostPath) + name)) {
      return request.Answer(errBadName);
    }
    service.pendingMoveDevice = record.deviceIndex;
  } else if (position == end) {
    if (service.pendingMoveName[0] == 0) return request.Answer(errBadParam);
    SetCounted(service.moveTargetDir, CountedText(record.hostPath));
    // Each side in the host form of its own device: a move may cross devices.
    std::int16_t result = ToHost(request, service.pendingMoveDevice, service.pendingMoveName);
    if (result == errNone) result = ToHost(request, record.deviceIndex, service.moveTargetDir);
    if (result == errNone) {
      CMovePBRec move{};
      move.ioNamePtr = service.pendingMoveName;
      move.ioNewName = service.moveTargetDir;
      result = RBFM_PBCatMove(move, false);
    }
    // The pending source is cleared whether or not the host move succeeded.
    service.pendingMoveName[0] = 0;
    if (result != errNone) return request.Answer(result);
  }

  // A write at the end grows the image by one entry. A new cleared block is made, the old entries
  // are copied in, and the old image is released.
  if (position == end) {
    const FarPtr grown = NewPtrSysClear(end + kDirEntrySize);
    if (grown == 0) return request.Answer(errNoMemory);
    std::span<std::uint8_t> old = Image(record, end);
    std::byte* fresh = platform::ResolveFar(grown, end + kDirEntrySize);
    if (!old.empty()) std::memcpy(fresh, old.data(), end);
    // The grown image holds entries only: requests for file descriptors on this path are then
    // answered as not found instead of reading the released image.
    ReleaseImage(record);
    record.dirImage = grown;
  }
  std::span<std::uint8_t> image = Image(record, position + kDirEntrySize);
  if (image.empty()) return request.Answer(errBadParam);
  std::memcpy(image.data() + position, entry, kDirEntrySize);
  record.dirPosition += kDirEntrySize;
  request.Answer(errNone);
}

void DoMakDir(Request& request) {
  std::uint8_t path[256];
  std::int16_t result = ResolveHostPath(request, path, true);
  if (result == errNone) {
    std::int32_t id = 0;
    result = RBFM_DirCreate(0, 0, path, id);
  }
  request.Answer(result);
}

// Looks up a descriptor by entry number in the image of the open directory named by the path
// number.
void DoFDInf(Request& request) {
  DiskRequestBlock& block = request.Block();
  std::uint32_t number = block.fdNumber;
  // With the top bit set, only the low 24 bits are the entry number: 0x80001234 is looked up as
  // 0x00001234.
  if ((number & 0x80000000u) != 0) number &= 0x00FFFFFFu;
  PathRecord* record = request.OpenPath();
  if (record == nullptr || record->isDirectory == 0 || record->fdArea == 0) return request.Answer(errFileNotFound);
  const auto entries = static_cast<std::uint32_t>(record->entryCount);
  std::span<std::uint8_t> image = Image(*record, entries * kDirEntrySize);
  const std::byte* fds = platform::ResolveFar(record->fdArea, entries * kFdRecordSize);
  if (image.empty() || fds == nullptr) return request.Answer(errFileNotFound);
  if (!request.FitsToBoard(kFdRecordSize)) return request.Answer(errBadParam);
  for (std::uint32_t i = 0; i < entries; ++i) {
    // The first entry whose last four bytes match sends the descriptor at the same index in the
    // descriptor part.
    if (MakeLongFrom4Bytes(&image[i * kDirEntrySize + 28]) != number) continue;
    request.SetBufferBusy();
    return request.Answer(request.ToBoard(std::span(fds + i * kFdRecordSize, kFdRecordSize), ""));
  }
  request.Answer(errFileNotFound);
}

// Builds the descriptor fresh from the host for the open path itself, file or directory, instead
// of from an image.
void DoFD(Request& request) {
  PathRecord* record = request.OpenPath();
  if (record == nullptr) return request.Answer(errFileNotFound);
  if (!request.FitsToBoard(kFdRecordSize)) return request.Answer(errBadParam);
  std::uint8_t path[256];
  // The translation works on a copy, so the record keeps its untranslated path.
  std::memcpy(path, record->hostPath, sizeof path);
  if (std::int16_t result = ToHost(request, record->deviceIndex, path); result != errNone)
    return request.Answer(result);
  CatalogEntry identity;
  if (std::int16_t result = GetFileInfoByName(request, record->deviceIndex, path, record->isDirectory != 0, identity);
      result != errNone) {
    return request.Answer(result);
  }
  std::uint8_t fd[kFdRecordSize];
  BuildFd(fd, identity);
  request.SetBufferBusy();
  request.Answer(request.ToBoard(std::as_bytes(std::span(fd)), ""));
}

// --- Files ---------------------------------------------------------------------------------------

std::int16_t OpenFile(Request& request) {
  std::uint16_t number = 0;
  char resolved[256];
  std::int16_t result = errNone;
  PathRecord* record = TakePathAndResolve(request, number, resolved, result);
  if (record == nullptr) return result;
  std::string text = resolved;
  // Resolve refuses an empty result, so there is always a trailing character to drop here.
  text.pop_back();
  SetCounted(record->hostPath, text);
  std::uint8_t hostPath[256];
  std::memcpy(hostPath, record->hostPath, sizeof hostPath);
  if (result = ToHost(request, record->deviceIndex, hostPath); result != errNone) return result;
  // Attribute bit 0x10 is the host's directory flag. A folder must be opened with the access
  // mode's directory bit instead.
  if ((GetFileAttr(CountedText(hostPath).c_str()) & 0x10) != 0) return errAccessDenied;  // not opened as a file
  record->dirPosition = 0;
  ReleaseImage(*record);
  std::int16_t handle = -1;
  result = RBFM_HOpenDF(0, 0, hostPath, Permission(request.Block().accessMode), handle);
  // The handle is stored either way. slotInUse decides whether the record counts as open, so a
  // failed open leaves it free.
  record->hostHandle = handle;
  record->isDirectory = 0;
  record->slotInUse = result == errNone ? static_cast<std::int16_t>(number) : -1;
  if (result == errNone) request.Block().pathNumber = number;
  return result;
}

void DoOpen(Request& request) {
  // Bit 0x80 of the access mode asks for a directory open; that path writes its own diagnostic.
  if ((request.Block().accessMode & 0x80) != 0) return DoOpenDir(request);
  request.Answer(OpenFile(request));
  OpenDiagnostic(request, "RBFM> Open ('");
}

// Creates the file, then opens it through DoOpen, which resolves the name again. A failed create
// is answered without an open diagnostic.
void DoCreate(Request& request) {
  std::uint8_t path[256];
  std::int16_t result = ResolveHostPath(request, path, false);
  if (result == errNone) result = RBFM_HCreate(0, 0, path, 0, 0);
  if (result != errNone) return request.Answer(result);
  DoOpen(request);
}

void DoClose(Request& request) {
  request.Answer(errFileNotFound);
  PathRecord* record = request.OpenPath();
  if (record == nullptr) return;
  std::int16_t result = errNone;
  // The record is freed before the host close, so it is free even when the close fails.
  record->slotInUse = -1;
  ReleaseImage(*record);
  if (record->isDirectory == 0) {
    result = RBFM_FSClose(record->hostHandle);
    record->hostHandle = -1;
  }
  request.Answer(result);
}

void DoDelete(Request& request) {
  std::uint8_t path[256];
  std::int16_t result = ResolveHostPath(request, path, true);
  // The device folder itself is not the board's to remove: that would change the folder above it.
  const std::string root = request.Root() != nullptr ? request.Root() : "";
  // The root is compared without its separator, the form path has here. With root C:\OS9\, a name
  // that resolves to C:\OS9 is refused.
  if (result == errNone && !root.empty() && CountedText(path) == root.substr(0, root.size() - 1)) result = errBadName;
  if (result == errNone) result = RBFM_HDelete(0, 0, path);
  request.Answer(result);
}

void DoRead(Request& request, bool lineMode) {
  DiskRequestBlock& block = request.Block();
  // The count is kept before block.count is cleared below. A directory read still finds it in the
  // block, since that branch runs before the clear.
  const std::uint32_t count = block.count;
  request.Answer(errFileNotFound);
  PathRecord* record = request.OpenPath();
  if (record == nullptr) return;
  if (record->isDirectory != 0) return DoReadDir(request, *record);
  block.count = 0;
  // A plain read with the file position already at or past the end answers errEndOfFile with no
  // bytes. A line read skips this test.
  if (!lineMode && static_cast<std::int32_t>(count) > 0) {
    std::int32_t end = 0, position = 0;
    if (RBFM_GetEOF(record->hostHandle, end) == errNone && RBFM_GetFPos(record->hostHandle, position) == errNone &&
        position >= end) {
      return request.Answer(errEndOfFile);
    }
  }
  // The count is a signed number to the board's file manager: from 0x80000000 on it asks for
  // nothing, and gets nothing.
  const std::int32_t wanted = std::max<std::int32_t>(static_cast<std::int32_t>(count), 0);
  if (wanted > static_cast<std::int32_t>(kMaxTransfer) || !request.FitsToBoard(static_cast<std::uint32_t>(wanted))) {
    return request.Answer(errBadParam);
  }
  std::span<std::byte> data = request.DataBuffer();
  if (data.empty()) return request.Answer(errBadParam);
  IOParamBlock pb{};
  pb.ioRefNum = record->hostHandle;
  // The host reads into the work buffer itself, whose first kMaxTransfer bytes are the data buffer
  // that ToBoard sends from.
  pb.ioBuffer = request.Service().workBuffer;
  pb.ioReqCount = wanted;
  pb.ioPosMode = lineMode ? kLineMode : 0;
  std::int16_t result = RBFM_PBRead(pb, false);
  // A short read at the end of the file succeeds with what it got. With 100 bytes left and a count
  // of 500, 100 bytes are sent with no error, and the next plain read answers errEndOfFile.
  if (result == errEndOfFile) result = errNone;
  if (result != errNone) return request.Answer(result);
  const auto got = static_cast<std::uint32_t>(pb.ioActCount);
  block.count = got;
  LongWrite16(got, platform::FarAdd(request.Area(), kDiskCount));
  request.SetBufferBusy();
  request.Answer(request.ToBoard(data.first(got), "RBFM> BlockMoveToSRAM time out or error!\n"));
}

void DoWrite(Request& request, bool lineMode) {
  DiskRequestBlock& block = request.Block();
  request.Answer(errFileNotFound);
  PathRecord* record = request.OpenPath();
  if (record == nullptr) return;
  if (record->isDirectory != 0) {
    if (lineMode) return request.Answer(errBadRefNum);
    return DoWriteDir(request, *record);
  }
  // The count is checked before the board is asked for data, so an oversized write asks for
  // nothing.
  if (block.count > kMaxTransfer) return request.Answer(errBadParam);
  request.AskForData();
  std::span<std::byte> data = request.DataBuffer();
  if (data.empty()) return request.Answer(errBadParam);
  std::uint32_t received = 0;
  if (std::int16_t moved = request.FromBoard(data.first(block.count), received); moved != errNone) {
    return request.Answer(moved);
  }
  std::uint32_t count = received;
  // A line write stops after the first carriage return, which is written too: ten bytes starting
  // A, B, return give a count of three.
  if (lineMode) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(bytes, '\r', count));
    if (end != nullptr) count = static_cast<std::uint32_t>(end - bytes) + 1;
  }
  block.count = 0;
  IOParamBlock pb{};
  pb.ioRefNum = record->hostHandle;
  pb.ioBuffer = request.Service().workBuffer;
  pb.ioReqCount = static_cast<std::int32_t>(count);
  const std::int16_t result = RBFM_PBWrite(pb, false);
  // The count the host actually wrote goes back, even when the write failed.
  block.count = static_cast<std::uint32_t>(pb.ioActCount);
  request.Answer(result);
}

void DoSeek(Request& request) {
  DiskRequestBlock& block = request.Block();
  request.Answer(errFileNotFound);
  PathRecord* record = request.OpenPath();
  if (record == nullptr) return;
  // A directory seek only sets the image position and accepts any value. Reads from past the end
  // answer errEndOfFile.
  if (record->isDirectory != 0) {
    record->dirPosition = static_cast<std::int32_t>(block.position);
    return request.Answer(errNone);
  }
  std::int16_t result = RBFM_SetFPos(record->hostHandle, 1, static_cast<std::int32_t>(block.position));
  if (result == errEndOfFile) result = errNone;
  request.Answer(result);
}

void DoGetSize(Request& request) {
  request.Answer(errFileNotFound);
  PathRecord* record = request.OpenPath();
  if (record == nullptr) return;
  if (record->isDirectory != 0) return request.Answer(errBadRefNum);
  std::int32_t size = 0;
  const std::int16_t result = RBFM_GetEOF(record->hostHandle, size);
  // The size goes back to the board in the block's count field.
  if (result == errNone) request.Block().count = static_cast<std::uint32_t>(size);
  request.Answer(result);
}

void DoGetPos(Request& request) {
  request.Answer(errFileNotFound);
  PathRecord* record = request.OpenPath();
  if (record == nullptr) return;
  if (record->isDirectory != 0) {
    request.Block().position = static_cast<std::uint32_t>(record->dirPosition);
    return request.Answer(errNone);
  }
  std::int32_t position = 0;
  const std::int16_t result = RBFM_GetFPos(record->hostHandle, position);
  if (result == errNone) request.Block().position = static_cast<std::uint32_t>(position);
  request.Answer(result);
}

// Answers errEndOfFile when the position is at or past the end, errNone otherwise, and moves
// nothing.
void DoGetEOF(Request& request) {
  PathRecord* record = request.OpenPath();
  if (record == nullptr) return request.Answer(errFileNotFound);
  if (record->isDirectory != 0) return request.Answer(errBadRefNum);
  std::int32_t end = 0, position = 0;
  std::int16_t result = RBFM_GetEOF(record->hostHandle, end);
  if (result == errNone) result = RBFM_GetFPos(record->hostHandle, position);
  if (result == errNone && position >= end) result = errEndOfFile;
  request.Answer(result);
}

void DoSetSize(Request& request) {
  request.Answer(errFileNotFound);
  PathRecord* record = request.OpenPath();
  if (record == nullptr) return;
  if (record->isDirectory != 0) return request.Answer(errBadRefNum);
  // The block's count is the new file size.
  request.Answer(RBFM_SetEOF(record->hostHandle, static_cast<std::int32_t>(request.Block().count)));
}

void DoSetAttr(Request& request) {
  PathRecord* record = request.OpenPath();
  if (record == nullptr) return request.Answer(errFileNotFound);
  // Directories succeed without a host call. For a file, the answer is the result of reading its
  // information through its host path.
  if (record->isDirectory != 0) return request.Answer(errNone);
  std::uint8_t path[256];
  std::memcpy(path, record->hostPath, sizeof path);
  if (std::int16_t result = ToHost(request, record->deviceIndex, path); result != errNone)
    return request.Answer(result);
  FInfo info{};
  request.Answer(RBFM_HGetFInfo(0, 0, path, info));
}

// The board sends its process id in the data slot field. The reply returns the table slot in both
// slot fields, and Resolve later finds the process's directories by that slot.
void DoChd(Request& request) {
  DiskRequestBlock& block = request.Block();
  const auto pid = static_cast<std::int16_t>(block.dataDirSlot);
  ProcessDirs* process = nullptr;
  std::uint16_t slot = 0;
  // Takes the lowest slot that is free (processId 0 or less) or already held by this id. With
  // none, the answer is errTooManyFiles.
  for (; slot < kProcessRecords; ++slot) {
    ProcessDirs* candidate = request.Process(slot);
    if (candidate != nullptr && (candidate->processId <= 0 || candidate->processId == pid)) {
      process = candidate;
      break;
    }
  }
  if (process == nullptr) return request.Answer(errTooManyFiles);
  process->processId = pid;
  block.dataDirSlot = slot;
  block.execDirSlot = slot;
  const bool exec = (block.accessMode & 0x04) != 0;
  char* directory = exec ? process->execDir : process->dataDir;
  char current[256];
  std::memcpy(current, directory, sizeof current);
  // Forcing the last byte to zero keeps a stored directory without a terminator from being read
  // past its field.
  current[255] = '\0';
  const char* root = request.Root();
  const char* name = request.Name();
  std::int16_t result = errBadName;
  char resolved[256] = {};
  if (root != nullptr && name != nullptr) result = MakeFullPathName(root, current, name, resolved);
  // A name that does not resolve leaves the process where it was.
  if (result == errNone) {
    // The device stored with the directory lets SetRBFMDeviceRoot move the directory when that
    // root changes.
    std::memcpy(directory, resolved, sizeof resolved);
    (exec ? process->execDevice : process->dataDevice) = static_cast<std::int16_t>(block.deviceIndex);
  }
  request.Answer(result);
  // Shows the directory after the change, or the unchanged one when the name was refused.
  const std::string text = std::string(exec ? "RBFM> Chx '" : "RBFM> Chd '") + request.NameText() + "' => '" +
                           directory + "' (pid=" + std::to_string(pid) + ")\n";
  request.Diagnostic(text.c_str());
}

// The dispatcher's diagnostic for a request code, built after the handler ran; empty for codes
// whose handlers write their own or that have no handler.
std::string DispatchText(Request& request) {
  DiskRequestBlock& block = request.Block();
  // Values are read after the handler: count is what was moved, and path is the number the reply
  // carries.
  const auto n = std::to_string(static_cast<std::int16_t>(block.pathNumber));
  const auto c = std::to_string(static_cast<std::int32_t>(block.count));
  const auto p = std::to_string(static_cast<std::int32_t>(block.position));
  PathRecord* record = request.Path(block.pathNumber);
  const bool directory = record != nullptr && record->isDirectory != 0;
  char fd[9];
  Bin32ToCAscii(block.fdNumber, fd);
  switch (block.requestCode) {
    case 3: return "RBFM> Close (path=" + n + ")";
    case 4: return std::string(directory ? "RBFM> Read dir (path=" : "RBFM> Read (path=") + n + ", count=" + c + ")";
    case 5: return std::string(directory ? "RBFM> Write dir (path=" : "RBFM> Write (path=") + n + ", count=" + c + ")";
    case 6: return "RBFM> Create/Open ('" + request.NameText() + "', path=" + n + ")";
    case 7: return "RBFM> MakDir ('" + request.NameText() + "')";
    case 8: return "RBFM> Delete ('" + request.NameText() + "')";
    case 9: return "RBFM> Seek (path=" + n + ", offset=" + p + ")";
    case 10: return "RBFM> GetSize (path=" + n + ", size=" + c + ")";
    case 11: return "RBFM> GetPos (path=" + n + ", pos=" + p + ")";
    case 12: return "RBFM> GetEOF (path=" + n + ")";
    case 13: return std::string("RBFM> GetFDInf (FD=") + fd + ")";
    case 14: return "RBFM> GetFD (path=" + n + ")";
    case 15: return "RBFM> SetAttr (path=" + n + ")";
    case 16: return "RBFM> SetSize (path=" + n + ", size=" + c + ")";
    case 20: return "RBFM> ReadLn (path=" + n + ", count=" + c + ")";
    case 21: return "RBFM> WriteLn (path=" + n + ", count=" + c + ")";
    default: return {};
  }
}

// Read and write share a handler with their line forms, codes 20 and 21. Any other code leaves the
// block, result included, as the board sent it.
void Dispatch(Request& request) {
  switch (request.Block().requestCode) {
    case 1: return DoChd(request);
    case 2: return DoOpen(request);
    case 3: return DoClose(request);
    case 4: return DoRead(request, false);
    case 5: return DoWrite(request, false);
    case 6: return DoCreate(request);
    case 7: return DoMakDir(request);
    case 8: return DoDelete(request);
    case 9: return DoSeek(request);
    case 10: return DoGetSize(request);
    case 11: return DoGetPos(request);
    case 12: return DoGetEOF(request);
    case 13: return DoFDInf(request);
    case 14: return DoFD(request);
    case 15: return DoSetAttr(request);
    case 16: return DoSetSize(request);
    case 20: return DoRead(request, true);
    case 21: return DoWrite(request, true);
    default: return;
  }
}

}  // namespace

// Runs one request: copy the block in, clear the busy word, run the handler, queue its diagnostic,
// and write the block back. Only then is the reply-ready word set, so the board never sees the
// flag before the reply. It then waits for the board to clear the busy word; running out of reads
// is only logged, and the result is still errNone.
std::int16_t DoRBFMRequest(DiskService& service) {
  // Without a work buffer there are no tables and no data buffer, so the request is not even read.
  if (service.workBuffer == 0) return errNoReadBuffer;
  const FarPtr area = service.header.requestArea;
  DiskRequestBlock block{};
  RBFMBlockRead16(area, block);
  WordWrite16(0, platform::FarAdd(area, kDiskBufferBusy));
  Request request(block, service);
  Dispatch(request);
  if (std::string text = DispatchText(request); !text.empty()) {
    if (block.result != 0) text += ": err=" + std::to_string(block.result);
    text += "\n";
    request.Diagnostic(text.c_str());
  }
  RBFMBlockWrite16(block, area);
  WordWrite16(1, platform::FarAdd(area, kDiskReplyReady));
  if (!WaitForBoard(kMoveWaitReads, [&] { return WordRead16(platform::FarAdd(area, kDiskBufferBusy)) == 0; })) {
    request.Diagnostic("RBFM> SRAM buffer not released by OS-9!\n");
  }
  return errNone;
}

}  // namespace kestrune
