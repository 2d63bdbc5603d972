// mkcdi: builds a raw CD-i disc image from a folder, for the player, the board stand-in and tests.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/cdimage/ImageBuilder.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage = R"(Usage: mkcdi -o IMAGE [OPTIONS] DIR
Builds a raw CD-i disc image (2352-byte sectors) from the folder DIR and its sub-folders.

Options:
  -o, --output IMAGE  the image file to write (required)
  --cue               write a cue sheet IMAGE (name it TITLE.cue) with separate track files
                      beside it: "TITLE (Track 01).bin" for the CD-i track and one file for
                      each CD audio file's track, as disc dumps are kept; not with --scramble or
                      --gap (a cue sheet's disc begins at 00:02:00, unscrambled)
  --scramble          store every sector scrambled, as a disc records it
  --gap               begin the image at 00:00:00 with the 150-block gap; without it the image
                      begins at 00:02:00, the disc's block 0
  --audio NAME        record the file NAME (its path below DIR, as in MUSIC/TRACK1.DA) as a CD
                      audio file: raw 16-bit stereo samples at 44.1 kHz, 2352 bytes a sector;
                      give the option once for each such file
  --volume NAME       the volume name in the disc label (default: the name of DIR)
  --date YYYY-MM-DD[THH:MM:SS]
                      the date recorded for the disc and every file (default 1995-01-01, so that
                      equal folders give equal images)
  --list              print where each directory and file lies: first block, number of blocks,
                      kind and path
  --quiet             print nothing but errors
  --help              show this text

Files whose names end in ".rtf" must be MPEG pack streams (mkmpeg writes some): each pack becomes
one real-time form 2 sector. Every other file becomes form 1 data sectors. Names are kept as they
are and must be at most 28 letters, digits, '.', '_' or '$'.
)";

constexpr std::size_t kMaxVolumeName = 32;
constexpr std::uint64_t kProgressThreshold = 16384;  // sectors; about 38 MB

struct Arguments {
  cdimage::ImageOptions image;
  bool cue = false;
  bool list = false;
  bool quiet = false;
};

void ReportUsageError(const std::string& message) { std::fprintf(stderr, "mkcdi: %s (try --help)\n", message.c_str()); }

bool ParseDate(const std::string& text, cdimage::DiscDate& date) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int consumed = 0;
  const bool dateOnly = std::sscanf(text.c_str(), "%4u-%2u-%2u%n", &year, &month, &day, &consumed) == 3 &&
                        static_cast<std::size_t>(consumed) == text.size();
  const bool dateAndTime = !dateOnly &&
                           std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%n", &year, &month, &day, &hour, &minute,
                                       &second, &consumed) == 6 &&
                           static_cast<std::size_t>(consumed) == text.size();
  if (!dateOnly && !dateAndTime) return false;
  constexpr unsigned kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (year < 1900 || year > 2155 || month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  date = cdimage::DiscDate{static_cast<std::uint16_t>(year),  static_cast<std::uint8_t>(month),
                           static_cast<std::uint8_t>(day),    static_cast<std::uint8_t>(hour),
                           static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(second)};
  return true;
}

bool IsVolumeName(const std::string& name) {
  if (name.empty() || name.size() > kMaxVolumeName) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The folder's own name with every character other than a letter, digit or '_' made '_'.
std::string DefaultVolumeName(const fs::path& folder) {
  std::error_code error;
  const fs::path absolute = fs::weakly_canonical(fs::absolute(folder, error), error);
  std::string name = absolute.filename().string().substr(0, kMaxVolumeName);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  }
  return name.empty() ? "CDI" : name;
}

// Returns 0 to go on, -1 after --help, or the exit status of a usage error.
int Parse(const std::vector<std::string>& args, Arguments& out) {
  std::vector<std::string> folders;
  bool optionsEnded = false;
  bool haveOutput = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        ReportUsageError(arg + " needs a value");
        return false;
      }
      into = args[++i];
      return true;
    };
    std::string text;
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      folders.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return -1;
    } else if (arg == "-o" || arg == "--output") {
      if (!value(text)) return 2;
      out.image.output = text;
      haveOutput = true;
    } else if (arg == "--cue") {
      out.cue = true;
    } else if (arg == "--scramble") {
      out.image.scramble = true;
    } else if (arg == "--gap") {
      out.image.gap = true;
    } else if (arg == "--audio") {
      if (!value(text)) return 2;
      out.image.audioFiles.push_back(text);
    } else if (arg == "--volume") {
      if (!value(text)) return 2;
      if (!IsVolumeName(text)) {
        ReportUsageError("--volume: '" + text + "' is not a volume name of 1 to 32 printable characters");
        return 2;
      }
      out.image.volumeIdentifier = text;
    } else if (arg == "--date") {
      if (!value(text)) return 2;
      if (!ParseDate(text, out.image.date)) {
        ReportUsageError("--date: '" + text + "' is not a date YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS from 1900 to 2155");
        return 2;
      }
    } else if (arg == "--list") {
      out.list = true;
    } else if (arg == "--quiet") {
      out.quiet = true;
    } else {
      ReportUsageError("unknown option '" + arg + "'");
      return 2;
    }
  }
  if (!haveOutput) {
    ReportUsageError("no image file given (-o IMAGE)");
    return 2;
  }
  if (folders.size() != 1) {
    ReportUsageError(folders.empty() ? "no folder given" : "more than one folder given ('" + folders[1] + "')");
    return 2;
  }
  if (out.cue && (out.image.scramble || out.image.gap)) {
    ReportUsageError(
        "--cue goes with neither --scramble nor --gap: a cue sheet's disc begins at 00:02:00, unscrambled");
    return 2;
  }
  out.image.folder = folders.front();
  if (out.image.volumeIdentifier.empty()) out.image.volumeIdentifier = DefaultVolumeName(out.image.folder);
  return 0;
}

const char* KindName(cdimage::EntryKind kind) {
  switch (kind) {
    case cdimage::EntryKind::kDirectory: return "directory";
    case cdimage::EntryKind::kData: return "data";
    case cdimage::EntryKind::kRealTime: return "realtime";
    case cdimage::EntryKind::kCdAudio: return "cdaudio";
  }
  return "";
}

void PrintList(const cdimage::ImageSummary& summary) {
  for (const cdimage::LayoutEntry& entry : summary.entries) {
    std::printf("%7u %7u %-9s %s\n", entry.firstBlock, entry.blocks, KindName(entry.kind), entry.path.c_str());
  }
}

std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

void PrintSummary(const cdimage::ImageOptions& options, const cdimage::ImageSummary& summary) {
  const auto folders = static_cast<std::size_t>(
      std::count_if(summary.entries.begin(), summary.entries.end(),
                    [](const cdimage::LayoutEntry& entry) { return entry.kind == cdimage::EntryKind::kDirectory; }));
  std::printf("mkcdi: wrote %s: %s (from %s%s), %s in %s\n", options.output.string().c_str(),
              Counted(summary.imageSectors, "sector", "sectors").c_str(), options.gap ? "00:00:00" : "00:02:00",
              options.scramble ? ", scrambled" : "", Counted(summary.entries.size() - folders, "file", "files").c_str(),
              Counted(folders, "directory", "directories").c_str());
}

// Reports each tenth of a large image on standard error as it is written.
class ProgressReport {
 public:
  explicit ProgressReport(std::string image) : image_(std::move(image)) {}

  void operator()(std::uint64_t written, std::uint64_t total) {
    if (total < kProgressThreshold) return;
    const std::uint64_t tenths = written * 10 / total;
    if (tenths == shownTenths_) return;
    shownTenths_ = tenths;
    std::fprintf(stderr, "mkcdi: %s: %llu%% (%llu of %llu sectors)\n", image_.c_str(),
                 static_cast<unsigned long long>(tenths * 10), static_cast<unsigned long long>(written),
                 static_cast<unsigned long long>(total));
  }

 private:
  std::string image_;
  std::uint64_t shownTenths_ = 0;
};

std::string TrackFileName(const fs::path& cue, std::size_t track) {
  char number[24];
  std::snprintf(number, sizeof number, "%02zu", track);
  return cue.stem().string() + " (Track " + number + ").bin";
}

// Copies sectors [first, first + count) of the raw image to a track file of its own.
void WriteTrackFile(std::ifstream& image, std::uint64_t first, std::uint64_t count, const fs::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + file.string());
  std::vector<char> buffer(cdimage::kSectorSize * 64);
  image.seekg(static_cast<std::streamoff>(first * cdimage::kSectorSize));
  for (std::uint64_t left = count; left > 0;) {
    const std::uint64_t sectors = std::min<std::uint64_t>(left, 64);
    const auto bytes = static_cast<std::streamsize>(sectors * cdimage::kSectorSize);
    if (!image.read(buffer.data(), bytes)) throw std::runtime_error("cannot read back the image's sectors");
    if (!out.write(buffer.data(), bytes)) throw std::runtime_error("cannot write " + file.string());
    left -= sectors;
  }
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Splits the raw image at the first blocks of its CD audio files into track files and writes the
// cue sheet that names them: the CD-i track as MODE2/2352, each CD audio file as an AUDIO track.
void WriteCueSheet(const fs::path& raw, const fs::path& cue, const cdimage::ImageSummary& summary) {
  std::vector<std::uint64_t> starts;
  for (const cdimage::LayoutEntry& entry : summary.entries) {
    if (entry.kind == cdimage::EntryKind::kCdAudio && entry.blocks > 0) starts.push_back(entry.firstBlock);
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  starts.insert(starts.begin(), 0);
  std::ifstream image(raw, std::ios::binary);
  if (!image) throw std::runtime_error("cannot read back " + raw.string());
  std::string sheet;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::uint64_t end = i + 1 < starts.size() ? starts[i + 1] : summary.imageSectors;
    const std::string name = TrackFileName(cue, i + 1);
    WriteTrackFile(image, starts[i], end - starts[i], cue.parent_path() / name);
    char track[96];
    std::snprintf(track, sizeof track, "  TRACK %02zu %s\r\n    INDEX 01 00:00:00\r\n", i + 1,
                  i == 0 ? "MODE2/2352" : "AUDIO");
    sheet += "FILE \"" + name + "\" BINARY\r\n" + track;
  }
  std::ofstream out(cue, std::ios::binary | std::ios::trunc);
  if (!out || !out.write(sheet.data(), static_cast<std::streamsize>(sheet.size()))) {
    throw std::runtime_error("cannot write " + cue.string());
  }
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (int status = Parse(std::vector<std::string>(argv + 1, argv + argc), arguments); status != 0) {
    return status < 0 ? 0 : status;
  }
  if (!arguments.quiet) {
    arguments.image.progress = ProgressReport(arguments.image.output.string());
  }
  const fs::path output = arguments.image.output;
  if (arguments.cue) arguments.image.output = fs::path(output).concat(".raw.tmp");
  try {
    const cdimage::ImageSummary summary = cdimage::BuildImage(arguments.image);
    if (arguments.cue) {
      WriteCueSheet(arguments.image.output, output, summary);
      fs::remove(arguments.image.output);
      arguments.image.output = output;
    }
    if (arguments.list) PrintList(summary);
    if (!arguments.quiet) PrintSummary(arguments.image, summary);
  } catch (const cdimage::ImageError& error) {
    std::fprintf(stderr, "mkcdi: %s\n", error.what());
    return 1;
  } catch (const std::exception& error) {
    std::error_code ignored;
    if (arguments.cue) fs::remove(arguments.image.output, ignored);
    std::fprintf(stderr, "mkcdi: cannot build %s: %s\n", output.string().c_str(), error.what());
    return 1;
  }
  return 0;
}
