#include "board/Os9Module.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "platform/ByteOrder.h"

namespace board::os9 {
namespace {

constexpr std::uint16_t kSystemRevision = 1;
constexpr std::uint8_t kLanguageObject = 1;
constexpr std::uint8_t kAttributeReentrant = 0x80;
constexpr std::uint16_t kAccessReadExecuteAll = 0x0555;

constexpr std::uint32_t kOffsetSize = 0x04;
constexpr std::uint32_t kOffsetName = 0x0C;
constexpr std::uint32_t kOffsetAccess = 0x10;
constexpr std::uint32_t kOffsetType = 0x12;
constexpr std::uint32_t kOffsetLanguage = 0x13;
constexpr std::uint32_t kOffsetAttributes = 0x14;
constexpr std::uint32_t kOffsetRevision = 0x15;
constexpr std::uint32_t kOffsetEdition = 0x16;
constexpr std::uint32_t kOffsetExecute = 0x30;
constexpr std::uint32_t kOffsetDataSize = 0x38;
constexpr std::uint32_t kOffsetStackSize = 0x3C;

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t crc = byte << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1000000 | kCrcPolynomial;
    }
    table[byte] = crc;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

bool IsExecutable(ModuleType type) { return type != ModuleType::data && type != ModuleType::deviceDescriptor; }

// Where the header of a module of this type ends.
std::uint32_t HeaderSize(ModuleType type) {
  if (type == ModuleType::program || type == ModuleType::trapLibrary) return 0x48;
  if (IsExecutable(type)) return 0x3C;
  return kCommonHeaderSize;
}

std::uint32_t NameOffset(ModuleType type) { return HeaderSize(type); }

std::uint32_t EntryOffset(const ModuleRecipe& recipe) {
  return (NameOffset(recipe.type) + static_cast<std::uint32_t>(recipe.name.size()) + 1 + 1) & ~1u;
}

// moveq #0,d1; rts: an entry point that returns "no error".
constexpr std::array<std::byte, 4> kEntryRoutine = {std::byte{0x72}, std::byte{0x00}, std::byte{0x4E}, std::byte{0x75}};

void FillDeterministically(std::span<std::byte> body, const std::string& name) {
  std::uint32_t state = 2166136261u;  // FNV-1a of the name seeds a xorshift generator
  for (char c : name) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
  if (state == 0) state = 1;
  for (std::byte& b : body) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = std::byte(state & 0xFF);
  }
}

}  // namespace

const char* ModuleTypeName(std::uint8_t type) {
  switch (static_cast<ModuleType>(type)) {
    case ModuleType::program: return "program";
    case ModuleType::subroutine: return "subroutine";
    case ModuleType::data: return "data";
    case ModuleType::trapLibrary: return "trap library";
    case ModuleType::system: return "system";
    case ModuleType::fileManager: return "file manager";
    case ModuleType::deviceDriver: return "device driver";
    case ModuleType::deviceDescriptor: return "device descriptor";
  }
  return "unknown type";
}

std::uint32_t Crc24(std::span<const std::byte> data, std::uint32_t accumulator) {
  accumulator &= 0xFFFFFF;
  for (std::byte b : data) {
    const std::uint32_t index = ((accumulator >> 16) ^ std::to_integer<std::uint32_t>(b)) & 0xFF;
    accumulator = ((accumulator << 8) ^ kCrcTable[index]) & 0xFFFFFF;
  }
  return accumulator;
}

std::uint16_t HeaderParity(std::span<const std::byte> header) {
  std::uint16_t parity = 0;
  for (std::uint32_t at = 0; at < kHeaderParityOffset; at += 2) parity ^= platform::Big16(header, at);
  return static_cast<std::uint16_t>(~parity);
}

std::uint32_t MinimumModuleSize(const ModuleRecipe& recipe) {
  const std::uint32_t end = EntryOffset(recipe) + (IsExecutable(recipe.type) ? kEntryRoutine.size() : 0) + kCrcSize;
  return (end + 1) & ~1u;
}

std::vector<std::byte> BuildModule(const ModuleRecipe& recipe) {
  const std::uint32_t size = std::max(recipe.size, MinimumModuleSize(recipe));
  std::vector<std::byte> module(size);
  std::span<std::byte> bytes(module);
  const std::uint32_t entry = EntryOffset(recipe);
  FillDeterministically(bytes.subspan(entry), recipe.name);

  platform::PutBig16(bytes, 0, kSyncCode);
  platform::PutBig16(bytes, 2, kSystemRevision);
  platform::PutBig32(bytes, kOffsetSize, size);
  platform::PutBig32(bytes, kOffsetName, NameOffset(recipe.type));
  platform::PutBig16(bytes, kOffsetAccess, kAccessReadExecuteAll);
  bytes[kOffsetType] = std::byte(static_cast<std::uint8_t>(recipe.type));
  bytes[kOffsetLanguage] = std::byte(kLanguageObject);
  bytes[kOffsetAttributes] = std::byte(IsExecutable(recipe.type) ? kAttributeReentrant : 0);
  bytes[kOffsetRevision] = std::byte(1);
  platform::PutBig16(bytes, kOffsetEdition, recipe.edition);
  if (IsExecutable(recipe.type)) {
    platform::PutBig32(bytes, kOffsetExecute, entry);
    platform::PutBig32(bytes, kOffsetDataSize, 0x400);
    if (recipe.type == ModuleType::program) platform::PutBig32(bytes, kOffsetStackSize, 0x1000);
    std::copy(kEntryRoutine.begin(), kEntryRoutine.end(), bytes.begin() + entry);
  }
  std::transform(recipe.name.begin(), recipe.name.end(), bytes.begin() + NameOffset(recipe.type),
                 [](char c) { return std::byte(static_cast<unsigned char>(c)); });
  platform::PutBig16(bytes, kHeaderParityOffset, HeaderParity(bytes));

  const std::uint32_t crc = ~Crc24(bytes.first(size - kCrcSize)) & 0xFFFFFF;
  bytes[size - 3] = std::byte(crc >> 16);
  bytes[size - 2] = std::byte((crc >> 8) & 0xFF);
  bytes[size - 1] = std::byte(crc & 0xFF);
  return module;
}

ModuleCheck CheckModule(std::span<const std::byte> bytes) {
  ModuleCheck check;
  char text[96];
  if (bytes.size() < kCommonHeaderSize) {
    check.problem = "truncated header";
    return check;
  }
  if (platform::Big16(bytes, 0) != kSyncCode) {
    std::snprintf(text, sizeof text, "no sync code (found 0x%04X)", platform::Big16(bytes, 0));
    check.problem = text;
    return check;
  }
  if (HeaderParity(bytes) != platform::Big16(bytes, kHeaderParityOffset)) {
    std::snprintf(text, sizeof text, "bad header parity 0x%04X (expected 0x%04X)",
                  platform::Big16(bytes, kHeaderParityOffset), HeaderParity(bytes));
    check.problem = text;
    return check;
  }
  check.size = platform::Big32(bytes, kOffsetSize);
  check.type = std::to_integer<std::uint8_t>(bytes[kOffsetType]);
  check.edition = platform::Big16(bytes, kOffsetEdition);
  if (check.size < kCommonHeaderSize + kCrcSize || check.size > bytes.size()) {
    std::snprintf(text, sizeof text, "module size %u out of range (at most %zu)", check.size, bytes.size());
    check.problem = text;
    return check;
  }
  const std::uint32_t nameOffset = platform::Big32(bytes, kOffsetName);
  const std::span<const std::byte> body = bytes.first(check.size - kCrcSize);
  const auto nameEnd =
      nameOffset < body.size() ? std::find(body.begin() + nameOffset, body.end(), std::byte{0}) : body.end();
  if (nameOffset < kCommonHeaderSize || nameEnd == body.end()) {
    std::snprintf(text, sizeof text, "name offset 0x%X does not hold a name", nameOffset);
    check.problem = text;
    return check;
  }
  std::transform(body.begin() + nameOffset, nameEnd, std::back_inserter(check.name),
                 [](std::byte b) { return static_cast<char>(std::to_integer<unsigned char>(b)); });
  check.headerValid = true;
  check.crcValid = Crc24(bytes.first(check.size)) == kCrcGoodModule;
  if (!check.crcValid) check.problem = "bad CRC";
  return check;
}

}  // namespace board::os9
