// The player's start-up, one for both front ends: the command line, and the sequence that applies
// its options to the settings, claims the board window, starts the board stand-in when no real
// board is configured, loads the driver, hands the drive interface its device, sets the board's
// modules folder and gives the new document its mode text and source. The window and the headless
// player only present what it did: a message box, or a line on standard error and an exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/WindowBus.h"
#include "player/core/AppSettings.h"
#include "player/core/DriverLibrary.h"
#include "player/core/EmbeddedBoard.h"

namespace brivanel {

class CBrivanelDoc;

// The options of a play, as the command line gives them.
struct PlayOptions {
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

  bool operator==(const PlayOptions&) const = default;
};

// The whole command line of brivanel.
struct CommandLine {
  PlayOptions play;
  bool headless = false;
  bool help = false;
  // For the documentation: saves a picture of the window during a play, then ends.
  std::optional<std::string> screenshot;
};

// The text of --help.
std::string_view Usage();

// Reads the arguments (without the program's name). False, with a message naming the argument at
// fault, for an unknown option, an option without its value or a second disc image.
bool ParseCommandLine(std::span<const std::string> args, CommandLine& line, std::string& error);

// Applies the options to the settings; false with a message naming the value at fault. Nothing is
// started before every option has been checked.
bool ApplyPlayOptions(const PlayOptions& options, AppSettings& settings, std::string& error);

// The step of the start-up that failed.
enum class StartStep { options, window, board, driver, modules };

struct StartFailure {
  StartStep step = StartStep::options;
  std::string detail;  // names the value, file or folder at fault
};

// The exit status of a program whose start-up failed at step: 2 for a command line that cannot be
// used, 1 for anything else.
int ExitStatusOf(StartStep step);

class StartUp {
 public:
  StartUp() = default;
  StartUp(const StartUp&) = delete;
  StartUp& operator=(const StartUp&) = delete;

  // The whole start-up, in its order; false with the failed step and its reason. What was started
  // before a failure stays until the StartUp goes.
  bool Start(const PlayOptions& options, AppSettings settings, StartFailure& failure);

  const PlayOptions& Options() const { return options_; }
  // The settings with the command line's options applied.
  const AppSettings& Settings() const { return settings_; }
  // The board window's segment.
  std::uint16_t Window() const { return window_; }
  EmbeddedBoard& Board() { return board_; }
  const EmbeddedBoard& Board() const { return board_; }
  DriverLibrary& Driver() { return driver_; }
  // The board's modules folder as the driver has it.
  const std::string& ModulesFolder() const { return modules_; }
  // What was started, for the message of a play that fails: the board window, the stand-in's
  // console and the modules folder.
  const std::string& Detail() const { return detail_; }

  // The new document's part of the start-up: its mode text from the system mode, and the disc
  // image of the command line as its source.
  void PrepareDocument(CBrivanelDoc& document) const;

 private:
  bool ClaimWindow(StartFailure& failure);
  bool StartBoard(StartFailure& failure);
  bool LoadDriver(StartFailure& failure);
  bool SetModulesFolder(StartFailure& failure);

  PlayOptions options_;
  AppSettings settings_;
  std::uint16_t window_ = 0;
  platform::WindowClaim claim_;
  EmbeddedBoard board_;
  DriverLibrary driver_;
  std::string modules_;
  std::string detail_;
};

}  // namespace brivanel
