// The board's CD file manager: the board end of the virtual CD drive that the PC serves through the
// CD request block at window offset 0x2000.
//
// A command is posted by filling the command packet and setting bits 15 and 0 of the service word;
// bit 0 stays set while the board wants service (a transfer, an audio play, a stop request) and is
// cleared when it is done. Sector data arrive as chunks in the transfer buffer at 0x221C, one
// interrupt with reason 0x2000 each; the board copies every chunk into its receive ring of
// ringSize bytes and acknowledges it in chunkAck. As the board consumes the ring it lowers
// bytesTotal by what it has consumed, which lets the host's ring check (bytes delivered and not yet
// consumed, plus the next read, within ringSize) pass again. Seeks are acknowledged by clearing
// seekAck when their completion interrupt (0x8000) arrives; 0x8000 with errorFlag set is the
// host's error interrupt; 0x0200 and 0x8200 carry audio positions, 0x8200 the end of the audio.
//
// Threads: the commands are blocking calls made from one board thread at a time (the console);
// OnInterrupt is called by the board's interrupt dispatcher on its own thread for every interrupt
// of the host and returns at once; RequestStop may be called from any thread. Every wait gives up
// when the host shows no sign of life for the configured time.
//
// Block numbers (LBN) count from disc address 00:02:00 = 0, as the console's commands do.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board/Link.h"
#include "platform/CdFormat.h"
#include "platform/WindowBus.h"

namespace board {

enum class CdStatus {
  ok,
  hostError,  // the host raised its error interrupt
  timedOut,   // the host did not answer in time
  stopped,    // ended by a stop request
  overrun,    // the host sent more than the ring could hold, or a chunk longer than the buffer
  refused,    // a value out of range (block number, count, path)
  notFound,   // no such file or directory on the disc
  badDisc,    // the disc's file structure cannot be read
};

const char* CdStatusText(CdStatus status);
// The OS-9 error number a console reports for a failed command (0 for ok).
std::uint16_t CdStatusErrorNumber(CdStatus status);

enum class CdTicks {
  external,     // someone else keeps boardTicks; the manager never writes it
  realTime,     // 100 per second of real time, kept by a clock thread of the manager's own
  freeRunning,  // advanced by 2 with every chunk taken, so that pacing never holds the host back
};

struct CdOptions {
  // The receive ring; it must hold at least one read of the host (24 sectors) to make progress.
  std::uint32_t ringSize = 2 * 24 * platform::kRawSectorBytes;
  CdTicks ticks = CdTicks::realTime;
  // Silence of the host after which a command gives up.
  std::chrono::milliseconds timeout{10'000};
};

// An audio position report; minute, second and frame in BCD, as the host sends them.
struct CdAudioReport {
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint8_t frame = 0;
  bool ended = false;
  // The position as a block number counted from 00:02:00.
  std::int32_t Lbn() const;
};

struct CdDirEntry {
  std::string name;
  std::uint32_t firstBlock = 0;
  std::uint32_t size = 0;
  std::uint16_t attributes = 0;  // the CD-XA attribute word (bit 15 directory, bit 14 CD audio)
  bool directory = false;
};

struct CdCounters {
  std::uint32_t interrupts = 0;
  std::uint32_t chunks = 0;
  std::uint32_t seekCompletions = 0;
  std::uint32_t events = 0;
  std::uint32_t hostErrors = 0;
  std::uint32_t audioReports = 0;
  std::uint32_t unknownReasons = 0;
};

inline constexpr std::size_t kCdSectorSize = platform::kRawSectorBytes;
inline constexpr std::size_t kCdTocSize = 510;

// Receives the sectors of a transfer in order; returning false stops the command. The last piece
// of a source whose size is not a whole number of sectors may be shorter.
using CdSectorSink = std::function<bool(std::span<const std::byte> sector)>;
using CdReportSink = std::function<void(const CdAudioReport& report)>;

class CdFileManager {
 public:
  CdFileManager(platform::WindowBus& bus, CdOptions options = {});
  CdFileManager(const CdFileManager&) = delete;
  CdFileManager& operator=(const CdFileManager&) = delete;
  ~CdFileManager();

  // The interrupt entry: reads the reason word itself, or takes the one the dispatcher read.
  // number is the strobe write of the interrupt; a dispatcher that runs late reads the reason the
  // host wrote last, so an audio report of an interrupt sent before the current play was asked for
  // is another play's and is dropped.
  void OnInterrupt(std::uint32_t number);
  void OnInterrupt(std::uint16_t reason, std::uint32_t number);

  // cdread: count raw sectors from lbn.
  CdStatus Read(std::uint32_t lbn, std::uint32_t count, const CdSectorSink& sink);
  // cdplay: count sectors from lbn, or to the end of the disc when count is empty. selectors are
  // the play's three selector words (all 1: the host does not keep playStartFlag).
  CdStatus Play(std::uint32_t lbn, std::optional<std::uint32_t> count, const CdSectorSink& sink,
                std::array<std::uint16_t, 3> selectors = {0, 0, 0});
  // mpegplay: an MPEG pack stream source from byte position to its end, as real-time sectors.
  CdStatus MpegPlay(std::uint32_t position, const CdSectorSink& sink);
  // cdseek.
  CdStatus Seek(std::uint32_t lbn);
  // cdtoc: the 510-byte table of contents.
  CdStatus ReadToc(std::array<std::uint8_t, kCdTocSize>& toc);
  // cdaudio: StartAudio returns once the host has taken the play; WaitAudio hands over each
  // position report until the one that ends the audio. PlayAudio does both.
  CdStatus StartAudio(std::uint32_t startLbn, std::uint32_t endLbn);
  CdStatus WaitAudio(const CdReportSink& onReport);
  CdStatus PlayAudio(std::uint32_t startLbn, std::uint32_t endLbn, const CdReportSink& onReport);
  bool AudioActive() const;
  // cdvolume: the attenuation of the left and right channel (0 full, 127 the least) that the audio
  // plays from now on carry in their audio volume word (its first and third byte).
  void SetAudioAttenuation(std::uint8_t left, std::uint8_t right);
  // cdpause, cdcont, cdeject.
  CdStatus Pause();
  CdStatus Continue();
  CdStatus Eject();
  // cdstop: a stop request; StopAudio: a stop-audio request (the host reports the end of the audio).
  CdStatus Stop();
  CdStatus StopAudio();
  // Ends the running command with a stop request; any thread.
  void RequestStop();
  // The board stops (its processor halts, or the stand-in ends): every wait gives up at once
  // until Resume. Any thread.
  void Abandon();
  void Resume();

  // cddir: the entries of a directory of the disc's file structure ("/" or "" is the root),
  // read through CD commands.
  CdStatus ListDirectory(std::string_view path, std::vector<CdDirEntry>& entries);
  // The bytes of a data file (form 1 sectors) of the disc.
  CdStatus ReadFile(std::string_view path, std::vector<std::byte>& data);

  // The board's clock word (boardTicks).
  void SetTicks(std::uint32_t ticks);
  std::uint32_t Ticks() const;

  CdCounters Counters() const;

 private:
  struct Command;

  CdStatus Post(const Command& command);
  CdStatus Receive(const CdSectorSink& sink);
  CdStatus SendStopRequest(std::uint32_t requestWord);
  CdStatus Finish(CdStatus status);
  CdStatus SimpleCommand(std::uint8_t opcode);
  template <typename Condition>
  bool WaitUntil(Condition condition);
  void Sign();
  void TakeChunk();
  void RunClock(std::stop_token stop);
  void SetServiceBit(bool on);
  void Credit(std::uint32_t total, std::uint64_t consumed);
  CdStatus ReadSectors(std::uint32_t lbn, std::uint32_t count, std::vector<std::uint8_t>& out);
  CdStatus ReadPathTable(std::vector<std::uint8_t>& table);
  CdStatus ReadDirectory(std::uint32_t block, std::vector<CdDirEntry>& entries);

  struct Tally {
    std::atomic<std::uint32_t> interrupts{0};
    std::atomic<std::uint32_t> chunks{0};
    std::atomic<std::uint32_t> seekCompletions{0};
    std::atomic<std::uint32_t> events{0};
    std::atomic<std::uint32_t> hostErrors{0};
    std::atomic<std::uint32_t> audioReports{0};
    std::atomic<std::uint32_t> unknownReasons{0};
  };

  platform::WindowBus& bus_;
  CdOptions options_;
  std::chrono::steady_clock::time_point started_;

  // The interrupt side never waits for the command side: the host spins until a chunk is
  // acknowledged, so the ring is a single-producer, single-consumer ring of atomic counts and
  // the interrupt path takes no lock the command side could hold.
  std::vector<std::byte> ring_;
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> consumed_{0};
  std::atomic<bool> overrun_{false};
  std::atomic<std::uint32_t> ticks_{0};
  std::atomic<std::chrono::steady_clock::rep> lastSign_{0};
  std::atomic<bool> audioActive_{false};
  std::atomic<std::uint32_t> playInterrupts_{0};  // the strobe count when the current play was asked for
  std::array<std::uint8_t, 2> audioAttenuation_{};
  std::atomic<bool> stopWanted_{false};
  std::atomic<bool> abandoned_{false};
  Tally tally_;

  std::mutex reportsMutex_;
  std::deque<CdAudioReport> reports_;
  // The command side sleeps here between looks; the interrupt side only notifies.
  std::mutex waitMutex_;
  std::condition_variable changed_;
  std::jthread clock_;
};

// Watches the window's interrupt strobe log on a thread of its own and calls the manager's
// OnInterrupt for each write, in order: the interrupt dispatcher of a board that has nothing else
// to dispatch (tests, benchmarks).
class CdInterruptThread {
 public:
  CdInterruptThread(platform::WindowBus& bus, CdFileManager& manager);
  CdInterruptThread(const CdInterruptThread&) = delete;
  CdInterruptThread& operator=(const CdInterruptThread&) = delete;
  ~CdInterruptThread();

  // Waits until every interrupt written so far has been taken.
  void Drain() const;

 private:
  platform::WindowBus& bus_;
  StrobeReader reader_;
  std::uint32_t start_;
  std::atomic<std::uint32_t> taken_{0};
  std::atomic<std::uint32_t> seen_{0};
  std::jthread thread_;
};

}  // namespace board
