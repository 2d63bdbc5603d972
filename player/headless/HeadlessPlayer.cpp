#include "player/headless/HeadlessPlayer.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>
#include <filesystem>

#include "platform/DiscReader.h"
#include "platform/DriveDevices.h"
#include "platform/Process.h"
#include "platform/TerminalLine.h"
#include "platform/WindowBus.h"
#include "player/core/Document.h"
#include "player/core/DriverLibrary.h"
#include "player/core/EmbeddedBoard.h"
#include "player/core/PlainLines.h"
#include "player/core/ResultCodes.h"

namespace {

using namespace std::chrono_literals;

enum class Event { playIni, playCdi };

class HeadlessHost : public PlayerHost {
 public:
  HeadlessHost() = default;
  // The end of the output: a CR held back to see whether an LF followed it.
  ~HeadlessHost() override { Write(plain_.Finish()); }
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  bool StartBoard(const std::string& window, const platform::WindowClaim& claim,
                  const std::optional<std::string>& script, std::string& error) {
    return board_.Start(window, claim, script, error) && console_.Open(board_.ConsolePath(), error);
  }
  // After the play: the console's last lines, then the stand-in ends.
  void StopBoard() {
    Forward(100ms);
    console_.Close();
    board_.Stop();
  }

  void Post(Event event) { events_.push_back(event); }
  // SIGTERM and SIGHUP (a logout, a timeout, a service manager) end the play as the quit request
  // does: the loop ends and the play is ended properly.
  bool Quit() {
    if (platform::TakeStopSignal(platform::StopSignal::terminate)) quit_ = true;
    if (platform::TakeStopSignal(platform::StopSignal::hangUp)) quit_ = true;
    return quit_;
  }
  bool BoardFailed() const { return boardFailed_; }
  bool HasEvent() const { return !events_.empty(); }
  Event Take() {
    const Event event = events_.front();
    events_.pop_front();
    return event;
  }
  void Attach(CBrivanelDoc& document) { document_ = &document; }

  void PlayMessage(const std::string& text) override {
    Forward(0ms);  // what the board said so far comes first
    Print(text);
  }
  void PostPlayCdi() override { Post(Event::playCdi); }
  bool PumpMessages() override {
    Forward(0ms);
    WatchBoard();
    while (!Quit() && HasEvent()) {
      if (Take() == Event::playCdi && document_ != nullptr) document_->OnPlayCdi();
    }
    return !Quit();
  }
  // Ctrl-C is Control-Break.
  bool ControlBreak() override { return platform::TakeStopSignal(platform::StopSignal::interrupt); }
  void IdleWork(long) override {}
  void PollSerial() override { Forward(0ms); }
  void SetTitle(const std::string&) override {}
  void MessageBox(const std::string& text) override { std::fprintf(stderr, "brivanel: %s\n", text.c_str()); }
  // With the board stand-in, an idle player sleeps until the board rings its doorbell; with a real
  // board it looks again after a millisecond.
  void IdleWait() override {
    Forward(0ms);
    if (window_) {
      window_->WaitForDoorbell(doorbell_, window_->HasStrobeLog() ? 10ms : 1ms);
    } else {
      Forward(1ms);
    }
  }
  void WatchWindow(platform::WindowLease window) { window_ = std::move(window); }

  // Prints what the console has sent and takes what the board stand-in writes to its own output.
  void Forward(std::chrono::milliseconds wait) {
    Print(console_.Read(wait));
    board_.Drain();
  }

  // The play ends when the board stand-in has run its script (the board still runs, so that the
  // end of the play saves its memory), or died.
  void WatchBoard() {
    std::string failure;
    const EmbeddedBoard::State state = board_.Check(failure);
    if (state == EmbeddedBoard::State::running) return;
    Forward(50ms);
    if (state == EmbeddedBoard::State::failed) {
      std::fprintf(stderr, "brivanel: %s\n", failure.c_str());
      boardFailed_ = true;
    }
    quit_ = true;
  }

 private:
  std::deque<Event> events_;
  platform::WindowLease window_;
  std::uint32_t doorbell_ = 0;
  // Standard output carries plain lines (the console's CR LF as LF), for pipes and files.
  void Print(std::string_view text) { Write(plain_.Take(text)); }
  static void Write(const std::string& text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

  EmbeddedBoard board_;
  platform::TerminalLine console_;
  PlainLines plain_;
  CBrivanelDoc* document_ = nullptr;
  bool quit_ = false;
  bool boardFailed_ = false;
};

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
  const std::optional<std::string> image = platform::ImageOfDevice(option);
  if (!image) {
    device = option;
    return true;
  }
  if (!std::filesystem::is_regular_file(*image)) {
    error = "--drive-device: '" + *image + "' is not a disc image file";
    return false;
  }
  if (std::string problem; !platform::OpenDiscReader(*image, problem)) {
    error = "--drive-device: " + problem;
    return false;
  }
  device = std::string(platform::kImageDevicePrefix) + std::filesystem::absolute(*image).string();
  return true;
}

}  // namespace

bool ApplyHeadlessOptions(const HeadlessOptions& options, AppSettings& settings, std::string& error) {
  if (options.mode) {
    if (*options.mode == "preview") settings.sysMode = 0;
    else if (*options.mode == "cdi") settings.sysMode = 1;
    else if (*options.mode == "cdrtos") settings.sysMode = 2;
    else {
      error = "--mode: '" + *options.mode + "' is not one of cdi, cdrtos, preview";
      return false;
    }
  }
  if (options.drive) {
    if (*options.drive == "scsi") settings.driveId = kDriveScsi;
    else if (*options.drive == "mscdex") settings.driveId = kDriveMscdex;
    else {
      error = "--drive: '" + *options.drive + "' is not one of scsi, mscdex";
      return false;
    }
  }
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
    if (image.size() >= kSourcePathSize) {
      error = "--image: the path '" + image + "' is longer than the player's " + std::to_string(kSourcePathSize - 1) +
              " characters";
      return false;
    }
  }
  if (options.driveDevice) {
    std::string device;
    if (!DriveDeviceOf(*options.driveDevice, device, error)) return false;
  }
  if (options.messages) settings.showDebug = 1;
  if (options.noSound) settings.sound = 0;
  if (options.soundDevice) settings.soundDevice = *options.soundDevice;
  return true;
}

int RunHeadless(const HeadlessOptions& options, AppSettings settings) {
  std::string error;
  if (!ApplyHeadlessOptions(options, settings, error)) {
    std::fprintf(stderr, "brivanel: %s\n", error.c_str());
    return 2;
  }
  platform::CatchStopSignals();
  const std::int32_t segment = ParseBaseAddress(settings.baseAddress);
  platform::WindowClaim claim;
  if (!claim.Take(static_cast<std::uint16_t>(segment), error)) {
    std::fprintf(stderr, "brivanel: %s; not starting a play\n", error.c_str());
    return 1;
  }
  HeadlessHost host;
  if (platform::CurrentWindowSettings().backend == platform::WindowBackend::shm &&
      !host.StartBoard(platform::WindowObjectName(static_cast<std::uint16_t>(segment)), claim, options.script, error)) {
    std::fprintf(stderr, "brivanel: %s\n", error.c_str());
    return 1;
  }
  host.WatchWindow(platform::WindowLease::Segment(static_cast<std::uint16_t>(segment), error));
  DriverLibrary driver;
  if (!driver.Load(DriverLibrary::DefaultPath(), error)) {
    std::fprintf(stderr, "brivanel: %s\n", error.c_str());
    return 1;
  }
  if (options.driveDevice) {
    std::string device;
    DriveDeviceOf(*options.driveDevice, device, error);
    platform::SetDriveDevices({device, device});
  }
  if (options.modules) {
    const std::string folder = FolderText(std::filesystem::absolute(*options.modules).string());
    if (driver.SetModulesFolder(folder) != errNone) {
      std::fprintf(stderr, "brivanel: --modules: the folder path '%s' is too long for the driver (at most 63 characters)\n",
                   folder.c_str());
      return 2;
    }
  }

  CBrivanelDoc document(settings, driver, host);
  host.Attach(document);
  if (options.image) {
    document.SetSourcePath(std::filesystem::absolute(*options.image).string());
    document.SetFileChosen(true);
  }
  document.SetModeText(settings.sysMode == 0 ? "Preview" : settings.sysMode == 2 ? "CD-RTOS" : "Play CD-i disc");
  host.Post(Event::playIni);
  bool startFailed = false;
  while (!host.Quit() && host.HasEvent()) {
    switch (host.Take()) {
      case Event::playIni:
        if (!document.StartPlay()) {
          host.MessageBox("Can't setup Stelvarin.  Check Configurations and try again.");
          startFailed = true;
        }
        break;
      case Event::playCdi: document.OnPlayCdi(); break;
    }
  }
  if (!document.Ended()) document.EndPlay();
  host.StopBoard();
  const std::int16_t failure = document.FailureCode();
  if (startFailed || host.BoardFailed() || failure != errNone) {
    if (failure != errNone) std::fprintf(stderr, "brivanel: the play ended with %d %s\n", failure, ResultCodeText(failure));
    return 1;
  }
  return 0;
}
