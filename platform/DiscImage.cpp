// The disc of an image file: its sectors, and its tracks found in the disc's file structure.
#include "platform/DiscImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>

#include "platform/Scrambler.h"

namespace platform {
namespace {

using Sector = std::array<std::uint8_t, kRawSectorBytes>;

constexpr std::array<std::uint8_t, 12> kSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kScrambled = kScrambledSectorBytes;
static_assert(kScrambled == kRawSectorBytes - 12);
constexpr std::int32_t kLabelBlock = 16;
constexpr std::size_t kDataField = 24;
constexpr std::size_t kDataFieldBytes = 2048;
constexpr std::size_t kPathTableSizeAt = 160;
constexpr std::size_t kPathTableBlockAt = 172;
constexpr std::size_t kSubmodeAt = 18;
constexpr std::uint8_t kSubmodeEndOfFile = 0x80;
constexpr std::uint16_t kAttributeDirectory = 0x8000;
constexpr std::uint16_t kAttributeCdAudio = 0x4000;
constexpr std::size_t kDirectoryRecordMinimum = 34;
constexpr std::uint8_t kDataControl = 0x04;
constexpr std::uint8_t kAudioControl = 0x00;
constexpr std::size_t kMaxTracks = 99;
// Work limits of a walk of the file structure: a damaged or hostile image cannot make it long.
constexpr std::int32_t kMaxPathTableSectors = 64;
constexpr std::int32_t kMaxDirectorySectors = 256;
constexpr std::int32_t kMaxWalkSectors = 8192;

// Built once, on first use.
const std::array<std::uint8_t, kScrambled>& ScramblerSequence() {
  static const std::array<std::uint8_t, kScrambled> sequence = MakeScramblerSequence();
  return sequence;
}

std::uint32_t Big32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         bytes[at + 3];
}

bool PreadAll(int fd, std::span<std::uint8_t> out, std::int64_t at, std::size_t& got) {
  got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(at + static_cast<std::int64_t>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Sector index of an image file, descrambled when the image is stored scrambled; zeros past the
// end of the file; false when the read fails.
bool ReadFileSector(int fd, std::int64_t index, bool scrambled, std::span<std::uint8_t, kRawSectorBytes> out) {
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  std::size_t got = 0;
  if (!PreadAll(fd, out, index * static_cast<std::int64_t>(kRawSectorBytes), got)) return false;
  if (scrambled) {
    const auto& sequence = ScramblerSequence();
    for (std::size_t i = 0; i < sequence.size(); ++i) out[12 + i] ^= sequence[i];
  }
  return true;
}

// Reads the disc's file structure: the first blocks of the files marked as CD audio.
class StructureWalk {
 public:
  StructureWalk(std::function<bool(std::int32_t, Sector&)> read, std::int32_t leadOut)
      : read_(std::move(read)), leadOut_(leadOut) {}

  std::vector<std::int32_t> AudioFiles() {
    Sector label{};
    if (!Read(kLabelBlock, label)) return {};
    const std::uint32_t tableSize = Big32(label, kPathTableSizeAt);
    const std::uint32_t tableBlock = Big32(label, kPathTableBlockAt);
    if (tableSize == 0 || tableBlock >= static_cast<std::uint32_t>(leadOut_)) return {};
    const std::uint64_t sectors = std::min<std::uint64_t>((std::uint64_t{tableSize} + kDataFieldBytes - 1) / kDataFieldBytes,
                                                          kMaxPathTableSectors);
    std::vector<std::uint8_t> table;
    for (std::uint64_t i = 0; i < sectors; ++i) {
      Sector sector{};
      if (!Read(static_cast<std::int32_t>(tableBlock + i), sector)) break;
      table.insert(table.end(), sector.begin() + kDataField, sector.begin() + kDataField + kDataFieldBytes);
    }
    table.resize(std::min<std::size_t>(table.size(), tableSize));
    for (std::size_t at = 0; at + 8 <= table.size();) {
      const std::size_t nameLength = table[at];
      if (nameLength == 0) break;
      WalkDirectory(Big32(table, at + 2));
      at += 8 + nameLength + (nameLength & 1);
    }
    std::sort(found_.begin(), found_.end());
    found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
    if (found_.size() > kMaxTracks - 1) found_.resize(kMaxTracks - 1);
    return found_;
  }

 private:
  bool Read(std::int32_t lba, Sector& sector) {
    if (lba < 0 || lba >= leadOut_ || budget_-- <= 0) return false;
    return read_(lba, sector);
  }

  // Every sector of a directory is examined from its first record, except that the first sector
  // opens with the records of the directory itself and of its parent.
  void WalkDirectory(std::uint32_t first) {
    for (std::int32_t i = 0; i < kMaxDirectorySectors; ++i) {
      Sector sector{};
      if (first + static_cast<std::uint32_t>(i) >= static_cast<std::uint32_t>(leadOut_) ||
          !Read(static_cast<std::int32_t>(first) + i, sector)) {
        return;
      }
      const std::span<const std::uint8_t> data(sector.data() + kDataField, kDataFieldBytes);
      std::size_t at = 0;
      for (int record = 0; at < data.size() && data[at] != 0; ++record) {
        const std::size_t length = data[at];
        if (length < kDirectoryRecordMinimum || at + length > data.size()) break;
        if (i != 0 || record >= 2) Examine(data.subspan(at, length));
        at += length;
      }
      if ((sector[kSubmodeAt] & kSubmodeEndOfFile) != 0) return;
    }
  }

  void Examine(std::span<const std::uint8_t> record) {
    const std::size_t nameLength = record[32];
    const std::size_t attributesAt = (nameLength & 1) != 0 ? 37 + nameLength : 38 + nameLength;
    if (attributesAt + 2 > record.size()) return;
    const auto attributes = static_cast<std::uint16_t>((record[attributesAt] << 8) | record[attributesAt + 1]);
    const std::uint32_t block = Big32(record, 6);
    if ((attributes & kAttributeDirectory) == 0 && (attributes & kAttributeCdAudio) != 0 && block > 0 &&
        block < static_cast<std::uint32_t>(leadOut_)) {
      found_.push_back(static_cast<std::int32_t>(block));
    }
  }

  std::function<bool(std::int32_t, Sector&)> read_;
  std::int32_t leadOut_;
  std::int32_t budget_ = kMaxWalkSectors;
  std::vector<std::int32_t> found_;
};

// What the first session holds, by the disc label: a CD-i label, else the mode of the label's
// sector.
std::uint8_t DiscTypeOf(const Sector& label) {
  constexpr std::string_view kCdiIdentifier = "CD-I ";
  if (std::equal(kCdiIdentifier.begin(), kCdiIdentifier.end(), label.begin() + kDataField + 1)) return kDiscTypeCdi;
  return label[15] == 2 ? kDiscTypeCdRomXa : kDiscTypeCdDaOrCdRom;
}

}  // namespace

std::shared_ptr<ImageDisc> ImageDisc::Open(const std::string& file, std::string& error) {
  std::shared_ptr<ImageDisc> disc(new ImageDisc());
  disc->fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (disc->fd_ < 0) {
    error = "cannot open the disc image " + file + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat status {};
  if (::fstat(disc->fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "the disc image " + file + " is not a file";
    return nullptr;
  }
  const std::int64_t fileSectors =
      (status.st_size + static_cast<std::int64_t>(kRawSectorBytes) - 1) / static_cast<std::int64_t>(kRawSectorBytes);
  std::array<std::uint8_t, 14> head{};
  std::size_t got = 0;
  if (!PreadAll(disc->fd_, head, 0, got)) {
    error = "cannot read the disc image " + file + ": " + std::strerror(errno);
    return nullptr;
  }
  if (got == head.size() && std::equal(kSync.begin(), kSync.end(), head.begin())) {
    disc->scrambled_ = (head[13] & 0x80) != 0;
    disc->gap_ = (head[13] & 0x7F) == 0 ? kLeadInFrames : 0;
  }
  const std::int64_t blocks = fileSectors - disc->gap_;
  if (blocks <= kLabelBlock || blocks > 100 * 60 * kFramesPerSecond) {
    error = "the disc image " + file + " holds " + std::to_string(fileSectors) + " sectors, which is no disc";
    return nullptr;
  }
  disc->leadOut_ = static_cast<std::int32_t>(blocks);
  const ImageDisc& reader = *disc;
  StructureWalk walk([&reader](std::int32_t lba, Sector& sector) { return reader.ReadSector(lba, sector); },
                     disc->leadOut_);
  disc->tracks_.push_back({1, kDataControl, 1, 0});
  for (std::int32_t block : walk.AudioFiles()) {
    disc->tracks_.push_back({static_cast<std::uint8_t>(disc->tracks_.size() + 1), kAudioControl, 1, block});
  }
  Sector label{};
  if (disc->ReadSector(kLabelBlock, label)) disc->discType_ = DiscTypeOf(label);
  return disc;
}

ImageDisc::~ImageDisc() {
  if (fd_ >= 0) ::close(fd_);
}

bool ImageDisc::ReadSector(std::int32_t lba, std::span<std::uint8_t, kRawSectorBytes> out) const {
  if (lba < 0 || lba >= leadOut_) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return false;
  }
  return ReadFileSector(fd_, std::int64_t{lba} + gap_, scrambled_, out);
}

std::shared_ptr<ImageFileSectors> ImageFileSectors::Open(int handle, bool scrambled, std::string& error) {
  std::shared_ptr<ImageFileSectors> sectors(new ImageFileSectors());
  sectors->fd_ = ::fcntl(handle, F_DUPFD_CLOEXEC, 3);
  if (sectors->fd_ < 0) {
    error = "cannot take the disc image's handle " + std::to_string(handle) + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat status {};
  if (::fstat(sectors->fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "the disc image of handle " + std::to_string(handle) + " is not a file";
    return nullptr;
  }
  const std::int64_t count =
      (status.st_size + static_cast<std::int64_t>(kRawSectorBytes) - 1) / static_cast<std::int64_t>(kRawSectorBytes);
  sectors->sectors_ = static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
  sectors->scrambled_ = scrambled;
  sectors->tracks_.push_back({1, kAudioControl, 1, 0});
  return sectors;
}

ImageFileSectors::~ImageFileSectors() {
  if (fd_ >= 0) ::close(fd_);
}

bool ImageFileSectors::ReadSector(std::int32_t lba, std::span<std::uint8_t, kRawSectorBytes> out) const {
  if (lba < 0 || lba >= sectors_) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return false;
  }
  return ReadFileSector(fd_, lba, scrambled_, out);
}

}  // namespace platform
