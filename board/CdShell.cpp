/*
 * Registers the console's CD commands and runs them over the CD file manager cd_. Arguments are
 * parsed by Number, transfers gather their sectors through sinks into a byte vector, and Deliver
 * prints a SHA-256 line over them, then optionally hands them to WriteBoardFile. WriteBoardFile
 * stores them on a board disk through disks_ with a create, 32 KiB writes and a close. Every
 * command returns an OS-9 error number: a kError constant for bad arguments, or
 * CdStatusErrorNumber of the manager's status. PlayTitle walks the disc without commands: the
 * table of contents, the label in block 16, then every file of the root directory.
 */
#include "board/CdShell.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "board/Sha256.h"
#include "platform/CdFormat.h"

namespace board {
namespace {

constexpr std::uint16_t kAttributeDirectory = 0x8000;
constexpr std::uint16_t kAttributeAudio = 0x4000;
constexpr std::uint16_t kAttributeForm2 = 0x1000;
// The largest piece of one disk write request; for example, 70000 bytes go out as writes of 32768,
// 32768 and 4464 bytes.
constexpr std::uint32_t kTransfer = 32768;

// strtoul with base 0 takes decimal, 0x hex and leading-zero octal ("0x20" is 32, "010" is 8).
// Empty text, any trailing character (even a space) and values above 32 bits all fail. The bound
// matters where unsigned long is 64 bits wide.
bool Number(const std::string& text, std::uint32_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0' || parsed > 0xFFFFFFFFul) return false;
  value = static_cast<std::uint32_t>(parsed);
  return true;
}

// The digest covers all gathered bytes as one stream; count is the number of sink calls, not a
// byte count.
std::string HashLine(const std::vector<std::byte>& sectors, std::uint32_t count) {
  Sha256 hash;
  hash.Update(sectors);
  return "sectors " + std::to_string(count) + " sha256 " + DigestHex(hash.Finish()) + "\n";
}

// The audio tracks a table of contents lists: the track entries after A0, A1 and A2 whose control
// byte says audio (bit 2 clear). They are counted, not taken from A1's last track number, which an
// image's table gives in binary counting from track 2 (and 2 when there is none) and a drive's in
// BCD counting its data track.
int AudioTrackCount(const std::array<std::uint8_t, kCdTocSize>& toc) {
  // Each entry is five bytes (control, point, then three position bytes), so the scan starts at
  // byte 15 and visits entries 3 to 101 of the 510-byte table.
  constexpr std::size_t kEntrySize = 5;
  constexpr std::size_t kFirstTrackEntry = 3;
  int tracks = 0;
  for (std::size_t at = kFirstTrackEntry * kEntrySize; at + kEntrySize <= toc.size(); at += kEntrySize) {
    const std::uint8_t control = toc[at];
    const std::uint8_t point = toc[at + 1];
    // A point of zero marks an empty slot of the zero-filled table, so unused entries are never
    // counted.
    if (point != 0 && (control & 0x04) == 0) ++tracks;
  }
  return tracks;
}

// The 2048-byte blocks that hold size bytes of a file.
std::uint32_t BlocksOf(std::size_t size) {
  // Rounds up: 2049 bytes need 2 blocks, 2048 need 1, and 0 needs 0.
  return static_cast<std::uint32_t>((size + platform::kCookedSectorBytes - 1) / platform::kCookedSectorBytes);
}

// A line of the title's play, shown like a command's output.
void Line(Console& console, const std::string& text) { console.Print(text + "\n"); }

std::string Bcd(std::uint8_t minute, std::uint8_t second, std::uint8_t frame) {
  char text[16];
  // %02X prints each BCD byte's two digits as they are, so 0x12 shows as "12".
  std::snprintf(text, sizeof text, "%02X:%02X:%02X", minute, second, frame);
  return text;
}

}  // namespace

void CdShell::AddCommands(Console& console) {
  // Wraps a two-argument runner in the console's three-argument form. The console's stop token is
  // dropped, so a command is ended only by whatever ends the CD manager's wait.
  auto add = [&](const char* name, const char* arguments, const char* summary,
                 std::function<int(Console&, const CommandLine&)> run) {
    console.AddCommand(
        {name, arguments, summary,
         [run = std::move(run)](Console& c, const CommandLine& line, std::stop_token) { return run(c, line); }});
  };
  add("cdtoc", "", "show the disc's table of contents", [this](Console& c, const CommandLine&) { return Toc(c); });
  add("cdread", "LBN COUNT [FILE]", "read raw sectors (block numbers from 00:02:00)",
      [this](Console& c, const CommandLine& line) { return Read(c, line, false); });
  add("cdplay", "LBN COUNT|end [FILE]", "play sectors, to the end of the disc with end",
      [this](Console& c, const CommandLine& line) { return Read(c, line, true); });
  add("mpegplay", "POS [FILE]", "play an MPEG pack stream source from byte POS to its end",
      [this](Console& c, const CommandLine& line) { return MpegPlay(c, line); });
  add("cdseek", "LBN", "seek", [this](Console&, const CommandLine& line) { return Seek(line); });
  add("cdaudio", "START END", "play CD audio, showing the position as it moves",
      [this](Console& c, const CommandLine& line) { return Audio(c, line, true); });
  add("cdaudiostart", "START END", "start CD audio and go on at once",
      [this](Console& c, const CommandLine& line) { return Audio(c, line, false); });
  add("cdaudiowait", "", "wait for the CD audio to end, showing the position as it moves",
      [this](Console& c, const CommandLine&) { return WaitAudio(c); });
  add("cdvolume", "LEFT RIGHT", "attenuate the left and right channel of the next plays (0 full, 127 least)",
      [this](Console&, const CommandLine& line) { return Volume(line); });
  add("cdpause", "", "pause CD audio",
      [this](Console&, const CommandLine&) { return CdStatusErrorNumber(cd_.Pause()); });
  add("cdcont", "", "continue CD audio",
      [this](Console&, const CommandLine&) { return CdStatusErrorNumber(cd_.Continue()); });
  add("cdstop", "", "stop whatever the drive does",
      [this](Console&, const CommandLine&) { return CdStatusErrorNumber(cd_.Stop()); });
  add("cdeject", "", "ask the PC to eject the disc",
      [this](Console&, const CommandLine&) { return CdStatusErrorNumber(cd_.Eject()); });
  add("cddir", "PATH", "list a directory of the disc",
      [this](Console& c, const CommandLine& line) { return Directory(c, line); });
  add("cdcopy", "/cd/PATH BOARDPATH", "copy a file from the disc to a disk device",
      [this](Console&, const CommandLine& line) { return Copy(line); });
}

// Returns 0 or an OS-9 error number. A path no disk device claims gives path-name-not-found, a
// link that does not complete a request gives not-ready, and a nonzero result from the device is
// passed on as it is.
int CdShell::WriteBoardFile(const std::string& path, const std::vector<std::byte>& data) {
  const std::optional<DiskShell::Target> target = disks_.Locate(path);
  if (!target) return kErrorPathNameNotFound;
  const DiskReply created = disks_.Request(DiskCode::create, *target, 0x03);
  if (created.status != LinkStatus::done) return kErrorNotReady;
  if (created.result != 0) return created.result;
  int error = 0;
  // Stops at the first failed write. Empty data makes no write, so the file is created empty.
  for (std::size_t at = 0; at < data.size() && error == 0; at += kTransfer) {
    const std::size_t n = std::min<std::size_t>(kTransfer, data.size() - at);
    std::vector<std::byte> piece(data.begin() + static_cast<std::ptrdiff_t>(at),
                                 data.begin() + static_cast<std::ptrdiff_t>(at + n));
    const DiskReply written = disks_.Request(DiskCode::write, DiskShell::Target{}, 0, created.pathNumber,
                                             static_cast<std::uint32_t>(n), std::move(piece));
    error = written.status != LinkStatus::done ? kErrorNotReady : written.result;
  }
  // Sent whenever the create succeeded, even after a failed write. Its reply is ignored so the
  // write error stays the one returned.
  disks_.Request(DiskCode::close, DiskShell::Target{}, 0, created.pathNumber);
  return error;
}

int CdShell::Deliver(Console& console, CdStatus status, const std::vector<std::byte>& sectors, std::uint32_t count,
                     const std::string& file) {
  // A failed transfer prints nothing and writes no file, even when some sectors arrived.
  if (status != CdStatus::ok) return CdStatusErrorNumber(status);
  console.Print(HashLine(sectors, count));
  return file.empty() ? 0 : WriteBoardFile(file, sectors);
}

int CdShell::Read(Console& console, const CommandLine& line, bool play) {
  // Two arguments, or three with a board file to write the sectors to.
  if (line.arguments.size() < 2 || line.arguments.size() > 3) return kErrorBadParameter;
  std::uint32_t lbn = 0;
  std::uint32_t count = 0;
  // "end" is accepted only by cdplay; for cdread it fails Number and gives bad-parameter.
  const bool toEnd = play && line.arguments[1] == "end";
  if (!Number(line.arguments[0], lbn) || (!toEnd && !Number(line.arguments[1], count))) return kErrorBadParameter;
  std::vector<std::byte> sectors;
  std::uint32_t received = 0;
  // Never returns false, so only the manager ends the transfer; received counts sink calls,
  // including a short last piece.
  auto sink = [&](std::span<const std::byte> sector) {
    sectors.insert(sectors.end(), sector.begin(), sector.end());
    ++received;
    return true;
  };
  const CdStatus status =
      play ? cd_.Play(lbn, toEnd ? std::nullopt : std::optional(count), sink) : cd_.Read(lbn, count, sink);
  return Deliver(console, status, sectors, received, line.arguments.size() == 3 ? line.arguments[2] : "");
}

int CdShell::MpegPlay(Console& console, const CommandLine& line) {
  // One position argument and an optional board file.
  if (line.arguments.empty() || line.arguments.size() > 2) return kErrorBadParameter;
  std::uint32_t position = 0;
  if (!Number(line.arguments[0], position)) return kErrorBadParameter;
  std::vector<std::byte> sectors;
  std::uint32_t received = 0;
  const CdStatus status = cd_.MpegPlay(position, [&](std::span<const std::byte> sector) {
    sectors.insert(sectors.end(), sector.begin(), sector.end());
    ++received;
    return true;
  });
  return Deliver(console, status, sectors, received, line.arguments.size() == 2 ? line.arguments[1] : "");
}

int CdShell::Toc(Console& console) {
  std::array<std::uint8_t, kCdTocSize> toc{};
  if (const CdStatus status = cd_.ReadToc(toc); status != CdStatus::ok) return CdStatusErrorNumber(status);
  std::string text;
  // Prints each five-byte entry in hex and skips entries that are all zero, so only the filled
  // slots of the table appear.
  for (std::size_t entry = 0; entry + 5 <= toc.size(); entry += 5) {
    if (std::all_of(toc.begin() + static_cast<std::ptrdiff_t>(entry),
                    toc.begin() + static_cast<std::ptrdiff_t>(entry + 5), [](std::uint8_t b) { return b == 0; })) {
      continue;
    }
    char line[32];
    std::snprintf(line, sizeof line, "%02X %02X %02X %02X %02X\n", toc[entry], toc[entry + 1], toc[entry + 2],
                  toc[entry + 3], toc[entry + 4]);
    text += line;
  }
  console.Print(text);
  return 0;
}

int CdShell::Seek(const CommandLine& line) {
  std::uint32_t lbn = 0;
  if (line.arguments.size() != 1 || !Number(line.arguments[0], lbn)) return kErrorBadParameter;
  return CdStatusErrorNumber(cd_.Seek(lbn));
}

int CdShell::Audio(Console& console, const CommandLine& line, bool wait) {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  if (line.arguments.size() != 2 || !Number(line.arguments[0], start) || !Number(line.arguments[1], end)) {
    return kErrorBadParameter;
  }
  // With wait false, a started play returns 0 at once and cdaudiowait can follow it later.
  if (const CdStatus status = cd_.StartAudio(start, end); status != CdStatus::ok || !wait) {
    return CdStatusErrorNumber(status);
  }
  return WaitAudio(console);
}

int CdShell::WaitAudio(Console& console) {
  // The host reports the position on every one of its passes; a report shows when the position
  // has moved, and the last one when the audio ends.
  std::optional<std::int32_t> shown;
  return CdStatusErrorNumber(cd_.WaitAudio([&](const CdAudioReport& report) {
    // shown starts empty, so the first report is always printed, and an ended report is printed
    // even at an unchanged position.
    if (!report.ended && shown == report.Lbn()) return;
    shown = report.Lbn();
    console.Print(std::string(report.ended ? "audio ended " : "audio ") +
                  Bcd(report.minute, report.second, report.frame) + "\n");
  }));
}

int CdShell::Volume(const CommandLine& line) {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  // The bound keeps the narrowing casts below exact; the manager gets any byte value, not only 0
  // to 127.
  if (line.arguments.size() != 2 || !Number(line.arguments[0], left) || !Number(line.arguments[1], right) ||
      left > 0xFF || right > 0xFF) {
    return kErrorBadParameter;
  }
  cd_.SetAudioAttenuation(static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(right));
  return 0;
}

int CdShell::Directory(Console& console, const CommandLine& line) {
  std::vector<CdDirEntry> entries;
  // With no argument the root is listed.
  const std::string path = line.arguments.empty() ? "/" : line.arguments[0];
  if (const CdStatus status = cd_.ListDirectory(path, entries); status != CdStatus::ok) {
    return CdStatusErrorNumber(status);
  }
  // The root prints as "/cd"; any other path is appended, so "/MOVIES" prints as "/cd/MOVIES".
  std::string text = "Directory of /cd" + (path == "/" ? std::string() : path) + "\n";
  for (const CdDirEntry& entry : entries) {
    char row[96];
    // Name padded to 24 columns, then the first block, the size in bytes and the attribute word in
    // hex.
    std::snprintf(row, sizeof row, "  %-24s %8u %10u  %04X\n", entry.name.c_str(), entry.firstBlock, entry.size,
                  entry.attributes);
    text += row;
  }
  console.Print(text);
  return 0;
}

int CdShell::Copy(const CommandLine& line) {
  // substr(3) keeps the slash after "/cd", so "/cd/A/B" asks the manager for "/A/B".
  if (line.arguments.size() != 2 || line.arguments[0].rfind("/cd/", 0) != 0) return kErrorBadParameter;
  std::vector<std::byte> data;
  if (const CdStatus status = cd_.ReadFile(line.arguments[0].substr(3), data); status != CdStatus::ok) {
    return CdStatusErrorNumber(status);
  }
  return WriteBoardFile(line.arguments[1], data);
}

void CdShell::PlayTitle(Console& console) {
  std::array<std::uint8_t, kCdTocSize> toc{};
  if (const CdStatus status = cd_.ReadToc(toc); status != CdStatus::ok) {
    Line(console, std::string("title: no table of contents (") + CdStatusText(status) + ")");
    return;
  }
  const int tracks = AudioTrackCount(toc);
  // Bytes 12 to 14 are the position bytes of the third entry, the A2 entry.
  Line(console, "title: table of contents, lead-out " + Bcd(toc[12], toc[13], toc[14]) + ", " + std::to_string(tracks) +
                    (tracks == 1 ? " audio track" : " audio tracks"));
  std::vector<std::byte> label;
  // Block 16 is read as one raw sector; the sink keeps only the last piece it is given.
  const CdStatus labelStatus = cd_.Read(16, 1, [&](std::span<const std::byte> sector) {
    label.assign(sector.begin(), sector.end());
    return true;
  });
  // The name taken below ends at byte 96 of the sector, so a shorter sector counts as no label.
  if (labelStatus != CdStatus::ok || label.size() < 24 + 72) {
    Line(console, "title: no disc label");
    return;
  }
  std::string volume(reinterpret_cast<const char*>(label.data()) + 24 + 40, 32);
  // Trailing spaces are cut; a name of all spaces gives npos + 1 == 0 and leaves an empty name.
  volume.erase(volume.find_last_not_of(' ') + 1);
  Line(console, "title: disc label \"" + volume + "\"");
  std::vector<CdDirEntry> entries;
  if (const CdStatus status = cd_.ListDirectory("/", entries); status != CdStatus::ok) {
    Line(console, std::string("title: the root directory cannot be read (") + CdStatusText(status) + ")");
    return;
  }
  // Failures of one entry are reported and the walk goes on, so every root file gets a line.
  for (const CdDirEntry& entry : entries) {
    if ((entry.attributes & kAttributeDirectory) != 0) continue;
    std::vector<std::byte> data;
    std::uint32_t sectors = 0;
    CdStatus status = CdStatus::ok;
    std::string kind;
    if ((entry.attributes & kAttributeAudio) != 0) {
      Line(console, "title: " + entry.name + ": CD audio at block " + std::to_string(entry.firstBlock));
      continue;
    }
    if ((entry.attributes & kAttributeForm2) != 0) {
      kind = "played";
      // Form 2 files go through Play with the file's size in 2048-byte blocks; for example, a size
      // of 5000 asks for 3 sectors.
      status = cd_.Play(entry.firstBlock, BlocksOf(entry.size), [&](std::span<const std::byte> sector) {
        data.insert(data.end(), sector.begin(), sector.end());
        ++sectors;
        return true;
      });
    } else {
      kind = "read";
      // ReadFile is given a root path, since only root entries are walked; the sector count is
      // worked out from the bytes it returned.
      status = cd_.ReadFile("/" + entry.name, data);
      sectors = BlocksOf(data.size());
    }
    if (status != CdStatus::ok) {
      Line(console, "title: " + entry.name + ": " + CdStatusText(status));
      continue;
    }
    Sha256 hash;
    hash.Update(data);
    Line(console, "title: " + entry.name + ": " + kind + ", " + std::to_string(data.size()) + " bytes in " +
                      std::to_string(sectors) + " sectors, sha256 " + DigestHex(hash.Finish()));
  }
}

}  // namespace board
