// The board's side of the link handshakes: the strobe log of the configuration register and the
// interrupt word, double-buffered moves in both directions, and the chunks of an interrupt-driven
// move. Every wait is bounded by time and by the caller's stop request, and the stand-in can be
// told to misbehave so that the host's time-outs and aborts can be tried, in every handshake or
// only in some (block moves, module download, non-volatile memory upload).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/WindowBus.h"

namespace board {

using Clock = std::chrono::steady_clock;

// The handshakes a misbehaviour can be limited to.
enum class Handshake : unsigned {
  moves = 1,     // block moves and the chunks of interrupt-driven moves
  download = 2,  // module download chunks and the start signal
  nvram = 4,     // non-volatile memory upload
};

struct Misbehaviour {
  static constexpr unsigned kEveryHandshake = 7;
  enum class Mode {
    none,    // answers every handshake
    silent,  // never answers a handshake
    late,    // answers each handshake after `delay`
    abort,   // takes `abortAfter` chunks, then sets the abort word and stops answering
  };
  Mode mode = Mode::none;
  std::chrono::milliseconds delay{0};
  std::uint32_t abortAfter = 0;
  unsigned scope = kEveryHandshake;  // Handshake bits

  bool Covers(Handshake handshake) const { return (scope & static_cast<unsigned>(handshake)) != 0; }
};

// "none", "silent", "late:MS", "abort:N", each optionally followed by "@" and a comma-separated
// list of handshakes it is limited to ("moves", "download", "nvram"). Returns nullopt and an error
// text on anything else.
std::optional<Misbehaviour> ParseMisbehaviour(const std::string& text, std::string& error);

// Window offsets of a double-buffered move.
struct DoubleBufferLayout {
  std::uint32_t bufferA;
  std::uint32_t bufferB;
  std::uint32_t total;
  std::uint32_t flagA;
  std::uint32_t countA;
  std::uint32_t flagB;
  std::uint32_t countB;
  std::uint32_t abort;
};

// The disk request block's move words, with the data buffer at `buffer`.
DoubleBufferLayout DiskMoveLayout(std::uint32_t buffer);

enum class LinkStatus { done, timedOut, aborted, stopped, refused };

const char* LinkStatusText(LinkStatus status);

// Reads one strobed location's log, write by write.
class StrobeReader {
 public:
  StrobeReader(const platform::WindowBus& bus, platform::Strobe which);
  // The next write not yet read, in order.
  std::optional<std::uint16_t> Next();
  // Writes that fell out of the log before they were read.
  std::uint32_t Missed() const { return missed_; }
  // The number of the next write to be read: every write numbered below it has been read or missed.
  std::uint32_t NextNumber() const { return seen_; }
  // Whether a write is waiting to be read.
  bool Pending() const { return bus_.StrobeCount(which_) != seen_; }

 private:
  const platform::WindowBus& bus_;
  platform::Strobe which_;
  std::uint32_t seen_;
  std::uint32_t missed_ = 0;
};

class BoardLink {
 public:
  BoardLink(platform::WindowBus& bus, Misbehaviour misbehaviour, std::chrono::milliseconds timeout,
            Handshake handshake = Handshake::moves);

  platform::WindowBus& Bus() { return bus_; }
  const Misbehaviour& Behaviour() const { return misbehaviour_; }

  // Host -> board: takes the chunks of one move into data (replaced).
  LinkStatus ReceiveMove(const DoubleBufferLayout& layout, std::vector<std::byte>& data, std::stop_token stop);
  // Board -> host: hands data over in chunks; returns when the last chunk is in place.
  LinkStatus SendMove(const DoubleBufferLayout& layout, std::span<const std::byte> data, std::stop_token stop);
  // One chunk of an interrupt-driven move, after an interrupt whose reason word was 0x2000: appends
  // the chunk to data and acknowledges it.
  LinkStatus TakeChunk(std::vector<std::byte>& data);

  // Applies the misbehaviour before an answer: false when the board must not answer. In abort mode
  // the answer that is refused sets abortWord (when there is one).
  bool MayAnswer(std::uint32_t abortWord);
  bool Aborted() const { return aborted_; }

  // Waits until condition() is true; polls hard at first, then sleeps briefly between looks.
  template <typename Condition>
  LinkStatus WaitFor(Condition condition, std::stop_token stop) {
    const auto deadline = Clock::now() + timeout_;
    for (std::uint32_t spins = 0;; ++spins) {
      if (condition()) return LinkStatus::done;
      if (stop.stop_requested()) return LinkStatus::stopped;
      if (spins < kSpinsBeforeSleeping) {
        platform::CpuRelax();
        continue;
      }
      if (Clock::now() >= deadline) return LinkStatus::timedOut;
      Pause();
    }
  }

 private:
  static constexpr std::uint32_t kSpinsBeforeSleeping = 200'000;
  void Pause();

  platform::WindowBus& bus_;
  Misbehaviour misbehaviour_;
  Handshake handshake_;
  std::chrono::milliseconds timeout_;
  std::uint32_t answers_ = 0;
  bool aborted_ = false;
};

}  // namespace board
