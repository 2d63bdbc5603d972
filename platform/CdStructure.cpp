// The walk of a disc's CD-i file structure that finds its CD audio files.
#include "platform/CdStructure.h"

#include <algorithm>
#include <array>
#include <new>

#include "platform/ByteOrder.h"

namespace platform {
namespace {

constexpr std::size_t kPathTableSizeAt = 160;
constexpr std::size_t kPathTableBlockAt = 172;
constexpr std::size_t kPathRecordFixedBytes = 8;
constexpr std::size_t kPathRecordBlockAt = 2;
constexpr std::size_t kRecordBlockAt = 6;
constexpr std::size_t kRecordNameLengthAt = 32;
constexpr std::size_t kDirectoryRecordMinimum = 34;  // 33 fixed bytes and a one-byte name
constexpr std::uint16_t kAttributeDirectory = 0x8000;
constexpr std::uint16_t kAttributeCdAudio = 0x4000;

using Sector = std::array<std::uint8_t, kRawSectorBytes>;

class AudioFileWalk {
 public:
  AudioFileWalk(const CdBlockReader& read, std::int32_t blocks)
      : read_(read), blocks_(blocks), examined_(static_cast<std::size_t>(blocks)) {}

  void Walk() {
    Sector label{};
    if (!Read(kDiscLabelBlock, label)) return;
    const std::vector<std::uint8_t> table = PathTable(Big32(label, kPathTableSizeAt), Big32(label, kPathTableBlockAt));
    for (std::size_t at = 0; at + kPathRecordBlockAt + 4 <= table.size();) {
      const std::size_t nameLength = table[at];
      Directory(Big32(table, at + kPathRecordBlockAt));
      at += kPathRecordFixedBytes + nameLength + nameLength % 2;
    }
  }

  CdAudioFiles Result() {
    std::sort(found_.begin(), found_.end());
    return {std::move(found_), status_};
  }

 private:
  void Fail(CdStructureStatus status) {
    if (status_ == CdStructureStatus::complete) status_ = status;
  }

  // False, the problem noted, for a block outside the disc or a failed read; false without a
  // note once the walk has spent its reads.
  bool Read(std::uint64_t lba, Sector& sector) {
    if (lba >= static_cast<std::uint64_t>(blocks_)) {
      Fail(CdStructureStatus::outsideDisc);
      return false;
    }
    if (reads_ >= kMaxWalkSectors) return false;
    ++reads_;
    if (!read_(static_cast<std::int32_t>(lba), sector)) {
      Fail(CdStructureStatus::readFailed);
      return false;
    }
    return true;
  }

  // The path table's bytes from the data fields of its sectors, as far as they can be read. A
  // table that claims to reach beyond the disc is noted as such, and what the disc holds of it,
  // up to the limit, is read all the same.
  std::vector<std::uint8_t> PathTable(std::uint32_t size, std::uint32_t first) {
    const std::uint64_t claimed = (std::uint64_t{size} + kCookedSectorBytes - 1) / kCookedSectorBytes;
    if (std::uint64_t{first} + claimed > static_cast<std::uint64_t>(blocks_)) Fail(CdStructureStatus::outsideDisc);
    const std::uint64_t sectors = std::min<std::uint64_t>(claimed, kMaxPathTableSectors);
    std::vector<std::uint8_t> table;
    table.reserve(static_cast<std::size_t>(sectors) * kCookedSectorBytes);
    for (std::uint64_t i = 0; i < sectors; ++i) {
      Sector sector{};
      if (!Read(std::uint64_t{first} + i, sector)) break;
      const auto data = std::span(sector).subspan(kMode2UserDataAt, kCookedSectorBytes);
      table.insert(table.end(), data.begin(), data.end());
    }
    table.resize(std::min<std::size_t>(table.size(), size));
    return table;
  }

  void Directory(std::uint32_t first) {
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(kMaxDirectorySectors); ++i) {
      const std::uint64_t lba = std::uint64_t{first} + i;
      // A sector examined before ends the directory: its records, and what follows, were seen.
      if (lba < examined_.size() && examined_[static_cast<std::size_t>(lba)]) return;
      Sector sector{};
      if (!Read(lba, sector)) return;
      examined_[static_cast<std::size_t>(lba)] = true;
      Records(std::span(sector).subspan(kMode2UserDataAt, kCookedSectorBytes), i == 0);
      if ((sector[kSubmodeAt] & kSubmodeEndOfFile) != 0) return;
    }
  }

  void Records(std::span<const std::uint8_t> data, bool firstOfDirectory) {
    int skip = firstOfDirectory ? 2 : 0;
    for (std::size_t at = 0; at < data.size() && data[at] != 0;) {
      const std::size_t length = data[at];
      // A record whose length runs outside its sector ends the sector's records.
      if (at + length > data.size()) return;
      const std::span<const std::uint8_t> record = data.subspan(at, length);
      at += length;
      if (skip > 0) {
        --skip;
      } else if (length >= kDirectoryRecordMinimum) {
        Examine(record);
      }
    }
  }

  void Examine(std::span<const std::uint8_t> record) {
    const std::size_t nameLength = record[kRecordNameLengthAt];
    const std::size_t attributesAt = (nameLength % 2 != 0 ? 37 : 38) + nameLength;
    if (attributesAt + 2 > record.size()) return;
    const std::uint16_t attributes = Big16(record, attributesAt);
    if ((attributes & kAttributeDirectory) != 0 || (attributes & kAttributeCdAudio) == 0) return;
    const std::uint32_t block = Big32(record, kRecordBlockAt);
    if (block == 0 || block >= static_cast<std::uint32_t>(blocks_)) return;
    const auto lba = static_cast<std::int32_t>(block);
    if (found_.size() < kMaxAudioFiles && std::find(found_.begin(), found_.end(), lba) == found_.end()) {
      found_.push_back(lba);
    }
  }

  const CdBlockReader& read_;
  std::int32_t blocks_;
  std::vector<bool> examined_;
  std::int32_t reads_ = 0;
  std::vector<std::int32_t> found_;
  CdStructureStatus status_ = CdStructureStatus::complete;
};

}  // namespace

CdAudioFiles FindCdAudioFiles(const CdBlockReader& read, std::int32_t blocks) {
  try {
    AudioFileWalk walk(read, std::max<std::int32_t>(blocks, 0));
    walk.Walk();
    return walk.Result();
  } catch (const std::bad_alloc&) {
    return {{}, CdStructureStatus::noMemory};
  }
}

}  // namespace platform
