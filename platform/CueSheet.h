// Cue sheets: a disc image as a text file that names its track files and says where each track
// and index lies in them. The reader presents the tracks as one disc of raw sectors, block 0 at
// 00:02:00 where track 1's index 1 lies, each track following the one before it:
//
//   FILE "name" BINARY|MOTOROLA   a track file; MOTOROLA holds audio samples big-endian
//   TRACK nn MODE1/2352|MODE2/2352|AUDIO     whole raw sectors (audio: 2352 bytes of samples)
//   TRACK nn MODE1/2048           user data only: sync, header, EDC and ECC are rebuilt
//   TRACK nn MODE2/2336           all but sync and header, which are rebuilt
//   INDEX nn mm:ss:ff             where an index begins, counted in sectors from the file's start
//   PREGAP / POSTGAP mm:ss:ff     sectors before index 1 / after the track that no file holds:
//                                 silence for audio, empty sectors for data, as a drive returns them
//   FLAGS DCP 4CH PRE SCMS        the track's control bits
//   REM, CATALOG, TITLE, PERFORMER, SONGWRITER, ISRC, CDTEXTFILE lines are skipped.
//
// A cue sheet and its names are outside input. Track file names are looked up beside the cue
// sheet, without regard to case; an absolute name or one that climbs out of the cue sheet's folder
// with ".." is refused. Every error names the cue sheet's line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DiscReader.h"

namespace platform {

enum class CueTrackMode { mode1Raw, mode2Raw, audio, mode1Cooked, mode2Formless };

struct CueIndex {
  int number = 0;
  std::int32_t sector = 0;  // from the start of the track's file
  int line = 0;
};

struct CueTrackEntry {
  int number = 0;
  CueTrackMode mode = CueTrackMode::audio;
  std::uint8_t flags = 0;  // control bits from FLAGS
  std::int32_t pregap = 0;
  std::int32_t postgap = 0;
  std::vector<CueIndex> indexes;
  int line = 0;
};

struct CueFileEntry {
  std::string name;
  bool byteSwapped = false;  // MOTOROLA
  int line = 0;
  std::vector<CueTrackEntry> tracks;
};

struct CueSheetText {
  std::vector<CueFileEntry> files;
};

// Reads the commands of a cue sheet; nullopt with "line N: reason" in error.
std::optional<CueSheetText> ParseCueSheet(std::string_view text, std::string& error);

// A stretch of the disc: count sectors from disc block firstLba on, from a track file or made up.
struct CueSpan {
  enum class Source { file, silence, emptyData };
  Source source = Source::file;
  std::int32_t firstLba = 0;
  std::int32_t count = 0;
  std::size_t file = 0;         // index into the sheet's files
  std::int64_t fileOffset = 0;  // byte of the span's first sector in its file
  CueTrackMode mode = CueTrackMode::audio;
  bool byteSwapped = false;
};

struct CueLayout {
  std::vector<CueSpan> spans;  // in disc order, without gaps between them
  std::vector<CdTrack> tracks;
  std::int32_t leadOut = 0;
};

// Lays the tracks out on one disc, given the size in bytes of each file of the sheet; nullopt
// with "line N: reason" in error.
std::optional<CueLayout> LayOutCueDisc(const CueSheetText& sheet, std::span<const std::int64_t> fileSizes,
                                       std::string& error);

// The path of a track file named in a cue sheet in folder; nullopt with the reason when the name
// is absolute, climbs out of the folder, or names no file there.
std::optional<std::string> FindTrackFile(const std::string& folder, const std::string& name, std::string& error);

class CueSheetReader final : public DiscReader {
 public:
  static std::shared_ptr<CueSheetReader> Open(const std::string& cueFile, std::string& error);
  ~CueSheetReader() override;
  CueSheetReader(const CueSheetReader&) = delete;
  CueSheetReader& operator=(const CueSheetReader&) = delete;

  const std::string& Name() const override { return name_; }
  std::int64_t Size() const override;
  bool Read(std::int64_t at, std::span<std::uint8_t> out, std::size_t& count) const override;
  const std::vector<CdTrack>& OwnTracks() const override { return layout_.tracks; }
  std::int32_t OwnLeadOut() const override { return layout_.leadOut; }

 private:
  CueSheetReader() = default;
  bool ReadSpanSectors(const CueSpan& span, std::int32_t first, std::int32_t count, std::span<std::uint8_t> out) const;

  std::string name_;
  std::vector<int> fds_;
  CueLayout layout_;
};

}  // namespace platform
