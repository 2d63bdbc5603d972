#include "board/Bootstrap.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "board/Nvram.h"
#include "board/WindowMap.h"

namespace board {
namespace {

constexpr std::size_t kMaxModules = 1024;
constexpr std::size_t kMaxChunkRecords = 1 << 16;
constexpr std::uint32_t kBootstrapMax = 1440;

std::uint32_t Overlap(std::uint32_t address, std::uint32_t length, std::uint32_t start, std::uint32_t size) {
  const std::uint64_t from = std::max<std::uint64_t>(address, start);
  const std::uint64_t to = std::min<std::uint64_t>(std::uint64_t{address} + length, std::uint64_t{start} + size);
  return to > from ? static_cast<std::uint32_t>(to - from) : 0;
}

}  // namespace

std::optional<BootFault> ParseBootFault(const std::string& text, std::string& error) {
  if (text == "none") return BootFault::none;
  if (text == "no-boot") return BootFault::noBoot;
  if (text == "no-os9") return BootFault::noOs9;
  if (text == "miscount") return BootFault::miscount;
  error = "unknown fault '" + text + "' (expected none, no-boot, no-os9 or miscount)";
  return std::nullopt;
}

std::vector<LoadedModule> ScanModules(const BoardMemory& memory, std::uint32_t start, std::uint32_t end) {
  std::vector<LoadedModule> modules;
  std::uint32_t address = start;
  while (address < end && modules.size() < kMaxModules) {
    std::span<const std::byte> bytes = memory.Range(address, end - address);
    if (bytes.size() < 2 || bytes[0] != std::byte{os9::kSyncCode >> 8} ||
        bytes[1] != std::byte{os9::kSyncCode & 0xFF}) {
      break;
    }
    LoadedModule module{address, os9::CheckModule(bytes)};
    modules.push_back(module);
    if (!module.check.headerValid) break;
    address += module.check.size;
  }
  return modules;
}

Bootstrap::Bootstrap(platform::WindowBus& bus, BoardLink& link) : bus_(bus), link_(link) {}

Bootstrap::Start Bootstrap::Begin(std::uint16_t identity, std::uint16_t flags, BootFault fault) {
  fault_ = fault;
  {
    std::lock_guard lock(mutex_);
    chunks_.clear();
    byteCount_ = 0;
  }
  nvramImageBytes_ = 0;
  modulesEnd_ = kModulesAddress;
  ignoring_ = false;
  DescribeBootstrap();
  if (fault == BootFault::noBoot) return Start::none;
  // Identity and flags first: the host reads them as soon as it sees the marker cleared.
  bus_.WriteWord(kBoardIdentity, identity);
  bus_.WriteWord(kBoardFlags, flags);
  bus_.WriteLong(kBootMarker, 0);
  return bus_.ReadLong(kWarmStartAddress) == kWarmStartValue ? Start::warmRestart : Start::download;
}

void Bootstrap::DescribeBootstrap() {
  std::array<std::byte, kBootstrapMax> code{};
  bus_.CopyOut(kCdArea, code);
  os9::ModuleCheck check = os9::CheckModule(code);
  char text[160];
  if (check.headerValid) {
    std::snprintf(text, sizeof text, "bootstrap module %s, %u bytes, CRC %s", check.name.c_str(), check.size,
                  check.crcValid ? "ok" : "bad");
  } else if (std::all_of(code.begin(), code.end(), [](std::byte b) { return b == std::byte{0}; })) {
    std::snprintf(text, sizeof text, "empty bootstrap");
  } else {
    std::snprintf(text, sizeof text, "bootstrap code (not an OS-9 module: %s)", check.problem.c_str());
  }
  bootstrapDescription_ = text;
}

Bootstrap::Event Bootstrap::Poll(std::string& note) {
  if (ignoring_ || bus_.ReadWord(kChunkReady) == 0) return Event::none;
  const std::uint32_t length = bus_.ReadLong(kChunkLength);
  // The start signal is a handshake of the download too: a late board starts OS-9 late.
  if (!link_.MayAnswer(0)) {
    ignoring_ = true;
    note = length == 0 ? "bootstrap: not starting OS-9 (misbehaviour)"
                       : "bootstrap: no longer taking chunks (misbehaviour)";
    return Event::ignored;
  }
  if (length == 0) {
    bus_.WriteWord(kChunkReady, 0);
    return Event::startSignal;
  }
  const std::uint32_t address = bus_.ReadLong(kChunkLoadAddress);
  ChunkRecord record{address, length, false};
  char text[160];
  if (length > kDownloadChunkMax) {
    std::snprintf(text, sizeof text, "bootstrap: chunk of %u bytes refused: the chunk window holds %u", length,
                  kDownloadChunkMax);
    note = text;
  } else {
    std::array<std::byte, kDownloadChunkMax> chunk;
    std::span<std::byte> data = std::span(chunk).first(length);
    bus_.CopyOut(kDownloadChunk, data);
    record.stored = memory_.Store(address, data);
    if (!record.stored) {
      std::snprintf(text, sizeof text,
                    "bootstrap: chunk for 0x%08X..0x%08llX refused: outside board memory (0..0x%08X)", address,
                    static_cast<unsigned long long>(address) + length, BoardMemory::kSize);
      note = text;
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (chunks_.size() < kMaxChunkRecords) chunks_.push_back(record);
    if (record.stored) Account(address, length);
  }
  bus_.WriteWord(kChunkReady, 0);
  return record.stored ? Event::chunk : Event::refused;
}

std::uint32_t Bootstrap::ByteCount() const {
  std::lock_guard lock(mutex_);
  return byteCount_;
}

std::vector<ChunkRecord> Bootstrap::Chunks() const {
  std::lock_guard lock(mutex_);
  return chunks_;
}

void Bootstrap::Account(std::uint32_t address, std::uint32_t length) {
  if (fault_ == BootFault::miscount && byteCount_ == 0) ++byteCount_;
  byteCount_ += length;
  bus_.WriteLong(kBootMarker, byteCount_);
  nvramImageBytes_ += Overlap(address, length, kNvramImageAddress, Nvram::kLargeSize);
  if (address >= kModulesAddress) modulesEnd_ = std::max(modulesEnd_, address + length);
}

}  // namespace board
