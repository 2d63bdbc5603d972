#include "player/headless/HeadlessPlayer.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <string_view>

#include "platform/Process.h"
#include "platform/TerminalLine.h"
#include "platform/WindowBus.h"
#include "player/core/Document.h"
#include "player/core/DriverLibrary.h"
#include "player/core/EmbeddedBoard.h"
#include "player/core/PlainLines.h"
#include "player/core/ResultCodes.h"

namespace brivanel {

namespace {

using namespace std::chrono_literals;

enum class Event { playIni, playCdi };

class HeadlessHost : public PlayerHost {
 public:
  explicit HeadlessHost(EmbeddedBoard& board) : board_(board) {}
  // The end of the output: a CR held back to see whether an LF followed it.
  ~HeadlessHost() override { Write(plain_.Finish()); }
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  // The board stand-in's console is the terminal's line.
  bool OpenConsole(std::string& error) { return !board_.Started() || console_.Open(board_.ConsolePath(), error); }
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

  EmbeddedBoard& board_;
  platform::TerminalLine console_;
  PlainLines plain_;
  CBrivanelDoc* document_ = nullptr;
  bool quit_ = false;
  bool boardFailed_ = false;
};

}  // namespace

struct HeadlessPlayer::Parts {
  StartUp startUp;
  HeadlessHost host{startUp.Board()};
  std::unique_ptr<CBrivanelDoc> document;
};

HeadlessPlayer::HeadlessPlayer() : parts_(std::make_unique<Parts>()) {}

HeadlessPlayer::~HeadlessPlayer() = default;

const StartUp& HeadlessPlayer::Started() const { return parts_->startUp; }

CBrivanelDoc& HeadlessPlayer::Document() { return *parts_->document; }

int HeadlessPlayer::Start(const PlayOptions& options, const AppSettings& settings) {
  platform::CatchStopSignals();
  StartFailure failure;
  if (!parts_->startUp.Start(options, settings, failure)) {
    std::fprintf(stderr, "brivanel: %s%s\n", failure.detail.c_str(),
                 failure.step == StartStep::window ? "; not starting a play" : "");
    return ExitStatusOf(failure.step);
  }
  std::string error;
  if (!parts_->host.OpenConsole(error)) {
    std::fprintf(stderr, "brivanel: %s\n", error.c_str());
    return 1;
  }
  parts_->host.WatchWindow(platform::WindowLease::Segment(parts_->startUp.Window(), error));
  parts_->document = std::make_unique<CBrivanelDoc>(parts_->startUp.Settings(), parts_->startUp.Driver(), parts_->host);
  parts_->host.Attach(*parts_->document);
  parts_->startUp.PrepareDocument(*parts_->document);
  return 0;
}

int HeadlessPlayer::Play() {
  HeadlessHost& host = parts_->host;
  CBrivanelDoc& document = *parts_->document;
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
    if (failure != errNone)
      std::fprintf(stderr, "brivanel: the play ended with %d %s\n", failure, ResultCodeText(failure));
    return 1;
  }
  return 0;
}

int RunHeadless(const PlayOptions& options, const AppSettings& settings) {
  HeadlessPlayer player;
  const int status = player.Start(options, settings);
  return status != 0 ? status : player.Play();
}

}  // namespace brivanel
