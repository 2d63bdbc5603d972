// The board stand-in: plays the board's side of the link over the shared window. It follows the
// configuration register (0x26/0x2E halt the processor; 0x21 then 0x27/0x2F reset and run it, and
// the bootstrap starts), answers the interrupt word, and while OS-9 runs keeps boardTicks, the
// preview program, the host channel and ring and the non-volatile memory upload going. Its console
// runs on a pseudo-terminal.
//
// What happens in which phase:
//   bootstrap  identity, flags and boot marker; download chunks (Bootstrap); warm restart
//   OS-9       boardTicks (Ticks), preview mailbox (PreviewProgram), host channel and ring
//              (HostChannel), command 12 (Nvram), console shell
//
// Loopback mode checks the link end to end. The host tells the board the direction of each move
// by the interrupt's reason word (in the CD request block): 1 = take the double-buffered move
// that follows, 0 = send back everything received since the last echo (moves and chunks). As in
// the real request protocols, the board moves data only when asked, so both sides always agree
// on who fills the buffers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board/Bootstrap.h"
#include "board/CdFileManager.h"
#include "board/CdShell.h"
#include "board/Console.h"
#include "board/DiskFileManager.h"
#include "board/DiskShell.h"
#include "board/HostChannel.h"
#include "board/HostileBoard.h"
#include "board/Link.h"
#include "board/Nvram.h"
#include "board/PreviewProgram.h"
#include "board/Ticks.h"
#include "platform/WindowBus.h"

namespace board {

// Flags word value with the extended layout (host channel and ring present).
inline constexpr std::uint16_t kExtendedLayoutFlags = 0x0100;

struct BoardOptions {
  Misbehaviour misbehaviour;
  bool loopback = false;
  std::chrono::milliseconds timeout{10'000};
  std::uint16_t identity = 0x0000;  // low byte 2: second CD interface; bit 8: FMV variant 1
  std::uint16_t flags = kExtendedLayoutFlags;
  BootFault fault = BootFault::none;
  bool terminal = true;             // console on a pseudo-terminal
  std::vector<std::string> script;  // console commands run once OS-9 has started
  std::function<void()> scriptDone;
  std::function<void(std::string_view)> consoleMirror;
  std::function<void(std::string_view)> consoleInputLog;  // gets every byte the console receives
  // A hostile or broken board: these cases run once OS-9 runs and the host is ready, in place of
  // the CD-i title's play and before the script; hostileDone is called when they have run.
  std::vector<HostileCase> hostile;
  std::function<void()> hostileDone;
};

enum class BoardPhase { off, bootstrap, os9 };

// What the board has seen so far.
struct BoardObservations {
  std::vector<std::uint8_t> configWrites;  // register values in the order written
  std::uint32_t interrupts = 0;
  bool running = false;
  std::vector<std::byte> received;  // bytes received and not yet echoed
  std::uint32_t movesReceived = 0;
  std::uint32_t movesSent = 0;
  LinkStatus lastStatus = LinkStatus::done;
  std::uint32_t missedStrobes = 0;

  BoardPhase phase = BoardPhase::off;
  std::uint32_t boots = 0;  // bootstraps started
  std::uint32_t os9Starts = 0;
  bool warmStart = false;             // the last OS-9 start was a warm restart
  std::vector<ChunkRecord> chunks;    // the last download's chunks
  std::uint32_t byteCount = 0;        // the last download's byte count
  std::vector<LoadedModule> modules;  // what the last OS-9 start found
  bool previewRunning = false;
  std::vector<std::uint16_t> previewCommands;
  std::vector<std::string> hostMessages;
  std::uint32_t nvramUploads = 0;  // uploads begun
  NvramUpload lastNvramUpload;
};

class Board {
 public:
  Board(platform::WindowBus& bus, BoardOptions options);
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Plays the board until stop is requested.
  void Run(std::stop_token stop);

  BoardObservations Observe() const;
  Console& GetConsole() { return console_; }
  std::uint32_t Ticks() const;

 private:
  using Clock = std::chrono::steady_clock;

  bool Step(std::stop_token stop);
  bool FollowConfigRegister();
  void Halt();
  void Resume();
  void OnInterrupt(std::stop_token stop);
  void TakeMove(std::stop_token stop);
  void Echo(std::stop_token stop);

  void StartBootstrap();
  bool PollDownload();
  void StartOs9(bool warm);
  void ConfigureNvram(bool fromDownload);
  bool PollOs9();
  void TakeHostMessage();
  void UploadNvramToHost(std::stop_token stop);
  void ReportModules(bool warm, const std::vector<LoadedModule>& modules);
  bool ExtendedLayout() const { return (options_.flags & 0xFF00) != 0; }
  void TickLoop(std::stop_token stop);

  void AddConsoleCommands();
  int NvramCommand(const CommandLine& line);
  int HostSendCommand(const CommandLine& line, std::stop_token stop);
  int ModulesCommand();
  int TicksCommand();

  platform::WindowBus& bus_;
  BoardOptions options_;
  BoardLink link_;
  BoardLink downloadLink_;
  BoardLink nvramLink_;
  StrobeReader configReader_;
  StrobeReader interruptReader_;
  Console console_;
  Bootstrap bootstrap_;
  Nvram nvram_;
  HostChannel hostChannel_;
  TickCounter ticks_;
  BoardLink diskLink_;
  DiskFileManager diskFiles_;
  DiskShell diskShell_;
  CdFileManager cd_;
  CdShell cdShell_;
  PreviewProgram preview_;
  std::unique_ptr<HostileBoard> hostile_;
  bool hostileRan_ = false;

  // The processor, as the board thread follows it.
  bool running_ = false;
  bool resetPending_ = false;
  BoardPhase phase_ = BoardPhase::off;
  bool previewRunning_ = false;

  mutable std::mutex mutex_;
  BoardObservations seen_;
};

// A board playing on its own thread; stopped and joined on destruction.
class BoardThread {
 public:
  BoardThread(platform::WindowBus& bus, BoardOptions options);
  BoardThread(const BoardThread&) = delete;
  BoardThread& operator=(const BoardThread&) = delete;
  ~BoardThread();

  Board& Get() { return board_; }

 private:
  Board board_;
  std::jthread thread_;
};

}  // namespace board
