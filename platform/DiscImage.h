// The disc in a virtual drive: what a drive's pickup finds on it (its tracks, where its lead-out
// begins, its raw sectors), behind a small interface so that a drive model does not care where the
// sectors come from. ImageDisc reads them from a disc image through its DiscReader.
//
// The image presents a file of raw 2352-byte sectors, as the CD service plays images: it may begin
// with the 150-block gap before 00:02:00 and may be stored scrambled; the disc hands out its
// sectors descrambled, block 0 at 00:02:00. Its tracks are those the image records itself (a cue
// sheet's); an image that records none has the disc's: track 1, the data track, at block 0, and
// one audio track at the first block of every file the disc's file structure marks as CD audio;
// the lead-out follows the last sector. The image is outside input: every number read from it is
// checked before it is followed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/CdromDrive.h"
#include "platform/DiscReader.h"

namespace platform {

// The disc type of a full table of contents (point A0h): what the first session holds.
inline constexpr std::uint8_t kDiscTypeCdDaOrCdRom = 0x00;
inline constexpr std::uint8_t kDiscTypeCdi = 0x10;
inline constexpr std::uint8_t kDiscTypeCdRomXa = 0x20;

class CdSectorSource {
 public:
  virtual ~CdSectorSource() = default;
  // At least one track, in order of their numbers, all before the lead-out.
  virtual const std::vector<CdTrack>& Tracks() const = 0;
  virtual std::int32_t LeadOut() const = 0;
  virtual std::uint8_t DiscType() const = 0;
  // The whole sector at lba (0 <= lba < LeadOut()); false when it cannot be read.
  virtual bool ReadSector(std::int32_t lba, std::span<std::uint8_t, kRawSectorBytes> out) const = 0;
};

class ImageDisc final : public CdSectorSource {
 public:
  // The disc of an image file; nullptr with the reason (naming the file) in error.
  static std::shared_ptr<ImageDisc> Open(const std::string& file, std::string& error);
  static std::shared_ptr<ImageDisc> FromReader(std::shared_ptr<const DiscReader> reader, std::string& error);
  ImageDisc(const ImageDisc&) = delete;
  ImageDisc& operator=(const ImageDisc&) = delete;

  const std::vector<CdTrack>& Tracks() const override { return tracks_; }
  std::int32_t LeadOut() const override { return leadOut_; }
  std::uint8_t DiscType() const override { return discType_; }
  bool ReadSector(std::int32_t lba, std::span<std::uint8_t, kRawSectorBytes> out) const override;

 private:
  ImageDisc() = default;

  std::shared_ptr<const DiscReader> reader_;
  std::int32_t gap_ = 0;
  bool scrambled_ = false;
  std::vector<CdTrack> tracks_;
  std::int32_t leadOut_ = 0;
  std::uint8_t discType_ = kDiscTypeCdRomXa;
};

// The sectors of a disc image, numbered by their place in the image (sector 0 first, whether or
// not the image holds the gap before 00:02:00), descrambled when the image is stored scrambled:
// the sectors as the driver's CD service reads them from an image. It shares the image's reader,
// so it stays valid when the caller closes the image. Its one track is an audio track: it serves
// CD audio.
class ImageFileSectors final : public CdSectorSource {
 public:
  static std::shared_ptr<ImageFileSectors> Open(std::shared_ptr<const DiscReader> reader, bool scrambled);
  ImageFileSectors(const ImageFileSectors&) = delete;
  ImageFileSectors& operator=(const ImageFileSectors&) = delete;

  const std::vector<CdTrack>& Tracks() const override { return tracks_; }
  std::int32_t LeadOut() const override { return sectors_; }
  std::uint8_t DiscType() const override { return kDiscTypeCdDaOrCdRom; }
  bool ReadSector(std::int32_t lba, std::span<std::uint8_t, kRawSectorBytes> out) const override;

 private:
  ImageFileSectors() = default;

  std::shared_ptr<const DiscReader> reader_;
  bool scrambled_ = false;
  std::int32_t sectors_ = 0;
  std::vector<CdTrack> tracks_;
};

}  // namespace platform
