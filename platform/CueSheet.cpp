// Cue sheets: reading their commands, laying their tracks out on one disc, and reading that disc.
#include "platform/CueSheet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/CdSectorCodes.h"

namespace platform {
namespace {

constexpr std::size_t kMaxCueSheetBytes = 1 << 20;
constexpr int kMaxTrackNumber = 99;
constexpr int kMaxIndexNumber = 99;
constexpr std::uint8_t kControlData = 0x04;
constexpr std::uint8_t kSubmodeForm2 = 0x20;
// Disc blocks from 00:02:00 to the last address a header can hold.
constexpr std::int64_t kMaxDiscBlocks = kAddressableFrames - kLeadInFrames;

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The words of a line; a word in double quotes may hold spaces. False for an unclosed quote.
bool SplitWords(std::string_view line, std::vector<std::string>& words) {
  words.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    if (line[i] == '"') {
      const std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      words.emplace_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    words.emplace_back(line.substr(i, end - i));
    i = end;
  }
  return true;
}

std::optional<int> Number(std::string_view text, int largest) {
  int value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size() || value < 0 || value > largest) return std::nullopt;
  return value;
}

// mm:ss:ff as a count of sectors.
std::optional<std::int32_t> Sectors(std::string_view text) {
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::optional<int> minute = Number(text.substr(0, first), 99);
  const std::optional<int> secs = Number(text.substr(first + 1, second - first - 1), 59);
  const std::optional<int> frame = Number(text.substr(second + 1), kFramesPerSecond - 1);
  if (!minute || !secs || !frame || first == 0 || second == first + 1 || second + 1 == text.size()) {
    return std::nullopt;
  }
  return *minute * kFramesPerMinute + *secs * kFramesPerSecond + *frame;
}

std::string Time(std::int32_t sectors) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", sectors / kFramesPerMinute, sectors / kFramesPerSecond % 60,
                sectors % kFramesPerSecond);
  return text;
}

std::string TwoDigits(int number) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", number);
  return text;
}

std::optional<CueTrackMode> ModeOf(std::string_view word) {
  const std::string mode = Upper(word);
  if (mode == "MODE1/2352") return CueTrackMode::mode1Raw;
  if (mode == "MODE2/2352") return CueTrackMode::mode2Raw;
  if (mode == "AUDIO") return CueTrackMode::audio;
  if (mode == "MODE1/2048") return CueTrackMode::mode1Cooked;
  if (mode == "MODE2/2336") return CueTrackMode::mode2Formless;
  return std::nullopt;
}

std::int64_t SectorBytes(CueTrackMode mode) {
  switch (mode) {
    case CueTrackMode::mode1Cooked: return static_cast<std::int64_t>(kCookedSectorBytes);
    case CueTrackMode::mode2Formless: return static_cast<std::int64_t>(kMode2SectorBytes);
    default: return static_cast<std::int64_t>(kRawSectorBytes);
  }
}

bool IsSkipped(std::string_view command) {
  static constexpr std::array<std::string_view, 7> kSkipped = {"REM",        "CATALOG", "TITLE",     "PERFORMER",
                                                               "SONGWRITER", "ISRC",    "CDTEXTFILE"};
  return std::find(kSkipped.begin(), kSkipped.end(), command) != kSkipped.end();
}

class SheetParser {
 public:
  std::optional<CueSheetText> Parse(std::string_view text, std::string& error) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t at = 0;
    while (at <= text.size() && error_.empty()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++line_;
      Line(line);
      at = end + 1;
    }
    if (error_.empty()) Finish();
    if (!error_.empty()) {
      error = error_;
      return std::nullopt;
    }
    return std::move(sheet_);
  }

 private:
  void Fail(const std::string& reason) {
    if (error_.empty()) error_ = "line " + std::to_string(line_) + ": " + reason;
  }
  void FailAt(int line, const std::string& reason) {
    if (error_.empty()) error_ = "line " + std::to_string(line) + ": " + reason;
  }

  CueTrackEntry* Track() {
    if (sheet_.files.empty() || sheet_.files.back().tracks.empty()) return nullptr;
    return &sheet_.files.back().tracks.back();
  }

  void Line(std::string_view line) {
    if (line.find('\0') != std::string_view::npos) return Fail("the line holds a zero byte; this is no cue sheet");
    std::vector<std::string> words;
    if (!SplitWords(line, words)) return Fail("a quoted name is not closed");
    if (words.empty()) return;
    const std::string command = Upper(words[0]);
    if (IsSkipped(command)) return;
    if (command == "FILE") return File(words);
    if (command == "TRACK") return NewTrack(words);
    if (command == "INDEX") return Index(words);
    if (command == "PREGAP" || command == "POSTGAP") return Gap(command, words);
    if (command == "FLAGS") return Flags(words);
    Fail("unknown command " + words[0]);
  }

  void File(const std::vector<std::string>& words) {
    if (words.size() != 3 || words[1].empty())
      return Fail("FILE needs a name and a type, as in FILE \"TRACK01.BIN\" BINARY");
    CloseFile();
    const std::string type = Upper(words[2]);
    if (type != "BINARY" && type != "MOTOROLA") {
      return Fail("the file type " + words[2] + " is not supported (only BINARY and MOTOROLA)");
    }
    sheet_.files.push_back({words[1], type == "MOTOROLA", line_, {}});
  }

  void CloseFile() {
    if (!sheet_.files.empty() && sheet_.files.back().tracks.empty()) {
      FailAt(sheet_.files.back().line, "the file " + sheet_.files.back().name + " holds no track");
    }
    CloseTrack();
  }

  void CloseTrack() {
    const CueTrackEntry* track = Track();
    if (track == nullptr) return;
    const bool hasOne =
        std::any_of(track->indexes.begin(), track->indexes.end(), [](const CueIndex& i) { return i.number == 1; });
    if (!hasOne) FailAt(track->line, "track " + std::to_string(track->number) + " has no INDEX 01");
  }

  void NewTrack(const std::vector<std::string>& words) {
    if (sheet_.files.empty()) return Fail("TRACK before any FILE");
    if (words.size() != 3) return Fail("TRACK needs a number and a mode, as in TRACK 01 MODE2/2352");
    const std::optional<int> number = Number(words[1], kMaxTrackNumber);
    if (!number || *number == 0) return Fail("the track number " + words[1] + " is not 1 to 99");
    const std::optional<CueTrackMode> mode = ModeOf(words[2]);
    if (!mode) return Fail("unknown track mode " + words[2]);
    CloseTrack();
    if (*number <= lastTrack_) {
      return Fail("track " + std::to_string(*number) + " follows track " + std::to_string(lastTrack_));
    }
    lastTrack_ = *number;
    CueTrackEntry track;
    track.number = *number;
    track.mode = *mode;
    track.line = line_;
    sheet_.files.back().tracks.push_back(track);
  }

  void Index(const std::vector<std::string>& words) {
    CueTrackEntry* track = Track();
    if (track == nullptr) return Fail("INDEX before any TRACK");
    if (words.size() != 3) return Fail("INDEX needs a number and a time, as in INDEX 01 00:00:00");
    const std::optional<int> number = Number(words[1], kMaxIndexNumber);
    if (!number) return Fail("the index number " + words[1] + " is not 0 to 99");
    const std::optional<std::int32_t> sector = Sectors(words[2]);
    if (!sector) return Fail("the time " + words[2] + " is not mm:ss:ff");
    if (track->indexes.empty() && *number > 1) return Fail("the first index of a track must be 00 or 01");
    if (!track->indexes.empty()) {
      const CueIndex& previous = track->indexes.back();
      if (*number != previous.number + 1) {
        return Fail("index " + words[1] + " follows index " + std::to_string(previous.number));
      }
      if (*sector < previous.sector) {
        return Fail("index " + words[1] + " at " + words[2] + " overlaps index " + TwoDigits(previous.number) + " at " +
                    Time(previous.sector));
      }
    }
    if (track->postgap != 0) return Fail("INDEX after POSTGAP");
    track->indexes.push_back({*number, *sector, line_});
  }

  void Gap(const std::string& command, const std::vector<std::string>& words) {
    CueTrackEntry* track = Track();
    if (track == nullptr) return Fail(command + " before any TRACK");
    if (words.size() != 2) return Fail(command + " needs a time, as in " + command + " 00:02:00");
    const std::optional<std::int32_t> sectors = Sectors(words[1]);
    if (!sectors) return Fail("the time " + words[1] + " is not mm:ss:ff");
    if (command == "PREGAP") {
      if (!track->indexes.empty()) return Fail("PREGAP after an INDEX of its track");
      track->pregap = *sectors;
    } else {
      if (track->indexes.empty()) return Fail("POSTGAP before the track's INDEX");
      track->postgap = *sectors;
    }
  }

  void Flags(const std::vector<std::string>& words) {
    CueTrackEntry* track = Track();
    if (track == nullptr) return Fail("FLAGS before any TRACK");
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string flag = Upper(words[i]);
      if (flag == "DCP") {
        track->flags |= 0x02;
      } else if (flag == "4CH") {
        track->flags |= 0x08;
      } else if (flag == "PRE") {
        track->flags |= 0x01;
      } else if (flag != "SCMS") {
        return Fail("unknown flag " + words[i]);
      }
    }
  }

  void Finish() {
    if (sheet_.files.empty()) return Fail("the cue sheet names no FILE");
    CloseFile();
  }

  CueSheetText sheet_;
  std::string error_;
  int line_ = 0;
  int lastTrack_ = 0;
};

bool IsData(CueTrackMode mode) { return mode != CueTrackMode::audio; }
bool IsMode1(CueTrackMode mode) { return mode == CueTrackMode::mode1Raw || mode == CueTrackMode::mode1Cooked; }

// Sync and header of the sector at disc block lba.
void StartSector(std::span<std::uint8_t, kRawSectorBytes> sector, std::int32_t lba, std::uint8_t mode) {
  std::copy(kSectorSync.begin(), kSectorSync.end(), sector.begin());
  const std::array<std::uint8_t, 3> address = BcdMsfOfBlock(static_cast<std::uint32_t>(lba + kLeadInFrames));
  std::copy(address.begin(), address.end(), sector.begin() + kHeaderAt);
  sector[kModeAt] = mode;
}

// A sector that no file holds: silence for audio; for data an empty sector of the track's mode
// (mode 2 as form 2), sealed as a drive reads it from a disc.
void MakeGapSector(const CueSpan& span, std::int32_t lba, std::span<std::uint8_t, kRawSectorBytes> sector) {
  std::fill(sector.begin(), sector.end(), std::uint8_t{0});
  if (span.source == CueSpan::Source::silence) return;
  if (IsMode1(span.mode)) {
    StartSector(sector, lba, 1);
    SealMode1Sector(sector);
    return;
  }
  StartSector(sector, lba, 2);
  sector[kSubmodeAt] = kSubmodeForm2;
  sector[kSubmodeAt + 4] = kSubmodeForm2;
  SealForm2Sector(sector);
}

}  // namespace

std::optional<CueSheetText> ParseCueSheet(std::string_view text, std::string& error) {
  return SheetParser().Parse(text, error);
}

std::optional<CueLayout> LayOutCueDisc(const CueSheetText& sheet, std::span<const std::int64_t> fileSizes,
                                       std::string& error) {
  if (fileSizes.size() != sheet.files.size()) {
    error = "the sizes of the track files are not known";
    return std::nullopt;
  }
  const auto fail = [&error](int line, const std::string& reason) {
    error = "line " + std::to_string(line) + ": " + reason;
    return std::nullopt;
  };
  CueLayout layout;
  std::int64_t cursor = 0;   // disc block of the next sector, before block 0 is fixed
  std::int64_t origin = -1;  // where track 1's index 1 fell
  for (std::size_t f = 0; f < sheet.files.size(); ++f) {
    const CueFileEntry& file = sheet.files[f];
    const std::int64_t size = fileSizes[f];
    std::int64_t trackOffset = 0;  // byte of the current track's first sector in the file
    for (std::size_t t = 0; t < file.tracks.size(); ++t) {
      const CueTrackEntry& track = file.tracks[t];
      const std::int64_t bytes = SectorBytes(track.mode);
      const std::int32_t first = track.indexes.front().sector;
      if (t == 0) {
        trackOffset = first * bytes;
      } else {
        const CueTrackEntry& previous = file.tracks[t - 1];
        if (first < previous.indexes.back().sector) {
          return fail(track.indexes.front().line,
                      "track " + std::to_string(track.number) + " starts at " + Time(first) + ", before track " +
                          std::to_string(previous.number) + " at " + Time(previous.indexes.back().sector));
        }
        trackOffset += (first - previous.indexes.front().sector) * SectorBytes(previous.mode);
      }
      std::int64_t end = size;  // byte after the track's last sector in the file
      if (t + 1 < file.tracks.size()) {
        end = trackOffset + (file.tracks[t + 1].indexes.front().sector - first) * bytes;
      }
      for (const CueIndex& index : track.indexes) {
        if (trackOffset + (index.sector - first) * bytes >= size) {
          return fail(index.line, "the track file " + file.name + " (" + std::to_string(size) +
                                      " bytes) is too short: it ends before index " + std::to_string(index.number) +
                                      " of track " + std::to_string(track.number) + " at " + Time(index.sector));
        }
      }
      const std::int64_t sectors = (end - trackOffset + bytes - 1) / bytes;
      const std::int32_t one =
          track.indexes.front().number == 1 ? track.indexes.front().sector : track.indexes[1].sector;
      if (sectors - (one - first) <= 0) {
        return fail(track.line, "track " + std::to_string(track.number) + " holds no sector after its INDEX 01");
      }
      if (sectors > kMaxDiscBlocks) {
        return fail(track.line, "track " + std::to_string(track.number) + " ends beyond the last address of a disc");
      }
      const CueSpan::Source gap = IsData(track.mode) ? CueSpan::Source::emptyData : CueSpan::Source::silence;
      if (track.pregap > 0) {
        layout.spans.push_back({gap, static_cast<std::int32_t>(cursor), track.pregap, f, 0, track.mode, false});
        cursor += track.pregap;
      }
      const std::int64_t start = cursor + (one - first);
      if (origin < 0) origin = start;
      layout.tracks.push_back({static_cast<std::uint8_t>(track.number),
                               static_cast<std::uint8_t>((IsData(track.mode) ? kControlData : 0) | track.flags), 1,
                               static_cast<std::int32_t>(start - origin)});
      layout.spans.push_back({CueSpan::Source::file, static_cast<std::int32_t>(cursor),
                              static_cast<std::int32_t>(sectors), f, trackOffset, track.mode,
                              file.byteSwapped && !IsData(track.mode)});
      cursor += sectors;
      if (track.postgap > 0) {
        layout.spans.push_back({gap, static_cast<std::int32_t>(cursor), track.postgap, f, 0, track.mode, false});
        cursor += track.postgap;
      }
    }
  }
  if (cursor - origin > kMaxDiscBlocks) {
    return fail(sheet.files.back().tracks.back().line, "the disc ends beyond the last address of a disc");
  }
  // Block 0 is track 1's index 1; what lies before it is not part of the disc's readable blocks.
  std::vector<CueSpan> spans;
  for (CueSpan span : layout.spans) {
    std::int64_t firstLba = span.firstLba - origin;
    std::int64_t count = span.count;
    if (firstLba < 0) {
      const std::int64_t cut = std::min<std::int64_t>(count, -firstLba);
      if (span.source == CueSpan::Source::file) span.fileOffset += cut * SectorBytes(span.mode);
      firstLba += cut;
      count -= cut;
    }
    if (count <= 0) continue;
    span.firstLba = static_cast<std::int32_t>(firstLba);
    span.count = static_cast<std::int32_t>(count);
    spans.push_back(span);
  }
  layout.spans = std::move(spans);
  layout.leadOut = static_cast<std::int32_t>(cursor - origin);
  return layout;
}

std::optional<std::string> FindTrackFile(const std::string& folder, const std::string& name, std::string& error) {
  std::string relative = name;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const bool driveLetter =
      relative.size() >= 2 && relative[1] == ':' && std::isalpha(static_cast<unsigned char>(relative[0]));
  if (relative.empty() || relative.front() == '/' || driveLetter) {
    error = "the track file " + name + " is named by an absolute path; a cue sheet names its files beside it";
    return std::nullopt;
  }
  std::filesystem::path path = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
  std::size_t at = 0;
  while (at <= relative.size()) {
    std::size_t end = relative.find('/', at);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      error = "the track file " + name + " lies outside the cue sheet's folder";
      return std::nullopt;
    }
    std::error_code failure;
    if (std::filesystem::exists(path / part, failure)) {
      path /= part;
      continue;
    }
    std::optional<std::filesystem::path> match;
    for (std::filesystem::directory_iterator it(path, failure), last; !failure && it != last; it.increment(failure)) {
      if (EqualIgnoringCase(it->path().filename().string(), part)) {
        match = it->path();
        break;
      }
    }
    if (!match) {
      error = "the track file " + name + " is not in " + path.string();
      return std::nullopt;
    }
    path = *match;
  }
  std::error_code failure;
  if (!std::filesystem::is_regular_file(path, failure)) {
    error = "the track file " + name + " is not a file";
    return std::nullopt;
  }
  return path.string();
}

std::shared_ptr<CueSheetReader> CueSheetReader::Open(const std::string& cueFile, std::string& error) {
  std::shared_ptr<CueSheetReader> reader(new CueSheetReader());
  reader->name_ = cueFile;
  std::string text;
  {
    std::string failure;
    std::shared_ptr<RawImageReader> raw = RawImageReader::Open(cueFile, failure);
    if (!raw) {
      error = failure;
      return nullptr;
    }
    if (raw->Size() > static_cast<std::int64_t>(kMaxCueSheetBytes)) {
      error = "the cue sheet " + cueFile + " is larger than " + std::to_string(kMaxCueSheetBytes) + " bytes";
      return nullptr;
    }
    text.resize(static_cast<std::size_t>(raw->Size()));
    std::size_t got = 0;
    if (!raw->Read(0, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()), got)) {
      error = "cannot read the cue sheet " + cueFile + ": " + std::strerror(errno);
      return nullptr;
    }
    text.resize(got);
  }
  std::string failure;
  const std::optional<CueSheetText> sheet = ParseCueSheet(text, failure);
  if (!sheet) {
    error = cueFile + " " + failure;
    return nullptr;
  }
  const std::string folder = std::filesystem::path(cueFile).parent_path().string();
  std::vector<std::int64_t> sizes;
  for (const CueFileEntry& file : sheet->files) {
    const std::optional<std::string> path = FindTrackFile(folder, file.name, failure);
    const int fd = path ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
      error = cueFile + " line " + std::to_string(file.line) + ": " +
              (path ? "cannot open the track file " + *path + ": " + std::strerror(errno) : failure);
      return nullptr;
    }
    reader->fds_.push_back(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
      error = cueFile + " line " + std::to_string(file.line) + ": cannot measure the track file " + *path;
      return nullptr;
    }
    sizes.push_back(status.st_size);
  }
  std::optional<CueLayout> layout = LayOutCueDisc(*sheet, sizes, failure);
  if (!layout) {
    error = cueFile + " " + failure;
    return nullptr;
  }
  reader->layout_ = std::move(*layout);
  return reader;
}

CueSheetReader::~CueSheetReader() {
  for (int fd : fds_) ::close(fd);
}

std::int64_t CueSheetReader::Size() const {
  return std::int64_t{layout_.leadOut} * static_cast<std::int64_t>(kRawSectorBytes);
}

bool CueSheetReader::ReadSpanSectors(const CueSpan& span, std::int32_t first, std::int32_t count,
                                     std::span<std::uint8_t> out) const {
  if (span.source == CueSpan::Source::file && span.mode != CueTrackMode::mode1Cooked &&
      span.mode != CueTrackMode::mode2Formless && !span.byteSwapped) {
    std::size_t got = 0;
    const std::int64_t at = span.fileOffset + std::int64_t{first} * static_cast<std::int64_t>(kRawSectorBytes);
    if (!ReadFully(fds_[span.file], at, out, got)) return false;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), std::uint8_t{0});
    return true;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    std::span<std::uint8_t, kRawSectorBytes> sector =
        out.subspan(static_cast<std::size_t>(i) * kRawSectorBytes).first<kRawSectorBytes>();
    const std::int32_t lba = span.firstLba + first + i;
    if (span.source != CueSpan::Source::file) {
      MakeGapSector(span, lba, sector);
      continue;
    }
    std::fill(sector.begin(), sector.end(), std::uint8_t{0});
    const std::int64_t bytes = SectorBytes(span.mode);
    const std::int64_t at = span.fileOffset + std::int64_t{first + i} * bytes;
    std::size_t got = 0;
    if (span.mode == CueTrackMode::mode1Cooked) {
      if (!ReadFully(fds_[span.file], at, sector.subspan(kMode1UserDataAt, kCookedSectorBytes), got)) return false;
      StartSector(sector, lba, 1);
      SealMode1Sector(sector);
    } else if (span.mode == CueTrackMode::mode2Formless) {
      if (!ReadFully(fds_[span.file], at, sector.subspan(kSubheaderAt), got)) return false;
      StartSector(sector, lba, 2);
    } else {
      if (!ReadFully(fds_[span.file], at, sector, got)) return false;
      for (std::size_t b = 0; b + 1 < kRawSectorBytes; b += 2) std::swap(sector[b], sector[b + 1]);
    }
  }
  return true;
}

bool CueSheetReader::Read(std::int64_t at, std::span<std::uint8_t> out, std::size_t& count) const {
  count = 0;
  const std::int64_t size = Size();
  if (at < 0 || at >= size) return true;
  out = out.first(static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(out.size()), size - at)));
  constexpr auto kBytes = static_cast<std::int64_t>(kRawSectorBytes);
  std::array<std::uint8_t, kRawSectorBytes> partial{};
  while (count < out.size()) {
    const std::int64_t position = at + static_cast<std::int64_t>(count);
    const auto lba = static_cast<std::int32_t>(position / kBytes);
    const auto skip = static_cast<std::size_t>(position % kBytes);
    const auto span = std::upper_bound(layout_.spans.begin(), layout_.spans.end(), lba,
                                       [](std::int32_t block, const CueSpan& s) { return block < s.firstLba; }) -
                      1;
    const std::int32_t first = lba - span->firstLba;
    const std::size_t left = out.size() - count;
    if (skip == 0 && left >= kRawSectorBytes) {
      const auto whole = static_cast<std::int32_t>(
          std::min<std::int64_t>(span->count - first, static_cast<std::int64_t>(left / kRawSectorBytes)));
      if (!ReadSpanSectors(*span, first, whole, out.subspan(count, static_cast<std::size_t>(whole) * kRawSectorBytes)))
        return false;
      count += static_cast<std::size_t>(whole) * kRawSectorBytes;
      continue;
    }
    if (!ReadSpanSectors(*span, first, 1, partial)) return false;
    const std::size_t part = std::min(left, kRawSectorBytes - skip);
    std::copy_n(partial.begin() + static_cast<std::ptrdiff_t>(skip), part,
                out.begin() + static_cast<std::ptrdiff_t>(count));
    count += part;
  }
  return true;
}

}  // namespace platform
