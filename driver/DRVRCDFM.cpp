// DRVRCDFM: the CD request service.
//
// A command runs across polls: its handler sets up the state (reading, playing, tocPending or
// audioPlaying) and the idle task does one step per poll: at most one read of up to 24 sectors into
// the player's read buffer, and one send of up to 6 sectors into the board's receive ring, spaced
// by at least two ticks of the board's clock. The board learns of progress through bytesLeft,
// ringOffset and dataActive, and makes room in its ring by lowering bytesTotal as it consumes.
#include "driver/DRVRCDFM.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "driver/DRVRLIB.h"
#include "driver/PCGLUE.h"
#include "driver/WindowMap.h"
#include "platform/ByteOrder.h"

namespace kestrune {
namespace {

using platform::FarAdd;

// The largest sector count whose byte count still fits in int32: 913045 sectors of 2352 bytes.
constexpr std::int32_t kMaxCountForBytes =
    std::numeric_limits<std::int32_t>::max() / static_cast<std::int32_t>(kSectorSize);
// Large enough for the longest padding: 2352 - 24 - 2304 = 24 bytes after an audio pack, against 4
// after a video pack.
constexpr std::array<std::uint8_t, 24> kZeroPadding{};

// Installed by InstallCdDriveCalls. While it is null, drive audio and drive tables of contents
// return errDriveFunctionNotSupported.
const CdDriveCalls* gDriveCalls = nullptr;

// --- Small helpers ------------------------------------------------------------------------------

FarPtr AreaAt(const CdService& service, std::uint32_t offset) { return FarAdd(service.header.requestArea, offset); }
// Board words are written one at a time into the request area, so the copy and the window stay in
// step only for fields the code updates in both.
void PutWord(const CdService& service, std::uint32_t offset, std::uint16_t value) {
  WordWrite16(value, AreaAt(service, offset));
}
void PutLong(const CdService& service, std::uint32_t offset, std::uint32_t value) {
  LongWrite16(value, AreaAt(service, offset));
}

void Push(const CdService& service, const char* text) {
  if (MsgQueue* queue = platform::ResolveFarAs<MsgQueue>(service.header.msgQueue)) PushMessage(*queue, text, kTagCDFM);
}

// Diagnostics are pushed only while the board's host-flags word is non-zero.
void Say(const CdService& service, const CdRequestBlock& copy, const char* text) {
  if (copy.hostFlags != 0) Push(service, text);
}

void SayNumber(const CdService& service, const CdRequestBlock& copy, const char* prefix, std::int32_t value,
               const char* suffix) {
  if (copy.hostFlags == 0) return;
  char text[kMessageLength];
  MakeMessage1(prefix, value, nullptr, 0, suffix, text);
  Push(service, text);
}

void SayTwoNumbers(const CdService& service, const CdRequestBlock& copy, const char* prefix, std::int32_t first,
                   const char* infix, std::int32_t second, const char* suffix) {
  if (copy.hostFlags == 0) return;
  char text[kMessageLength];
  MakeMessage1(prefix, first, infix, second, suffix, text);
  Push(service, text);
}

// Empty when the read buffer's far pointer does not resolve for the full kReadBufferSize. Callers
// turn that into errNoReadBuffer.
std::span<std::uint8_t> ReadBufferOf(const CdService& service) {
  std::byte* bytes = platform::ResolveFar(service.readBuffer, kReadBufferSize);
  if (bytes == nullptr) return {};
  return {reinterpret_cast<std::uint8_t*>(bytes), kReadBufferSize};
}

// MPEG streaming needs source mode 1 and a file source: a real drive never streams MPEG.
bool MpegMode(const CdRequestBlock& copy, const CdService& service) {
  return copy.sourceMode == 1 && service.realDrive == 0;
}

std::uint32_t PacketLong(const CdRequestBlock& copy, std::size_t at) { return platform::Big32(copy.commandPacket, at); }
std::uint16_t PacketWord(const CdRequestBlock& copy, std::size_t at) { return platform::Big16(copy.commandPacket, at); }
// Minute, second and frame at packet byte `at` as an absolute block number.
std::int32_t PacketBlock(const CdRequestBlock& copy, std::size_t at) {
  std::uint32_t address = platform::Big24(copy.commandPacket, at);
  return static_cast<std::int32_t>(TimeToBlks(address));
}
// The top bit is masked off, so a count never reads as negative. A count of 0 under kOpSeekOrPlay
// selects a seek.
std::uint32_t SectorCount(const CdRequestBlock& copy) { return PacketLong(copy, 5) & 0x7FFFFFFF; }

// Byte position of an absolute block in the source: an image that holds the gap keeps block b at
// b x 2352, every other source at (b - 150) x 2352.
std::int32_t SourcePosition(const CdService& service, std::int32_t lbn) {
  // Example for lbn 200: an image holding the 150-block gap reads at 470400, and any other source
  // at (200 - 150) * 2352 = 117600.
  const std::int64_t block = (service.realDrive == 0 && service.gapBlocks == kGapBlocks) ? lbn : lbn - kGapBlocks;
  const std::int64_t bytes = block * std::int64_t{kSectorSize};
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(bytes, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The last absolute block of the source. lastOKLBN counts an image's sectors from its first one,
// which is block 150 of the disc when the image does not hold the gap.
std::int64_t LastBlock(const CdService& service) {
  if (service.realDrive != 0) return service.lastOKLBN;
  // Example with lastOKLBN 1000: an image without the gap ends at block 1150, and one with it at
  // block 1000.
  return std::int64_t{service.lastOKLBN} + kGapBlocks - service.gapBlocks;
}

// The read buffer no longer holds the source's sectors from bufferLBN on: a drive read must not
// be served from it.
void ForgetBuffer(CdService& service) { service.bufferBytes = 0; }

void SetReadPosition(CdService& service, std::int32_t position) {
  // Mode 1 marks a position set by a command or a retry. RefillBuffer resets the mode to 0 after
  // each read, so later reads go on from the file's position.
  service.readPB.ioPosMode = 1;
  service.readPB.ioPosOffset = position;
}

// A command's first send goes out at once; the sends after it keep their spacing on the board's
// clock across buffer refills, so that the delivery stays within 6 sectors per 2 ticks.
void StartTransfer(CdRequestBlock& copy, CdService& service, std::uint32_t bytes) {
  service.lastSendTick = 0;
  service.idleCount = 0;
  copy.dataActive = 0;
  copy.ringOffset = 0;
  // Both start equal. The ring-room test in RefillBuffer uses their difference as the bytes the
  // board has not yet consumed.
  copy.bytesLeft = copy.bytesTotal = bytes;
  PutWord(service, kCdDataActive, 0);
  PutLong(service, kCdRingOffset, 0);
  PutLong(service, kCdBytesLeft, bytes);
  PutLong(service, kCdBytesTotal, bytes);
}

// --- Audio ---------------------------------------------------------------------------------------

const CdAudioCalls* AudioOf(const CdService& service) {
  // Images use the emulated audio player; a drive uses the installed calls, or none.
  if (service.realDrive == 0) return &EmulatedCdAudio();
  return gDriveCalls != nullptr ? &gDriveCalls->audio : nullptr;
}

std::int16_t StopAudio(const CdService& service) {
  const CdAudioCalls* audio = AudioOf(service);
  return audio != nullptr ? audio->stop(service.readPB.ioRefNum) : errDriveFunctionNotSupported;
}

// Called on every idle pass while audio plays. Each call interrupts the board with the position,
// and the final call instead reports kReasonAudioEnd and stops playback.
std::int16_t ReportAudio(CdRequestBlock& copy, CdService& service) {
  const CdAudioCalls* audio = AudioOf(service);
  std::uint8_t minute = 0, second = 0, frame = 0, playing = 0;
  const std::int16_t result = audio != nullptr ? audio->status(service.readPB.ioRefNum, minute, second, frame, playing)
                                               : errDriveFunctionNotSupported;
  if (service.realDrive == 0 && service.gapBlocks == 0) {
    // For an image without the gap, block 0 reports as 00:02:00, the disc address of the image's
    // first sector.
    const auto address = platform::BcdMsfOfBlock(platform::BlockOfBcdMsf(minute, second, frame) + kGapBlocks);
    minute = address[0];
    second = address[1];
    frame = address[2];
  }
  const bool goesOn = result == errNone && playing != 0;
  if (!goesOn) {
    StopAudio(service);
    service.audioPlaying = 0;
  }
  // Minute goes in the high byte and second in the low byte; the frame sits in the high byte of
  // its own word.
  copy.audioMinSec = static_cast<std::uint16_t>(minute << 8 | second);
  copy.audioFrame = static_cast<std::uint16_t>(frame << 8);
  copy.irqReason = goesOn ? kReasonAudio : kReasonAudioEnd;
  PutWord(service, kCdAudioMinSec, copy.audioMinSec);
  PutWord(service, kCdAudioFrame, copy.audioFrame);
  PutWord(service, kCdAudioWord0C, 0);
  PutWord(service, kCdAudioWord0E, 0);
  PutWord(service, kCdIrqReason, copy.irqReason);
  SendIT2OS9(service.header.boardBase);
  return result;
}

// --- Command handlers ----------------------------------------------------------------------------

std::int16_t ReadRawCD(CdRequestBlock& copy, CdService& service) {
  // Sets up the command only; the idle task does the reading. An MPEG read starts at the board's
  // stream position mpegPhysPos, not at the packet's block.
  StopPreviousPlay(&copy, service);
  const std::int32_t lbn = PacketBlock(copy, 2);
  const std::uint32_t count = SectorCount(copy);
  // A count whose bytes do not fit bytesLeft cannot be delivered.
  if (count > static_cast<std::uint32_t>(kMaxCountForBytes)) return errBadParam;
  const bool mpeg = MpegMode(copy, service);
  SetReadPosition(service, mpeg ? static_cast<std::int32_t>(copy.mpegPhysPos) : SourcePosition(service, lbn));
  StartTransfer(copy, service, count * kSectorSize);
  service.eofReached = 0;
  service.reading = 1;
  service.currentLBN = lbn;
  // The first read of an MPEG command must first locate a pack start; StartMpegStream does that.
  service.mpegStartPending = mpeg ? 1 : 0;
  return errNone;
}

// Reads up to a full buffer from lbn at once and records where it came from. A drive command that
// follows can then be served from the buffer without reading again. The board is interrupted
// whether or not the read succeeded.
std::int16_t SeekCD(CdRequestBlock& copy, CdService& service) {
  StopPreviousPlay(&copy, service);
  if (MpegMode(copy, service)) return errBadParam;
  const std::int32_t lbn = PacketBlock(copy, 2);
  // Example: with the source ending at block 1000, a seek to 990 reads 11 sectors. A seek past the
  // end reads none.
  const std::int64_t sectors = std::clamp<std::int64_t>(LastBlock(service) - lbn + 1, 0, kReadBufferSectors);
  IOParamBlock& pb = service.readPB;
  pb.ioCompletion = 0;
  pb.ioBuffer = service.readBuffer;
  pb.ioReqCount = static_cast<std::int32_t>(sectors * kSectorSize);
  SetReadPosition(service, SourcePosition(service, lbn));
  const std::int16_t result = PBRead(pb, false);
  if (result == errNone) {
    service.bufferLBN = lbn;
    service.bufferBytes = pb.ioActCount;
    service.currentLBN = lbn + pb.ioActCount / static_cast<std::int32_t>(kSectorSize);
  } else {
    ForgetBuffer(service);  // the failed read may have written part of it
    service.currentLBN = lbn;
  }
  PutWord(service, kCdIrqReason, kReasonComplete);
  SendIT2OS9(service.header.boardBase);
  // Only when the board asked for an acknowledgement is its clearing of kCdSeekAck awaited. A
  // board that never clears it only causes a diagnostic.
  const bool taken =
      copy.seekAck == 0 || WaitForBoard(kSeekAckReads, [&] { return WordRead16(AreaAt(service, kCdSeekAck)) == 0; });
  if (!taken) Say(service, copy, "CDFM> SS_Seek IRQ not got by OS-9!\n");
  return result;
}

// Sets up a play for the idle task. A count-to-end play over a source of known length becomes a
// count of the sectors up to its end. Otherwise the byte total stays kCountToEnd.
std::int16_t PlayCD(CdRequestBlock& copy, CdService& service) {
  StopPreviousPlay(&copy, service);
  std::uint32_t count = SectorCount(copy);
  // selectorsAllOne turns off the play-start countdown in SendPiece.
  service.selectorsAllOne =
      (PacketWord(copy, 10) == 1 && PacketWord(copy, 12) == 1 && PacketWord(copy, 14) == 1) ? 1 : 0;
  std::int32_t lbn = 0;
  std::int32_t position = 0;
  const bool mpeg = MpegMode(copy, service);
  if (mpeg) {
    position = static_cast<std::int32_t>(copy.mpegPhysPos);
    // An MPEG play accepts only kCountToEnd; any given count is refused with errRead.
    if (count != kCountToEnd) return errRead;
    service.lastOKLBN = 0;
  } else {
    lbn = PacketBlock(copy, 2);
    position = SourcePosition(service, lbn);
    if (count == kCountToEnd) {
      if (service.lastOKLBN > 0) {
        const std::int64_t toEnd = LastBlock(service) - lbn + 1;
        if (toEnd > 0) {
          // Example: lbn 200 with the last block at 1149 gives 950 sectors.
          count = static_cast<std::uint32_t>(std::min<std::int64_t>(toEnd, kMaxCountForBytes));
        } else {
          Say(service, copy, "CDFM> PlayCD(): invalid lastOKLBN!\n");
        }
      }
    } else {
      if (count > static_cast<std::uint32_t>(kMaxCountForBytes)) return errBadParam;
      // countGiven keeps the end-of-file test in RefillBuffer from firing just because the given
      // count ran out.
      service.countGiven = 1;
    }
  }
  SetReadPosition(service, position);
  StartTransfer(copy, service, count == kCountToEnd ? kCountToEnd : count * kSectorSize);
  service.sectorsSincePlay = 0;
  service.eofReached = 0;
  service.playing = 1;
  service.currentLBN = lbn;
  service.mpegStartPending = mpeg ? 1 : 0;
  return errNone;
}

// Builds the 510-byte table at offset 24 of the read buffer and sends one whole 2352-byte sector
// from the buffer start. The transfer starts even when building the table failed, and that result
// is returned.
std::int16_t ReadTOCCD(CdRequestBlock& copy, CdService& service) {
  StopPreviousPlay(&copy, service);
  if (MpegMode(copy, service)) return errRead;
  const std::int16_t ref = service.readPB.ioRefNum;
  if (ref == kNoSource) return errBadRefNum;
  const std::span<std::uint8_t> buffer = ReadBufferOf(service);
  if (buffer.empty()) return errNoReadBuffer;
  const GreenToc toc = buffer.subspan<24, kGreenTocSize>();
  ForgetBuffer(service);  // the table of contents is built over the sectors held there
  std::int16_t result = errDriveFunctionNotSupported;
  if (!IsDriveRef(ref)) {
    result = ReadTOC(ref, toc);
  } else if (gDriveCalls != nullptr) {
    result = gDriveCalls->readGreenToc(ref, toc);
    buffer[23] = 0;
  }
  // tocPending with ioActCount of one sector makes the idle task send it without reading.
  service.readPB.ioActCount = static_cast<std::int32_t>(kSectorSize);
  StartTransfer(copy, service, kSectorSize);
  service.tocPending = 1;
  return result;
}

// Tries up to 12 starts, each 25 blocks later than the one before, for example 1000, 1025 up to
// 1275. It returns errNone either way; audioPlaying records whether one of them started.
std::int16_t PlayCDDA(CdRequestBlock& copy, CdService& service) {
  StopPreviousPlay(&copy, service);
  if (MpegMode(copy, service)) return errRead;
  std::int32_t start = PacketBlock(copy, 2);
  std::int32_t end = PacketBlock(copy, 5);
  // For an image without the gap, packet addresses are moved back by 150 to become image blocks.
  if (service.realDrive == 0 && service.gapBlocks == 0) {
    start -= kGapBlocks;
    end -= kGapBlocks;
  }
  // end is capped at kLastAudioBlock and at the source's last block when that is known.
  end = std::min(end, kLastAudioBlock);
  if (service.lastOKLBN > 0) end = std::min(end, service.lastOKLBN);
  // Addresses inside the gap of an image that does not hold it start at its first block.
  start = std::max(start, 0);
  const CdAudioCalls* audio = AudioOf(service);
  bool started = false;
  for (int attempt = 0; attempt < 12 && !started; ++attempt, start += 25) {
    const std::int16_t result = audio != nullptr ? audio->start(service.readPB.ioRefNum, start, end, copy.audioVolume,
                                                                service.readBuffer, service.readBufferSize)
                                                 : errDriveFunctionNotSupported;
    started = result == errNone;
  }
  service.audioPlaying = started ? 1 : 0;
  return errNone;
}

// A pause or continue with no audio playing succeeds without any call.
std::int16_t PauseCD(CdRequestBlock&, CdService& service) {
  if (service.audioPlaying == 0) return errNone;
  const CdAudioCalls* audio = AudioOf(service);
  return audio != nullptr ? audio->pause(service.readPB.ioRefNum) : errDriveFunctionNotSupported;
}

std::int16_t ContinueCD(CdRequestBlock&, CdService& service) {
  if (service.audioPlaying == 0) return errNone;
  const CdAudioCalls* audio = AudioOf(service);
  return audio != nullptr ? audio->resume(service.readPB.ioRefNum) : errDriveFunctionNotSupported;
}

// Only stops any play and raises ejectRequested.
std::int16_t EjectCD(CdRequestBlock& copy, CdService& service) {
  StopPreviousPlay(&copy, service);
  service.ejectRequested = 1;
  return errNone;
}

// The opcode is packet byte 1. kOpSeekOrPlay seeks when the sector count is 0 and plays otherwise.
std::int16_t Dispatch(CdRequestBlock& copy, CdService& service) {
  switch (copy.commandPacket[1]) {
    case kOpReadRaw: return ReadRawCD(copy, service);
    case kOpSeekOrPlay: return SectorCount(copy) == 0 ? SeekCD(copy, service) : PlayCD(copy, service);
    case kOpReadToc: return ReadTOCCD(copy, service);
    case kOpPlayAudio: return PlayCDDA(copy, service);
    case kOpPause: return PauseCD(copy, service);
    case kOpContinue: return ContinueCD(copy, service);
    case kOpEject: return EjectCD(copy, service);
    default: return errBadParam;
  }
}

// --- The data pump ---------------------------------------------------------------------------------

// Where the source stands before a read: the position a command or a retry set, or the file's.
std::int32_t PositionBeforeRead(const CdService& service, bool mpeg) {
  // Only the low four bits of the mode are tested.
  if ((service.readPB.ioPosMode & 0x0F) == 1) return service.readPB.ioPosOffset;
  std::int32_t position = 0;
  // An MPEG stream's position comes from the file itself, because pack lengths do not map onto
  // block numbers.
  if (mpeg && GetFPos(service.readPB.ioRefNum, position) == errNone) return position;
  return SourcePosition(service, service.currentLBN);
}

std::int16_t ReadInto(CdService& service, FarPtr buffer, std::int32_t count) {
  IOParamBlock& pb = service.readPB;
  pb.ioCompletion = 0;
  pb.ioBuffer = buffer;
  pb.ioReqCount = count;
  // A non-positive count reads nothing and reports 0 bytes as success.
  if (count <= 0) {
    pb.ioActCount = 0;
    return errNone;
  }
  return PBRead(pb, false);
}

// The first read of an MPEG command: finds the first pack at or after the position and numbers
// the sectors from the start of the stream.
std::int16_t StartMpegStream(CdRequestBlock& copy, CdService& service, std::span<const std::uint8_t> buffer) {
  // Reads kMpegStartRead bytes at the current position and searches them for a pack start code.
  // The pack's offset in the stream is split into video and audio packs, whose sum is the number
  // of the first sector sent.
  service.packBytes = 0;
  service.carryBytes = 0;
  std::int32_t position = PositionBeforeRead(service, true);
  std::int16_t result = ReadInto(service, service.readBuffer, static_cast<std::int32_t>(kMpegStartRead));
  // A position at or past the end restarts the stream from byte 0.
  if (result == errEndOfFile) {
    position = 0;
    SetReadPosition(service, 0);
    result = ReadInto(service, service.readBuffer, static_cast<std::int32_t>(kMpegStartRead));
  }
  const std::int32_t got = service.readPB.ioActCount;
  if (result != errNone && !(result == errEndOfFile && got > 0)) return result;
  const std::int32_t offset = SearchMPEGPHC(buffer.first(static_cast<std::size_t>(got)), kMpegStartRead);
  std::int32_t video = -1, audio = -1;
  if (offset >= 0)
    ComputeMPEGSectors(static_cast<std::uint32_t>(position) + static_cast<std::uint32_t>(offset), video, audio);
  if (offset < 0 || video < 0) {
    Say(service, copy, "CDFM> Unable to find MPEG Start Code\n");
    return errRead;
  }
  copy.mpegPhysPos = static_cast<std::uint32_t>(position) + static_cast<std::uint32_t>(offset);
  service.rtfSectorNumber = video + audio;
  SayTwoNumbers(service, copy, "CDFM> Adjusting fpos, off=", position, "=>",
                static_cast<std::int32_t>(copy.mpegPhysPos), "\n");
  // The next read starts at the pack itself.
  SetReadPosition(service, position + offset);
  service.mpegStartPending = 0;
  return errNone;
}

// One buffer read of the pump. bytes = what the buffer now holds (MPEG: with the bytes carried
// over from the previous read in front).
std::int16_t ReadSource(CdRequestBlock& copy, CdService& service, std::span<std::uint8_t> buffer, std::int32_t size,
                        std::int32_t& bytes) {
  // In MPEG mode the bytes carried over stay at the front of the buffer and the new read lands
  // after them. ioActCount is rewritten to include them, so the send setup sees the whole buffer.
  bytes = 0;
  if (!MpegMode(copy, service)) {
    const std::int16_t result = ReadInto(service, service.readBuffer, size);
    bytes = service.readPB.ioActCount;
    return result;
  }
  if (service.mpegStartPending != 0) {
    if (std::int16_t result = StartMpegStream(copy, service, buffer); result != errNone) {
      service.readPB.ioActCount = 0;
      return result;
    }
  }
  const std::int32_t carry =
      std::clamp<std::int32_t>(service.carryBytes, 0, static_cast<std::int32_t>(kReadBufferSize));
  const std::int16_t result =
      ReadInto(service, FarAdd(service.readBuffer, static_cast<std::uint32_t>(carry)), std::max(size - carry, 0));
  bytes = service.readPB.ioActCount + carry;
  service.readPB.ioActCount = bytes;
  return result;
}

// Each 2352-byte sector is descrambled from byte 12 on. A partial last sector is treated only as
// far as it goes.
void Descramble(std::span<std::uint8_t> data) {
  for (std::size_t at = 0; at < data.size(); at += kSectorSize) {
    DataScramble(data.subspan(at, std::min<std::size_t>(kSectorSize, data.size() - at)), kScrambleStart,
                 kScrambleTableSize);
  }
}

// True when it marked a sector.
bool MarkEndOfFile(const CdRequestBlock& copy, const CdService& service, std::span<std::uint8_t> data) {
  const std::uint32_t whole = static_cast<std::uint32_t>(data.size() / kSectorSize);
  // Nothing is marked when a whole sector already carries an end bit, or when no whole sector was
  // read.
  if (whole == 0 || AnyEndedRTFSector(data, whole)) return false;
  const std::size_t last = (whole - 1) * std::size_t{kSectorSize};
  // Both submode copies are marked so the two stay equal.
  data[last + kSubmodeOffset] |= kSubmodeEndOfFile;
  data[last + kSubmodeCopyOffset] |= kSubmodeEndOfFile;
  Say(service, copy, "CDFM> Set EOF of last sector\n");
  return true;
}

// Counts the packs of an MPEG read and keeps the bytes after the last whole pack for the next one.
void CountPacks(CdRequestBlock& copy, CdService& service, std::span<const std::uint8_t> data) {
  // Whole packs are counted; bytes after the last whole pack are kept as carry. mpegPhysPos
  // advances only by the pack bytes, and the board sees the new value at once.
  std::int32_t video = 0, audio = 0;
  const std::uint32_t packBytes = CountMPEGSectors(data, static_cast<std::int32_t>(kReadBufferSectors), &video, &audio);
  service.packBytes = static_cast<std::int32_t>(packBytes);
  service.carryBytes = static_cast<std::int32_t>(data.size() - packBytes);
  service.packOffset = 0;
  copy.mpegPhysPos += packBytes;
  PutLong(service, kCdMpegPhysPos, copy.mpegPhysPos);
  service.packsLeft = video + audio;
  // A pack is shorter than a sector, so n whole sectors of good data hold at least n packs. For
  // example, 24 sectors (56448 bytes) of video packs hold 24 of them; fewer means the data is not
  // a pack stream.
  if (service.packsLeft < static_cast<std::int32_t>(data.size() / kSectorSize)) {
    Say(service, copy, "CDFM> Bad MPEG format\n");
    StopPreviousPlay(&copy, service);
    SendCDFMErrorIT2OS9(service.header.boardBase);
  }
}

struct Refill {
  bool done = false;        // the poll ends here (ring full, or a read to be retried)
  std::int16_t result = 0;  // the read's result
  std::int32_t bytes = 0;   // bytes now in the buffer to send
  // Where in the buffer the send begins: non-zero only when sectors are served from a seek's
  // buffer.
  std::uint32_t sendOffset = 0;
};

// Reads at most one buffer of the bytes still wanted, or serves a drive's cached sectors. It then
// handles end of file, read errors and retries, descrambling, MPEG pack counting and marking the
// last sector.
Refill RefillBuffer(CdRequestBlock& copy, CdService& service, std::span<std::uint8_t> buffer) {
  Refill refill;
  const bool mpeg = MpegMode(copy, service);
  const std::int32_t size =
      std::min(static_cast<std::int32_t>(kReadBufferSize), static_cast<std::int32_t>(copy.bytesLeft));
  // Example with a 100000-byte ring: bytesTotal 200000 and bytesLeft 150000 leave 50000 bytes
  // unconsumed. A 56448-byte read would overflow the ring, so the poll waits.
  if (std::int64_t{copy.bytesTotal} - std::int64_t{copy.bytesLeft} + size > std::int64_t{copy.ringSize}) {
    refill.done = true;
    return refill;
  }

  // A drive's sectors that a seek left in the buffer are served from there, six at a time, or as
  // many whole sectors as the command still wants when that is fewer.
  bool succeeded = true;
  std::span<std::uint8_t> data;
  const std::int32_t cached = service.bufferBytes / static_cast<std::int32_t>(kSectorSize);
  const bool inBuffer = service.realDrive != 0 && service.currentLBN >= service.bufferLBN &&
                        service.currentLBN < service.bufferLBN + cached;
  const std::int32_t skipped = (service.currentLBN - service.bufferLBN) * static_cast<std::int32_t>(kSectorSize);
  const std::int32_t wanted =
      std::min(size, static_cast<std::int32_t>(kSendBytes)) / static_cast<std::int32_t>(kSectorSize);
  // Example after a seek cached 24 sectors from block 1000: blocks 1000 and 1006 are served from
  // the buffer. At 1012, 12 sectors remain and are served too. At 1018 exactly six remain, which
  // is not more than kSendBytes, so the source is read again.
  if (inBuffer && wanted > 0 && service.bufferBytes - skipped > static_cast<std::int32_t>(kSendBytes)) {
    refill.sendOffset = static_cast<std::uint32_t>(skipped);
    refill.bytes = wanted * static_cast<std::int32_t>(kSectorSize);
    service.readPB.ioActCount = refill.bytes;
    SayTwoNumbers(service, copy, "CDFM> Reading ", refill.bytes, " bytes from cache offset ", skipped, "\n");
    service.currentLBN += wanted;
    data = buffer.subspan(refill.sendOffset, static_cast<std::size_t>(refill.bytes));
  } else {
    if (inBuffer) {
      SayNumber(service, copy, "CDFM> Seek to lbn #", service.currentLBN, "\n");
      // Serving from the buffer leaves the file position behind currentLBN, so the read is
      // positioned explicitly.
      SetReadPosition(service, SourcePosition(service, service.currentLBN));
    }
    // Saved so a failed read can be repeated from the same place on a later poll.
    const std::int32_t before = PositionBeforeRead(service, mpeg);
    refill.result = ReadSource(copy, service, buffer, size, refill.bytes);
    succeeded = refill.result == errNone || (refill.result == errEndOfFile && refill.bytes > 0);
    if (succeeded) {
      service.readRetries = 0;
    } else {
      ForgetBuffer(service);
      SetReadPosition(service, before);
      Say(service, copy, "CDFM> Read error, trying again...\n");
      // The read is repeated on each of the next polls until kReadRetries tries have failed. Only
      // then does the code go on to the error handling below.
      if (++service.readRetries < kReadRetries) {
        refill.done = true;
        return refill;
      }
    }
    service.bufferLBN = service.currentLBN;
    service.currentLBN += refill.bytes / static_cast<std::int32_t>(kSectorSize);
    service.bufferBytes = succeeded ? refill.bytes : 0;
    // The next read goes on from where this one left the file.
    service.readPB.ioPosMode = 0;
    service.readPB.ioPosOffset = 0;
    data = buffer.first(static_cast<std::size_t>(refill.bytes));
    if (service.scrambled != 0 && !mpeg) Descramble(data);
  }

  // End of file is declared when the source says so, or when this read covers the rest of a play
  // with no given count.
  if (refill.result == errEndOfFile || (std::int64_t{static_cast<std::int32_t>(copy.bytesLeft)} - refill.bytes <= 0 &&
                                        service.reading == 0 && service.countGiven == 0)) {
    Say(service, copy, "CDFM> EOF reached!\n");
    service.eofReached = 1;
  } else if (!succeeded) {
    SayNumber(service, copy, "CDFM> Host aborted read (", refill.result, ")\n");
    StopPreviousPlay(&copy, service);
    SendCDFMErrorIT2OS9(service.header.boardBase);
    refill.result = errNone;
    return refill;
  }
  if (mpeg) {
    CountPacks(copy, service, data);
  } else if (service.eofReached != 0 && MarkEndOfFile(copy, service, data)) {
    ForgetBuffer(service);  // a marked sector is no longer the source's
  }
  return refill;
}

std::int16_t SendPiece(CdRequestBlock& copy, CdService& service, std::span<std::uint8_t> buffer, std::uint32_t ticks) {
  const bool mpeg = MpegMode(copy, service);
  // The first send of a command sees lastSendTick 0, so since is large and the send goes at once.
  const auto since = static_cast<std::int32_t>(ticks - service.lastSendTick) + (mpeg ? 1 : 0);
  // A short gap delays the send only for up to kIdlePassesBeforeSend polls, counted by the postfix
  // increment. After those polls it goes out anyway.
  if (since < static_cast<std::int32_t>(kMinTicksBetweenSends) && service.idleCount++ <= kIdlePassesBeforeSend) {
    return errNone;
  }
  service.idleCount = 0;
  service.lastSendTick = ticks;

  const AsyncMoveWords words = {service.header.boardBase,
                                FarAdd(service.header.boardBase, kDataBuffer),
                                AreaAt(service, kCdMoveTotal),
                                AreaAt(service, kCdChunkLength),
                                AreaAt(service, kCdIrqReason),
                                AreaAt(service, kCdChunkAck),
                                kReasonChunk};
  std::int16_t result = errNone;
  std::int32_t bytes = 0;
  if (mpeg) {
    // Each pack becomes one whole sector, so up to kSendSectors packs go per send.
    const std::int32_t packs = std::clamp<std::int32_t>(service.packsLeft, 0, static_cast<std::int32_t>(kSendSectors));
    service.packsLeft -= packs;
    bytes = std::min(packs * static_cast<std::int32_t>(kSectorSize), service.sendLeft);
    // Only packs sent after the source ended and emptying the count are flagged as last.
    const bool isLast = service.eofReached != 0 && service.packsLeft == 0;
    const std::size_t held =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(service.bufferBytes, 0)), buffer.size());
    result = Conv2RTFAndMoveToSRAMAsync(buffer.first(held), packs, words, service.rtfSectorNumber, service.packOffset,
                                        isLast);
  } else {
    bytes = std::min(static_cast<std::int32_t>(kSendBytes), service.sendLeft);
    std::byte* source = platform::ResolveFar(service.sendPointer, static_cast<std::size_t>(bytes));
    // Returns before any counter changes, so the same bytes are tried again on the next poll.
    if (source == nullptr) return errNoReadBuffer;
    result = BlockMoveToSRAMAsync(std::span<const std::byte>(source, static_cast<std::size_t>(bytes)), words);
    service.sendPointer = FarAdd(service.sendPointer, static_cast<std::uint32_t>(bytes));
  }

  service.sendLeft -= bytes;
  service.sendDone += bytes;
  copy.bytesLeft -= static_cast<std::uint32_t>(bytes);
  copy.ringOffset += static_cast<std::uint32_t>(bytes);
  // ringOffset goes back to 0 once it reaches ringSize.
  if (copy.ringOffset >= copy.ringSize) copy.ringOffset = 0;
  // Read as signed, so both zero and an overshoot end the command.
  if (static_cast<std::int32_t>(copy.bytesLeft) > 0) {
    copy.dataActive = 1;
  } else {
    copy.dataActive = 0;
    service.reading = service.playing = service.tocPending = 0;
  }
  PutWord(service, kCdDataActive, copy.dataActive);
  PutLong(service, kCdRingOffset, copy.ringOffset);
  PutLong(service, kCdBytesLeft, copy.bytesLeft);

  service.sendPending = service.sendLeft > 0 ? 1 : 0;
  if (mpeg && service.packsLeft == 0) service.sendPending = 0;
  // After the last pack of a read has gone, the carried bytes after packBytes are moved to the
  // buffer's start. Example: 56448 bytes holding 24 video packs (55776 bytes) leave 672 bytes to
  // move.
  if (mpeg && service.sendPending == 0 && service.carryBytes > 0) {
    const std::size_t from = static_cast<std::size_t>(std::max(service.packBytes, 0));
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(service.carryBytes),
                                                    buffer.size() - std::min(from, buffer.size()));
    std::memmove(buffer.data(), buffer.data() + from, count);
    service.carryBytes = static_cast<std::int32_t>(count);
  }

  // The flag stays 1 only until kPlayStartSectors sectors have gone since the play began. It is
  // never raised here.
  if (service.playing != 0 && copy.playStartFlag != 0 && service.selectorsAllOne == 0) {
    service.sectorsSincePlay += bytes / static_cast<std::int32_t>(kSectorSize);
    copy.playStartFlag = service.sectorsSincePlay < static_cast<std::int32_t>(kPlayStartSectors) ? 1 : 0;
  } else {
    copy.playStartFlag = 0;
  }
  PutWord(service, kCdPlayStartFlag, copy.playStartFlag);
  return result;
}

// The board's request words, looked at on every pass.
void BoardEvents(CdRequestBlock& copy, CdService& service, std::uint32_t ticks) {
  // Each request word the host handles is cleared in the window; the copy keeps the value only for
  // this pass.
  if (copy.irqSkipped != 0) {
    PutWord(service, kCdIrqSkipped, 0);
    SayNumber(service, copy, "CDFM> IRQ skipped (", static_cast<std::int32_t>(ticks / 100), " s)\n");
  }
  if (copy.fmvDmaAborted != 0) {
    PutWord(service, kCdFmvDmaAborted, 0);
    if ((copy.fmvDmaAborted & 1) != 0) Push(service, "FMVA> DMA aborted!\n");
    if ((copy.fmvDmaAborted & 2) != 0) Push(service, "FMVV> DMA aborted!\n");
  }
  // eventWord is not cleared here, so the board is interrupted on every pass while it stays
  // non-zero.
  if (copy.eventWord != 0) {
    PutWord(service, kCdIrqReason, kReasonComplete);
    SendIT2OS9(service.header.boardBase);
  }
  // A stop-audio request ends any play. When audio was playing, the board first gets
  // kReasonAudioEnd.
  if (copy.stopAudioRequest != 0) {
    copy.playStartFlag = 0;
    PutWord(service, kCdPlayStartFlag, 0);
    if (service.audioPlaying != 0) {
      PutWord(service, kCdIrqReason, kReasonAudioEnd);
      SendIT2OS9(service.header.boardBase);
    }
    PutWord(service, kCdStopAudioRequest, 0);
    StopPreviousPlay(&copy, service);
    PutWord(service, kCdRequestDone, 1);
  }
  if (copy.stopRequest != 0) {
    PutWord(service, kCdStopRequest, 0);
    StopPreviousPlay(&copy, service);
    PutWord(service, kCdRequestDone, 1);
  }
}

}  // namespace

// Takes one snapshot of the whole request area. Handlers read the snapshot and write changed words
// back with PutWord and PutLong.
void CDFMBlockRead16(FarPtr area, CdRequestBlock& copy) {
  auto word = [&](std::uint32_t offset) { return WordRead16(FarAdd(area, offset)); };
  auto longWord = [&](std::uint32_t offset) { return LongRead16(FarAdd(area, offset)); };
  auto bytes = [&](std::uint32_t offset, std::span<std::uint8_t> out) {
    BufferRead16(FarAdd(area, offset), std::as_writable_bytes(out));
  };
  copy.serviceWord = word(kCdServiceWord);
  copy.ringSize = longWord(kCdRingSize);
  copy.irqReason = word(kCdIrqReason);
  copy.audioMinSec = word(kCdAudioMinSec);
  copy.audioFrame = word(kCdAudioFrame);
  copy.word0C = word(kCdAudioWord0C);
  copy.word0E = word(kCdAudioWord0E);
  bytes(kCdCommandPacket, copy.commandPacket);
  copy.playStartFlag = word(kCdPlayStartFlag);
  copy.dataActive = word(kCdDataActive);
  copy.word24 = word(kCdWord24);
  copy.bytesLeft = longWord(kCdBytesLeft);
  copy.bytesTotal = longWord(kCdBytesTotal);
  copy.ringOffset = longWord(kCdRingOffset);
  copy.long32 = longWord(kCdLong32);
  copy.optionBits = word(kCdOptionBits);
  copy.errorFlag = word(kCdErrorFlag);
  copy.stopAudioRequest = word(kCdStopAudioRequest);
  copy.stopRequest = word(kCdStopRequest);
  copy.seekAck = word(kCdSeekAck);
  copy.audioVolume = longWord(kCdAudioVolume);
  copy.eventWord = longWord(kCdEventWord);
  copy.moveTotal = longWord(kCdMoveTotal);
  copy.fmvDmaAborted = word(kCdFmvDmaAborted);
  copy.hostFlags = word(kCdHostFlags);
  copy.irqSkipped = word(kCdIrqSkipped);
  copy.boardBusy = word(kCdBoardBusy);
  copy.sourceMode = word(kCdSourceMode);
  copy.mpegPhysPos = longWord(kCdMpegPhysPos);
  copy.sourceSize = longWord(kCdSourceSize);
  bytes(kCdBytes8C, copy.bytes8C);
  copy.boardTicks = longWord(kCdBoardTicks);
  bytes(kCdBytes92, copy.bytes92);
  copy.requestDone = word(kCdRequestDone);
}

// Handles the board's requests first. While audio plays it only reports the position; while the
// speed is zero it does nothing. Otherwise, with the previous buffer fully sent, it reads or
// serves the next one, then sends one piece of it.
std::int16_t CDFMIdleTask(CdRequestBlock& copy, CdService& service) {
  const std::uint32_t ticks = LongRead16(AreaAt(service, kCdBoardTicks));
  BoardEvents(copy, service, ticks);
  if (service.audioPlaying != 0) return ReportAudio(copy, service);
  if (service.speedZero != 0) return errNone;
  if (service.reading == 0 && service.playing == 0 && service.tocPending == 0 && service.sendPending == 0) {
    return errNone;
  }
  const std::span<std::uint8_t> buffer = ReadBufferOf(service);
  if (buffer.empty()) return errNoReadBuffer;

  std::int16_t result = errNone;
  std::int16_t readResult = errNone;
  std::uint32_t sendOffset = 0;
  // A new read waits until the previous buffer has gone out completely.
  if ((service.reading != 0 || service.playing != 0) && service.sendPending == 0) {
    const Refill refill = RefillBuffer(copy, service, buffer);
    if (refill.done) return errNone;
    readResult = refill.result;
    sendOffset = refill.sendOffset;
  }
  if ((service.reading != 0 || service.playing != 0 || service.tocPending != 0) && service.sendPending == 0) {
    // ioActCount was set by the read, by a cache serve, or by ReadTOCCD to one sector.
    service.sendLeft = service.readPB.ioActCount;
    service.sendPointer = FarAdd(service.readBuffer, sendOffset);
    // A count larger than the buffer starts no send.
    service.sendPending =
        (service.sendLeft > 0 && service.sendLeft <= static_cast<std::int32_t>(kReadBufferSize)) ? 1 : 0;
    service.sendDone = 0;
    // readResult is non-zero here only as errEndOfFile. Every other failure was either retried,
    // returned as done, or cleared to errNone in RefillBuffer.
    if (readResult != errNone) {
      // The source ended: the command ends with what the buffer holds. An MPEG stream ends with its
      // last whole pack; bytes after it can never become one.
      std::int32_t last = service.sendLeft;
      if (MpegMode(copy, service)) {
        last = std::min(last, service.packsLeft * static_cast<std::int32_t>(kSectorSize));
        service.carryBytes = 0;
      }
      // Example: a last read of 5 sectors leaves bytesLeft at 11760, so the command ends after
      // them.
      copy.bytesLeft = static_cast<std::uint32_t>(last);
      PutLong(service, kCdBytesLeft, copy.bytesLeft);
      // Nothing left to send: the command ends here, as it would with its last send.
      if (last <= 0) {
        copy.dataActive = 0;
        PutWord(service, kCdDataActive, 0);
        service.reading = service.playing = service.tocPending = service.sendPending = 0;
      }
    }
  }
  if (service.sendPending != 0) result = SendPiece(copy, service, buffer, ticks);
  if (result != errNone) Say(service, copy, "CDFM> Error detected by host\n");
  return result;
}

// Clears every activity flag. eofReached and the cached buffer stay as they were. dataActive is
// written only when a copy is given.
std::int16_t StopPreviousPlay(CdRequestBlock* copy, CdService& service) {
  if (service.audioPlaying != 0) StopAudio(service);
  if (copy != nullptr) {
    copy->dataActive = 0;
    PutWord(service, kCdDataActive, 0);
  }
  service.playing = 0;
  service.countGiven = 0;
  service.reading = 0;
  service.tocPending = 0;
  service.audioPlaying = 0;
  service.selectorsAllOne = 0;
  service.sendPending = 0;
  return errNone;
}

// Without a copy the board's dataActive word is left as it stands.
void CDFMCleanUp(CdService& service) { StopPreviousPlay(nullptr, service); }

// A completion interrupt with the error flag set.
void SendCDFMErrorIT2OS9(FarPtr boardBase) {
  const FarPtr area = FarAdd(boardBase, kCdArea);
  WordWrite16(kReasonComplete, FarAdd(area, kCdIrqReason));
  WordWrite16(1, FarAdd(area, kCdErrorFlag));
  SendIT2OS9(boardBase);
}

// A pending request is dispatched only once a read buffer exists; until then it stays pending.
// requestDone is raised even when the handler fails, and on failure the idle pass is skipped.
std::int16_t DoCDFMRequest(CdService& service) {
  const FarPtr area = service.header.requestArea;
  CdRequestBlock copy{};
  if (service.header.requestPending != 0) {
    if (ReadBufferOf(service).empty()) return errNoReadBuffer;
    service.header.requestPending = 0;
    CDFMBlockRead16(area, copy);
    // The packet words are zeroed in the window once copied; the handler works from the copy.
    for (std::uint32_t offset = 0; offset < sizeof copy.commandPacket; offset += 2) {
      PutWord(service, kCdCommandPacket + offset, 0);
    }
    const std::int16_t result = Dispatch(copy, service);
    copy.requestDone = 1;
    PutWord(service, kCdRequestDone, 1);
    if (result != errNone) return result;
  }
  // Read again because the handler changed words in the window.
  CDFMBlockRead16(area, copy);
  return CDFMIdleTask(copy, service);
}

// Builds each sector as header, pack and zero padding, writing straight into the window buffer in
// chunks of up to kAsyncChunk bytes. inSector carries the position across chunks. Example: 2 packs
// give 4704 bytes, sent as 3528 (the first sector and 1176 bytes of the second), then 1176.
std::int16_t Conv2RTFAndMoveToSRAMAsync(std::span<const std::uint8_t> source, std::int32_t packCount,
                                        const AsyncMoveWords& words, std::int32_t& rtfSectorNumber,
                                        std::int32_t& packOffset, bool isLast) {
  // The announced total assumes every pack is present; it is rewritten with the bytes actually
  // sent before returning.
  const std::uint32_t total = static_cast<std::uint32_t>(std::max(packCount, 0)) * kSectorSize;
  LongWrite16(total, words.total);
  std::array<std::uint8_t, kRtfHeaderSize> header{};
  std::span<const std::uint8_t> pack;
  std::size_t padding = 0;
  std::uint32_t inSector = kSectorSize;  // bytes of the current sector already placed
  std::int32_t packsLeft = std::max(packCount, 0);
  std::uint32_t sent = 0;
  bool sourceEnded = false;
  while (sent < total && !sourceEnded) {
    const std::uint32_t capacity = std::min(total - sent, kAsyncChunk);
    std::uint32_t filled = 0;
    while (filled < capacity) {
      if (inSector == kSectorSize) {
        const std::size_t at = static_cast<std::size_t>(std::max(packOffset, 0));
        // Conversion stops when the packs are used up or packOffset reaches the end of the data
        // held.
        if (packsLeft == 0 || at >= source.size()) {
          sourceEnded = true;
          break;
        }
        const std::span<const std::uint8_t> rest = source.subspan(at);
        const bool video = IsMPEGVideoSector(rest.first(std::min<std::size_t>(rest.size(), kVideoPackSize)));
        const std::size_t size = video ? kVideoPackSize : kAudioPackSize;
        if (rest.size() < size) {
          sourceEnded = true;
          break;
        }
        pack = rest.first(size);
        // 4 bytes after a video pack, 24 after an audio pack.
        padding = kSectorSize - kRtfHeaderSize - size;
        // The sector takes the current number before it advances, and packOffset moves past the
        // pack within source.
        MakeMPEGRTFSectorHeader(header, static_cast<std::uint32_t>(rtfSectorNumber), video, isLast);
        ++rtfSectorNumber;
        packOffset += static_cast<std::int32_t>(size);
        --packsLeft;
        inSector = 0;
      }
      // The sector's pieces in order: header, pack, padding.
      std::span<const std::uint8_t> piece;
      std::uint32_t pieceStart = 0;
      if (inSector < kRtfHeaderSize) {
        piece = header;
      } else if (inSector < kRtfHeaderSize + pack.size()) {
        piece = pack;
        pieceStart = kRtfHeaderSize;
      } else {
        piece = std::span(kZeroPadding).first(padding);
        pieceStart = static_cast<std::uint32_t>(kRtfHeaderSize + pack.size());
      }
      // The offset within the current piece; n is cut to the room left in the chunk, so a piece
      // may continue in the next chunk.
      const std::size_t from = inSector - pieceStart;
      const std::size_t n = std::min<std::size_t>(piece.size() - from, capacity - filled);
      BufferWrite16(std::as_bytes(piece.subspan(from, n)), FarAdd(words.buffer, filled));
      filled += static_cast<std::uint32_t>(n);
      inSector += static_cast<std::uint32_t>(n);
    }
    // A chunk with no bytes ends the move without an interrupt.
    if (filled == 0) break;
    WordWrite16(static_cast<std::uint16_t>(filled), words.chunkLength);
    WordWrite16(words.reason, words.reasonWord);
    WordWrite16(0, words.acknowledgeWord);
    SendIT2OS9(words.boardBase);
    if (!HasOS9GotTransIRQ(words.acknowledgeWord)) return errNoTransferAck;
    sent += filled;
  }
  LongWrite16(sent, words.total);
  return errNone;
}

// A null pointer removes the drive calls.
void InstallCdDriveCalls(const CdDriveCalls* calls) { gDriveCalls = calls; }

}  // namespace kestrune
