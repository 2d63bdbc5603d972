#include "board/Link.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include "board/WindowMap.h"
#include "platform/Clock.h"

namespace board {
namespace {

bool ParseNumber(std::string_view text, std::uint32_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// "moves,nvram" into Handshake bits; 0 if a name is unknown or missing.
unsigned ParseScope(std::string_view list) {
  unsigned scope = 0;
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (name == "moves") {
      scope |= static_cast<unsigned>(Handshake::moves);
    } else if (name == "download") {
      scope |= static_cast<unsigned>(Handshake::download);
    } else if (name == "nvram") {
      scope |= static_cast<unsigned>(Handshake::nvram);
    } else {
      return 0;
    }
    if (comma == std::string_view::npos) return scope;
    list = list.substr(comma + 1);
  }
}

std::optional<Misbehaviour> ParseMode(std::string_view view) {
  Misbehaviour result;
  std::uint32_t number = 0;
  if (view == "none") return result;
  if (view == "silent") {
    result.mode = Misbehaviour::Mode::silent;
    return result;
  }
  if (view.starts_with("late:") && ParseNumber(view.substr(5), number)) {
    result.mode = Misbehaviour::Mode::late;
    result.delay = std::chrono::milliseconds(number);
    return result;
  }
  if (view.starts_with("abort:") && ParseNumber(view.substr(6), number)) {
    result.mode = Misbehaviour::Mode::abort;
    result.abortAfter = number;
    return result;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Misbehaviour> ParseMisbehaviour(const std::string& text, std::string& error) {
  std::string_view view(text);
  std::size_t at = view.find('@');
  std::optional<Misbehaviour> result = ParseMode(view.substr(0, at));
  if (result && at != std::string_view::npos) {
    result->scope = ParseScope(view.substr(at + 1));
    if (result->scope == 0) result.reset();
  }
  if (!result) {
    error = "unknown misbehaviour '" + text +
            "' (expected none, silent, late:MS or abort:N, optionally @moves,download,nvram)";
  }
  return result;
}

DoubleBufferLayout DiskMoveLayout(std::uint32_t buffer) {
  return {buffer,
          buffer + kDoubleBufferChunk,
          kDiskArea + kDiskXferRemaining,
          kDiskArea + kDiskXferFlagA,
          kDiskArea + kDiskXferLengthA,
          kDiskArea + kDiskXferFlagB,
          kDiskArea + kDiskXferLengthB,
          kDiskArea + kDiskResult};
}

const char* LinkStatusText(LinkStatus status) {
  switch (status) {
    case LinkStatus::done: return "done";
    case LinkStatus::timedOut: return "the host did not answer in time";
    case LinkStatus::aborted: return "aborted by the board";
    case LinkStatus::stopped: return "stopped";
    case LinkStatus::refused: return "refused: the host's words were out of range";
  }
  return "unknown";
}

StrobeReader::StrobeReader(const platform::WindowBus& bus, platform::Strobe which)
    : bus_(bus), which_(which), seen_(bus.StrobeCount(which)) {}

std::optional<std::uint16_t> StrobeReader::Next() {
  std::uint32_t count = bus_.StrobeCount(which_);
  if (count == seen_) return std::nullopt;
  if (count - seen_ > platform::WindowBus::kStrobeLogSize) {
    std::uint32_t oldest = count - platform::WindowBus::kStrobeLogSize;
    missed_ += oldest - seen_;
    seen_ = oldest;
  }
  return bus_.StrobeValue(which_, seen_++);
}

BoardLink::BoardLink(platform::WindowBus& bus, Misbehaviour misbehaviour, std::chrono::milliseconds timeout,
                     Handshake handshake)
    : bus_(bus), misbehaviour_(misbehaviour), handshake_(handshake), timeout_(timeout) {}

void BoardLink::Pause() { std::this_thread::sleep_for(std::chrono::microseconds(50)); }

bool BoardLink::MayAnswer(std::uint32_t abortWord) {
  if (!misbehaviour_.Covers(handshake_)) return true;
  switch (misbehaviour_.mode) {
    case Misbehaviour::Mode::none: return true;
    case Misbehaviour::Mode::silent: return false;
    case Misbehaviour::Mode::late: std::this_thread::sleep_for(misbehaviour_.delay); return true;
    case Misbehaviour::Mode::abort:
      if (aborted_) return false;
      if (answers_ < misbehaviour_.abortAfter) {
        ++answers_;
        return true;
      }
      aborted_ = true;
      if (abortWord != 0) bus_.WriteWord(abortWord, 1);
      return false;
  }
  return true;
}

LinkStatus BoardLink::ReceiveMove(const DoubleBufferLayout& layout, std::vector<std::byte>& data,
                                  std::stop_token stop) {
  data.clear();
  const std::uint32_t flags[2] = {layout.flagA, layout.flagB};
  const std::uint32_t counts[2] = {layout.countA, layout.countB};
  const std::uint32_t buffers[2] = {layout.bufferA, layout.bufferB};
  std::uint32_t total = 0;
  for (int which = 0;; which ^= 1) {
    LinkStatus status = WaitFor([&] { return bus_.ReadWord(flags[which]) != 0; }, stop);
    if (status != LinkStatus::done) return status;
    if (data.empty()) total = bus_.ReadLong(layout.total);
    std::uint32_t n = std::min<std::uint32_t>(bus_.ReadWord(counts[which]), kDoubleBufferChunk);
    if (!MayAnswer(layout.abort)) return aborted_ ? LinkStatus::aborted : LinkStatus::stopped;
    std::size_t at = data.size();
    data.resize(at + n);
    bus_.CopyOut(buffers[which], std::span(data).subspan(at, n));
    bus_.WriteWord(flags[which], 0);
    bus_.WriteWord(counts[which], 0);
    if (data.size() >= total || n == 0) break;
  }
  bus_.WriteLong(layout.total, 0xFFFFFFFF);
  return LinkStatus::done;
}

LinkStatus BoardLink::SendMove(const DoubleBufferLayout& layout, std::span<const std::byte> data,
                               std::stop_token stop) {
  const std::uint32_t flags[2] = {layout.flagA, layout.flagB};
  const std::uint32_t counts[2] = {layout.countA, layout.countB};
  const std::uint32_t buffers[2] = {layout.bufferA, layout.bufferB};
  bool used[2] = {false, false};
  bus_.WriteLong(layout.total, static_cast<std::uint32_t>(data.size()));
  std::size_t sent = 0;
  int which = 0;
  do {
    if (used[which]) {
      LinkStatus status = WaitFor([&] { return bus_.ReadWord(counts[which]) == 0; }, stop);
      if (status != LinkStatus::done) return status;
    }
    if (!MayAnswer(layout.abort)) return aborted_ ? LinkStatus::aborted : LinkStatus::stopped;
    std::size_t n = std::min<std::size_t>(data.size() - sent, kDoubleBufferChunk);
    bus_.WriteWord(counts[which], static_cast<std::uint16_t>(n));
    bus_.CopyIn(buffers[which], data.subspan(sent, n));
    bus_.WriteWord(flags[which], 1);
    used[which] = true;
    sent += n;
    which ^= 1;
  } while (sent < data.size());
  return LinkStatus::done;
}

LinkStatus BoardLink::TakeChunk(std::vector<std::byte>& data) {
  std::uint32_t n = bus_.ReadWord(kCdArea + kCdChunkLength);
  if (n > kAsyncChunk) return LinkStatus::refused;
  if (!MayAnswer(0)) return aborted_ ? LinkStatus::aborted : LinkStatus::stopped;
  std::size_t at = data.size();
  data.resize(at + n);
  bus_.CopyOut(kDataBuffer, std::span(data).subspan(at, n));
  bus_.WriteWord(kCdArea + kCdChunkAck, 1);
  return LinkStatus::done;
}

}  // namespace board
