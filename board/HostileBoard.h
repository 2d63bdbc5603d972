// A hostile or broken board, for trying the host's defences. It posts what the board's own file
// managers never post: board buffers outside the window, counts beyond what the host's buffers
// hold, request codes and CD opcodes that mean nothing, and a CD request on top of one still
// pending. It answers handshakes late, after the host has given up, or never, and it dies (SIGKILL)
// in the middle of a transfer. Each case tells on the console what the host answered, one line a
// step: "hostile: CASE: STEP: ANSWER (N ms)", then "hostile: CASE: done"; "hostile: done" ends the
// run.
//
// The cases work on /h0/TARGET.TXT, which must exist and hold at least 20000 bytes; they read it
// and try to change it in ways the host must refuse, so that it stays as it was. disk-late and
// disk-late-ack write /h0/SCRATCH.DAT. The CD cases read the selected disc from its first block.
//
// The cases run once, on the console's thread, when OS-9 runs and the host is ready (cdiboard
// --hostile CASE,...), before any script. While they run, the host's CD interrupts are theirs: the
// board's CD file manager does not see them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "board/Console.h"
#include "board/DiskFileManager.h"
#include "board/Link.h"
#include "platform/WindowBus.h"

namespace board {

enum class HostileCase {
  bufferAddress,  // disk reads and writes whose board buffer lies outside the window
  counts,         // counts beyond the data buffer, moves that announce more than the request
  requestCodes,   // disk request codes without a handler
  fields,         // path numbers, process slots, device indexes and names out of range
  opcode,         // a CD opcode without a handler (the host's play ends)
  overrun,        // a CD request posted while the previous one is pending (the host's play ends)
  diskSilent,     // disk moves and the reply's buffer never taken
  diskLate,       // every disk handshake answered late, but in time
  diskLateAck,    // disk chunks answered after the host gave up on them
  cdSilent,       // CD chunks never acknowledged (the host's play ends)
  cdLate,         // CD chunks acknowledged late, but in time
  cdLateAck,      // a CD chunk acknowledged after the host gave up (the host's play ends)
  cdFields,       // a CD read with no receive ring, and one from an address that is no BCD time
  dieInWrite,     // killed after the first chunk of a disk write
  dieInRead,      // killed after the first chunk of a disk read
  dieInCdRead,    // killed after the first chunk of a CD read
};

const char* HostileCaseName(HostileCase which);
// A comma-separated list of case names; nullopt and an error text on an unknown name.
std::optional<std::vector<HostileCase>> ParseHostileCases(const std::string& text, std::string& error);

class HostileBoard {
 public:
  HostileBoard(platform::WindowBus& bus, std::vector<HostileCase> cases, std::chrono::milliseconds timeout);
  HostileBoard(const HostileBoard&) = delete;
  HostileBoard& operator=(const HostileBoard&) = delete;

  // While the cases run, the board's interrupt dispatcher hands the host's interrupts here. Any
  // thread; returns at once.
  bool TakesInterrupts() const { return running_; }
  void OnInterrupt(std::uint16_t reason);

  // Runs every case once, in order; on the console's thread.
  void Run(Console& console, std::stop_token stop);

 private:
  struct DiskPost;
  struct Answer;

  void RunCase(HostileCase which, std::stop_token stop);
  void Say(const std::string& step, const std::string& answer, std::chrono::steady_clock::time_point since);

  // Disk requests.
  void Post(const DiskPost& post);
  Answer AwaitReply(std::stop_token stop, bool release = true);
  Answer Raw(const DiskPost& post, std::stop_token stop);
  std::optional<std::uint16_t> OpenTarget(std::uint16_t mode, std::stop_token stop);
  std::optional<std::uint16_t> CreateScratch(std::stop_token stop);
  void Close(std::uint16_t path, std::stop_token stop);
  std::string ReadDigest(DiskFileManager& files, std::uint16_t path, std::uint32_t count, std::stop_token stop);
  void SendChunk(std::uint32_t total, std::span<const std::byte> data, std::uint16_t countWord);
  bool WaitWord(std::uint32_t offset, bool nonZero, std::chrono::milliseconds limit, std::stop_token stop);

  void BufferAddress(std::stop_token stop);
  void Counts(std::stop_token stop);
  void RequestCodes(std::stop_token stop);
  void Fields(std::stop_token stop);
  void DiskSilent(std::stop_token stop);
  void DiskLate(std::stop_token stop);
  void DiskLateAck(std::stop_token stop);
  void DieInWrite(std::stop_token stop);
  void DieInRead(std::stop_token stop);

  // CD requests.
  void PostCd(std::uint8_t opcode, std::array<std::uint8_t, 3> address, std::uint32_t sectors, std::uint32_t ringSize);
  bool WaitCd(std::stop_token stop, std::chrono::milliseconds limit, const std::function<bool()>& condition);
  void TakeCdChunk();
  void EndCdCommand();
  std::string CdOutcome();

  void Opcode(std::stop_token stop);
  void Overrun(std::stop_token stop);
  void CdSilent(std::stop_token stop);
  void CdLate(std::stop_token stop);
  void CdLateAck(std::stop_token stop);
  void CdFields(std::stop_token stop);
  void DieInCdRead(std::stop_token stop);

  platform::WindowBus& bus_;
  std::vector<HostileCase> cases_;
  std::chrono::milliseconds timeout_;
  BoardLink link_;
  BoardLink lateLink_;
  DiskFileManager files_;
  DiskFileManager lateFiles_;
  Console* console_ = nullptr;
  const char* current_ = "";

  std::atomic<bool> running_{false};
  std::atomic<std::uint32_t> chunksOffered_{0};  // chunk interrupts not acknowledged yet
  std::atomic<std::uint32_t> errorInterrupts_{0};
  std::vector<std::byte> cdData_;
};

}  // namespace board
