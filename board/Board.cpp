/*
 * Emulates a board that the host drives through a shared window bus. Run's loop takes
 * configuration-register writes and interrupt strobes, steps the bootstrap download or the running
 * OS-9 phase, and spins before it sleeps when idle. A ticker thread publishes ticks and a console
 * thread runs commands. A config write sequence halts, resumes or boots the board. A finished
 * download starts OS-9, which scans modules, sets up NVRAM and the preview, and writes the running
 * flag last. What is seen is kept in seen_ under mutex_ and copied out by Observe.
 */
#include "board/Board.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "board/WindowMap.h"
#include "platform/Clock.h"
#include "platform/Profile.h"

namespace board {
namespace {

// Longest wait of the ready task for the host to mark a disc selected.
constexpr std::chrono::milliseconds kDiscSelectionGrace{2000};

constexpr std::uint32_t kBusyPolls = 200'000;  // looks without sleeping after the last activity
constexpr std::uint32_t kOs9RunningValue = 1;
constexpr std::size_t kMaxObserved = 4096;  // entries kept in each observation list
constexpr const char* kPreviewModule = "PREVIEW";

// Once a list holds kMaxObserved entries, new ones are dropped, so each list keeps its first
// entries rather than its latest.
template <typename T>
void Keep(std::vector<T>& list, T entry) {
  if (list.size() < kMaxObserved) list.push_back(std::move(entry));
}

// snprintf truncates anything longer than 255 characters, so the result is always terminated.
std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Base 0 accepts hex with 0x and octal with a leading 0, so "0x1F" gives 31 and "010" gives 8.
// Empty text, a leading '-', trailing characters such as "12a", and values above 32 bits give
// nullopt.
std::optional<std::uint32_t> ParseNumber(const std::string& text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || text[0] == '-' || *end != '\0' || value > 0xFFFFFFFFul) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::string ModuleLine(const LoadedModule& module) {
  const os9::ModuleCheck& check = module.check;
  // An invalid header shows its problem, and a valid one shows the CRC result.
  const std::string verdict = !check.headerValid ? check.problem : check.crcValid ? "CRC ok" : "CRC bad";
  return Format("  0x%08X  %-12s %7u  %-14s %s", module.address, check.headerValid ? check.name.c_str() : "?",
                check.size, check.headerValid ? os9::ModuleTypeName(check.type) : "", verdict.c_str());
}

}  // namespace

Board::Board(platform::WindowBus& bus, BoardOptions options)
    : bus_(bus),
      options_(std::move(options)),
      link_(bus, options_.misbehaviour, options_.timeout, Handshake::moves),
      downloadLink_(bus, options_.misbehaviour, options_.timeout, Handshake::download),
      nvramLink_(bus, options_.misbehaviour, options_.timeout, Handshake::nvram),
      configReader_(bus, platform::Strobe::configRegister),
      interruptReader_(bus, platform::Strobe::interrupt),
      console_(ConsoleOptions{options_.terminal, options_.script, options_.scriptDone, options_.consoleMirror,
                              options_.consoleInputLog}),
      bootstrap_(bus, downloadLink_),
      hostChannel_(link_),
      ticks_(bus),
      diskLink_(bus, options_.misbehaviour, options_.timeout, Handshake::moves),
      diskFiles_(diskLink_),
      diskShell_(diskFiles_),
      cd_(bus, CdOptions{.ticks = CdTicks::external, .timeout = options_.timeout}),
      cdShell_(cd_, diskShell_),
      preview_(bus, cd_, diskFiles_, [this](std::string_view line) { console_.Report(line); }) {
  // A hostile board exists only when hostile options are given. The ready task then runs it
  // instead of playing a title.
  if (!options_.hostile.empty()) hostile_ = std::make_unique<HostileBoard>(bus_, options_.hostile, options_.timeout);
  AddConsoleCommands();
}

void Board::Run(std::stop_token stop) {
  // Both jthreads stop and join when Run returns, after the Abandon calls below. A console command
  // blocked on the host is therefore released before the console thread is joined.
  std::jthread ticker([this](std::stop_token tickerStop) { TickLoop(tickerStop); });
  std::jthread console([this](std::stop_token consoleStop) { console_.Run(consoleStop); });
  std::uint32_t idle = 0;
  while (!stop.stop_requested()) {
    if (Step(stop)) {
      idle = 0;
    } else if (++idle < kBusyPolls) {
      platform::CpuRelax();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  // The console may be waiting for the host inside a command; it must not keep the stand-in.
  cd_.Abandon();
  diskFiles_.Abandon();
}

void Board::TickLoop(std::stop_token stop) {
  auto next = Clock::now();
  while (!stop.stop_requested()) {
    // Sleeping to absolute deadlines keeps the tick rate from drifting with the time each publish
    // takes.
    next += TickCounter::kTick;
    std::this_thread::sleep_until(next);
    const auto now = Clock::now();
    ticks_.Publish(now);
    // For example, after a 3 s stall the next deadline restarts from now instead of firing many
    // ticks back to back.
    if (now - next > std::chrono::seconds(1)) next = now;  // after a stall, no burst of catching up
  }
}

bool Board::Step(std::stop_token stop) {
  // The configuration register is read first. Then every waiting interrupt is taken, and only then
  // the current phase is polled.
  bool active = FollowConfigRegister();
  while (interruptReader_.Next()) {
    OnInterrupt(stop);
    active = true;
  }
  // The poll is placed before || so it runs even when an earlier part of the step was already
  // active.
  if (running_ && phase_ == BoardPhase::bootstrap) active = PollDownload() || active;
  if (running_ && phase_ == BoardPhase::os9) active = PollOs9() || active;
  return active;
}

// Several writes may be waiting; only the last run after a reset starts the bootstrap.
bool Board::FollowConfigRegister() {
  bool any = false;
  bool boot = false;
  // A later write in the same batch overrides an earlier one. Writes 0x21 then 0x27 boot, but
  // 0x21, 0x27, 0x26 end halted with no boot.
  while (auto value = configReader_.Next()) {
    any = true;
    const auto written = static_cast<std::uint8_t>(*value & 0xFF);
    {
      std::lock_guard lock(mutex_);
      Keep(seen_.configWrites, written);
      // The missed count sums both strobe readers.
      seen_.missedStrobes = configReader_.Missed() + interruptReader_.Missed();
    }
    // Masking bit 0x08 makes, for example, 0x2E act as 0x26.
    switch (written & ~0x08) {
      case 0x26:
        boot = false;
        Halt();
        break;
      case 0x21:
        boot = false;
        resetPending_ = true;
        Halt();
        break;
      case 0x27:
        // The exchange clears resetPending_, so one reset yields one bootstrap. Without a pending
        // reset, 0x27 only resumes.
        boot = std::exchange(resetPending_, false) || boot;
        if (!boot) Resume();
        running_ = true;
        break;
      default: break;
    }
  }
  if (any) {
    std::lock_guard lock(mutex_);
    seen_.running = running_;
  }
  // The bootstrap starts once, after the whole batch, and outside the lock.
  if (boot) StartBootstrap();
  return any;
}

void Board::Halt() {
  // Halting twice does nothing. A halt freezes ticks, stops the shell and releases CD and disk
  // waits.
  if (!running_) return;
  running_ = false;
  ticks_.Halt(Clock::now());
  console_.SetShellRunning(false);
  cd_.Abandon();
  diskFiles_.Abandon();
}

void Board::Resume() {
  // Resume acts only on a halted board already in the OS-9 phase. During the bootstrap, 0x27 just
  // sets running_ and the download polling goes on.
  if (running_ || phase_ != BoardPhase::os9) return;
  ticks_.Resume(Clock::now());
  cd_.Resume();
  diskFiles_.Resume();
  console_.SetShellRunning(true);
}

void Board::OnInterrupt(std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    // Every strobe is counted, even while halted or in the bootstrap.
    ++seen_.interrupts;
  }
  if (running_ && phase_ == BoardPhase::os9) {
    // An NVRAM save request takes precedence over the interrupt's reason and ends the handling
    // here.
    if (bus_.ReadWord(kCdArea + kCdSaveCommand) == kCdSaveNvram) {
      UploadNvramToHost(stop);
      return;
    }
    // A host message and a CD interrupt may meet: take the message and go on to the reason.
    if (ExtendedLayout() && bus_.ReadByte(kHostPending) != 0) TakeHostMessage();
  }
  const std::uint16_t reason = bus_.ReadWord(kCdArea + kCdIrqReason);
  // Without loopback, a reason is handled only while OS-9 runs, and the branches below are never
  // reached.
  if (!options_.loopback) {
    if (running_ && phase_ == BoardPhase::os9) {
      if (hostile_ && hostile_->TakesInterrupts()) {
        hostile_->OnInterrupt(reason);
      } else {
        cd_.OnInterrupt(reason, interruptReader_.NextNumber() - 1);
      }
    }
    return;
  }
  if (reason == kReasonChunk) {
    std::vector<std::byte> data;
    {
      std::lock_guard lock(mutex_);
      data = std::move(seen_.received);
    }
    LinkStatus status = link_.TakeChunk(data);
    std::lock_guard lock(mutex_);
    seen_.received = std::move(data);
    seen_.lastStatus = status;
  } else if (options_.loopback && reason == kReasonLoopbackTake) {
    TakeMove(stop);
  } else if (options_.loopback && reason == kReasonLoopbackEcho) {
    Echo(stop);
  }
}

void Board::TakeMove(std::stop_token stop) {
  std::vector<std::byte> data;
  LinkStatus status = link_.ReceiveMove(DiskMoveLayout(kDataBuffer), data, stop);
  std::lock_guard lock(mutex_);
  seen_.lastStatus = status;
  // Only a completed move counts and appends its bytes to the received data.
  if (status != LinkStatus::done) return;
  ++seen_.movesReceived;
  seen_.received.insert(seen_.received.end(), data.begin(), data.end());
}

void Board::Echo(std::stop_token stop) {
  std::vector<std::byte> data;
  {
    std::lock_guard lock(mutex_);
    data = std::move(seen_.received);
    seen_.received.clear();
  }
  LinkStatus status = link_.SendMove(DiskMoveLayout(kDataBuffer), data, stop);
  std::lock_guard lock(mutex_);
  seen_.lastStatus = status;
  if (status == LinkStatus::done) ++seen_.movesSent;
}

void Board::StartBootstrap() {
  // running_ is set because a boot follows a 0x27 write, and the preview and ticks stop until OS-9
  // starts.
  running_ = true;
  previewRunning_ = false;
  preview_.Halt();
  ticks_.Halt(Clock::now());
  console_.SetShellRunning(false);
  phase_ = BoardPhase::bootstrap;
  {
    // The bootstrap phase is published before Begin, and the outcome phase is published again at
    // the end.
    std::lock_guard lock(mutex_);
    ++seen_.boots;
    seen_.phase = phase_;
    seen_.previewRunning = false;
  }
  const Bootstrap::Start start = bootstrap_.Begin(options_.identity, options_.flags, options_.fault);
  const std::string& found = bootstrap_.BootstrapDescription();
  switch (start) {
    case Bootstrap::Start::none:
      console_.Report("bootstrap: " + found + "; it does not start (fault no-boot)");
      phase_ = BoardPhase::off;
      // A board that does not start stays off until another reset sequence.
      break;
    case Bootstrap::Start::warmRestart:
      console_.Report("bootstrap: " + found + "; warm restart");
      StartOs9(true);
      break;
    case Bootstrap::Start::download: console_.Report("bootstrap: " + found + "; waiting for the download"); break;
  }
  std::lock_guard lock(mutex_);
  seen_.phase = phase_;
}

bool Board::PollDownload() {
  std::string note;
  const Bootstrap::Event event = bootstrap_.Poll(note);
  if (!note.empty()) console_.Report(note);
  switch (event) {
    // Every event except none counts as activity, and a start signal begins a cold OS-9 start.
    case Bootstrap::Event::none: return false;
    case Bootstrap::Event::chunk:
    case Bootstrap::Event::refused:
    case Bootstrap::Event::ignored: return true;
    case Bootstrap::Event::startSignal: StartOs9(false); return true;
  }
  return false;
}

void Board::StartOs9(bool warm) {
  diskShell_.Reset();
  cd_.Resume();
  diskFiles_.Resume();
  const std::vector<LoadedModule> modules =
      ScanModules(bootstrap_.Memory(), kModulesAddress, warm ? bootstrap_.KeptModulesEnd() : bootstrap_.ModulesEnd());
  const auto good =
      std::count_if(modules.begin(), modules.end(), [](const LoadedModule& m) { return m.check.crcValid; });
  {
    std::lock_guard lock(mutex_);
    seen_.modules = modules;
  }
  // With the no-os9 fault or no module passing its CRC, the board goes off and never writes the
  // running flag.
  if (options_.fault == BootFault::noOs9 || good == 0) {
    if (good == 0) ReportModules(warm, modules);
    console_.Report(good == 0 ? Format("OS-9: no good module at 0x%08X, it cannot start", kModulesAddress)
                              : std::string("OS-9: it does not start (fault no-os9)"));
    phase_ = BoardPhase::off;
    return;
  }
  if (!warm) bootstrap_.KeepModules();
  // OS-9 sets up its request blocks, mailbox, channel and ring where the bootstrap was.
  bus_.ZeroWords(kCdArea, kDownloadChunk - kCdArea);
  // Only a cold start may load NVRAM from the download.
  ConfigureNvram(!warm);
  // The preview runs only when the system mode asks for it and a module named PREVIEW, in any
  // case, passes its CRC.
  previewRunning_ = bus_.ReadByte(kBoardSystemMode) == kSystemModePreview &&
                    std::any_of(modules.begin(), modules.end(), [](const LoadedModule& m) {
                      return m.check.crcValid && platform::EqualNoCase(m.check.name, kPreviewModule);
                    });
  if (previewRunning_) preview_.Start(bus_.ReadByte(kBoardVideo) != 0);
  hostChannel_.Reset();
  ReportModules(warm, modules);
  ticks_.Restart(Clock::now());
  phase_ = BoardPhase::os9;
  {
    std::lock_guard lock(mutex_);
    ++seen_.os9Starts;
    seen_.warmStart = warm;
    seen_.phase = phase_;
    seen_.previewRunning = previewRunning_;
  }
  console_.SetShellRunning(true);
  // Last: the host goes on as soon as it sees this.
  bus_.WriteLong(kOs9Running, kOs9RunningValue);
}

void Board::ConfigureNvram(bool fromDownload) {
  // The size follows the board status byte. The image is loaded only when the download holds at
  // least that many bytes.
  const std::uint32_t size = Nvram::SizeFor(bus_.ReadByte(kBoardStatus));
  nvram_.SetSize(size);
  if (fromDownload && bootstrap_.NvramImageBytes() >= size) {
    nvram_.Load(bootstrap_.Memory().Range(kNvramImageAddress, size));
    console_.Report(Format("nvram: %u bytes loaded from the download", size));
  }
}

void Board::ReportModules(bool warm, const std::vector<LoadedModule>& modules) {
  // The good modules are counted again here, so both callers get the same summary.
  const auto good =
      std::count_if(modules.begin(), modules.end(), [](const LoadedModule& m) { return m.check.crcValid; });
  std::string text = warm ? std::string("OS-9: warm restart from the modules in board memory")
                          : Format("OS-9: download of %u bytes", bootstrap_.ByteCount());
  text += Format(", %ld of %zu modules loaded", static_cast<long>(good), modules.size());
  for (const LoadedModule& module : modules) text += "\n" + ModuleLine(module);
  console_.Report(text);
}

bool Board::PollOs9() {
  bool active = false;
  // The host marks itself ready in the status word once it has lent its buffers and folders.
  console_.SetHostReady((bus_.ReadByte(kBoardStatus) & kConfigHostReady) != 0);
  if (ExtendedLayout() && bus_.ReadByte(kHostPending) != 0) {
    TakeHostMessage();
    active = true;
  }
  if (previewRunning_) {
    if (auto taken = preview_.Poll()) {
      console_.Report(taken->line);
      active = true;
    }
  }
  return active;
}

void Board::TakeHostMessage() {
  std::optional<std::string> message = hostChannel_.TakeMessage();
  // Nothing is recorded when the channel has no complete message.
  if (!message) return;
  {
    std::lock_guard lock(mutex_);
    Keep(seen_.hostMessages, *message);
  }
  console_.Report("host: " + *message);
}

void Board::UploadNvramToHost(std::stop_token stop) {
  // The save command word is cleared first, so a later interrupt doesn't take the same request
  // again.
  bus_.WriteWord(kCdArea + kCdSaveCommand, 0);
  {
    std::lock_guard lock(mutex_);
    ++seen_.nvramUploads;
  }
  const std::vector<std::byte> image = nvram_.Snapshot();
  // The callback lets the upload see whether a config-register write is waiting.
  const NvramUpload upload = UploadNvram(nvramLink_, image, stop, [this] { return configReader_.Pending(); });
  {
    std::lock_guard lock(mutex_);
    seen_.lastNvramUpload = upload;
  }
  console_.Report(upload.status == LinkStatus::done
                      ? Format("nvram: %u bytes uploaded to the host", upload.bytes)
                      : Format("nvram: upload ended after %u bytes: %s", upload.bytes, LinkStatusText(upload.status)));
}

std::uint32_t Board::Ticks() const { return ticks_.Value(Clock::now()); }

void Board::AddConsoleCommands() {
  diskShell_.AddCommands(console_);
  cdShell_.AddCommands(console_);
  // A CD-i title plays once OS-9 runs with a disc selected and the host is ready. The host selects
  // its disc right after it has marked itself ready, so the board gives it a moment to do so.
  console_.SetReadyTask([this](Console& console, std::stop_token stop) {
    if (hostile_) {
      // The hostile board runs only on the first ready task, even if the host becomes ready again.
      if (std::exchange(hostileRan_, true)) return;
      hostile_->Run(console, stop);
      if (options_.hostileDone) options_.hostileDone();
      return;
    }
    if (bus_.ReadByte(kBoardSystemMode) != kSystemModeCdi) return;
    const auto deadline = Clock::now() + kDiscSelectionGrace;
    // The host is polled every 5 ms. A stop or the 2 s grace ends the task without playing a
    // title.
    while ((bus_.ReadByte(kBoardStatus) & kConfigSourceSelected) == 0) {
      if (stop.stop_requested() || Clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cdShell_.PlayTitle(console);
  });
  console_.AddCommand({"modules", "", "list the modules OS-9 started from, with their CRC",
                       [this](Console&, const CommandLine&, std::stop_token) { return ModulesCommand(); }});
  console_.AddCommand({"nvram", "[OFFSET [VALUE]]", "show the non-volatile memory, or show or set one byte",
                       [this](Console&, const CommandLine& line, std::stop_token) { return NvramCommand(line); }});
  console_.AddCommand(
      {"hostsend", "TEXT", "send a line of text to the host through the host ring",
       [this](Console&, const CommandLine& line, std::stop_token stop) { return HostSendCommand(line, stop); }});
  console_.AddCommand({"ticks", "", "show boardTicks (1/100 s since OS-9 started)",
                       [this](Console&, const CommandLine&, std::stop_token) { return TicksCommand(); }});
}

int Board::ModulesCommand() {
  std::vector<LoadedModule> modules;
  {
    // The modules are copied under the lock and formatted without it.
    std::lock_guard lock(mutex_);
    modules = seen_.modules;
  }
  std::string text = Format("%zu modules at 0x%08X\n", modules.size(), kModulesAddress);
  for (const LoadedModule& module : modules) text += ModuleLine(module) + "\n";
  console_.Print(text);
  return 0;
}

int Board::NvramCommand(const CommandLine& line) {
  const std::size_t count = line.arguments.size();
  if (count == 0) {
    const std::vector<std::byte> bytes = nvram_.Snapshot();
    std::string text = Format("nvram: %zu bytes, %s\n", bytes.size(),
                              nvram_.LoadedFromDownload() ? "loaded from NVRAM.BIN" : "not loaded from NVRAM.BIN");
    // At most two rows of 16 are shown, so only the first 32 bytes appear.
    for (std::size_t row = 0; row < 32 && row < bytes.size(); row += 16) {
      text += Format("%04zX:", row);
      for (std::size_t i = row; i < row + 16 && i < bytes.size(); ++i)
        text += Format(" %02X", std::to_integer<unsigned>(bytes[i]));
      text += "\n";
    }
    console_.Print(text);
    return 0;
  }
  const std::optional<std::uint32_t> offset = ParseNumber(line.arguments[0]);
  const std::optional<std::uint32_t> value =
      count == 2 ? ParseNumber(line.arguments[1]) : std::optional<std::uint32_t>(0);
  if (count > 2 || !offset || !value || *value > 0xFF) {
    console_.Print("nvram: expected OFFSET and an optional byte VALUE, got '" + line.rest + "'\n");
    return kErrorBadParameter;
  }
  // For example, "nvram 16 255" sets byte 0x10 and then shows it. An offset past the size fails
  // here or at Peek.
  if (count == 2 && !nvram_.Poke(*offset, static_cast<std::uint8_t>(*value))) {
    console_.Print(Format("nvram: offset 0x%X is beyond the %u bytes\n", *offset, nvram_.Size()));
    return kErrorBadParameter;
  }
  const std::optional<std::uint8_t> byte = nvram_.Peek(*offset);
  if (!byte) {
    console_.Print(Format("nvram: offset 0x%X is beyond the %u bytes\n", *offset, nvram_.Size()));
    return kErrorBadParameter;
  }
  console_.Print(Format("nvram 0x%04X: 0x%02X\n", *offset, static_cast<unsigned>(*byte)));
  return 0;
}

int Board::HostSendCommand(const CommandLine& line, std::stop_token stop) {
  if (!ExtendedLayout()) {
    console_.Print(Format("hostsend: this board has no host ring (flags 0x%04X)\n", options_.flags));
    return kErrorNotReady;
  }
  // Empty text fails without a message, and a newline is added to what is sent.
  if (line.rest.empty()) return kErrorBadParameter;
  const LinkStatus status = hostChannel_.Send(line.rest + "\n", stop);
  if (status == LinkStatus::done) return 0;
  console_.Print(std::string("hostsend: the host did not take the text: ") + LinkStatusText(status) + "\n");
  return kErrorWrite;
}

int Board::TicksCommand() {
  const std::uint32_t ticks = Ticks();
  // For example, 12345 ticks print as "123.45 s".
  console_.Print(Format("ticks %u (%u.%02u s)\n", ticks, ticks / 100, ticks % 100));
  return 0;
}

BoardObservations Board::Observe() const {
  BoardObservations seen;
  {
    std::lock_guard lock(mutex_);
    // seen_ is copied under the lock, while the bootstrap and preview counters are read afterwards
    // without it.
    seen = seen_;
  }
  seen.chunks = bootstrap_.Chunks();
  seen.byteCount = bootstrap_.ByteCount();
  seen.previewCommands = preview_.CommandsTaken();
  return seen;
}

BoardThread::BoardThread(platform::WindowBus& bus, BoardOptions options)
    : board_(bus, std::move(options)), thread_([this](std::stop_token stop) { board_.Run(stop); }) {}

BoardThread::~BoardThread() {
  // Joining inside the destructor's body ensures Run has returned before any member is destroyed.
  thread_.request_stop();
  thread_.join();
}

}  // namespace board
