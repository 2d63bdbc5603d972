/*
 * Turns the command-line arguments into PlayOptions, checks them against the file system and
 * applies them to the settings, then runs the start-up steps in a fixed order. StartUp::Start
 * applies the options to its by-value copy of the settings, then calls ClaimWindow, StartBoard,
 * LoadDriver and SetModulesFolder in that order, and && stops at the first that fails. Each step
 * records its StartStep before it can fail, so the failure names the last step reached. The steps
 * share window_, claim_, driver_ and detail_, which each step extends. PrepareDocument comes after
 * Start and hands the new document its mode text and image.
 */
#include "player/core/StartUp.h"

#include <filesystem>
#include <tuple>

#include "platform/DiscReader.h"
#include "platform/DosPaths.h"
#include "platform/DriveDevices.h"
#include "player/core/Document.h"

namespace brivanel {

namespace {

constexpr std::string_view kUsage = R"(Usage: brivanel [--headless] [OPTIONS] [IMAGE]
Runs the CD-i board: opens the driver, installs the board, hands it a disc image or a drive, and
serves its CD and disk requests until the play ends. Without --headless the player opens its
window, whose terminal is wired to the board's console. IMAGE is a disc image to play, as with
--image. Every option works the same with and without the window.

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

// The modules folder the driver uses until it is given another.
constexpr char kDefaultModulesFolder[] = "C:\\ONDRISE\\OS9DRV\\";
// Only quoted in the message for a folder the driver refuses; the limit itself is whatever makes
// driver_.SetModulesFolder fail.
constexpr std::size_t kModulesFolderSize = 63;

// An empty text or one already ending in either separator is returned as it is; "/data/h0" becomes
// "/data/h0/".
std::string FolderText(const std::string& folder) {
  return folder.empty() || folder.back() == '/' || folder.back() == '\\' ? folder : folder + "/";
}

// The device of --drive-device for both drive back ends: a device path as it stands, or
// image:FILE with FILE made absolute (the play changes the current folder).
bool DriveDeviceOf(const std::string& option, std::string& device, std::string& error) {
  if (option.empty()) {
    error = "--drive-device: no device given";
    return false;
  }
  // Only the image: form yields a value; any other text is accepted as a device path without a
  // check.
  const std::optional<std::string> image = platform::ImageOfDevice(option);
  if (!image) {
    device = option;
    return true;
  }
  if (!std::filesystem::is_regular_file(*image)) {
    error = "--drive-device: '" + *image + "' is not a disc image file";
    return false;
  }
  // Opening the image checks that it reads as a disc; the reader is not kept.
  if (std::string problem; !platform::OpenDiscReader(*image, problem)) {
    error = "--drive-device: " + problem;
    return false;
  }
  device = std::string(platform::kImageDevicePrefix) + std::filesystem::absolute(*image).string();
  return true;
}

}  // namespace

std::string_view Usage() { return kUsage; }

bool ParseCommandLine(std::span<const std::string> args, CommandLine& line, std::string& error) {
  PlayOptions& play = line.play;
  // Each entry points at the field its value goes to; --screenshot fills the CommandLine itself,
  // not the PlayOptions.
  const std::tuple<const char*, std::optional<std::string>*> valued[] = {
      {"--image", &play.image},
      {"--drive", &play.drive},
      {"--drive-device", &play.driveDevice},
      {"--modules", &play.modules},
      {"--h0", &play.h0},
      {"--dd", &play.dd},
      {"--h1", &play.h1},
      {"--mode", &play.mode},
      {"--script", &play.script},
      {"--sound-device", &play.soundDevice},
      {"--screenshot", &line.screenshot},
  };
  const std::tuple<const char*, bool*> flags[] = {
      {"--headless", &line.headless},
      {"--help", &line.help},
      {"--messages", &play.messages},
      {"--no-sound", &play.noSound},
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool known = false;
    // Names are distinct, so at most one entry matches each argument.
    for (const auto& [name, flag] : flags) {
      if (arg != name) continue;
      *flag = true;
      known = true;
    }
    for (const auto& [name, into] : valued) {
      if (arg != name) continue;
      // The next argument is taken whatever it looks like: "--image --help" sets image to "--help"
      // and leaves help unset.
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      *into = args[++i];
      known = true;
    }
    // --help ends parsing successfully as soon as it is read, so "--help --bogus" succeeds while
    // "--bogus --help" fails on --bogus.
    if (line.help) return true;
    if (known) continue;
    if (arg.starts_with("-")) {
      error = "unknown option '" + arg + "' (try --help)";
      return false;
    }
    // A bare argument is the image, so one after --image, or a second bare one, fails here.
    if (play.image) {
      error = "more than one disc image given ('" + arg + "') (try --help)";
      return false;
    }
    play.image = arg;
  }
  return true;
}

// Settings are written as each option passes, so after a failure they may be partly changed; Start
// passes a copy for that reason.
bool ApplyPlayOptions(const PlayOptions& options, AppSettings& settings, std::string& error) {
  if (options.mode) {
    if (*options.mode == "preview")
      settings.sysMode = 0;
    else if (*options.mode == "cdi")
      settings.sysMode = 1;
    else if (*options.mode == "cdrtos")
      settings.sysMode = 2;
    else {
      error = "--mode: '" + *options.mode + "' is not one of cdi, cdrtos, preview";
      return false;
    }
  }
  if (options.drive) {
    if (*options.drive == "scsi")
      settings.driveId = kDriveScsi;
    else if (*options.drive == "mscdex")
      settings.driveId = kDriveMscdex;
    else {
      error = "--drive: '" + *options.drive + "' is not one of scsi, mscdex";
      return false;
    }
  }
  // Each folder must exist and is stored absolute with a trailing separator: "--h0 data" run in
  // /home/x gives "/home/x/data/".
  for (const auto& [option, folder, target] :
       {std::tuple{"--h0", options.h0, &settings.h0Path}, std::tuple{"--dd", options.dd, &settings.ddPath},
        std::tuple{"--h1", options.h1, &settings.h1Path}}) {
    if (!folder) continue;
    if (!std::filesystem::is_directory(*folder)) {
      error = std::string(option) + ": '" + *folder + "' is not a folder";
      return false;
    }
    *target = FolderText(std::filesystem::absolute(*folder).string());
  }
  if (options.image) {
    const std::string image = std::filesystem::absolute(*options.image).string();
    if (!std::filesystem::is_regular_file(image)) {
      error = "--image: '" + *options.image + "' is not a file";
      return false;
    }
    if (std::string problem; !platform::OpenDiscReader(image, problem)) {
      error = "--image: " + problem;
      return false;
    }
    // The check is on the absolute path, so a short relative name can still fail; at most
    // kSourcePathSize - 1 characters pass.
    if (image.size() >= kSourcePathSize) {
      error = "--image: the path '" + image + "' is longer than the player's " + std::to_string(kSourcePathSize - 1) +
              " characters";
      return false;
    }
  }
  // Only checked here; the device is thrown away, and LoadDriver derives it again once the driver
  // is loaded.
  if (options.driveDevice) {
    std::string device;
    if (!DriveDeviceOf(*options.driveDevice, device, error)) return false;
  }
  // These only switch off sound and switch on messages; without the options the settings file's
  // values stay.
  if (options.messages) settings.showDebug = 1;
  if (options.noSound) settings.sound = 0;
  if (options.soundDevice) settings.soundDevice = *options.soundDevice;
  return true;
}

int ExitStatusOf(StartStep step) {
  switch (step) {
    case StartStep::options:
    case StartStep::modules: return 2;
    case StartStep::window:
    case StartStep::board:
    case StartStep::driver: return 1;
  }
  // Reached only for a value outside the five enumerators.
  return 1;
}

// settings is a copy, and it only replaces settings_ once every option is applied, so a rejected
// command line leaves settings_ untouched.
bool StartUp::Start(const PlayOptions& options, AppSettings settings, StartFailure& failure) {
  options_ = options;
  if (!ApplyPlayOptions(options_, settings, failure.detail)) {
    failure.step = StartStep::options;
    return false;
  }
  settings_ = std::move(settings);
  // Later steps rely on earlier ones: StartBoard uses window_ and claim_, and SetModulesFolder
  // uses the loaded driver.
  return ClaimWindow(failure) && StartBoard(failure) && LoadDriver(failure) && SetModulesFolder(failure);
}

// The base address is the settings file's text: a segment that does not parse or does not fit in
// sixteen bits names no window.
bool StartUp::ClaimWindow(StartFailure& failure) {
  failure.step = StartStep::window;
  // Negative and above-0xFFFF results both fail here, so a result of 0x10000 is refused rather
  // than truncated to 0.
  const std::int32_t segment = ParseBaseAddress(settings_.baseAddress);
  if (segment < 0 || segment > 0xFFFF) {
    failure.detail = "the board base address '" + settings_.baseAddress + "' is not a hexadecimal segment";
    return false;
  }
  window_ = static_cast<std::uint16_t>(segment);
  // detail_ is assigned, not appended, so it starts afresh with the window's name once the claim
  // holds.
  if (!claim_.Take(window_, failure.detail)) return false;
  detail_ = "board window " + platform::WindowObjectName(window_);
  return true;
}

bool StartUp::StartBoard(StartFailure& failure) {
  failure.step = StartStep::board;
  // With any other window back end the step succeeds having started nothing and added nothing to
  // detail_.
  if (platform::CurrentWindowSettings().backend != platform::WindowBackend::shm) return true;
  if (!board_.Start(platform::WindowObjectName(window_), claim_, options_.script, failure.detail)) return false;
  detail_ += ", board stand-in on the console " + board_.ConsolePath();
  return true;
}

// Loading the driver gives the drive interface the devices of the settings file; --drive-device
// then stands for both.
bool StartUp::LoadDriver(StartFailure& failure) {
  failure.step = StartStep::driver;
  // The drive devices are only set after the load, because the load gives the drive interface the
  // settings file's devices.
  if (!driver_.Load(DriverLibrary::DefaultPath(), failure.detail)) return false;
  if (options_.driveDevice) {
    std::string device;
    if (!DriveDeviceOf(*options_.driveDevice, device, failure.detail)) return false;
    platform::SetDriveDevices({device, device});
  }
  return true;
}

bool StartUp::SetModulesFolder(StartFailure& failure) {
  failure.step = StartStep::modules;
  // Without --modules the default stands and the driver is not called; with it, only a refusal by
  // the driver fails the step.
  modules_ = kDefaultModulesFolder;
  if (options_.modules) {
    modules_ = FolderText(std::filesystem::absolute(*options_.modules).string());
    if (driver_.SetModulesFolder(modules_) != errNone) {
      failure.detail = "--modules: the folder path '" + modules_ + "' is too long for the driver (at most " +
                       std::to_string(kModulesFolderSize) + " characters)";
      return false;
    }
  }
  const std::optional<std::filesystem::path> host = platform::HostPath(modules_);
  // The host path is shown in brackets only when HostPath finds one.
  detail_ += "; modules folder " + modules_ + (host ? " (" + host->string() + ")" : "");
  return true;
}

void StartUp::PrepareDocument(CBrivanelDoc& document) const {
  document.InitModeText();
  if (!options_.image) return;
  // The image path is made absolute again here, against the current folder of this call, so this
  // must run before the play changes folder.
  document.SetSourcePath(std::filesystem::absolute(*options_.image).string());
  document.SetFileChosen(true);
}

}  // namespace brivanel
