// The disc of an image file: its sectors, and its tracks found in the disc's file structure.
#include "platform/DiscImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/CdStructure.h"

namespace platform {
namespace {

using Sector = std::array<std::uint8_t, kRawSectorBytes>;

constexpr std::uint8_t kDataControl = 0x04;
constexpr std::uint8_t kAudioControl = 0x00;
// Track numbers run to 99, track 1 being the data track.
constexpr std::size_t kMaxAudioTracks = 98;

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
  if (scrambled) ScrambleSector(out);
  return true;
}

// What the first session holds, by the disc label: a CD-i label, else the mode of the label's
// sector.
std::uint8_t DiscTypeOf(const Sector& label) {
  constexpr std::string_view kCdiIdentifier = "CD-I ";
  if (std::equal(kCdiIdentifier.begin(), kCdiIdentifier.end(), label.begin() + kMode2UserDataAt + 1)) return kDiscTypeCdi;
  return label[kModeAt] == 2 ? kDiscTypeCdRomXa : kDiscTypeCdDaOrCdRom;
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
  if (got == head.size() && HasSectorSync(head)) {
    disc->scrambled_ = (head[13] & 0x80) != 0;
    disc->gap_ = (head[13] & 0x7F) == 0 ? kLeadInFrames : 0;
  }
  const std::int64_t blocks = fileSectors - disc->gap_;
  if (blocks <= kDiscLabelBlock || blocks > kAddressableFrames) {
    error = "the disc image " + file + " holds " + std::to_string(fileSectors) + " sectors, which is no disc";
    return nullptr;
  }
  disc->leadOut_ = static_cast<std::int32_t>(blocks);
  const ImageDisc& reader = *disc;
  // A damaged structure still gives the audio files it shows: a drive lists what it can read.
  const CdAudioFiles audio = FindCdAudioFiles(
      [&reader](std::int32_t lba, std::span<std::uint8_t, kRawSectorBytes> sector) { return reader.ReadSector(lba, sector); },
      disc->leadOut_);
  disc->tracks_.push_back({1, kDataControl, 1, 0});
  for (std::size_t i = 0; i < std::min(audio.blocks.size(), kMaxAudioTracks); ++i) {
    disc->tracks_.push_back({static_cast<std::uint8_t>(i + 2), kAudioControl, 1, audio.blocks[i]});
  }
  Sector label{};
  if (disc->ReadSector(kDiscLabelBlock, label)) disc->discType_ = DiscTypeOf(label);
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
