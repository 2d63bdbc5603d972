#include "install/VersionResource.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "install/Szdd.h"
#include "platform/ByteOrder.h"

namespace setup {

namespace {

constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::uint16_t kResourceTypeVersion = 16;
constexpr std::size_t kFixedFileInfoSize = 52;
// Programs larger than this are not searched for a version.
constexpr std::size_t kMaxImageSize = 256u << 20;

// Little-endian reads that fail instead of reading past the end.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}

  bool Has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= data_.size() && length <= data_.size() - offset;
  }
  std::optional<std::uint8_t> U8(std::uint64_t offset) const {
    if (!Has(offset, 1)) return std::nullopt;
    return data_[offset];
  }
  std::optional<std::uint16_t> U16(std::uint64_t offset) const {
    if (!Has(offset, 2)) return std::nullopt;
    return platform::Little16(data_, static_cast<std::size_t>(offset));
  }
  std::optional<std::uint32_t> U32(std::uint64_t offset) const {
    if (!Has(offset, 4)) return std::nullopt;
    return platform::Little32(data_, static_cast<std::size_t>(offset));
  }
  std::size_t Size() const { return data_.size(); }

 private:
  std::span<const std::uint8_t> data_;
};

std::uint64_t AlignUp4(std::uint64_t value) { return (value + 3) & ~std::uint64_t{3}; }

std::optional<FileVersion> FixedFileInfo(const Bytes& bytes, std::uint64_t offset) {
  auto signature = bytes.U32(offset);
  if (!signature || *signature != kFixedFileInfoSignature || !bytes.Has(offset, kFixedFileInfoSize)) {
    return std::nullopt;
  }
  std::uint32_t high = *bytes.U32(offset + 8);
  std::uint32_t low = *bytes.U32(offset + 12);
  return FileVersion{{static_cast<std::uint16_t>(high >> 16), static_cast<std::uint16_t>(high & 0xFFFF),
                      static_cast<std::uint16_t>(low >> 16), static_cast<std::uint16_t>(low & 0xFFFF)}};
}

// A 16-bit version block: length, value length, ANSI key, padding to 4, fixed file info.
std::optional<FileVersion> VersionBlock16(const Bytes& bytes, std::uint64_t block, std::uint64_t blockEnd) {
  std::uint64_t end = block + 4;
  for (;;) {
    if (end >= blockEnd) return std::nullopt;
    auto byte = bytes.U8(end);
    if (!byte) return std::nullopt;
    ++end;
    if (*byte == 0) break;
  }
  std::uint64_t value = block + AlignUp4(end - block);
  if (value + kFixedFileInfoSize > blockEnd) return std::nullopt;
  return FixedFileInfo(bytes, value);
}

// A 32-bit version block: length, value length, type, UTF-16 key, padding to 4, fixed file info.
std::optional<FileVersion> VersionBlock32(const Bytes& bytes, std::uint64_t block, std::uint64_t blockEnd) {
  std::uint64_t end = block + 6;
  for (;;) {
    if (end + 2 > blockEnd) return std::nullopt;
    auto unit = bytes.U16(end);
    if (!unit) return std::nullopt;
    end += 2;
    if (*unit == 0) break;
  }
  std::uint64_t value = block + AlignUp4(end - block);
  if (value + kFixedFileInfoSize > blockEnd) return std::nullopt;
  return FixedFileInfo(bytes, value);
}

std::optional<FileVersion> ReadNe(const Bytes& bytes, std::uint64_t header) {
  auto tableOffset = bytes.U16(header + 0x24);
  if (!tableOffset) return std::nullopt;
  std::uint64_t table = header + *tableOffset;
  auto shift = bytes.U16(table);
  if (!shift || *shift > 15) return std::nullopt;
  std::uint64_t at = table + 2;
  // Each type entry is at least 8 bytes, so the walk ends within the file.
  while (bytes.Has(at, 8)) {
    std::uint16_t type = *bytes.U16(at);
    if (type == 0) return std::nullopt;
    std::uint16_t count = *bytes.U16(at + 2);
    at += 8;
    if (type == (0x8000 | kResourceTypeVersion) && count > 0) {
      auto offset = bytes.U16(at);
      auto length = bytes.U16(at + 2);
      if (!offset || !length) return std::nullopt;
      std::uint64_t start = static_cast<std::uint64_t>(*offset) << *shift;
      std::uint64_t end = start + (static_cast<std::uint64_t>(*length) << *shift);
      if (!bytes.Has(start, 4)) return std::nullopt;
      if (end > bytes.Size()) end = bytes.Size();
      return VersionBlock16(bytes, start, end);
    }
    at += static_cast<std::uint64_t>(count) * 12;
  }
  return std::nullopt;
}

struct PeSections {
  const Bytes& bytes;
  std::uint64_t table;
  std::uint16_t count;

  std::optional<std::uint64_t> FileOffset(std::uint32_t rva) const {
    for (std::uint16_t i = 0; i < count; ++i) {
      std::uint64_t section = table + static_cast<std::uint64_t>(i) * 40;
      auto virtualSize = bytes.U32(section + 8);
      auto virtualAddress = bytes.U32(section + 12);
      auto rawSize = bytes.U32(section + 16);
      auto rawPointer = bytes.U32(section + 20);
      if (!virtualSize || !virtualAddress || !rawSize || !rawPointer) return std::nullopt;
      std::uint64_t extent = std::max(*virtualSize, *rawSize);
      if (rva >= *virtualAddress && rva < *virtualAddress + extent) {
        std::uint64_t delta = rva - *virtualAddress;
        if (delta >= *rawSize) return std::nullopt;
        return *rawPointer + delta;
      }
    }
    return std::nullopt;
  }
};

// The entry of a resource directory with the given id, or the first entry when id is nullopt.
std::optional<std::uint32_t> DirectoryEntry(const Bytes& bytes, std::uint64_t directory,
                                            std::optional<std::uint16_t> id) {
  auto named = bytes.U16(directory + 12);
  auto ids = bytes.U16(directory + 14);
  if (!named || !ids) return std::nullopt;
  std::uint32_t total = static_cast<std::uint32_t>(*named) + *ids;
  for (std::uint32_t i = 0; i < total; ++i) {
    std::uint64_t entry = directory + 16 + static_cast<std::uint64_t>(i) * 8;
    auto name = bytes.U32(entry);
    auto target = bytes.U32(entry + 4);
    if (!name || !target) return std::nullopt;
    if (!id || (!(*name & 0x80000000u) && *name == *id)) return *target;
  }
  return std::nullopt;
}

std::optional<FileVersion> ReadPe(const Bytes& bytes, std::uint64_t header) {
  std::uint64_t coff = header + 4;
  auto sectionCount = bytes.U16(coff + 2);
  auto optionalSize = bytes.U16(coff + 16);
  if (!sectionCount || !optionalSize) return std::nullopt;
  std::uint64_t optional = coff + 20;
  auto magic = bytes.U16(optional);
  if (!magic) return std::nullopt;
  std::uint64_t countField = 0;
  if (*magic == 0x10B) {
    countField = 92;
  } else if (*magic == 0x20B) {
    countField = 108;
  } else {
    return std::nullopt;
  }
  auto directoryCount = bytes.U32(optional + countField);
  std::uint64_t resourceEntry = optional + countField + 4 + 2 * 8;
  if (!directoryCount || *directoryCount <= 2 || resourceEntry + 8 > optional + *optionalSize) return std::nullopt;
  auto resourceRva = bytes.U32(resourceEntry);
  if (!resourceRva || *resourceRva == 0) return std::nullopt;
  PeSections sections{bytes, optional + *optionalSize, *sectionCount};
  auto root = sections.FileOffset(*resourceRva);
  if (!root) return std::nullopt;

  // Type 16, then the first name, then the first language; each level must be a directory except
  // the last, which is a data entry.
  std::uint64_t directory = *root;
  std::optional<std::uint16_t> wanted = kResourceTypeVersion;
  for (int level = 0; level < 2; ++level) {
    auto target = DirectoryEntry(bytes, directory, wanted);
    if (!target || !(*target & 0x80000000u)) return std::nullopt;
    directory = *root + (*target & 0x7FFFFFFFu);
    wanted.reset();
  }
  auto dataEntry = DirectoryEntry(bytes, directory, std::nullopt);
  if (!dataEntry || (*dataEntry & 0x80000000u)) return std::nullopt;
  std::uint64_t entry = *root + *dataEntry;
  auto dataRva = bytes.U32(entry);
  auto dataSize = bytes.U32(entry + 4);
  if (!dataRva || !dataSize) return std::nullopt;
  auto data = sections.FileOffset(*dataRva);
  if (!data || !bytes.Has(*data, 6)) return std::nullopt;
  std::uint64_t end = std::min<std::uint64_t>(*data + *dataSize, bytes.Size());
  return VersionBlock32(bytes, *data, end);
}

}  // namespace

std::string VersionText(const FileVersion& version) {
  char text[64];
  std::snprintf(text, sizeof text, "Version: %d.%02d.%02d.%02d", version.parts[0], version.parts[1], version.parts[2],
                version.parts[3]);
  return text;
}

std::optional<FileVersion> ReadVersionResource(std::span<const std::uint8_t> image) {
  Bytes bytes(image);
  auto magic = bytes.U16(0);
  if (!magic || *magic != 0x5A4D) return std::nullopt;  // "MZ"
  auto header = bytes.U32(0x3C);
  if (!header) return std::nullopt;
  auto signature = bytes.U16(*header);
  if (!signature) return std::nullopt;
  if (*signature == 0x454E) return ReadNe(bytes, *header);  // "NE"
  auto peTail = bytes.U16(*header + 2);
  if (*signature == 0x4550 && peTail && *peTail == 0) return ReadPe(bytes, *header);  // "PE\0\0"
  return std::nullopt;
}

FileVersion VersionOfFile(const std::filesystem::path& file) {
  std::error_code error;
  auto size = std::filesystem::file_size(file, error);
  if (error || size > kMaxImageSize) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string expandError;
  auto image = ExpandBytes(data, kMaxImageSize, expandError);
  if (!image) return {};
  return ReadVersionResource(*image).value_or(FileVersion{});
}

}  // namespace setup
