#include "tools/cdimage/ImageBuilder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <span>
#include <system_error>

#include "tools/cdimage/DiscPlan.h"
#include "tools/cdimage/PackStream.h"
#include "tools/cdimage/Sector.h"

namespace cdimage {
namespace fs = std::filesystem;
namespace {

constexpr std::uint8_t kEndOfFileAndRecord = submode::kEndOfFile | submode::kEndOfRecord;

// The image file being written: takes sectors in disc order, scrambles them when asked, and
// removes the file again unless Finish succeeds.
class SectorSink {
 public:
  SectorSink(const ImageOptions& options, std::uint64_t totalSectors)
      : path_(options.output),
        scramble_(options.scramble),
        firstBlock_(options.gap ? 0 : kGapBlocks),
        total_(totalSectors),
        progress_(options.progress) {
    stream_.open(path_, std::ios::binary | std::ios::trunc);
    if (!stream_) throw ImageError("cannot create " + QuotedPath(path_) + ": " + std::strerror(errno));
  }
  SectorSink(const SectorSink&) = delete;
  SectorSink& operator=(const SectorSink&) = delete;
  ~SectorSink() {
    if (finished_) return;
    stream_.close();
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

  // Address of the next sector, counted from 00:00:00.
  std::uint32_t NextAbsoluteBlock() const { return firstBlock_ + static_cast<std::uint32_t>(written_); }

  void Put(RawSector& sector) {
    if (scramble_) platform::ScrambleSector(sector);
    stream_.write(reinterpret_cast<const char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
    if (!stream_) throw ImageError("cannot write " + QuotedPath(path_) + ": " + std::strerror(errno));
    ++written_;
    if (progress_ && (written_ % 1024 == 0 || written_ == total_)) progress_(written_, total_);
  }

  void Finish() {
    stream_.close();
    if (!stream_) throw ImageError("cannot write " + QuotedPath(path_) + ": " + std::strerror(errno));
    finished_ = true;
  }

 private:
  fs::path path_;
  bool scramble_;
  std::uint32_t firstBlock_;
  std::uint64_t total_;
  const std::function<void(std::uint64_t, std::uint64_t)>& progress_;
  std::ofstream stream_;
  std::uint64_t written_ = 0;
  bool finished_ = false;
};

// Reads a source file that was measured when the folder was scanned.
class SourceFile {
 public:
  explicit SourceFile(const fs::path& path) : path_(path), stream_(path, std::ios::binary) {
    if (!stream_) throw ImageError("cannot read " + QuotedPath(path_) + ": " + std::strerror(errno));
  }

  void ReadExactly(std::span<std::uint8_t> out) {
    stream_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (static_cast<std::size_t>(stream_.gcount()) != out.size()) {
      throw ImageError(QuotedPath(path_) + " changed while the image was built: it is shorter now");
    }
  }

  std::istream& Stream() { return stream_; }

 private:
  fs::path path_;
  std::ifstream stream_;
};

class ImageWriter {
 public:
  ImageWriter(const DiscPlan& plan, const ImageOptions& options, SectorSink& sink)
      : plan_(plan), options_(options), sink_(sink) {}

  void Write() {
    for (std::uint32_t i = 0; i < plan_.GapBlocks() + kSystemAreaBlocks; ++i) PutEmpty();
    PutLabel();
    PutForm1Blocks(plan_.PathTable(ByteOrder::kBig), plan_.PathTableBlocks());
    PutForm1Blocks(plan_.PathTable(ByteOrder::kLittle), plan_.PathTableBlocks());
    for (std::size_t i = 0; i < plan_.Tree().folders.size(); ++i) {
      PutForm1Blocks(plan_.Directory(i, options_.date), plan_.Folder(i).blocks);
    }
    for (const auto& [folder, entry] : plan_.FileOrder()) {
      PutFile(plan_.Tree().folders[folder].entries[entry], plan_.Entry(folder, entry));
    }
  }

 private:
  // Empty sectors (the gap and the blocks before the disc label) are form 2 with no data.
  void PutEmpty() {
    StartMode2Sector(sector_, sink_.NextAbsoluteBlock(), Subheader{0, 0, submode::kForm2, 0});
    SealForm2(sector_);
    sink_.Put(sector_);
  }

  void PutForm1(std::span<const std::uint8_t> data, std::uint8_t mode) {
    StartMode2Sector(sector_, sink_.NextAbsoluteBlock(), Subheader{0, 0, mode, 0});
    std::copy(data.begin(), data.end(), Form1Data(sector_).begin());
    SealForm1(sector_);
    sink_.Put(sector_);
  }

  void PutLabel() {
    std::array<std::uint8_t, kForm1DataSize> data{};
    const std::uint32_t pathTable = kFirstPathTableBlock;
    WriteDiscLabel(data, DiscLabel{options_.volumeIdentifier, plan_.VolumeBlocks(), plan_.PathTableSize(), pathTable,
                                   pathTable + plan_.PathTableBlocks(), options_.date});
    PutForm1(data, submode::kData | submode::kEndOfRecord);
    WriteDiscLabelTerminator(data);
    PutForm1(data, submode::kData | kEndOfFileAndRecord);
  }

  // Data sectors holding bytes, zero-filled after their end, the last one marked as the end.
  void PutForm1Blocks(std::span<const std::uint8_t> bytes, std::uint32_t blocks) {
    for (std::uint32_t i = 0; i < blocks; ++i) {
      const std::size_t start = std::min(bytes.size(), std::size_t{i} * kForm1DataSize);
      const std::span<const std::uint8_t> data = bytes.subspan(start, std::min(kForm1DataSize, bytes.size() - start));
      PutForm1(data, i + 1 == blocks ? submode::kData | kEndOfFileAndRecord : submode::kData);
    }
  }

  void PutFile(const TreeEntry& file, const Placement& placement) {
    switch (file.kind) {
      case FileKind::kData: return PutDataFile(file, placement);
      case FileKind::kRealTime: return PutRealTimeFile(file, placement);
      case FileKind::kCdAudio: return PutAudioFile(file, placement);
    }
  }

  void PutDataFile(const TreeEntry& file, const Placement& placement) {
    SourceFile source(file.source);
    std::array<std::uint8_t, kForm1DataSize> data;
    std::uint64_t left = file.size;
    for (std::uint32_t i = 0; i < placement.blocks; ++i) {
      const std::span<std::uint8_t> chunk = std::span(data).first(std::min<std::uint64_t>(left, kForm1DataSize));
      source.ReadExactly(chunk);
      left -= chunk.size();
      PutForm1(chunk, i + 1 == placement.blocks ? submode::kData | kEndOfFileAndRecord : submode::kData);
    }
  }

  void PutRealTimeFile(const TreeEntry& file, const Placement& placement) {
    SourceFile source(file.source);
    PackReader reader(source.Stream());
    for (std::size_t i = 0; i < placement.packs.size(); ++i) {
      if (reader.Next() != PackReader::Result::kPack || reader.Kind() != placement.packs[i]) {
        throw ImageError(QuotedPath(file.source) + " changed while the image was built");
      }
      MakeRealTimeSector(sector_, sink_.NextAbsoluteBlock(), reader.Kind(), reader.Pack(),
                         i + 1 == placement.packs.size());
      sink_.Put(sector_);
    }
  }

  // CD audio sectors are the file's bytes as they are, 2352 to a sector, the last one zero-filled.
  void PutAudioFile(const TreeEntry& file, const Placement& placement) {
    SourceFile source(file.source);
    std::uint64_t left = file.size;
    for (std::uint32_t i = 0; i < placement.blocks; ++i) {
      sector_.fill(0);
      const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(left, kSectorSize));
      source.ReadExactly(std::span(sector_).first(length));
      left -= length;
      sink_.Put(sector_);
    }
  }

  const DiscPlan& plan_;
  const ImageOptions& options_;
  SectorSink& sink_;
  RawSector sector_{};
};

void CheckOutputOutsideFolder(const fs::path& folder, const fs::path& output) {
  std::error_code error;
  const fs::path canonicalFolder = fs::canonical(folder, error);
  const fs::path target = fs::weakly_canonical(output, error);
  if (error) throw ImageError("cannot resolve " + QuotedPath(output) + ": " + error.message());
  const auto mismatch = std::mismatch(canonicalFolder.begin(), canonicalFolder.end(), target.begin(), target.end());
  if (mismatch.first == canonicalFolder.end()) {
    throw ImageError("the image " + QuotedPath(output) + " would lie inside the folder " + QuotedPath(folder) +
                     " it is built from; write it elsewhere");
  }
}

}  // namespace

ImageSummary BuildImage(const ImageOptions& options) {
  const DiscTree tree = ScanFolder(options.folder, options.audioFiles);
  CheckOutputOutsideFolder(options.folder, options.output);
  const DiscPlan plan(tree, options.gap);
  const std::uint32_t imageSectors = plan.GapBlocks() + plan.VolumeBlocks();
  SectorSink sink(options, imageSectors);
  ImageWriter(plan, options, sink).Write();
  sink.Finish();
  return ImageSummary{plan.VolumeBlocks(), imageSectors, plan.Entries()};
}

}  // namespace cdimage
