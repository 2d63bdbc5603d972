// Pseudo-terminals: the board stand-in's serial console, which a terminal program opens by path
// (TerminalLine). RuntimeDirectory is where a program leaves links to them for others.
//
// The console side holds the master and keeps one descriptor of the terminal side open itself, so
// that a terminal program connecting and leaving again never turns the master into a hung-up
// line. The terminal side is raw (no echo, no line editing by the kernel): the board's shell echoes
// and edits lines itself, as OS-9 does on a serial line.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// $XDG_RUNTIME_DIR when set. Otherwise a folder of this user's own, kestrune-UID in $TMPDIR (or
// /tmp), made on first use with access for the user alone; when a folder of that name exists but
// is not a folder of this user's that others cannot enter, there is none and the result is empty.
std::string RuntimeDirectory();

class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  PseudoTerminal(PseudoTerminal&& other) noexcept;
  PseudoTerminal& operator=(PseudoTerminal&& other) noexcept;
  ~PseudoTerminal();

  // Creates a new pseudo-terminal pair. On failure returns false and names the failing call.
  bool Open(std::string& error);
  bool IsOpen() const { return master_ >= 0; }
  // The path a terminal program opens (for example /dev/pts/3).
  const std::string& Path() const { return path_; }
  // Makes the terminal reachable under linkPath too: a symbolic link, replaced if it exists and
  // removed with the terminal.
  bool Publish(const std::string& linkPath, std::string& error);

  // Bytes typed on the terminal; waits at most timeout for the first. 0 when none arrived.
  std::size_t Read(std::span<char> into, std::chrono::milliseconds timeout);
  // Writes what the line takes without waiting; the rest is dropped, as a serial line with nobody
  // listening would lose it. Returns the number of bytes taken.
  std::size_t Write(std::string_view text);
  // Waits until a terminal program has read everything written so far, for as long as it keeps
  // reading: gives up when nothing was taken for `patience`. Closing the master throws away what
  // the terminal side has not read yet, so a console that is about to close lets its last lines
  // reach the reader first.
  void WaitUntilRead(std::chrono::milliseconds patience);

 private:
  void Close();
  int master_ = -1;
  int holder_ = -1;
  std::string path_;
  std::string link_;
};

}  // namespace platform
