// Disc images behind one interface. A DiscReader presents a disc image, whatever its format, as
// the CD service plays one: the bytes of a single file of raw 2352-byte sectors, in disc order
// from its first sector on. One class per format: RawImageReader for such a file itself,
// CueSheetReader (CueSheet.h) for a cue sheet with its track files. OpenDiscReader picks the class
// by the file's content and name, and refuses an image with the reason, naming the file (and for a
// cue sheet the line) at fault.
//
// A format that records its own tracks (a cue sheet) also gives them, with the lead-out: a
// virtual drive answers READ TOC with them. A raw image knows no tracks of its own; its tables of
// contents come from the disc's file structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/CdromDrive.h"

namespace platform {

class DiscReader {
 public:
  virtual ~DiscReader() = default;
  // The image file as the user named it, for messages.
  virtual const std::string& Name() const = 0;
  // Bytes of the disc as one raw image.
  virtual std::int64_t Size() const = 0;
  // Reads the bytes at `at` into out; count is how many there were (fewer at the end). False when
  // a file cannot be read.
  virtual bool Read(std::int64_t at, std::span<std::uint8_t> out, std::size_t& count) const = 0;
  // The tracks the image records itself, in order, and where its lead-out begins (logical block
  // addresses, 00:02:00 = 0); empty when it records none.
  virtual const std::vector<CdTrack>& OwnTracks() const = 0;
  virtual std::int32_t OwnLeadOut() const = 0;
};

// A file of raw 2352-byte sectors (or any other file the CD service reads as one: an MPEG
// stream), read as it is.
class RawImageReader final : public DiscReader {
 public:
  // Reads the file open as descriptor fd, through a descriptor of its own.
  static std::shared_ptr<RawImageReader> FromDescriptor(int fd, std::string name, std::string& error);
  static std::shared_ptr<RawImageReader> Open(const std::string& file, std::string& error);
  ~RawImageReader() override;
  RawImageReader(const RawImageReader&) = delete;
  RawImageReader& operator=(const RawImageReader&) = delete;

  const std::string& Name() const override { return name_; }
  // The file's size as it is now: a file that grows or shrinks is read as it stands.
  std::int64_t Size() const override;
  bool Read(std::int64_t at, std::span<std::uint8_t> out, std::size_t& count) const override;
  const std::vector<CdTrack>& OwnTracks() const override { return noTracks_; }
  std::int32_t OwnLeadOut() const override { return 0; }

 private:
  RawImageReader() = default;

  int fd_ = -1;
  std::string name_;
  std::vector<CdTrack> noTracks_;
};

// Whether a file is a cue sheet: its name ends in ".cue" (in any case), or its first line is a
// cue sheet command.
bool LooksLikeCueSheet(const std::string& name, std::span<const std::uint8_t> head);

// The reader of the image file, chosen by its content and name; nullptr with the reason in error.
std::shared_ptr<DiscReader> OpenDiscReader(const std::string& file, std::string& error);

// pread until out is full or the file ends; false on a read error.
bool ReadFully(int fd, std::int64_t at, std::span<std::uint8_t> out, std::size_t& count);

}  // namespace platform
