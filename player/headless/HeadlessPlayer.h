// brivanel --headless: the playback cycle without widgets. The terminal view's lines (the player's
// ">>> " lines and what the board's console sends) go to standard output as a plain stream;
// Ctrl-C is Control-Break. With no real board configured the board stand-in runs as a child process
// on the same window, its console being the terminal's serial line.
#pragma once

#include <optional>
#include <string>

#include "player/core/AppSettings.h"

struct HeadlessOptions {
  std::optional<std::string> image;
  std::optional<std::string> drive;  // "scsi" or "mscdex"
  std::optional<std::string> driveDevice;
  std::optional<std::string> modules;
  std::optional<std::string> h0;
  std::optional<std::string> dd;
  std::optional<std::string> h1;
  std::optional<std::string> mode;  // "cdi", "cdrtos" or "preview"
  bool messages = false;
  std::optional<std::string> script;
  bool noSound = false;                    // CD audio of disc images plays silently
  std::optional<std::string> soundDevice;  // the output device for it
};

// Applies the options to the settings; false with a message naming the value at fault.
bool ApplyHeadlessOptions(const HeadlessOptions& options, AppSettings& settings, std::string& error);

// Runs one whole play; the program's exit status.
int RunHeadless(const HeadlessOptions& options, AppSettings settings);
