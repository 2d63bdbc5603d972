// PCSCSI: CD-ROM drives through ASPI.
//
// Each command fills the request block (command 2: execute SCSI command) with the target,
// the direction, the data length, 32 bytes of sense, the CDB at offset 64, and the real-mode
// address of a DOS buffer for the data; the manager is called and the status byte is watched
// until it leaves 0 or the count of reads runs out. The manager puts the sense data of a command
// that ended in CHECK CONDITION after the CDB; its sense key tells a refusal (ILLEGAL REQUEST)
// from a failure.
//
// How the drive is served is learnt from its answers. A NEC drive (by its inquiry data) takes the
// NEC block-size page, another drive the common vendor page; a drive that refuses the vendor
// MODE SENSE(6) at open or the vendor MODE SELECT(6) of a block size is a current MMC drive: the
// back end keeps the block size itself and reads with READ CD, and sets the volume with
// MODE SELECT(10), as it does for any drive that refuses the 6-byte form.
#include "driver/PCSCSI.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "driver/DRVRLIB.h"
#include "driver/PCGLUE.h"
#include "platform/Aspi.h"
#include "platform/ByteOrder.h"
#include "platform/CdFormat.h"
#include "platform/Clock.h"
#include "platform/DosMemory.h"

namespace kestrune {
namespace {

using platform::Big16;
using platform::DosBlock;

constexpr std::uint8_t kSenseLength = 32;
// The request block's fixed part (64 bytes), the longest CDB sent (READ CD, 12 bytes) and the sense
// data after it.
constexpr std::size_t kRequestBlockSize = platform::kAspiCdb + 12 + kSenseLength;
constexpr std::uint8_t kFromDrive = platform::kAspiDataIn;
constexpr std::uint8_t kToDrive = platform::kAspiDataOut;
constexpr std::uint32_t kCommandWait = 5'000'000;
constexpr std::uint32_t kReadWait = 50'000'000;
constexpr std::uint32_t kDeviceTypeWait = 983'040;
constexpr std::uint8_t kLastTarget = 6;
constexpr std::uint8_t kCdromDevice = 5;
constexpr std::int32_t kNecTocLeadOut = 332999;
constexpr std::int32_t kStatusTicks = 6;
constexpr std::size_t kSynclessBytes = platform::kSynclessSectorBytes;
constexpr std::int32_t kCookedBlock = platform::kCookedSectorBytes;
constexpr std::int32_t kRawBlock = platform::kRawSectorBytes;
constexpr std::int32_t kMode2Block = platform::kMode2SectorBytes;
constexpr std::int32_t kSynclessBlock = platform::kSynclessSectorBytes;
constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::uint8_t kIllegalRequest = 0x05;

// How the drive's block size is chosen and its sectors read.
enum class BlockPath : std::uint8_t {
  vendorPage,  // MODE SELECT(6) of the common vendor page, READ(6)
  necPage,     // MODE SELECT(6) of the NEC page, READ(6), raw sectors without their sync
  readCd,      // kept by the back end, READ CD
};

struct AspiBackEnd {
  bool managerOpen = false;
  std::uint32_t entryPoint = 0;
  DosBlock requestBlock;
  std::uint8_t adapter = 0;
  std::uint8_t target = 0;
  bool nec = false;
  BlockPath blocks = BlockPath::vendorPage;
  bool tenByteMode = false;  // the audio page goes out with MODE SELECT(10)
  std::string name;          // vendor and product of the inquiry data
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

// The length of a CDB by its operation code's group: 6 bytes (00h..1Fh), 10 (20h..9Fh), 12
// (A0h..BFh, READ CD among them), 6 for the vendor groups.
std::uint8_t CdbLength(std::uint8_t opcode) {
  if (opcode < 0x20) return 6;
  if (opcode < 0xA0) return 10;
  if (opcode < 0xC0) return 12;
  return 6;
}

// Runs one command; the final status byte (1 = success), or -1 when it could not be sent.
std::int32_t execScsi(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data, std::uint8_t direction,
                      std::uint8_t target, std::uint32_t timeout) {
  const std::span<std::uint8_t> block = Bytes(gAspi.requestBlock, kRequestBlockSize);
  if (block.empty()) return -1;
  const std::uint8_t cdbLength = CdbLength(cdb[0]);
  std::fill(block.begin(), block.end(), std::uint8_t{0});
  block[0] = platform::kAspiExecuteScsi;
  block[platform::kAspiAdapter] = gAspi.adapter;
  block[platform::kAspiFlags] = direction;
  block[platform::kAspiTarget] = target;
  platform::PutLittle32(block, platform::kAspiDataLength, static_cast<std::uint32_t>(data.size()));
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
    platform::PutLittle32(block, platform::kAspiDataPointer, buffer.RealMode());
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
  gAspi.last.senseKey = gAspi.last.asc = gAspi.last.ascq = 0;
  if (status != platform::kAspiPending) {
    gAspi.last.hostAdapter = block[platform::kAspiHostStatus];
    gAspi.last.target = block[platform::kAspiTargetStatus];
  }
  if (status != platform::kAspiPending && gAspi.last.target == kCheckCondition) {
    const std::span<const std::uint8_t> sense = block.subspan(platform::kAspiCdb + cdbLength, kSenseLength);
    gAspi.last.senseKey = sense[2] & 0x0F;
    gAspi.last.asc = sense[12];
    gAspi.last.ascq = sense[13];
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

// Whether the last command was refused: CHECK CONDITION with ILLEGAL REQUEST.
bool Refused() { return gAspi.last.target == kCheckCondition && gAspi.last.senseKey == kIllegalRequest; }

// The drive refused a vendor page: from now on the back end keeps the block size (as it stands,
// or 2048) and reads with READ CD, and MODE commands take their 10-byte form.
void UseReadCd() {
  gAspi.blocks = BlockPath::readCd;
  gAspi.tenByteMode = true;
  if (gAspi.blockSize != kCookedBlock && gAspi.blockSize != kRawBlock) gAspi.blockSize = kCookedBlock;
}

// The inquiry's vendor (bytes 8..15) and product (16..31), their trailing blanks dropped and
// anything unprintable shown as '?'.
std::string NameOf(std::span<const std::uint8_t> inquiry) {
  const auto field = [&](std::size_t at, std::size_t length) {
    std::string text;
    for (std::size_t i = at; i < at + length; ++i) {
      const std::uint8_t c = inquiry[i];
      text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
  };
  const std::string vendor = field(8, 8);
  const std::string product = field(16, 16);
  return vendor.empty() || product.empty() ? vendor + product : vendor + " " + product;
}

// READ CD of count blocks from the position in one command: the whole sector (sync, headers, user
// data, EDC and ECC) for 2352-byte blocks, the user data for 2048. The caller's buffer lies in one
// segment, so its blocks fit one DOS buffer.
std::int16_t ReadCdBlocks(std::int32_t count, std::span<std::uint8_t> out) {
  const auto block = static_cast<std::uint32_t>(gAspi.position);
  const auto n = static_cast<std::uint32_t>(count);
  const std::uint8_t fields = gAspi.blockSize == kRawBlock ? 0xF8 : 0x10;
  const std::array<std::uint8_t, 12> cdb = {0xBE,
                                            0,
                                            static_cast<std::uint8_t>(block >> 24),
                                            static_cast<std::uint8_t>(block >> 16),
                                            static_cast<std::uint8_t>(block >> 8),
                                            static_cast<std::uint8_t>(block),
                                            static_cast<std::uint8_t>(n >> 16),
                                            static_cast<std::uint8_t>(n >> 8),
                                            static_cast<std::uint8_t>(n),
                                            fields,
                                            0,
                                            0};
  if (!Command(cdb, out, kFromDrive, kReadWait)) return errControl;
  gAspi.position += count;
  return errNone;
}

void delayTicks(std::int32_t ticks) {
  std::int32_t ignored = 0;
  Delay(ticks, ignored);
}

bool ReadToc(std::span<std::uint8_t> out, std::uint16_t allocation) {
  const std::array<std::uint8_t, 10> cdb = {
      0x43, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(allocation >> 8), static_cast<std::uint8_t>(allocation), 0};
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
  gAspi.name = NameOf(inquiry);
  gAspi.blocks = gAspi.nec ? BlockPath::necPage : BlockPath::vendorPage;
  gAspi.tenByteMode = false;
  std::int32_t size = 0;
  const std::int16_t result = PCSCSIGetBlockSize(size);
  if (result != errNone) closeAspiManager();
  return result;
}

std::int16_t PCSCSIClose() {
  closeAspiManager();
  platform::AspiCloseManager();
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
  if (gAspi.blocks == BlockPath::necPage) return errNone;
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
  if (gAspi.blocks == BlockPath::readCd) return ReadCdBlocks(count, out);
  const bool syncless = gAspi.blocks == BlockPath::necPage && gAspi.blockSize == kRawBlock;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint32_t block = static_cast<std::uint32_t>(gAspi.position);
    const std::array<std::uint8_t, 6> cdb = {0x08,
                                             static_cast<std::uint8_t>((block >> 16) & 0x1F),
                                             static_cast<std::uint8_t>(block >> 8),
                                             static_cast<std::uint8_t>(block),
                                             1,
                                             0};
    const std::span<std::uint8_t> sector = out.subspan(static_cast<std::size_t>(i) * blockBytes, blockBytes);
    if (syncless) {
      if (!Command(cdb, sector.subspan(platform::kSectorSync.size(), kSynclessBytes), kFromDrive, kReadWait)) {
        return errControl;
      }
      std::copy(platform::kSectorSync.begin(), platform::kSectorSync.end(), sector.begin());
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
  const bool readCdSize = size == kCookedBlock || size == kRawBlock;
  if (gAspi.blocks == BlockPath::readCd) {
    if (!readCdSize) return errControl;
    gAspi.blockSize = size;
    return errNone;
  }
  std::vector<std::uint8_t> list;
  if (gAspi.blocks == BlockPath::necPage) {
    list.assign(20, 0);
    list[3] = 8;
    platform::PutBig24(list, 9, static_cast<std::uint32_t>(size));
    list[12] = 0x01;
    list[13] = 6;
    list[14] = 0x01;
    list[15] = 0x10;
  } else {
    if (size != kCookedBlock && size != kRawBlock) return errControl;
    list.assign(10, 0);
    list[4] = size == kCookedBlock ? 0xE0 : 0xE7;
    list[9] = 0x0F;
  }
  const std::array<std::uint8_t, 6> cdb = {0x15, 0, 0, 0, static_cast<std::uint8_t>(list.size()), 0};
  if (!Command(cdb, list, kToDrive)) {
    if (!Refused() || !readCdSize) return errControl;
    UseReadCd();
    gAspi.blockSize = size;
    return errNone;
  }
  std::int32_t readBack = 0;
  const std::int16_t result = PCSCSIGetBlockSize(readBack);
  gAspi.blockSize = size;
  return result != errNone || readBack != size ? errControl : errNone;
}

std::int16_t PCSCSIGetBlockSize(std::int32_t& size) {
  if (gAspi.blocks == BlockPath::readCd) {
    size = gAspi.blockSize;
    return errNone;
  }
  std::array<std::uint8_t, 20> sense{};
  const bool nec = gAspi.blocks == BlockPath::necPage;
  const std::size_t length = nec ? 20 : 10;
  const std::array<std::uint8_t, 6> cdb = {0x1A, 0, 0x01, 0, static_cast<std::uint8_t>(length), 0};
  if (!Command(cdb, std::span(sense).first(length), kFromDrive)) {
    if (!Refused()) return errControl;
    UseReadCd();
    size = gAspi.blockSize;
    return errNone;
  }
  if (nec) {
    size = static_cast<std::int32_t>(platform::Big24(sense, 9));
  } else {
    static constexpr std::int32_t kSizes[] = {kCookedBlock, kCookedBlock, kMode2Block, kSynclessBlock};
    const std::uint8_t mode = sense[4];
    size = kSizes[mode & 0x03];
    if ((mode & 0x80) != 0 && (mode & 0x40) == 0 && size == kCookedBlock) size = 2056;
    if (size == kSynclessBlock) size = kRawBlock;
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

// The CD audio control page: immediate play, output port 0 takes channel 0 at the left volume,
// port 1 channel 1 at the right. MODE SELECT(6) with a 4-byte header; where a drive refuses it,
// MODE SELECT(10) (page format) with an 8-byte header, from then on.
std::int16_t PCSCSIControlCDDA(std::uint8_t left, std::uint8_t right) {
  const std::array<std::uint8_t, 16> page = {0x0E, 0x0E, 0x04, 0, 0, 0, 0, 0, 1, left, 2, right, 0, 0, 0, 0};
  if (!gAspi.tenByteMode) {
    std::array<std::uint8_t, 20> list{};
    std::copy(page.begin(), page.end(), list.begin() + 4);
    static constexpr std::array<std::uint8_t, 6> kModeSelect6 = {0x15, 0, 0, 0, 20, 0};
    if (Command(kModeSelect6, list, kToDrive)) return errNone;
    if (!Refused()) return errControl;
    gAspi.tenByteMode = true;
  }
  std::array<std::uint8_t, 24> list{};
  std::copy(page.begin(), page.end(), list.begin() + 8);
  static constexpr std::array<std::uint8_t, 10> kModeSelect10 = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 24, 0};
  return Command(kModeSelect10, list, kToDrive) ? errNone : errControl;
}

std::int16_t PCSCSIStatusCDDA(std::uint8_t& minute, std::uint8_t& second, std::uint8_t& frame, std::uint8_t& ended,
                              std::uint8_t& playing, std::uint8_t& error) {
  static constexpr std::array<std::uint8_t, 10> kReadSubChannel = {0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 0x10, 0};
  std::array<std::uint8_t, 16> reply{};
  const bool done = Command(kReadSubChannel, reply, kFromDrive);
  minute = BinToBCD(reply[9]);
  second = BinToBCD(reply[10]);
  frame = BinToBCD(reply[11]);
  // A completed play is reported once (13h); a drive asked again has no current status (15h),
  // which after a play means it is over as well.
  ended = reply[1] == 0x13 || reply[1] == 0x15 ? 1 : 0;
  playing = reply[1] == 0x11 ? 1 : 0;
  error = reply[1] == 0x14 ? 1 : 0;
  delayTicks(kStatusTicks);
  return done ? errNone : errControl;
}

ScsiStatus PCSCSILastStatus() { return gAspi.last; }

bool PCSCSIIsNec() { return gAspi.nec; }

std::string PCSCSIDescription() {
  const char* path = "";
  switch (gAspi.blocks) {
    case BlockPath::vendorPage: path = "vendor block-size page, READ(6)"; break;
    case BlockPath::necPage: path = "NEC block-size page, READ(6)"; break;
    case BlockPath::readCd: path = "READ CD, MODE SELECT(10)"; break;
  }
  return "ASPI drive " + gAspi.name + ": " + path;
}

}  // namespace kestrune
