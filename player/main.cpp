// brivanel: the player, in its window or, with --headless, without one.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "player/core/AppSettings.h"
#include "player/headless/HeadlessPlayer.h"
#ifdef BRIVANEL_WINDOW
#include "player/gui/BrivanelApp.h"
#endif

namespace {

// The --help text. --help prints it and returns 0 at once, so arguments after it are never
// checked.
constexpr const char* kUsage = R"(Usage: brivanel [--headless] [OPTIONS] [IMAGE]
Runs the CD-i board: opens the driver, installs the board, hands it a disc image or a drive, and
serves its CD and disk requests until the play ends. Without --headless the player opens its
window, whose terminal is wired to the board's console. IMAGE is a disc image to play, as with
--image.

  --headless             run without a window; the terminal's lines go to standard output and
                         Ctrl-C is Control-Break
  --image FILE           play this disc image (raw sectors or a cue sheet) or MPEG stream
  --drive scsi|mscdex    play the disc in the PC's CD-ROM drive through ASPI or MSCDEX
  --drive-device PATH    the drive's device (or image:FILE for a disc image mounted as a drive)
  --modules DIR          the board's OS-9 modules folder
  --h0 DIR, --dd DIR, --h1 DIR
                         the folders served as the board's devices h0, dd and h1
  --mode cdi|cdrtos|preview
                         the system mode
  --messages             show the diagnostic messages
  --no-sound             play the CD audio of disc images silently (also Sound=0 in BRIVANEL.INI)
  --sound-device NAME    the sound device for the CD audio of disc images (SoundDevice=NAME);
                         SDL_AUDIODRIVER=disk with SDL_DISKAUDIOFILE=FILE writes it to FILE
  --script FILE          console commands for the board stand-in; the play ends when they are done
  --help                 show this text
)";

}  // namespace

// Parses the arguments in one pass and exits with status 2 on any usage error, then runs either
// the headless play or the window. --headless takes effect wherever it appears among the
// arguments.
int main(int argc, char** argv) {
  HeadlessOptions options;
  std::optional<std::string> screenshot;
  bool headless = false;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the argument after the option into the given field and skips over it. When the option
    // is last, it reports the missing value and yields false, which ends main with status 2.
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "brivanel: %s needs a value\n", arg.c_str());
        return false;
      }
      into = args[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--headless") {
      headless = true;
    } else if (arg == "--messages") {
      options.messages = true;
    } else if (arg == "--no-sound") {
      options.noSound = true;
    } else if (arg == "--sound-device") {
      ok = value(options.soundDevice);
    } else if (arg == "--image") {
      ok = value(options.image);
    } else if (arg == "--drive") {
      ok = value(options.drive);
    } else if (arg == "--drive-device") {
      ok = value(options.driveDevice);
    } else if (arg == "--modules") {
      ok = value(options.modules);
    } else if (arg == "--h0") {
      ok = value(options.h0);
    } else if (arg == "--dd") {
      ok = value(options.dd);
    } else if (arg == "--h1") {
      ok = value(options.h1);
    } else if (arg == "--mode") {
      ok = value(options.mode);
    } else if (arg == "--script") {
      ok = value(options.script);
    } else if (arg == "--screenshot") {
      // For the documentation: saves a picture of the window during a play, then ends.
      ok = value(screenshot);
    } else if (arg.starts_with("-")) {
      // Any other argument that begins with a dash, a lone "-" included, is an unknown option.
      std::fprintf(stderr, "brivanel: unknown option '%s' (try --help)\n", arg.c_str());
      return 2;
    } else if (options.image) {
      std::fprintf(stderr, "brivanel: more than one disc image given ('%s') (try --help)\n", arg.c_str());
      return 2;
    } else {
      options.image = arg;
    }
    if (!ok) return 2;
  }
  // The screenshot option has no effect on a headless play.
  if (headless) return RunHeadless(options, LoadAppSettings());
#ifdef BRIVANEL_WINDOW
  WindowOptions window;
  window.play = options;
  window.screenshot = screenshot;
  // The window receives argc and argv as given, besides the parsed options.
  return RunWindow(argc, argv, window);
#else
  // In a build without the window, every play must be headless.
  std::fprintf(stderr, "brivanel: this build runs without a window only; use --headless (try --help)\n");
  return 2;
#endif
}
