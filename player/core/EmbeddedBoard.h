// The board stand-in the player starts when no real board is configured: the program cdiboard as a
// child process on the player's board window. Its console pseudo-terminal is the serial line the
// terminal connects to. The stand-in holds the player's claim on the window while it runs and
// ends when its player lets it go or ends, however the player ends (a kill included).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/Process.h"
#include "platform/WindowBus.h"

namespace brivanel {

class EmbeddedBoard {
 public:
  EmbeddedBoard() = default;
  EmbeddedBoard(const EmbeddedBoard&) = delete;
  EmbeddedBoard& operator=(const EmbeddedBoard&) = delete;
  ~EmbeddedBoard() { Stop(); }

  // Starts cdiboard (next to the player's program) on the window object that claim holds, running
  // script when given; waits for its console line. False with the reason in error.
  bool Start(const std::string& window, const platform::WindowClaim& claim, const std::optional<std::string>& script,
             std::string& error);
  bool Started() const { return started_; }
  const std::string& ConsolePath() const { return console_; }

  // Takes what the stand-in writes to its own output (so that it never blocks on a full pipe).
  void Drain();

  enum class State { running, scriptDone, finished, failed };
  // Whether the stand-in still runs, has run its script (reported once; it then waits for the
  // player to end the play and let it go), has finished (exit status 0), or died; describes a
  // failure in text. A stand-in that was never started or has been let go counts as running.
  State Check(std::string& text);

  // Lets the stand-in go: it ends as it would when its player ends. Waits a few seconds for it and
  // then kills it.
  void Stop();

 private:
  platform::ChildProcess process_;
  std::string console_;
  bool started_ = false;
};

}  // namespace brivanel
