// brivanel --headless: the playback cycle without widgets. The terminal view's lines (the player's
// ">>> " lines and what the board's console sends) go to standard output as a plain stream;
// Ctrl-C is Control-Break. The start-up is the player's own (StartUp); with no real board
// configured the board stand-in runs as a child process on the same window, its console being the
// terminal's serial line.
#pragma once

#include <memory>

#include "player/core/AppSettings.h"
#include "player/core/StartUp.h"

namespace brivanel {

class CBrivanelDoc;

class HeadlessPlayer {
 public:
  HeadlessPlayer();
  ~HeadlessPlayer();
  HeadlessPlayer(const HeadlessPlayer&) = delete;
  HeadlessPlayer& operator=(const HeadlessPlayer&) = delete;

  // The start-up up to the document, ready to play. 0 when the play can begin; otherwise the exit
  // status, the failure told on standard error.
  int Start(const PlayOptions& options, const AppSettings& settings);
  // Runs the play that Start prepared until it ends; the program's exit status.
  int Play();

  const StartUp& Started() const;
  // After a Start that succeeded.
  CBrivanelDoc& Document();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Runs one whole play; the program's exit status.
int RunHeadless(const PlayOptions& options, const AppSettings& settings);

}  // namespace brivanel
