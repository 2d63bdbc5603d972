// DRVRCTRL: control and status calls, the preview mailbox codes, and the request poller.
#include "driver/DRVRCTRL.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <string>

#include "driver/CDUTILS.h"
#include "driver/DOWNLOAD.h"
#include "driver/DRVRCDFM.h"
#include "driver/DRVRINIT.h"
#include "driver/DRVRLIB.h"
#include "driver/DRVRRBFM.h"
#include "driver/DRVRUCM.h"
#include "driver/PCDRIVES.h"
#include "driver/PCGLUE.h"
#include "driver/SUPPORT.h"
#include "driver/TRANSLAT.h"
#include "driver/WindowMap.h"
#include "platform/ByteOrder.h"

namespace kestrune {
namespace {

using platform::FarAdd;

// Size in bytes that SaveNvram asks of the disk work buffer. The save is refused with errControl
// when the work buffer's far pointer cannot be resolved to this many bytes.
constexpr std::uint32_t kNvramCapacity = 32768;

// One control or status call: the block, the record, and the window.
class Call {
 public:
  // Keeps only references to the host's parameter block and the driver record, so a Call must not
  // outlive either. Each Control or Status entry builds one on the stack.
  Call(ParamBlock& pb, DriverParams& record) : pb_(pb), record_(record) {}

  DriverParams& Record() { return record_; }
  CdService& Cd() { return record_.cdService; }
  DiskService& Disk() { return record_.diskService; }
  // Argument index of the control or status call, read through GetCsParam. Result writes one back
  // the same way.
  std::uint32_t Arg(int index) const { return GetCsParam(pb_, index); }
  void Result(int index, std::uint32_t value) { SetCsParam(pb_, index, value); }
  // Every window address is an offset from the board base in the record. CdArea and DiskArea add
  // the base offset of their service's block to that.
  FarPtr Window(std::uint32_t offset) const { return FarAdd(record_.boardBase, offset); }
  FarPtr CdArea(std::uint32_t offset) const { return Window(kCdArea + offset); }
  FarPtr DiskArea(std::uint32_t offset) const { return Window(kDiskArea + offset); }
  // The bytes an argument's far pointer gives, or null when it does not hold them.
  std::byte* Bytes(int index, std::size_t count) const { return platform::ResolveFar(Arg(index), count); }
  // True when any bit of the high byte of boardFlags is set. It selects the host area start and is
  // required by the host message and host ring calls.
  bool Extended() const { return (record_.boardFlags & 0xFF00) != 0; }

 private:
  ParamBlock& pb_;
  DriverParams& record_;
};

// Read-modify-write of a single window word. Example: word 0x0003 with bit 0x0002 turned off gives
// 0x0001; turned on, it stays 0x0003.
void SetBit(FarPtr word, std::uint16_t bit, bool on) {
  const std::uint16_t value = WordRead16(word);
  WordWrite16(on ? (value | bit) : (value & static_cast<std::uint16_t>(~bit)), word);
}

// --- Re-installation --------------------------------------------------------------------------

std::int16_t Reinstall(Call& call, bool download) {
  // With download false (restartBoard), both services are cleaned up first. resetBoard passes true
  // and skips these cleanups.
  DriverParams& record = call.Record();
  if (!download) {
    CDFMCleanUp(record.cdService);
    RBFMCleanUp(record.diskService);
  }
  // The CD read buffer, CD option bits, host flags, disk diagnostics word and both disk buffers
  // are read before the board is reinstalled. They are put back afterwards so the host's settings
  // survive it.
  const FarPtr readBuffer = record.cdService.readBuffer;
  const std::uint16_t optionWord = WordRead16(call.CdArea(kCdOptionBits));
  const std::uint16_t hostFlags = WordRead16(call.CdArea(kCdHostFlags));
  const std::uint16_t diskDiagnostics = WordRead16(call.DiskArea(kDiskDiagnostics));
  const FarPtr workBuffer = record.diskService.workBuffer;
  const FarPtr translatorBuffer = record.diskService.translatorBuffer;

  // If the install fails, its result is returned at once and none of the saved settings are
  // restored.
  DeInstallPlaybackBoard(record, false);
  if (std::int16_t result = InstallPlaybackBoard(record, download, false); result != errNone) return result;

  record.cdService.readBuffer = readBuffer;
  WordWrite16(optionWord, call.CdArea(kCdOptionBits));
  WordWrite16(hostFlags, call.CdArea(kCdHostFlags));
  WordWrite16(diskDiagnostics, call.DiskArea(kDiskDiagnostics));
  record.diskService.translatorBuffer = translatorBuffer;
  // The disk tables are rebuilt on the saved work buffer, and the translator is initialised again
  // on its saved buffer. The translator's result is the result of the whole call.
  InstallDiskTables(record.diskService, workBuffer);
  return InitTranslator(record.diskService.translator, translatorBuffer, kTranslatorBufferSize);
}

// Compares only bits 3 to 5 of byte 0, bytes 1 to 3 in full, and boardParams[1]. Example:
// configBytes[0]=0x41 against installed 0x01 masks to 0x00 on both sides, so this byte alone
// counts as unchanged.
bool ConfigurationChanged(const DriverParams& record) {
  return (record.configBytes[0] & 0x38) != (record.installedConfig[0] & 0x38) ||
         std::memcmp(record.configBytes + 1, record.installedConfig + 1, 3) != 0 ||
         record.boardParams[1] != record.installedParams[1];
}

// --- CD source ---------------------------------------------------------------------------------

constexpr std::int16_t kDriveDataBlock = platform::kCookedSectorBytes;
// Block sizes passed to the drive's SetBlkSize: raw while the drive is the source, cooked when the
// source is changed away from it.
constexpr std::int16_t kDriveRawBlock = platform::kRawSectorBytes;
constexpr std::uint32_t kDriveTocBuffer = 512;

// A PC drive as the source: no scrambling, the gap before 00:02:00 as on every disc, the last block
// and the disc type from the drive's table of contents (read twice; the second answer counts), and
// 2352-byte blocks from now on. A drive that cannot give 2352-byte blocks is no source: its reads
// would not fill the raw sectors the service lays out.
std::int16_t SelectDrive(CdService& cd, std::int16_t driveRef) {
  // The values a PC drive source needs are set here: unscrambled, with the usual gap.
  cd.scrambled = 0;
  cd.gapBlocks = kGapBlocks;
  // A cleared 512-byte buffer receives the table of contents; errNoMemory is returned when it
  // cannot be resolved.
  const FarPtr toc = NewPtrSysClear(kDriveTocBuffer);
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(platform::ResolveFar(toc, kDriveTocBuffer));
  if (bytes == nullptr) return errNoMemory;
  // The first read's result is discarded. Only the second read's result is kept and reported.
  ReadTOCAppleCD(driveRef, toc);
  const std::int16_t result = ReadTOCAppleCD(driveRef, toc);
  // The lead-out time is a 24-bit big-endian value at byte 13 of the table. TimeToBlks converts
  // it, and one is subtracted to get the last readable block.
  std::uint32_t leadOut = platform::Big24(std::span(bytes, kDriveTocBuffer), 13);
  cd.lastOKLBN = static_cast<std::int32_t>(TimeToBlks(leadOut)) - 1;
  cd.discType = bytes[3];
  DisposePtr(toc);
  const std::int16_t raw = SetBlkSizeAppleCD(driveRef, kDriveRawBlock);
  // A table-of-contents error takes precedence. Otherwise the result of switching to 2352-byte
  // blocks is returned.
  return result != errNone ? result : raw;
}

std::int16_t SelectDisc(Call& call) {
  // The disc descriptor argument must give 26 bytes. The 16-bit drive reference sits at byte 24,
  // in host byte order.
  const std::byte* descriptor = call.Bytes(0, 26);
  if (descriptor == nullptr) return errBadParam;
  CdService& cd = call.Cd();
  std::int16_t driveRef;
  std::memcpy(&driveRef, descriptor + 24, 2);

  IOParamBlock& readPB = cd.readPB;
  // When the outgoing source was a real drive, that drive is set back to cooked blocks before the
  // reference is replaced.
  if (cd.realDrive != 0 && readPB.ioRefNum != kNoSource) SetBlkSizeAppleCD(readPB.ioRefNum, kDriveDataBlock);
  cd.bufferBytes = 0;  // sectors a seek buffered belong to the source selected before
  // The read block is reset for the new source. Selecting kNoSource stops here with success,
  // leaving no source.
  readPB.ioRefNum = driveRef;
  readPB.ioMisc = 0;
  readPB.ioVersNum = 0;
  readPB.ioPermssn = 1;
  readPB.ioCompletion = 0;
  readPB.ioResult = 0;
  if (driveRef == kNoSource) return errNone;

  // extra holds the image's source size from GetLeadOutLBN. It stays 0 for a real drive and is
  // written to the source size word either way.
  std::int32_t extra = 0;
  std::int16_t result = errNone;
  if (cd.realDrive != 0) {
    result = SelectDrive(cd, driveRef);
  } else {
    bool fresh = false;
    std::string problem;
    // When the image will not open, its problem text is queued only if the host flags word is
    // non-zero. The open error is returned.
    if (result = OpenDiscImageRef(driveRef, fresh, problem); result != errNone) {
      if (WordRead16(call.CdArea(kCdHostFlags)) != 0) {
        PushMessage(call.Record().msgQueue, ("CDFM> " + problem + "\n").c_str(), kTagCDFM);
      }
      return result;
    }
    std::int32_t leadOut = 0;
    result = GetLeadOutLBN(driveRef, leadOut, extra);
    // lastOKLBN is set before the result is checked, so a failed lead-out query leaves it at
    // leadOut minus one. With leadOut still 0, that is -1.
    cd.lastOKLBN = leadOut - 1;
    if (result != errNone) return result;
    result = GetDiscImageInfo(driveRef, cd.scrambled, cd.gapBlocks, cd.discType);
    // The audio-start check runs only for an image opened fresh, with successful image info and
    // messages enabled. A message is queued only when the check returns text.
    if (result == errNone && fresh && WordRead16(call.CdArea(kCdHostFlags)) != 0) {
      const std::string disagreement = AudioStartDisagreement(driveRef, RecordedAudioStarts(driveRef));
      if (!disagreement.empty()) PushMessage(call.Record().msgQueue, disagreement.c_str(), kTagCDFM);
    }
  }

  char message[kMessageLength];
  // The lastOKLBN message is built every time but queued only when the host flags word is
  // non-zero. For a real drive, the drive description follows it.
  MakeMessage2("CDFM> lastOKLBN=", "", "", cd.lastOKLBN, "\n", message);
  LongWrite16(static_cast<std::uint32_t>(extra), call.CdArea(kCdSourceSize));
  if (WordRead16(call.CdArea(kCdHostFlags)) != 0) {
    PushMessage(call.Record().msgQueue, message, kTagCDFM);
    // What the drive's back end has learnt of it: how the drive is served.
    if (const std::string drive = cd.realDrive != 0 ? DriveDescription(driveRef) : std::string(); !drive.empty()) {
      PushMessage(call.Record().msgQueue, ("CDFM> " + drive + "\n").c_str(), kTagCDFM);
    }
  }
  // For a real drive this is SelectDrive's result, already reached after the source size and
  // messages are written.
  return result;
}

std::int16_t SetPlaySpeed(Call& call) {
  const auto speed = static_cast<std::int32_t>(call.Arg(0));
  DriverParams& record = call.Record();
  const bool fmvOff = (record.configBytes[0] & kConfigFmvOff) != 0;
  // With FMV enabled, only speeds 0 and 75 are acted on. Any other speed returns success and
  // changes nothing.
  if (!fmvOff && speed != 0 && speed != 75) return errNone;
  // speedZero is 1 for any speed of 0 or below. Host flag bit 0x0002 is set only for speeds 1 to
  // 10. Example: speed 5 with FMV off gives speedZero 0 and sets the bit.
  record.cdService.speedZero = speed <= 0 ? 1 : 0;
  SetPlaybackSpeed(record.boardBase, record.boardParams[0], speed);
  SetBit(call.CdArea(kCdHostFlags), 0x0002, speed >= 1 && speed <= 10);
  return errNone;
}

// --- Disk service ------------------------------------------------------------------------------

std::int16_t SetDiskBuffers(Call& call) {
  // A null work buffer passes unchecked. A non-null one must resolve to kDiskWorkBufferSize bytes
  // before anything is torn down.
  DiskService& disk = call.Disk();
  const FarPtr work = call.Arg(0);
  const FarPtr translator = call.Arg(1);
  if (work != 0 && platform::ResolveFar(work, kDiskWorkBufferSize) == nullptr) return errBadParam;
  // Pending disk work is cleaned up before its tables move. The translator is torn down and
  // started again on the new buffer, and that buffer is not checked here.
  RBFMCleanUp(disk);
  InstallDiskTables(disk, work);
  DeinitTranslator(disk.translator);
  disk.translatorBuffer = translator;
  return InitTranslator(disk.translator, translator, kTranslatorBufferSize);
}

ProcessDirs* ProcessTable(DiskService& disk) {
  // Null when the process table's far pointer does not resolve to the whole table. The device root
  // calls then answer errControl.
  auto* table = platform::ResolveFarAs<ProcessDirs[kProcessRecords]>(disk.processTable);
  return table == nullptr ? nullptr : *table;
}

// A zero-terminated text of at most capacity bytes (terminator included) from an argument; the
// host's buffer may be shorter than capacity as long as the text ends inside it.
bool TextArgument(const Call& call, int index, std::span<char> out) {
  // Copies at most the smaller of the host's reachable bytes and the output size. The text must
  // end with a zero inside that range. out is zero-filled first, so the bytes past the copied ones
  // are zero. Example: three reachable bytes "AB\0" fill out[0..2].
  const std::size_t available = std::min(platform::FarBytesAvailable(call.Arg(index)), out.size());
  const std::byte* source = call.Bytes(index, available);
  if (source == nullptr || available == 0 || std::memchr(source, 0, available) == nullptr) return false;
  std::fill(out.begin(), out.end(), '\0');
  std::memcpy(out.data(), source, available);
  return true;
}

std::int16_t SetDeviceRoot(Call& call) {
  const std::uint32_t index = call.Arg(1);
  // A bad index or a missing process table answers errControl. A bad text argument answers
  // errBadParam.
  if (index >= kDeviceRoots || ProcessTable(call.Disk()) == nullptr) return errControl;
  char root[256];
  if (!TextArgument(call, 0, root)) return errBadParam;
  return SetRBFMDeviceRoot(call.Disk(), index, root);
}

std::int16_t GetDeviceRoot(Call& call) {
  const std::uint32_t index = call.Arg(1);
  if (index >= kDeviceRoots || ProcessTable(call.Disk()) == nullptr) return errControl;
  std::byte* out = call.Bytes(0, 256);
  if (out == nullptr) return errBadParam;
  // All 256 bytes of the stored root are copied whatever its length, so the host buffer must give
  // 256 bytes.
  std::memcpy(out, call.Disk().deviceRoots[index], 256);
  return errNone;
}

std::int16_t SaveNvram(Call& call) {
  DriverParams& record = call.Record();
  // Both services are cleaned up before the board is told to save. The disk work buffer is then
  // reused to receive the NVRAM contents.
  RBFMCleanUp(record.diskService);
  CDFMCleanUp(record.cdService);
  std::byte* work = platform::ResolveFar(record.diskService.workBuffer, kNvramCapacity);
  if (work == nullptr) return errControl;
  // The save command word is written before the interrupt, so the board finds it when it takes the
  // interrupt.
  WordWrite16(kCdSaveNvram, call.CdArea(kCdSaveCommand));
  SendIT2OS9(record.boardBase);
  std::uint32_t size = 0;
  std::span<std::byte> buffer(work, kNvramCapacity);
  std::int16_t result = ReadOS9NVRAM(record.boardBase, call.Window(kDataBuffer), call.Window(kHostDate), buffer, size);
  if (result != errNone) return result;
  std::uint8_t name[16];
  // Length-prefixed file name: a length byte of 9 followed by the nine characters. The rest of the
  // 16-byte array is outside that length.
  name[0] = 9;
  std::memcpy(name + 1, "NVRAM.BIN", 9);
  return CreateSystemFile(name, 0, 0, gOndrOS9ModulesFolder, buffer.first(size));
}

// --- Host channel and host area -----------------------------------------------------------------

std::uint32_t HostAreaStart(const Call& call) { return call.Extended() ? kHostAreaExtended : kHostAreaPlain; }

std::int16_t MoveHostArea(Call& call, bool toBoard) {
  const std::uint32_t count = call.Arg(1);
  const auto offset = static_cast<std::int32_t>(call.Arg(2));
  // hostAreaSize is the value last stored by the getHostAreaSize status call.
  const std::uint32_t size = call.Record().hostAreaSize;
  // count is checked as a signed value, so zero or a value with bit 31 set is refused. offset plus
  // count is summed in 64 bits so it cannot wrap past hostAreaSize. Example: size 128, offset 100,
  // count 40 gives 140 and is refused.
  if (call.Arg(0) == 0 || static_cast<std::int32_t>(count) <= 0 || offset < 0 ||
      static_cast<std::uint64_t>(offset) + count > size) {
    return errBadParam;
  }
  std::byte* host = call.Bytes(0, count);
  if (host == nullptr) return errBadParam;
  // The area starts at one of two window offsets, chosen by Extended, plus the checked offset.
  const FarPtr area = call.Window(HostAreaStart(call) + static_cast<std::uint32_t>(offset));
  if (toBoard) {
    BufferWrite16(std::span<const std::byte>(host, count), area);
  } else {
    BufferRead16(area, std::span<std::byte>(host, count));
  }
  return errNone;
}

std::int16_t SendHostMessage(Call& call) {
  // The message is resolved before the argument and Extended checks but is only used after them.
  const std::byte* message = call.Bytes(0, kHostMessageSize);
  if (call.Arg(0) == 0 || !call.Extended()) return errControl;
  if (message == nullptr) return errBadParam;
  std::byte waiting[2];
  BufferRead16(call.Window(kHostMessage), waiting);
  // While the board still has a waiting message (first byte non-zero), only a message whose first
  // byte is zero may be written over it. Anything else answers errWrite.
  if (waiting[0] != std::byte{0} && message[0] != std::byte{0}) return errWrite;
  BufferWrite16(std::span<const std::byte>(message, kHostMessageSize), call.Window(kHostMessage));
  std::byte pending[2];
  BufferRead16(call.Window(kHostChannel), pending);
  // Only the pending byte of the channel pair is set. The second byte, the enable flag from
  // enableHostChannel, is written back as read.
  pending[0] = std::byte{1};
  BufferWrite16(pending, call.Window(kHostChannel));
  // The board is interrupted only when its busy word is zero. Otherwise the pending byte waits for
  // the board to find it.
  if (WordRead16(call.CdArea(kCdBoardBusy)) == 0) SendIT2OS9(call.Record().boardBase);
  return errNone;
}

std::int16_t ReadHostRing(Call& call) {
  // A capacity of zero succeeds without touching the host buffer.
  const std::uint32_t capacity = call.Arg(1);
  if (call.Arg(0) == 0 || !call.Extended()) return errControl;
  if (capacity == 0) return errNone;
  std::byte* out = call.Bytes(0, capacity);
  if (out == nullptr) return errBadParam;
  std::uint16_t& index = call.Record().hostChannel.ringReadIndex;
  std::uint32_t taken = 0;
  bool stoppedOnZero = false;
  // At most capacity minus one characters are copied, so a terminator always fits. Example:
  // capacity 4 with "HELLO" in the ring gives "HEL" followed by a zero.
  while (taken + 1 < capacity) {
    // The saved index is reduced modulo the ring size before use, so a stale value cannot address
    // past the ring.
    index %= kHostRingSize;
    const FarPtr word = call.Window(kHostRing + (index & ~1u));
    std::byte pair[2];
    BufferRead16(word, pair);
    // The ring is bytes packed into 16-bit window words. The even index picks the first byte of
    // the pair, the odd index the second.
    const std::byte c = pair[index & 1u];
    out[taken] = c;
    // A zero byte ends the read without advancing the index, so the next call resumes at the same
    // place.
    if (c == std::byte{0}) {
      stoppedOnZero = true;
      break;
    }
    ++taken;
    // A word is cleared only after its second byte has been taken. Both of its characters are
    // consumed at that point.
    if ((index & 1u) != 0) WordWrite16(0, word);
    index = static_cast<std::uint16_t>((index + 1) % kHostRingSize);
  }
  if (!stoppedOnZero) out[taken] = std::byte{0};
  return errNone;
}

// --- Preview mailbox -----------------------------------------------------------------------------

std::uint16_t PreviewState(const Call& call) { return WordRead16(call.Window(kPreviewState)); }
FarPtr Param(const Call& call, std::uint32_t offset) { return call.Window(kPreviewParams + offset); }
void ParamWord(const Call& call, std::uint32_t offset, std::uint32_t value) {
  // Word parameters keep only the low 16 bits of the argument.
  WordWrite16(static_cast<std::uint16_t>(value), Param(call, offset));
}
void ParamLong(const Call& call, std::uint32_t offset, std::uint32_t value) { LongWrite16(value, Param(call, offset)); }
std::uint32_t ParamLongRead(const Call& call, std::uint32_t offset) { return LongRead16(Param(call, offset)); }
void Command(const Call& call, std::uint16_t command) { WordWrite16(command, call.Window(kPreviewCommand)); }

bool StateIn(std::uint16_t state, std::initializer_list<std::uint16_t> allowed) {
  for (std::uint16_t s : allowed) {
    if (state == s) return true;
  }
  return false;
}

// A non-null name argument whose first byte is not zero.
bool NamedArgument(const Call& call) {
  // The first byte is resolved before the null test, but it is read only when the argument is
  // non-zero and resolved.
  const std::byte* name = call.Bytes(0, 1);
  return call.Arg(0) != 0 && name != nullptr && name[0] != std::byte{0};
}

// The 112-byte name argument; a host buffer that ends sooner is taken as far as it goes.
bool CopyName(const Call& call) {
  // The window name field is always fully written. A shorter host buffer, or a name without a
  // terminator, is zero-padded within the 112 bytes.
  std::byte name[kPreviewNameSize] = {};
  const std::size_t available = std::min<std::size_t>(platform::FarBytesAvailable(call.Arg(0)), kPreviewNameSize);
  const std::byte* source = call.Bytes(0, available);
  if (source == nullptr || available == 0) return false;
  std::memcpy(name, source, available);
  BufferWrite16(name, call.Window(kPreviewName));
  return true;
}

std::int16_t PreviewControl(Call& call, std::uint16_t code) {
  // State and play mode are read once, before the switch. Every check in the switch uses these
  // values, not a fresh read.
  const std::uint16_t state = PreviewState(call);
  const std::uint16_t playMode = WordRead16(Param(call, kPreviewPlayMode));
  const auto a = [&](int i) { return call.Arg(i); };
  switch (code) {
    case codes::previewPlayFile:
      // The open flags are written before validation, so they change even when the call is
      // refused.
      ParamWord(call, kPreviewOpenFlags, kPreviewOpenFlagsValue);
      // Play modes 1 to 8 are accepted. The name is checked before the mode is stored, but copied
      // only after it.
      if (!NamedArgument(call) || state != kPvReady || a(1) < 1 || a(1) > 8) return errBadParam;
      ParamWord(call, kPreviewPlayMode, a(1));
      if (!CopyName(call)) return errBadParam;
      Command(call, kPvPlay);
      return errNone;
    case codes::previewPause:
      if (!StateIn(state, {kPvPlaying, kPvPaused}) || playMode != kPreviewPlayNormal) return errBadParam;
      Command(call, kPvPause);
      return errNone;
    case codes::previewPlayOn:
      if (!StateIn(state, {kPvPlaying, kPvStill, kPvPaused, kPvForward, kPvRewind})) return errBadParam;
      // Resuming play forces play mode 1 before the command is posted.
      ParamWord(call, kPreviewPlayMode, 1);
      Command(call, kPvPlayOn);
      return errNone;
    // Stop, result clear and leave need no state check and no arguments.
    case codes::previewStop: Command(call, kPvStop); return errNone;
    case codes::previewClearResult: WordWrite16(0, call.Window(kPreviewResult)); return errNone;
    case codes::previewLeave: Command(call, kPvLeavePreview); return errNone;
    case codes::previewShowImage:
      if (a(0) == 0 || !StateIn(state, {kPvReady, kPvImage})) return errBadParam;
      if (!CopyName(call)) return errBadParam;
      ParamLong(call, kPreviewSelect, a(1));
      Command(call, kPvShowImage);
      return errNone;
    case codes::previewImageWindow:
      if (!StateIn(state, {kPvReady, kPvImage})) return errBadParam;
      ParamLong(call, kPreviewSelect, a(0));
      ParamLong(call, kPreviewImageX, a(1));
      ParamLong(call, kPreviewImageY, a(2));
      ParamLong(call, kPreviewImageWidth, a(3));
      ParamLong(call, kPreviewImageHeight, a(4));
      return errNone;
    case codes::previewImageParams:
      if (!StateIn(state, {kPvReady, kPvImage})) return errBadParam;
      ParamLong(call, kPreviewSelect, a(0));
      // Argument 0 picks the area: 0 writes its two longs at the area word, any other value writes
      // them at the second area. The longs go at offsets +0 and +4.
      ParamLong(call, (a(0) == 0 ? kPreviewAreaWord : kPreviewSecondArea), a(1));
      ParamLong(call, (a(0) == 0 ? kPreviewAreaWord : kPreviewSecondArea) + 4, a(2));
      return errNone;
    case codes::previewCloseImage:
      ParamLong(call, kPreviewSelect, a(0));
      Command(call, kPvCloseImage);
      return errNone;
    case codes::previewPlayAudio:
      if (a(0) == 0 || state != kPvReady) return errBadParam;
      if (!CopyName(call)) return errBadParam;
      Command(call, kPvPlayAudio);
      return errNone;
    case codes::previewSetDisplay:
      if (!StateIn(state, {kPvReady, kPvAudio, kPvPlaying})) return errBadParam;
      ParamLong(call, kPreviewSelect, a(0));
      return errNone;
    case codes::previewStopAudio: Command(call, kPvStopAudio); return errNone;
    case codes::previewFreeze:
      if (state != kPvPlaying || playMode != kPreviewPlayNormal) return errBadParam;
      Command(call, kPvFreeze);
      return errNone;
    case codes::previewFileInformation:
      ParamWord(call, kPreviewOpenFlags, kPreviewOpenFlagsValue);
      if (a(0) == 0 || state != kPvReady) return errBadParam;
      if (!CopyName(call)) return errBadParam;
      Command(call, kPvFileInformation);
      return errNone;
    case codes::previewSetupArea:
      if (state != kPvReady) return errBadParam;
      ParamLong(call, kPreviewSetupLongs, a(0));
      ParamLong(call, kPreviewSetupLongs + 4, a(1));
      // Packs the low byte of argument 2 above argument 3, truncated to 16 bits. Example: 3 and 5
      // give 0x0305. An argument 3 above 0xFF carries into the high byte.
      ParamWord(call, kPreviewAreaWord, (a(2) & 0xFF) * 256 + (a(3) & 0xFFFF));
      return errNone;
    case codes::previewSetupPicture:
      if (state != kPvReady) return errBadParam;
      ParamLong(call, kPreviewRate, a(0));
      ParamLong(call, kPreviewWidth, a(1));
      ParamLong(call, kPreviewHeight, a(2));
      return errNone;
    case codes::previewChangeSpeed:
      if (!StateIn(state, {kPvPlaying, kPvStill, kPvForward, kPvRewind})) return errBadParam;
      if (a(0) == 0 || playMode != kPreviewPlayNormal) return errBadParam;
      ParamWord(call, kPreviewSpeedStep, a(0));
      Command(call, kPvChangeSpeed);
      return errNone;
    case codes::previewSlowMode:
      // Slow modes 2 to 8 are accepted only while playing. Only the mode is stored; no command is
      // posted.
      if (state != kPvPlaying || a(0) < 2 || a(0) > 8) return errBadParam;
      ParamWord(call, kPreviewPlayMode, a(0));
      return errNone;
    case codes::previewSetupWindow:
      // Arguments 0 to 3 go into four consecutive words. The same layout is used for the viewport.
      for (int i = 0; i < 4; ++i) ParamWord(call, kPreviewWindowWords + 2 * static_cast<std::uint32_t>(i), a(i));
      return errNone;
    case codes::previewSetupViewport:
      for (int i = 0; i < 4; ++i) ParamWord(call, kPreviewViewportWords + 2 * static_cast<std::uint32_t>(i), a(i));
      return errNone;
    case codes::previewNextFrame:
      ParamWord(call, kPreviewOpenFlags, kPreviewOpenFlagsValue);
      // The name is optional here. When argument 0 is non-zero, the name must be non-empty and is
      // copied. While playing, only normal play mode may step.
      if (!StateIn(state, {kPvPlaying, kPvStill, kPvReady, kPvForward})) return errBadParam;
      if (a(0) != 0 && !NamedArgument(call)) return errBadParam;
      if (state == kPvPlaying && playMode != kPreviewPlayNormal) return errBadParam;
      if (a(0) != 0 && !CopyName(call)) return errBadParam;
      Command(call, kPvNextFrame);
      return errNone;
    case codes::previewCue:
      ParamWord(call, kPreviewOpenFlags, kPreviewOpenFlagsValue);
      if (!NamedArgument(call) || state != kPvReady) return errBadParam;
      if (!CopyName(call)) return errBadParam;
      Command(call, kPvCue);
      return errNone;
    default: return errControl;
  }
}

std::int16_t PreviewStatus(Call& call, std::uint16_t code) {
  const std::uint16_t state = PreviewState(call);
  switch (code) {
    case codes::previewGetCapabilities: call.Result(0, call.Record().previewCaps); return errNone;
    case codes::previewGetResult:
      // The 16-bit result word is sign-extended. Example: 0xFFFF is returned as 0xFFFFFFFF.
      call.Result(0, static_cast<std::uint32_t>(static_cast<std::int16_t>(WordRead16(call.Window(kPreviewResult)))));
      return errNone;
    case codes::previewGetState: call.Result(0, state); return errNone;
    case codes::previewGetImageInfo:
      if (state != kPvImage) return errBadParam;
      call.Result(0, ParamLongRead(call, kPreviewSelect));
      call.Result(1, ParamLongRead(call, kPreviewRate));
      call.Result(2, ParamLongRead(call, kPreviewWidth));
      call.Result(3, ParamLongRead(call, kPreviewHeight));
      return errNone;
    case codes::previewGetAudioInfo:
      if (state != kPvAudio) return errBadParam;
      call.Result(0, ParamLongRead(call, kPreviewRate));
      call.Result(1, ParamLongRead(call, kPreviewWidth));
      call.Result(2, ParamLongRead(call, kPreviewHeight));
      return errNone;
    case codes::previewGetPictureAndTime:
      if (!StateIn(state, {kPvPlaying, kPvForward, kPvRewind})) return errBadParam;
      call.Result(0, ParamLongRead(call, kPreviewRate));
      call.Result(1, ParamLongRead(call, kPreviewWidth));
      call.Result(2, ParamLongRead(call, kPreviewHeight));
      call.Result(3, ParamLongRead(call, kPreviewTime));
      call.Result(4, ParamLongRead(call, kPreviewExtra));
      return errNone;
    case codes::previewGetCommandTaken:
      // Reports 1 once the board has cleared the command word, meaning it took the last posted
      // command.
      call.Result(0, WordRead16(call.Window(kPreviewCommand)) == 0 ? 1 : 0);
      return errNone;
    case codes::previewGetFileInfo:
      if (state != kPvReady) return errBadParam;
      call.Result(0, ParamLongRead(call, kPreviewTime));
      call.Result(1, ParamLongRead(call, kPreviewWidth));
      call.Result(2, ParamLongRead(call, kPreviewHeight));
      return errNone;
    default: return errStatus;
  }
}

// --- The two entry points' code tables -------------------------------------------------------------

template <std::size_t N>
std::int16_t CopyToArgument(Call& call, const void* source) {
  // The host argument must give N bytes, otherwise the call answers errBadParam.
  std::byte* out = call.Bytes(0, N);
  if (out == nullptr) return errBadParam;
  std::memcpy(out, source, N);
  return errNone;
}

std::int16_t Control(Call& call, ParamBlock& pb, DeviceControlEntry& dce) {
  DriverParams& record = call.Record();
  CdService& cd = call.Cd();
  const std::uint16_t code = pb.csCode;
  switch (code) {
    case codes::accRun: {
      // The periodic run serves posted requests. The entry's delay is set to one tick and its tick
      // count cleared, so the next periodic call follows one tick later.
      const std::int16_t result = ExecuteOS9Command(record);
      dce.dCtlCurTicks = 0;
      dce.dCtlDelay = 1;
      return result;
    }
    case codes::setReadBuffer:
      // A non-zero second argument is refused. A null buffer is accepted and clears the read
      // buffer; a non-null one must give kReadBufferSize bytes.
      if (call.Arg(1) != 0) return errControl;
      if (call.Arg(0) != 0 && call.Bytes(0, kReadBufferSize) == nullptr) return errBadParam;
      cd.readBuffer = call.Arg(0);
      return errNone;
    case codes::resetBoard: return Reinstall(call, true);
    case codes::setLastResult: record.lastResult = static_cast<std::int16_t>(call.Arg(0)); return errNone;
    case codes::selectDisc: return SelectDisc(call);
    case codes::setRealDrive: cd.realDrive = static_cast<std::uint8_t>(call.Arg(0)); return errNone;
    case codes::setConfig: {
      const std::byte* bytes = call.Bytes(0, 4);
      if (bytes == nullptr) return errBadParam;
      std::memcpy(record.configBytes, bytes, 4);
      // The four configuration bytes are stored reversed in configRecord[2..5]. Example: bytes
      // A,B,C,D become D,C,B,A. configRecord[7] is set to 1.
      for (int i = 0; i < 4; ++i) record.configRecord[2 + i] = record.configBytes[3 - i];
      record.configRecord[7] = 1;
      const std::int16_t result = WriteConfiguration(record.slotNumber, record.configRecord);
      // The board status is written even when writing the configuration failed. The write's result
      // is what is returned.
      WriteBoardStatus(record.boardBase, record.configBytes);
      return result;
    }
    case codes::setPlaySpeed: return SetPlaySpeed(call);
    // The call is re-entered with the code rewritten to 701 or 740. The host's csCode keeps the
    // rewritten value after return.
    case codes::resetIfChanged: pb.csCode = ConfigurationChanged(record) ? 701 : 740; return _DRVRCONTROL(&pb, &dce);
    case codes::setDiskBuffers: return SetDiskBuffers(call);
    case codes::clearEjectRequest:
      cd.ejectRequested = 0;
      // Clearing the eject request also deselects the source. The drive's block size is not
      // restored, unlike in SelectDisc.
      cd.readPB.ioRefNum = kNoSource;
      return errNone;
    case codes::setCdOption0: SetBit(call.CdArea(kCdOptionBits), 0x0001, call.Arg(0) != 0); return errNone;
    case codes::setCdOption1: SetBit(call.CdArea(kCdOptionBits), 0x0002, call.Arg(0) != 0); return errNone;
    case codes::setBoardParams: {
      const std::byte* params = call.Bytes(0, sizeof record.boardParams);
      if (params == nullptr) return errBadParam;
      std::memcpy(record.boardParams, params, sizeof record.boardParams);
      return errNone;
    }
    case codes::setCdVolume: LongWrite16(call.Arg(0), call.CdArea(kCdAudioVolume)); return errNone;
    case codes::setCdField44:
      // The top byte comes from the low byte of argument 0, the lower 24 bits from argument 1.
      // Example: 0x12 and 0x345678 give 0x12345678.
      LongWrite16(((call.Arg(0) & 0xFF) << 24) | (call.Arg(1) & 0xFFFFFF), call.CdArea(kCdEventWord));
      return errNone;
    case codes::setDeviceRoot: return SetDeviceRoot(call);
    case codes::sendUcmBlock: {
      const std::byte* block = call.Bytes(0, kUcmBlockSize);
      if (block == nullptr) return errBadParam;
      UCMBlockWrite16(reinterpret_cast<const std::uint8_t*>(block), record.ucmLink.area);
      // Byte 9 of the block asks for an interrupt. One is sent only while the board's busy word is
      // zero.
      if (block[9] != std::byte{0} && WordRead16(call.CdArea(kCdBoardBusy)) == 0) SendIT2OS9(record.boardBase);
      return errNone;
    }
    case codes::noOperation:
    case codes::noOperation2: return errNone;
    case codes::setDiagnostics: {
      SetBit(call.CdArea(kCdHostFlags), 0x0001, call.Arg(0) != 0);
      // The whole host flags word is mirrored into the disk diagnostics word, so both services see
      // the same flags.
      WordWrite16(WordRead16(call.CdArea(kCdHostFlags)), call.DiskArea(kDiskDiagnostics));
      record.showMessages = static_cast<std::uint8_t>(call.Arg(0));
      return errNone;
    }
    case codes::restartBoard: return Reinstall(call, false);
    case codes::writeHostArea: return MoveHostArea(call, true);
    case codes::setModulesFolder: return SetModulesFolder(call.Arg(0)) ? errNone : errBadParam;
    case codes::interruptBoard: return SendIT2OS9(record.boardBase);
    case codes::saveNvram: return SaveNvram(call);
    case codes::enableHostChannel: {
      // The pending byte is cleared and the enable byte set from argument 0, in a single pair
      // write.
      const std::byte channel[2] = {std::byte{0}, std::byte{static_cast<std::uint8_t>(call.Arg(0) != 0)}};
      BufferWrite16(channel, call.Window(kHostChannel));
      return errNone;
    }
    case codes::sendHostMessage: return SendHostMessage(call);
    case codes::getCdIoBlock: return CopyToArgument<sizeof(IOParamBlock)>(call, &cd.readPB);
    case codes::getConfig: return CopyToArgument<4>(call, record.configBytes);
    case codes::getBoardParams: {
      std::int32_t params[8];
      std::memcpy(params, record.boardParams, sizeof params);
      const std::int16_t minusOne = -1;
      // Bytes 8 to 11 of the copy are overwritten with two -1 words, so params[2] reaches the host
      // as 0xFFFFFFFF.
      std::memcpy(reinterpret_cast<std::byte*>(params) + 8, &minusOne, 2);
      std::memcpy(reinterpret_cast<std::byte*>(params) + 10, &minusOne, 2);
      return CopyToArgument<sizeof params>(call, params);
    }
    case codes::getDeviceRoot: return GetDeviceRoot(call);
    case codes::readUcmBlock: {
      std::byte* block = call.Bytes(0, kUcmBlockSize);
      if (block == nullptr) return errBadParam;
      UCMBlockRead16(record.ucmLink.area, reinterpret_cast<std::uint8_t*>(block));
      return errNone;
    }
    case codes::readHostArea: return MoveHostArea(call, false);
    case codes::readHostRing: return ReadHostRing(call);
    default:
      // Codes 750 to 772 go to the preview mailbox. PreviewControl answers errControl for any of
      // them it does not handle.
      if (code >= 750 && code <= 772) return PreviewControl(call, code);
      return errControl;
  }
}

std::int16_t Status(Call& call, ParamBlock& pb) {
  DriverParams& record = call.Record();
  CdService& cd = call.Cd();
  const std::uint16_t code = pb.csCode;
  switch (code) {
    case codes::getReadBufferSize:
      // Both results carry the same read buffer size.
      call.Result(0, cd.readBufferSize);
      call.Result(1, cd.readBufferSize);
      return errNone;
    case codes::getLastResult:
      call.Result(0, static_cast<std::uint32_t>(static_cast<std::int32_t>(record.lastResult)));
      return errNone;
    case codes::getSpeedZero: call.Result(0, cd.speedZero); return errNone;
    // Answers the far address of the message queue inside the driver record, not its contents.
    case codes::getMessageQueue: call.Result(0, FarAdd(gParams, offsetof(DriverParams, msgQueue))); return errNone;
    case codes::getDiscInfo:
      call.Result(0, static_cast<std::uint32_t>(cd.discType));
      call.Result(1, static_cast<std::uint32_t>(cd.gapBlocks));
      call.Result(2, static_cast<std::uint32_t>(cd.lastOKLBN));
      return errNone;
    case codes::getDiskBufferSizes:
      call.Result(0, kDiskWorkBufferSize);
      call.Result(1, kTranslatorBufferSize);
      return errNone;
    case codes::getEjectRequest: call.Result(0, cd.ejectRequested); return errNone;
    case codes::getDriverRecord: call.Result(0, gParams); return errNone;
    case codes::getCdVolume: call.Result(0, LongRead16(call.CdArea(kCdAudioVolume))); return errNone;
    case codes::getHostAreaSize: {
      // Base of 64 bytes, plus kAsyncChunk when the first words of both service areas are zero,
      // plus 64 more when not extended. The sum is stored as the bound MoveHostArea checks
      // against.
      std::uint32_t size = 64;
      if (WordRead16(call.CdArea(0)) == 0 && WordRead16(call.DiskArea(0)) == 0) size += kAsyncChunk;
      if (!call.Extended()) size += 64;
      record.hostAreaSize = size;
      call.Result(0, size);
      return errNone;
    }
    case codes::getHostRingSize: call.Result(0, kHostRingSize); return errNone;
    case codes::getServiceActivity: call.Result(0, record.serviceActivity); return errNone;
    default:
      // Preview status codes are 850 to 856 and 872. Other codes answer errStatus.
      if ((code >= 850 && code <= 856) || code == 872) return PreviewStatus(call, code);
      return errStatus;
  }
}

// Takes a newly posted request of one service: acknowledges it and marks it pending, or reports
// an overrun when the service still has one.
bool TakeRequest(FarPtr requestWord, FarPtr acknowledge, ServiceHeader& header) {
  const std::uint16_t word = WordRead16(requestWord);
  // Bit 15 of the request word marks a newly posted request. Without it there is nothing to take,
  // and that is not an error.
  if ((word & 0x8000) == 0) return true;
  // The acknowledge word is read and its value discarded. Bit 15 is then cleared with the other
  // bits kept, even when the result is an overrun.
  WordRead16(acknowledge);
  WordWrite16(word & 0x7FFF, requestWord);
  // A second request arriving while the first is still pending is an overrun.
  if (header.requestPending != 0) return false;
  header.requestPending = 1;
  return true;
}

}  // namespace

// Null when the global record pointer does not resolve. Both entry points then answer
// errNotOpened.
DriverParams* OpenRecord() { return platform::ResolveFarAs<DriverParams>(gParams); }

std::int16_t ExecuteOS9Command(DriverParams& record) {
  const FarPtr acknowledge = FarAdd(record.boardBase, kInterruptAck);
  DiskService& disk = record.diskService;
  CdService& cd = record.cdService;
  // The disk request is taken first. When it overruns, the CD request word is left untouched for
  // this pass.
  if (!TakeRequest(disk.header.requestArea, acknowledge, disk.header) ||
      !TakeRequest(cd.header.requestArea, acknowledge, cd.header)) {
    record.lastResult = errInterruptOverrun;
    return errInterruptOverrun;
  }
  // A non-zero last result is sticky: no request is served until setLastResult clears it.
  if (record.lastResult != errNone) return record.lastResult;

  std::int16_t result = errNone;
  // Only one service is served per call, and a pending disk request takes priority. The CD service
  // runs while bit 0 of its request word is set.
  if (disk.header.requestPending != 0) {
    ++record.serviceActivity;
    disk.header.requestPending = 0;
    result = DoRBFMRequest(disk);
  } else if ((WordRead16(cd.header.requestArea) & 0x0001) != 0) {
    ++record.serviceActivity;
    result = DoCDFMRequest(cd);
    if (result != errNone) {
      // A failed CD request is marked done and reported to the board with the error interrupt. Any
      // failure then cleans up both services.
      WordWrite16(1, FarAdd(cd.header.requestArea, kCdRequestDone));
      SendCDFMErrorIT2OS9(record.boardBase);
    }
  }
  if (result != errNone) {
    RBFMCleanUp(disk);
    CDFMCleanUp(cd);
  }
  record.lastResult = result;
  return result;
}

}  // namespace kestrune

using namespace kestrune;

extern "C" {

std::int16_t _DRVRCONTROL(ParamBlock* pb, DeviceControlEntry* dce) {
  if (pb == nullptr || dce == nullptr) return errNotOpened;
  // ioResult says not opened until the record and storage checks pass. It then defaults to
  // errControl and finally takes Control's result.
  pb->ioResult = errNotOpened;
  DriverParams* record = OpenRecord();
  if (gIsOpen == 0 || record == nullptr || dce->dCtlStorage == 0) return errNotOpened;
  pb->ioResult = errControl;
  Call call(*pb, *record);
  return pb->ioResult = Control(call, *pb, *dce);
}

std::int16_t _DRVRSTATUS(ParamBlock* pb, DeviceControlEntry* dce) {
  if (pb == nullptr || dce == nullptr) return errNotOpened;
  // Same order as the control entry: not opened, then errStatus, then Status's result.
  pb->ioResult = errNotOpened;
  DriverParams* record = OpenRecord();
  if (gIsOpen == 0 || record == nullptr || dce->dCtlStorage == 0) return errNotOpened;
  pb->ioResult = errStatus;
  Call call(*pb, *record);
  return pb->ioResult = Status(call, *pb);
}

}  // extern "C"
