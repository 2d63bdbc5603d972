// PCCDROM: CD-ROM drives through MSCDEX.
//
// Requests are built in place in DOS memory: IOCTL, play, stop and resume headers in the
// request-header buffer with their control blocks in the transfer buffer, read-long headers in
// the transfer buffer with the sector in a DOS buffer of its own. Multi-byte fields are
// little-endian; a request failed when bit 15 of its status word is set.
#include "driver/PCCDROM.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "driver/DRVRLIB.h"
#include "platform/ByteOrder.h"
#include "platform/CdFormat.h"
#include "platform/DosMemory.h"
#include "platform/Mscdex.h"

namespace kestrune {
namespace {

using platform::DosBlock;
using platform::Little16;
using platform::Little32;
using platform::PutBig32;
using platform::PutLittle16;
using platform::PutLittle32;

constexpr std::size_t kHeaderBufferSize = 26;
constexpr std::size_t kTransferBufferSize = 500;
constexpr std::size_t kIoctlHeaderLength = 26;
constexpr std::size_t kReadLongHeaderLength = 27;
constexpr std::size_t kPlayHeaderLength = 22;
constexpr std::size_t kShortHeaderLength = 13;
constexpr std::int32_t kSectorsPerRequest = 1;
constexpr std::int32_t kMaxReadRequests = 499;
constexpr std::int32_t kCookedBlock = platform::kCookedSectorBytes;
constexpr std::int32_t kRawBlock = platform::kRawSectorBytes;
constexpr std::size_t kSynclessBytes = platform::kSynclessSectorBytes;
constexpr std::uint32_t kMaxTocTracks = 99;
constexpr std::uint16_t kStatusError = 0x8000;
constexpr std::uint16_t kStatusBusy = 0x0200;
constexpr std::uint32_t kDoorOpen = 0x0001;
constexpr std::uint32_t kNoDisc = 0x0800;

// IOCTL control block codes and lengths.
constexpr std::uint8_t kDeviceStatus = 6;
constexpr std::size_t kDeviceStatusLength = 5;
constexpr std::uint8_t kSectorSize = 7;
constexpr std::size_t kSectorSizeLength = 4;
constexpr std::uint8_t kDiscInfo = 10;
constexpr std::size_t kDiscInfoLength = 7;
constexpr std::uint8_t kTrackInfo = 11;
constexpr std::size_t kTrackInfoLength = 7;
constexpr std::uint8_t kQChannel = 12;
constexpr std::size_t kQChannelLength = 11;
constexpr std::uint8_t kAudioStatus = 15;
constexpr std::size_t kAudioStatusLength = 11;
constexpr std::uint16_t kAudioPaused = 0x0001;
constexpr std::uint8_t kEjectDisc = 0;
constexpr std::uint8_t kLockDoor = 1;
constexpr std::uint8_t kResetDrive = 2;
constexpr std::uint8_t kAudioChannels = 3;

struct MscdexBackEnd {
  DosBlock header;
  DosBlock transfer;
  std::uint16_t drive = 0;
  std::int32_t blockSize = kRawBlock;
  std::int32_t position = 0;
  std::uint16_t lastStatus = 0;
};

MscdexBackEnd gMscdex;

std::span<std::uint8_t> Bytes(const DosBlock& block, std::size_t size) {
  std::byte* bytes = platform::ResolveFar(block.Protected(), size);
  if (bytes == nullptr) return {};
  return {reinterpret_cast<std::uint8_t*>(bytes), size};
}

// A Red Book address (frame, second, minute) as a sector number.
std::int32_t SectorOfRedBook(std::span<const std::uint8_t> bytes, std::size_t at) {
  return platform::LbaOfMsf(bytes[at + 2], bytes[at + 1], bytes[at]);
}

void FreeBuffers() {
  platform::GlobalDosFree(gMscdex.header.selector);
  platform::GlobalDosFree(gMscdex.transfer.selector);
  gMscdex.header = {};
  gMscdex.transfer = {};
}

// Sends the request whose header starts block; the status word comes back in it. The status of a
// failed request is kept.
std::int16_t SendRequest(const DosBlock& block, std::uint16_t& status) {
  const std::span<std::uint8_t> header = Bytes(block, kShortHeaderLength);
  if (header.empty() || !platform::MscdexSendDeviceRequest(gMscdex.drive, block.RealMode())) return errControl;
  status = Little16(header, 3);
  if ((status & kStatusError) != 0) {
    gMscdex.lastStatus = status;
    return errControl;
  }
  return errNone;
}

// An IOCTL request whose control block of length bytes the caller has put into the transfer
// buffer.
std::int16_t Ioctl(std::uint8_t command, std::size_t length, std::uint16_t& status) {
  const std::span<std::uint8_t> header = Bytes(gMscdex.header, kHeaderBufferSize);
  if (header.empty()) return errControl;
  std::fill_n(header.begin(), kIoctlHeaderLength, std::uint8_t{0});
  header[0] = static_cast<std::uint8_t>(kIoctlHeaderLength);
  header[2] = command;
  PutLittle32(header, 14, gMscdex.transfer.RealMode());
  PutLittle16(header, 18, static_cast<std::uint32_t>(length));
  return SendRequest(gMscdex.header, status);
}

// IOCTL input with a zeroed control block of the given code and length; the answer is in the
// transfer buffer.
std::int16_t IoctlInput(std::uint8_t code, std::size_t length, std::span<std::uint8_t>& block, std::uint16_t& status,
                        std::uint8_t parameter = 0) {
  block = Bytes(gMscdex.transfer, length);
  if (block.empty()) return errControl;
  std::fill(block.begin(), block.end(), std::uint8_t{0});
  block[0] = code;
  if (length > 1) block[1] = parameter;
  return Ioctl(platform::kMscdexIoctlInput, length, status);
}

// IOCTL output of a control block [code, parameter]; a block of length 2 carries the parameter.
std::int16_t IOCTLOCDROM(std::uint8_t code, std::uint8_t parameter, std::size_t length) {
  const std::span<std::uint8_t> block = Bytes(gMscdex.transfer, length);
  if (block.empty()) return errControl;
  std::fill(block.begin(), block.end(), std::uint8_t{0});
  block[0] = code;
  if (length > 1) block[1] = parameter;
  std::uint16_t status = 0;
  return Ioctl(platform::kMscdexIoctlOutput, length, status);
}

// A play, stop or resume request in the request-header buffer.
std::int16_t AudioRequest(std::uint8_t command, std::size_t length, std::int32_t start, std::int32_t count) {
  const std::span<std::uint8_t> header = Bytes(gMscdex.header, kHeaderBufferSize);
  if (header.empty()) return errControl;
  std::fill_n(header.begin(), length, std::uint8_t{0});
  header[0] = static_cast<std::uint8_t>(length);
  header[2] = command;
  if (command == platform::kMscdexPlayAudio) {
    PutLittle32(header, 14, static_cast<std::uint32_t>(start));
    PutLittle32(header, 18, static_cast<std::uint32_t>(count));
  }
  std::uint16_t status = 0;
  return SendRequest(gMscdex.header, status);
}

// Whether raw sectors came without their sync: they begin with the first sector's header (its
// address in BCD) where the sync should be. Cooked sectors, and sectors of audio, which have
// neither, are taken as they came.
bool LacksSync(std::span<const std::uint8_t> sectors, std::int32_t position) {
  if (gMscdex.blockSize != kRawBlock || platform::HasSectorSync(sectors)) return false;
  const auto address = platform::BcdMsfOfBlock(static_cast<std::uint32_t>(position + platform::kLeadInFrames));
  return std::equal(address.begin(), address.end(), sectors.begin());
}

std::int16_t PCCDROMTestDoorOpen() {
  std::span<std::uint8_t> block;
  std::uint16_t status = 0;
  if (IoctlInput(kDeviceStatus, kDeviceStatusLength, block, status) != errNone) return errControl;
  return (Little32(block, 1) & kDoorOpen) != 0 ? errControl : errNone;
}

std::int16_t PCCDROMReset() { return IOCTLOCDROM(kResetDrive, 0, 1); }

// A paused play is not busy, but has not ended: the drive's audio status says so. A device driver
// without the audio status information has no pause to report.
bool Paused() {
  std::span<std::uint8_t> block;
  std::uint16_t status = 0;
  if (IoctlInput(kAudioStatus, kAudioStatusLength, block, status) != errNone) return false;
  return (Little16(block, 1) & kAudioPaused) != 0;
}

}  // namespace

std::int16_t PCCDROMOpen(std::int16_t& reference) {
  gMscdex.lastStatus = 0;
  FreeBuffers();
  gMscdex.header = platform::GlobalDosAlloc(kHeaderBufferSize);
  gMscdex.transfer = platform::GlobalDosAlloc(kTransferBufferSize);
  const platform::MscdexDrives drives = platform::MscdexInstallationCheck();
  if (!gMscdex.header || !gMscdex.transfer || drives.count == 0) {
    FreeBuffers();
    return errControl;
  }
  gMscdex.blockSize = kRawBlock;
  gMscdex.drive = drives.first;
  gMscdex.position = 0;
  if (PCCDROMTestDoorOpen() == errNone) PCCDROMReset();
  reference = kMscdexDriveRef;
  return errNone;
}

std::int16_t PCCDROMClose() {
  FreeBuffers();
  platform::MscdexReleaseDrive();
  return errNone;
}

std::int16_t PCCDROMTestUnitReady() {
  std::span<std::uint8_t> block;
  std::uint16_t status = 0;
  if (IoctlInput(kDeviceStatus, kDeviceStatusLength, block, status) != errNone) return errControl;
  if ((Little32(block, 1) & (kDoorOpen | kNoDisc)) != 0) return errControl;
  return IoctlInput(kSectorSize, kSectorSizeLength, block, status, 1) == errNone ? errNone : errControl;
}

std::int16_t PCCDROMEject() { return IOCTLOCDROM(kEjectDisc, 0, 1); }

std::int16_t PCCDROMAllowRemoval() { return IOCTLOCDROM(kLockDoor, 0, 2); }

std::int16_t PCCDROMReadTOC(std::span<std::uint8_t, kDriveTocSize> out) {
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  std::span<std::uint8_t> block;
  std::uint16_t status = 0;
  if (IoctlInput(kDiscInfo, kDiscInfoLength, block, status) != errNone) return errControl;
  const std::uint8_t first = block[1];
  const std::uint8_t last = block[2];
  const std::int32_t leadOut = SectorOfRedBook(block, 3);
  // A drive's answer is checked: tracks that run backwards are no table, and no more tracks are
  // listed than the table holds.
  if (first > last) return errControl;
  out[2] = first;
  out[3] = last;
  std::size_t at = 4;
  if (first != last) {
    gMscdex.position = 0;
    IoctlInput(kQChannel, kQChannelLength, block, status);
    const std::uint32_t tracks = std::min<std::uint32_t>(last - first + 1u, kMaxTocTracks);
    for (std::uint32_t i = 0; i < tracks; ++i) {
      const auto track = static_cast<std::uint8_t>(first + i);
      if (IoctlInput(kTrackInfo, kTrackInfoLength, block, status, track) != errNone) return errControl;
      const std::uint8_t control = block[6];
      out[at + 1] = static_cast<std::uint8_t>((control << 4) | (control >> 4));
      out[at + 2] = track;
      PutBig32(out, at + 4, static_cast<std::uint32_t>(SectorOfRedBook(block, 2)));
      at += 8;
    }
  }
  out[at + 2] = 0xAA;
  PutBig32(out, at + 4, static_cast<std::uint32_t>(leadOut));
  at += 8;
  const auto length = static_cast<std::uint16_t>(at - 2);
  out[0] = static_cast<std::uint8_t>(length >> 8);
  out[1] = static_cast<std::uint8_t>(length);
  return errNone;
}

std::int16_t PCCDROMRead(std::int32_t count, FarPtr buffer) {
  if (count <= 0) return errNone;
  if (gMscdex.blockSize != kCookedBlock && gMscdex.blockSize != kRawBlock) return errControl;
  const std::size_t blockBytes = static_cast<std::size_t>(gMscdex.blockSize);
  std::byte* caller = platform::ResolveFar(buffer, static_cast<std::size_t>(count) * blockBytes);
  if (caller == nullptr) return errControl;
  const DosBlock data =
      platform::GlobalDosAlloc(static_cast<std::size_t>(std::min(count, kSectorsPerRequest)) * blockBytes);
  if (!data) return errControl;
  std::int16_t result = errNone;
  std::size_t offset = 0;
  for (std::int32_t requests = 0; count > 0 && result == errNone; ++requests) {
    if (requests == kMaxReadRequests) {
      result = errControl;
      break;
    }
    const std::int32_t n = std::min(count, kSectorsPerRequest);
    const std::size_t bytes = static_cast<std::size_t>(n) * blockBytes;
    const std::span<std::uint8_t> header = Bytes(gMscdex.transfer, kReadLongHeaderLength);
    const std::span<std::uint8_t> sectors = Bytes(data, bytes);
    if (header.empty() || sectors.empty()) {
      result = errControl;
      break;
    }
    std::fill(header.begin(), header.end(), std::uint8_t{0});
    header[0] = static_cast<std::uint8_t>(kReadLongHeaderLength);
    header[2] = platform::kMscdexReadLong;
    PutLittle32(header, 14, data.RealMode());
    PutLittle16(header, 18, static_cast<std::uint32_t>(n));
    PutLittle32(header, 20, static_cast<std::uint32_t>(gMscdex.position));
    header[24] = gMscdex.blockSize == kRawBlock ? 1 : 0;
    std::uint16_t status = 0;
    if (SendRequest(gMscdex.transfer, status) != errNone) {
      result = errControl;
      break;
    }
    auto* target = reinterpret_cast<std::uint8_t*>(caller + offset);
    if (!LacksSync(sectors, gMscdex.position)) {
      std::memcpy(target, sectors.data(), bytes);
    } else {
      for (std::int32_t i = 0; i < n; ++i) {
        std::uint8_t* sector = target + static_cast<std::size_t>(i) * blockBytes;
        std::memcpy(sector, platform::kSectorSync.data(), platform::kSectorSync.size());
        std::memcpy(sector + platform::kSectorSync.size(),
                    sectors.data() + static_cast<std::size_t>(i) * kSynclessBytes, kSynclessBytes);
      }
    }
    offset += bytes;
    gMscdex.position += n;
    count -= n;
  }
  platform::GlobalDosFree(data.selector);
  return result;
}

std::int16_t PCCDROMSetPos(std::int32_t position) {
  gMscdex.position = position;
  return errNone;
}

std::int16_t PCCDROMGetPos(std::int32_t& position) {
  position = gMscdex.position;
  return errNone;
}

std::int16_t PCCDROMSetBlockSize(std::int32_t size) {
  if (size != kCookedBlock && size != kRawBlock) return errControl;
  gMscdex.blockSize = size;
  return errNone;
}

std::int16_t PCCDROMGetBlockSize(std::int32_t& size) {
  size = gMscdex.blockSize;
  return errNone;
}

std::int16_t PCCDROMPlayCDDA(std::int32_t start, std::int32_t end) {
  return AudioRequest(platform::kMscdexPlayAudio, kPlayHeaderLength, start, end - start);
}

std::int16_t PCCDROMPauseResumeCDDA(bool pause) {
  return pause ? AudioRequest(platform::kMscdexStopAudio, kShortHeaderLength, 0, 0)
               : AudioRequest(platform::kMscdexResumeAudio, kShortHeaderLength, 0, 0);
}

std::int16_t PCCDROMStopCDDA() { return AudioRequest(platform::kMscdexStopAudio, kShortHeaderLength, 0, 0); }

std::int16_t PCCDROMControlCDDA(std::uint8_t left, std::uint8_t right) {
  const std::span<std::uint8_t> block = Bytes(gMscdex.transfer, 9);
  if (block.empty()) return errControl;
  const std::uint8_t channels[9] = {kAudioChannels, 0, left, 1, right, 2, 0, 3, 0};
  std::copy(std::begin(channels), std::end(channels), block.begin());
  std::uint16_t status = 0;
  return Ioctl(platform::kMscdexIoctlOutput, sizeof channels, status);
}

std::int16_t PCCDROMStatusCDDA(std::uint8_t& minute, std::uint8_t& second, std::uint8_t& frame, std::uint8_t& ended,
                               std::uint8_t& playing, std::uint8_t& error) {
  std::span<std::uint8_t> block;
  std::uint16_t status = 0;
  if (IoctlInput(kQChannel, kQChannelLength, block, status) != errNone) {
    error = 1;
    return errControl;
  }
  // The device driver gives the running time in binary; the board counts in BCD.
  minute = BinToBCD(block[8]);
  second = BinToBCD(block[9]);
  frame = BinToBCD(block[10]);
  const bool busy = (status & kStatusBusy) != 0;
  const bool goesOn = busy || Paused();
  playing = goesOn ? 1 : 0;
  ended = goesOn ? 0 : 1;
  error = 0;
  return errNone;
}

std::uint16_t PCCDROMLastStatus() { return gMscdex.lastStatus; }

}  // namespace kestrune
