// The disc of an image: its sectors, and its tracks as the image records them or as the disc's
// file structure shows them.
#include "platform/DiscImage.h"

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

// Sector index of an image, descrambled when the image is stored scrambled; zeros past its end;
// false when the read fails.
bool ReadImageSector(const DiscReader& reader, std::int64_t index, bool scrambled,
                     std::span<std::uint8_t, kRawSectorBytes> out) {
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  std::size_t got = 0;
  if (!reader.Read(index * static_cast<std::int64_t>(kRawSectorBytes), out, got)) return false;
  if (scrambled) ScrambleSector(out);
  return true;
}

// What the first session holds, by the disc label: a CD-i label, else the mode of the label's
// sector.
std::uint8_t DiscTypeOf(const Sector& label) {
  constexpr std::string_view kCdiIdentifier = "CD-I ";
  if (std::equal(kCdiIdentifier.begin(), kCdiIdentifier.end(), label.begin() + kMode2UserDataAt + 1))
    return kDiscTypeCdi;
  return label[kModeAt] == 2 ? kDiscTypeCdRomXa : kDiscTypeCdDaOrCdRom;
}

}  // namespace

std::shared_ptr<ImageDisc> ImageDisc::Open(const std::string& file, std::string& error) {
  std::shared_ptr<DiscReader> reader = OpenDiscReader(file, error);
  return reader ? FromReader(std::move(reader), error) : nullptr;
}

std::shared_ptr<ImageDisc> ImageDisc::FromReader(std::shared_ptr<const DiscReader> reader, std::string& error) {
  std::shared_ptr<ImageDisc> disc(new ImageDisc());
  disc->reader_ = std::move(reader);
  const std::string& file = disc->reader_->Name();
  const std::int64_t fileSectors = (disc->reader_->Size() + static_cast<std::int64_t>(kRawSectorBytes) - 1) /
                                   static_cast<std::int64_t>(kRawSectorBytes);
  std::array<std::uint8_t, 14> head{};
  std::size_t got = 0;
  if (!disc->reader_->Read(0, head, got)) {
    error = "cannot read the disc image " + file + ": " + std::strerror(errno);
    return nullptr;
  }
  const bool ownTracks = !disc->reader_->OwnTracks().empty();
  if (!ownTracks && got == head.size() && HasSectorSync(head)) {
    disc->scrambled_ = (head[13] & 0x80) != 0;
    disc->gap_ = (head[13] & 0x7F) == 0 ? kLeadInFrames : 0;
  }
  const std::int64_t blocks = fileSectors - disc->gap_;
  if (blocks <= kDiscLabelBlock || blocks > kAddressableFrames) {
    error = "the disc image " + file + " holds " + std::to_string(fileSectors) + " sectors, which is no disc";
    return nullptr;
  }
  disc->leadOut_ = static_cast<std::int32_t>(blocks);
  Sector label{};
  if (disc->ReadSector(kDiscLabelBlock, label)) disc->discType_ = DiscTypeOf(label);
  if (ownTracks) {
    disc->tracks_ = disc->reader_->OwnTracks();
    disc->leadOut_ = disc->reader_->OwnLeadOut();
    return disc;
  }
  const ImageDisc& image = *disc;
  // A damaged structure still gives the audio files it shows: a drive lists what it can read.
  const CdAudioFiles audio = FindCdAudioFiles(
      [&image](std::int32_t lba, std::span<std::uint8_t, kRawSectorBytes> sector) {
        return image.ReadSector(lba, sector);
      },
      disc->leadOut_);
  disc->tracks_.push_back({1, kDataControl, 1, 0});
  for (std::size_t i = 0; i < std::min(audio.blocks.size(), kMaxAudioTracks); ++i) {
    disc->tracks_.push_back({static_cast<std::uint8_t>(i + 2), kAudioControl, 1, audio.blocks[i]});
  }
  return disc;
}

bool ImageDisc::ReadSector(std::int32_t lba, std::span<std::uint8_t, kRawSectorBytes> out) const {
  if (lba < 0 || lba >= leadOut_) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return false;
  }
  return ReadImageSector(*reader_, std::int64_t{lba} + gap_, scrambled_, out);
}

std::shared_ptr<ImageFileSectors> ImageFileSectors::Open(std::shared_ptr<const DiscReader> reader, bool scrambled) {
  std::shared_ptr<ImageFileSectors> sectors(new ImageFileSectors());
  const std::int64_t count =
      (reader->Size() + static_cast<std::int64_t>(kRawSectorBytes) - 1) / static_cast<std::int64_t>(kRawSectorBytes);
  sectors->sectors_ =
      static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
  sectors->reader_ = std::move(reader);
  sectors->scrambled_ = scrambled;
  sectors->tracks_.push_back({1, kAudioControl, 1, 0});
  return sectors;
}

bool ImageFileSectors::ReadSector(std::int32_t lba, std::span<std::uint8_t, kRawSectorBytes> out) const {
  if (lba < 0 || lba >= sectors_) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return false;
  }
  return ReadImageSector(*reader_, lba, scrambled_, out);
}

}  // namespace platform
