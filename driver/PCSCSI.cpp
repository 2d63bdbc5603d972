// PCSCSI: CD-ROM drives through ASPI.
//
// Each command fills the 106-byte request block (command 2: execute SCSI command) with the target,
// the direction, the data length, 32 bytes of sense, the CDB at offset 64, and the real-mode
// address of a DOS buffer for the data; the manager is called and the status byte is watched
// until it leaves 0 or the count of reads runs out.
#include "driver/PCSCSI.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "driver/DRVRLIB.h"
#include "driver/PCGLUE.h"
#include "platform/Aspi.h"
#include "platform/Clock.h"
#include "platform/DosMemory.h"

namespace kestrune {
namespace {

using platform::DosBlock;

constexpr std::size_t kRequestBlockSize = 106;
constexpr std::uint8_t kSenseLength = 32;
constexpr std::uint8_t kFromDrive = platform::kAspiDataIn;
constexpr std::uint8_t kToDrive = platform::kAspiDataOut;
constexpr std::uint32_t kCommandWait = 5'000'000;
constexpr std::uint32_t kReadWait = 50'000'000;
constexpr std::uint32_t kDeviceTypeWait = 983'040;
constexpr std::uint8_t kLastTarget = 6;
constexpr std::uint8_t kCdromDevice = 5;
constexpr std::int32_t kNecTocLeadOut = 332999;
constexpr std::int32_t kStatusTicks = 6;
constexpr std::array<std::uint8_t, 12> kSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kSynclessBytes = 2340;

struct AspiBackEnd {
  bool managerOpen = false;
  std::uint32_t entryPoint = 0;
  DosBlock requestBlock;
  std::uint8_t adapter = 0;
  std::uint8_t target = 0;
  bool nec = false;
  std::int32_t blockSize = 0;
  std::int32_t position = 0;
  ScsiStatus last;
};

AspiBackEnd gAspi;

std::span<std::uint8_t> Bytes(const DosBlock& block, std::size_t size) {
  std::byte* bytes = platform::ResolveFar(block.Protected(), size);
  if (bytes == nullptr) return {};
  return {reinterpret_cast<std::uint8_t*>(bytes), size};
}

void Put32(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint8_t ReadStatus(std::uint8_t& status) {
  return std::atomic_ref<std::uint8_t>(status).load(std::memory_order_acquire);
}

bool openAspiManager() {
  if (!platform::AspiOpenManager(gAspi.entryPoint)) return false;
  gAspi.requestBlock = platform::GlobalDosAlloc(kRequestBlockSize);
  if (!gAspi.requestBlock) return false;
  gAspi.managerOpen = true;
  return true;
}

void closeAspiManager() {
  platform::GlobalDosFree(gAspi.requestBlock.selector);
  gAspi.requestBlock = {};
  gAspi.managerOpen = false;
}

bool callAspi(const DosBlock& requestBlock) {
  return platform::AspiCallManager(gAspi.entryPoint, requestBlock.RealMode());
}

std::int32_t getDeviceType(std::uint8_t target) {
  const std::span<std::uint8_t> block = Bytes(gAspi.requestBlock, kRequestBlockSize);
  if (block.empty()) return -1;
  std::fill(block.begin(), block.end(), std::uint8_t{0});
  block[0] = platform::kAspiGetDeviceType;
  block[platform::kAspiAdapter] = gAspi.adapter;
  block[platform::kAspiTarget] = target;
  if (!callAspi(gAspi.requestBlock)) return -1;
  std::uint8_t status = ReadStatus(block[platform::kAspiStatus]);
  for (std::uint32_t reads = 0; status != platform::kAspiDone && reads < kDeviceTypeWait; ++reads) {
    platform::CpuRelax();
    status = ReadStatus(block[platform::kAspiStatus]);
  }
  return status == platform::kAspiDone ? block[platform::kAspiDeviceType] : -1;
}

// Runs one command; the final status byte (1 = success), or -1 when it could not be sent.
std::int32_t execScsi(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data, std::uint8_t direction,
                      std::uint8_t target, std::uint32_t timeout) {
  const std::span<std::uint8_t> block = Bytes(gAspi.requestBlock, kRequestBlockSize);
  if (block.empty()) return -1;
  const std::uint8_t cdbLength = cdb[0] >= 0x20 && cdb[0] <= 0xBF ? 10 : 6;
  std::fill(block.begin(), block.end(), std::uint8_t{0});
  block[0] = platform::kAspiExecuteScsi;
  block[platform::kAspiAdapter] = gAspi.adapter;
  block[platform::kAspiFlags] = direction;
  block[platform::kAspiTarget] = target;
  Put32(block.data() + platform::kAspiDataLength, static_cast<std::uint32_t>(data.size()));
  block[platform::kAspiSenseLength] = kSenseLength;
  block[platform::kAspiCdbLength] = cdbLength;
  std::copy_n(cdb.begin(), std::min<std::size_t>(cdbLength, cdb.size()), block.begin() + platform::kAspiCdb);
  DosBlock buffer;
  std::span<std::uint8_t> dos;
  if (!data.empty()) {
    buffer = platform::GlobalDosAlloc(data.size());
    dos = Bytes(buffer, data.size());
    if (dos.empty()) {
      platform::GlobalDosFree(buffer.selector);
      return -1;
    }
    if (direction == kToDrive) std::copy(data.begin(), data.end(), dos.begin());
    Put32(block.data() + platform::kAspiDataPointer, buffer.RealMode());
  }
  if (!callAspi(gAspi.requestBlock)) {
    platform::GlobalDosFree(buffer.selector);
    return -1;
  }
  std::uint8_t status = ReadStatus(block[platform::kAspiStatus]);
  for (std::uint32_t left = timeout; status == platform::kAspiPending && left > 0; --left) {
    platform::CpuRelax();
    status = ReadStatus(block[platform::kAspiStatus]);
  }
  gAspi.last.status = status;
  if (status != platform::kAspiPending) {
    gAspi.last.hostAdapter = block[platform::kAspiHostStatus];
    gAspi.last.target = block[platform::kAspiTargetStatus];
  }
  if (direction == kFromDrive && !dos.empty()) std::copy(dos.begin(), dos.end(), data.begin());
  platform::GlobalDosFree(buffer.selector);
  return status;
}

bool Command(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data, std::uint8_t direction,
             std::uint32_t timeout = kCommandWait) {
  return execScsi(cdb, data, direction, gAspi.target, timeout) == platform::kAspiDone;
}

bool Command(std::span<const std::uint8_t> cdb) { return Command(cdb, {}, kToDrive); }

void delayTicks(std::int32_t ticks) {
  std::int32_t ignored = 0;
  Delay(ticks, ignored);
}

std::uint16_t Big16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

bool ReadToc(std::span<std::uint8_t> out, std::uint16_t allocation) {
  const std::array<std::uint8_t, 10> cdb = {0x43, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(allocation >> 8),
                                            static_cast<std::uint8_t>(allocation), 0};
  if (!Command(cdb, out.first(allocation), kFromDrive)) return false;
  // The data length is the drive's word; it cannot promise more than the reply could hold.
  const std::uint16_t length = std::min<std::uint16_t>(Big16(out, 0), static_cast<std::uint16_t>(allocation - 2));
  out[0] = static_cast<std::uint8_t>(length >> 8);
  out[1] = static_cast<std::uint8_t>(length);
  return true;
}

}  // namespace

// A failed open lets the manager go again: the caller keeps no reference it could close, and the
// request block would stay allocated for nothing.
std::int16_t PCSCSIOpen(std::int16_t& reference) {
  reference = kNoSource;
  gAspi.position = 0;
  gAspi.blockSize = 0;
  if (!gAspi.managerOpen && !openAspiManager()) {
    closeAspiManager();
    return errControl;
  }
  bool found = false;
  for (std::uint8_t target = 0; target <= kLastTarget && !found; ++target) {
    if (getDeviceType(target) == kCdromDevice) {
      gAspi.target = target;
      found = true;
    }
  }
  if (!found) {
    closeAspiManager();
    return errControl;
  }
  reference = kAspiDriveRef;
  std::array<std::uint8_t, 36> inquiry{};
  static constexpr std::array<std::uint8_t, 6> kInquiry = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
  if (!Command(kInquiry, inquiry, kFromDrive)) {
    closeAspiManager();
    return errControl;
  }
  gAspi.nec = std::memcmp(inquiry.data() + 8, "NEC ", 4) == 0;
  std::int32_t size = 0;
  const std::int16_t result = PCSCSIGetBlockSize(size);
  if (result != errNone) closeAspiManager();
  return result;
}

std::int16_t PCSCSIClose() {
  closeAspiManager();
  return errNone;
}

std::int16_t PCSCSITestUnitReady() {
  static constexpr std::array<std::uint8_t, 6> kTestUnitReady = {0x00, 0, 0, 0, 0, 0};
  return Command(kTestUnitReady) ? errNone : errControl;
}

std::int16_t PCSCSIEject() {
  static constexpr std::array<std::uint8_t, 6> kEject = {0x1B, 0, 0, 0, 0x02, 0};
  return Command(kEject) ? errNone : errControl;
}

std::int16_t PCSCSIAllowRemoval() {
  static constexpr std::array<std::uint8_t, 6> kAllow = {0x1E, 0, 0, 0, 0, 0};
  return Command(kAllow) ? errNone : errControl;
}

std::int16_t PCSCSIReadTOC(std::span<std::uint8_t, kDriveTocSize> out) {
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  out[1] = 10;
  out[2] = 1;
  out[3] = 1;
  out[6] = 0xAA;
  for (std::size_t i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(kNecTocLeadOut >> (24 - 8 * i));
  if (gAspi.nec) return errNone;
  if (!ReadToc(out, 12)) return errControl;
  if (out[6] == 0xAA) return errNone;
  const std::uint8_t first = out[2];
  const std::uint8_t last = out[3];
  if (last < first) return errControl;
  const auto allocation = static_cast<std::uint16_t>(std::min<std::size_t>((last - first) * 8u + 20u, kDriveTocSize));
  return ReadToc(out, allocation) ? errNone : errControl;
}

std::int16_t PCSCSIRead(std::int32_t count, FarPtr buffer) {
  if (count <= 0) return errNone;
  if (gAspi.blockSize <= 0) return errControl;
  const auto blockBytes = static_cast<std::size_t>(gAspi.blockSize);
  std::byte* caller = platform::ResolveFar(buffer, static_cast<std::size_t>(count) * blockBytes);
  if (caller == nullptr) return errControl;
  std::span<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(caller), static_cast<std::size_t>(count) * blockBytes);
  const bool syncless = gAspi.nec && gAspi.blockSize == 2352;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint32_t block = static_cast<std::uint32_t>(gAspi.position);
    const std::array<std::uint8_t, 6> cdb = {0x08, static_cast<std::uint8_t>((block >> 16) & 0x1F),
                                             static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block), 1, 0};
    const std::span<std::uint8_t> sector = out.subspan(static_cast<std::size_t>(i) * blockBytes, blockBytes);
    if (syncless) {
      if (!Command(cdb, sector.subspan(kSync.size(), kSynclessBytes), kFromDrive, kReadWait)) return errControl;
      std::copy(kSync.begin(), kSync.end(), sector.begin());
    } else if (!Command(cdb, sector, kFromDrive, kReadWait)) {
      return errControl;
    }
    ++gAspi.position;
  }
  return errNone;
}

std::int16_t PCSCSISetPos(std::int32_t position) {
  gAspi.position = position;
  return errNone;
}

std::int16_t PCSCSIGetPos(std::int32_t& position) {
  position = gAspi.position;
  return errNone;
}

std::int16_t PCSCSISetBlockSize(std::int32_t size) {
  std::vector<std::uint8_t> list;
  if (gAspi.nec) {
    list.assign(20, 0);
    list[3] = 8;
    list[9] = static_cast<std::uint8_t>(size >> 16);
    list[10] = static_cast<std::uint8_t>(size >> 8);
    list[11] = static_cast<std::uint8_t>(size);
    list[12] = 0x01;
    list[13] = 6;
    list[14] = 0x01;
    list[15] = 0x10;
  } else {
    if (size != 2048 && size != 2352) return errControl;
    list.assign(10, 0);
    list[4] = size == 2048 ? 0xE0 : 0xE7;
    list[9] = 0x0F;
  }
  const std::array<std::uint8_t, 6> cdb = {0x15, 0, 0, 0, static_cast<std::uint8_t>(list.size()), 0};
  if (!Command(cdb, list, kToDrive)) return errControl;
  std::int32_t readBack = 0;
  const std::int16_t result = PCSCSIGetBlockSize(readBack);
  gAspi.blockSize = size;
  return result != errNone || readBack != size ? errControl : errNone;
}

std::int16_t PCSCSIGetBlockSize(std::int32_t& size) {
  std::array<std::uint8_t, 20> sense{};
  const std::size_t length = gAspi.nec ? 20 : 10;
  const std::array<std::uint8_t, 6> cdb = {0x1A, 0, 0x01, 0, static_cast<std::uint8_t>(length), 0};
  if (!Command(cdb, std::span(sense).first(length), kFromDrive)) return errControl;
  if (gAspi.nec) {
    size = (sense[9] << 16) | (sense[10] << 8) | sense[11];
  } else {
    static constexpr std::int32_t kSizes[] = {2048, 2048, 2336, 2340};
    const std::uint8_t mode = sense[4];
    size = kSizes[mode & 0x03];
    if ((mode & 0x80) != 0 && (mode & 0x40) == 0 && size == 2048) size = 2056;
    if (size == 2340) size = 2352;
  }
  gAspi.blockSize = size;
  return errNone;
}

std::int16_t PCSCSIPlayCDDA(std::int32_t start, std::int32_t end) {
  const auto length = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{end} - start, 0, 65535));
  const auto from = static_cast<std::uint32_t>(start);
  const std::array<std::uint8_t, 10> cdb = {0x45,
                                            0,
                                            static_cast<std::uint8_t>(from >> 24),
                                            static_cast<std::uint8_t>(from >> 16),
                                            static_cast<std::uint8_t>(from >> 8),
                                            static_cast<std::uint8_t>(from),
                                            0,
                                            static_cast<std::uint8_t>(length >> 8),
                                            static_cast<std::uint8_t>(length),
                                            0};
  return Command(cdb) ? errNone : errControl;
}

std::int16_t PCSCSIPauseResumeCDDA(bool pause) {
  const std::array<std::uint8_t, 10> cdb = {0x4B, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(pause ? 0 : 1), 0};
  return Command(cdb) ? errNone : errControl;
}

std::int16_t PCSCSIStopCDDA() { return PCSCSIPauseResumeCDDA(true); }

std::int16_t PCSCSIControlCDDA(std::uint8_t left, std::uint8_t right) {
  std::array<std::uint8_t, 20> list{};
  list[4] = 0x0E;
  list[5] = 0x0E;
  list[6] = 0x04;
  list[12] = 1;
  list[13] = left;
  list[14] = 2;
  list[15] = right;
  static constexpr std::array<std::uint8_t, 6> kModeSelect = {0x15, 0, 0, 0, 20, 0};
  return Command(kModeSelect, list, kToDrive) ? errNone : errControl;
}

std::int16_t PCSCSIStatusCDDA(std::uint8_t& minute, std::uint8_t& second, std::uint8_t& frame, std::uint8_t& ended,
                              std::uint8_t& playing, std::uint8_t& error) {
  static constexpr std::array<std::uint8_t, 10> kReadSubChannel = {0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 0x10, 0};
  std::array<std::uint8_t, 16> reply{};
  const bool done = Command(kReadSubChannel, reply, kFromDrive);
  minute = BinToBCD(reply[9]);
  second = BinToBCD(reply[10]);
  frame = BinToBCD(reply[11]);
  ended = reply[1] == 0x13 ? 1 : 0;
  playing = reply[1] == 0x11 ? 1 : 0;
  error = reply[1] == 0x14 ? 1 : 0;
  delayTicks(kStatusTicks);
  return done ? errNone : errControl;
}

ScsiStatus PCSCSILastStatus() { return gAspi.last; }

bool PCSCSIIsNec() { return gAspi.nec; }

}  // namespace kestrune
