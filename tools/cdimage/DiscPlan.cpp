#include "tools/cdimage/DiscPlan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <span>

namespace cdimage {
namespace fs = std::filesystem;
namespace {

std::uint64_t BlocksFor(std::uint64_t bytes, std::uint64_t blockBytes) { return (bytes + blockBytes - 1) / blockBytes; }

std::string DiscName(const std::string& discPath) { return "/" + discPath; }

// Offsets of a directory's records in its sectors: a record never crosses a sector boundary, so a
// record that does not fit in what is left of a sector starts the next one.
std::vector<std::size_t> RecordOffsets(std::span<const std::size_t> lengths, std::uint32_t& blocks) {
  std::vector<std::size_t> offsets;
  std::size_t offset = 0;
  for (std::size_t length : lengths) {
    if (offset % kForm1DataSize + length > kForm1DataSize) offset = BlocksFor(offset, kForm1DataSize) * kForm1DataSize;
    offsets.push_back(offset);
    offset += length;
  }
  blocks = static_cast<std::uint32_t>(BlocksFor(offset, kForm1DataSize));
  return offsets;
}

std::vector<PackKind> ReadPackKinds(const fs::path& source) {
  std::ifstream stream(source, std::ios::binary);
  if (!stream) throw ImageError("cannot read " + QuotedPath(source) + ": " + std::strerror(errno));
  PackReader reader(stream);
  std::vector<PackKind> kinds;
  for (;;) {
    switch (reader.Next()) {
      case PackReader::Result::kPack:
        kinds.push_back(reader.Kind());
        if (kinds.size() >= kAddressableBlocks) {
          throw ImageError(QuotedPath(source) + " holds more packs than a disc has sectors");
        }
        continue;
      case PackReader::Result::kEnd:
        if (kinds.empty()) throw ImageError(QuotedPath(source) + " is empty, not an MPEG pack stream");
        return kinds;
      case PackReader::Result::kNoStartCode:
        throw ImageError(QuotedPath(source) + " is not an MPEG pack stream: no pack start code (00 00 01 BA) at byte " +
                         std::to_string(reader.Offset()));
      case PackReader::Result::kCutShort:
        throw ImageError(QuotedPath(source) + " is not a whole MPEG pack stream: the pack at byte " +
                         std::to_string(reader.Offset()) + " is cut short (a pack has 2304 or 2324 bytes)");
    }
  }
}

LayoutEntry Describe(std::string path, EntryKind kind, const Placement& placement) {
  return LayoutEntry{std::move(path),     kind, placement.firstBlock, placement.blocks, placement.recordedSize,
                     placement.attributes};
}

EntryKind KindOf(FileKind kind) {
  switch (kind) {
    case FileKind::kData: return EntryKind::kData;
    case FileKind::kRealTime: return EntryKind::kRealTime;
    case FileKind::kCdAudio: return EntryKind::kCdAudio;
  }
  return EntryKind::kData;
}

}  // namespace

DiscPlan::DiscPlan(const DiscTree& tree, bool gap) : tree_(tree), gapBlocks_(gap ? kGapBlocks : 0) {
  folders_.resize(tree.folders.size());
  entries_.resize(tree.folders.size());
  for (std::size_t i = 0; i < tree.folders.size(); ++i) entries_[i].resize(tree.folders[i].entries.size());
  PlaceFileStructure();
  PlaceFiles(false);
  PlaceFiles(true);
}

std::vector<std::uint8_t> DiscPlan::PathTable(ByteOrder order) const {
  std::vector<std::uint8_t> table;
  for (std::size_t i = 0; i < tree_.folders.size(); ++i) {
    const TreeFolder& folder = tree_.folders[i];
    const std::string_view identifier = i == 0 ? kSelfIdentifier : std::string_view(folder.name);
    AppendPathTableRecord(table, identifier, folders_[i].firstBlock, static_cast<std::uint16_t>(folder.parent + 1),
                          order);
  }
  return table;
}

std::vector<std::uint8_t> DiscPlan::Directory(std::size_t folder, const DiscDate& date) const {
  std::vector<std::vector<std::uint8_t>> records;
  records.push_back(EncodeDirectoryRecord(FolderRecord(kSelfIdentifier, folder, date)));
  records.push_back(EncodeDirectoryRecord(FolderRecord(kParentIdentifier, tree_.folders[folder].parent, date)));
  const std::vector<TreeEntry>& entries = tree_.folders[folder].entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TreeEntry& entry = entries[i];
    if (entry.IsFolder()) {
      records.push_back(EncodeDirectoryRecord(FolderRecord(entry.name, entry.folder, date)));
    } else {
      const Placement& file = entries_[folder][i];
      records.push_back(EncodeDirectoryRecord(
          DirectoryRecord{entry.name, file.firstBlock, file.recordedSize, date, file.attributes, file.fileNumber}));
    }
  }
  std::vector<std::size_t> lengths;
  for (const auto& record : records) lengths.push_back(record.size());
  std::uint32_t blocks = 0;
  const std::vector<std::size_t> offsets = RecordOffsets(lengths, blocks);
  std::vector<std::uint8_t> bytes(std::size_t{blocks} * kForm1DataSize, 0);
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::copy(records[i].begin(), records[i].end(), bytes.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
  }
  return bytes;
}

std::vector<LayoutEntry> DiscPlan::Entries() const {
  std::vector<LayoutEntry> list;
  for (std::size_t i = 0; i < tree_.folders.size(); ++i) {
    list.push_back(Describe(DiscName(tree_.folders[i].discPath), EntryKind::kDirectory, folders_[i]));
  }
  for (const auto& [folder, entry] : fileOrder_) {
    const TreeEntry& file = tree_.folders[folder].entries[entry];
    list.push_back(Describe(DiscName(file.discPath), KindOf(file.kind), entries_[folder][entry]));
  }
  return list;
}

DirectoryRecord DiscPlan::FolderRecord(std::string_view identifier, std::size_t folder, const DiscDate& date) const {
  const Placement& placement = folders_[folder];
  return DirectoryRecord{identifier, placement.firstBlock, placement.recordedSize, date, placement.attributes, 0};
}

// Takes the next blocks of the disc; cause names what needs them when the disc is full.
std::uint32_t DiscPlan::Reserve(std::uint64_t blocks, const fs::path& cause) {
  // Block 0 lies at disc address 00:02:00 whether or not the image holds the gap before it.
  const std::uint64_t end = std::uint64_t{kGapBlocks} + nextBlock_ + blocks;
  if (end > kAddressableBlocks) {
    throw ImageError("the image is too large: with " + QuotedPath(cause) + " the disc would need " +
                     std::to_string(end) + " blocks from 00:00:00, more than the " +
                     std::to_string(kAddressableBlocks) + " that addresses up to 99:59:74 reach");
  }
  const std::uint32_t first = nextBlock_;
  nextBlock_ += static_cast<std::uint32_t>(blocks);
  return first;
}

void DiscPlan::PlaceFileStructure() {
  std::size_t tableSize = 0;
  for (const TreeFolder& folder : tree_.folders)
    tableSize += PathTableRecordLength(std::max<std::size_t>(folder.name.size(), 1));
  pathTableSize_ = static_cast<std::uint32_t>(tableSize);
  pathTableBlocks_ = static_cast<std::uint32_t>(BlocksFor(tableSize, kForm1DataSize));
  nextBlock_ = kFirstPathTableBlock;
  Reserve(2 * std::uint64_t{pathTableBlocks_}, tree_.folders.front().source);
  for (std::size_t i = 0; i < tree_.folders.size(); ++i) {
    Placement& folder = folders_[i];
    folder.blocks = DirectoryBlocks(i);
    folder.firstBlock = Reserve(folder.blocks, tree_.folders[i].source);
    folder.recordedSize = folder.blocks * static_cast<std::uint32_t>(kForm1DataSize);
    folder.attributes = attribute::kDirectory | attribute::kForm1 | attribute::kReadAndExecuteForAll;
  }
}

std::uint32_t DiscPlan::DirectoryBlocks(std::size_t folder) const {
  std::vector<std::size_t> lengths{DirectoryRecordLength(kSelfIdentifier.size()),
                                   DirectoryRecordLength(kParentIdentifier.size())};
  for (const TreeEntry& entry : tree_.folders[folder].entries)
    lengths.push_back(DirectoryRecordLength(entry.name.size()));
  std::uint32_t blocks = 0;
  RecordOffsets(lengths, blocks);
  return blocks;
}

// Places either the CD audio files or all the others, folder by folder in path table order.
void DiscPlan::PlaceFiles(bool cdAudio) {
  for (std::size_t folder = 0; folder < tree_.folders.size(); ++folder) {
    const std::vector<TreeEntry>& entries = tree_.folders[folder].entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].IsFolder() || (entries[i].kind == FileKind::kCdAudio) != cdAudio) continue;
      entries_[folder][i] = PlaceFile(entries[i]);
      fileOrder_.emplace_back(folder, i);
    }
  }
}

Placement DiscPlan::PlaceFile(const TreeEntry& file) {
  Placement placement;
  placement.attributes = attribute::kReadAndExecuteForAll;
  std::uint64_t blocks = 0;
  switch (file.kind) {
    case FileKind::kData:
      blocks = BlocksFor(file.size, kForm1DataSize);
      placement.attributes |= attribute::kForm1;
      break;
    case FileKind::kRealTime: {
      placement.packs = ReadPackKinds(file.source);
      blocks = placement.packs.size();
      const auto has = [&](PackKind kind) {
        return std::find(placement.packs.begin(), placement.packs.end(), kind) != placement.packs.end();
      };
      // Video and audio sectors mixed in one file are interleaved.
      placement.attributes |=
          attribute::kForm2 | (has(PackKind::kVideo) && has(PackKind::kAudio) ? attribute::kInterleaved : 0);
      placement.fileNumber = kRealTimeFileNumber;
      break;
    }
    case FileKind::kCdAudio:
      blocks = BlocksFor(file.size, kSectorSize);
      placement.attributes |= attribute::kCdAudio;
      break;
  }
  placement.firstBlock = blocks == 0 ? 0 : Reserve(blocks, file.source);
  placement.blocks = static_cast<std::uint32_t>(blocks);
  placement.recordedSize = file.kind == FileKind::kData ? static_cast<std::uint32_t>(file.size)
                                                        : placement.blocks * static_cast<std::uint32_t>(kForm1DataSize);
  return placement;
}

}  // namespace cdimage
