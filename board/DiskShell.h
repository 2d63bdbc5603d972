// The shell's side of the board's disks: the shell process's data and execution directories, and
// the console commands that work on the board devices h0, dd and h1 through the disk request
// service (chd, chx, dir, list, copy, del, deldir, makdir, rename, build, attr, size, fdinfo).
// Between them the commands use every disk request code.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "board/Console.h"
#include "board/DiskFileManager.h"

namespace board {

class DiskShell {
 public:
  explicit DiskShell(DiskFileManager& files) : files_(files) {}

  // Adds the disk commands to the console.
  void AddCommands(Console& console);
  // OS-9 (re)started: the shell's process starts again without directories.
  void Reset();

  // A board path resolved to the device that serves it and the name sent with the request.
  struct Target {
    std::uint16_t device = 0;
    std::string name;
  };
  std::optional<Target> Locate(const std::string& path) const;

  // One request in the shell's process; data is what a write sends.
  DiskReply Request(DiskCode code, const Target& target, std::uint16_t mode = 0, std::uint16_t path = 0,
                    std::uint32_t count = 0, std::vector<std::byte> data = {}, std::uint32_t position = 0,
                    std::uint32_t fdNumber = 0);

 private:
  int ChangeDirectory(Console& console, const CommandLine& line, bool exec);
  int Directory(Console& console, const CommandLine& line);
  int List(Console& console, const CommandLine& line);
  int Copy(Console& console, const CommandLine& line);
  int Delete(Console& console, const CommandLine& line, bool directory);
  int MakeDirectory(Console& console, const CommandLine& line);
  int Rename(Console& console, const CommandLine& line);
  int Build(Console& console, const CommandLine& line);
  int Attributes(Console& console, const CommandLine& line);
  int Size(Console& console, const CommandLine& line);
  int FdInfo(Console& console, const CommandLine& line);
  int Timing(Console& console, const CommandLine& line, std::stop_token stop);

  // Makes sure the shell process has its directory records; 0 or an OS-9 error number.
  int Attach();
  // Opens a path (files or, with mode bit 7, directories); the OS-9 error number or 0.
  int Open(const Target& target, std::uint16_t mode, std::uint16_t& path);
  void Close(std::uint16_t path);
  // Opens a directory and reads all its entries; the path stays open on success only.
  int ReadEntries(const Target& target, std::uint16_t mode, std::uint16_t& path, std::vector<std::byte>& entries);

  DiskFileManager& files_;
  std::mutex mutex_;
  bool attached_ = false;
  std::uint16_t slot_ = 0;
  std::uint16_t dataDevice_ = 0;
  std::uint16_t execDevice_ = 0;
};

}  // namespace board
