// The shell's side of the board's CD drive: the console commands that work through the CD request
// service (cdtoc, cdread, cdplay, mpegplay, cdseek, cdaudio, cdaudiostart, cdaudiowait, cdvolume,
// cdpause, cdcont, cdstop, cdeject, cddir, cdcopy), and the title play of a CD-i disc.
//
// Reads and plays print, for what they received, "sectors N sha256 HEX" over the raw 2352-byte
// sectors in order; given a board path (such as /h0/OUT) they also write the sectors there through
// the disk service. cdtoc prints each non-zero 5-byte entry of the table of contents as five
// two-digit upper-case hexadecimal bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/CdFileManager.h"
#include "board/Console.h"
#include "board/DiskShell.h"

namespace board {

class CdShell {
 public:
  CdShell(CdFileManager& cd, DiskShell& disks) : cd_(cd), disks_(disks) {}

  void AddCommands(Console& console);

  // Plays a CD-i title: the table of contents, the disc label, the root directory, then each
  // real-time file played and each data file read, a line per file.
  void PlayTitle(Console& console);

 private:
  int Read(Console& console, const CommandLine& line, bool play);
  int MpegPlay(Console& console, const CommandLine& line);
  int Toc(Console& console);
  int Seek(const CommandLine& line);
  // cdaudio (waits for the end) and cdaudiostart (does not).
  int Audio(Console& console, const CommandLine& line, bool wait);
  int WaitAudio(Console& console);
  int Volume(const CommandLine& line);
  int Directory(Console& console, const CommandLine& line);
  int Copy(const CommandLine& line);

  // Collects sectors, hashes them, and writes them to a board file when one is named.
  int Deliver(Console& console, CdStatus status, const std::vector<std::byte>& sectors, std::uint32_t count,
              const std::string& file);
  int WriteBoardFile(const std::string& path, const std::vector<std::byte>& data);

  CdFileManager& cd_;
  DiskShell& disks_;
};

}  // namespace board
