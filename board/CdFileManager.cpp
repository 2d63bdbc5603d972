#include "board/CdFileManager.h"

#include <algorithm>
#include <cstring>

#include "board/Link.h"
#include "board/WindowMap.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/Profile.h"

namespace board {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kReasonAudio = 0x0200;
constexpr std::uint16_t kReasonAudioEnd = 0x8200;

constexpr std::uint8_t kOpSeekOrPlay = 0xB0;
constexpr std::uint8_t kOpReadRaw = 0xB2;
constexpr std::uint8_t kOpReadToc = 0xDE;
constexpr std::uint8_t kOpPlayAudio = 0xA0;
constexpr std::uint8_t kOpPause = 0xD2;
constexpr std::uint8_t kOpContinue = 0xD3;
constexpr std::uint8_t kOpEject = 0xD5;

constexpr std::uint32_t kCountToEnd = 0x7FFFFFFF;
constexpr std::uint32_t kGapBlocks = platform::kLeadInFrames;
// The last block a BCD address can name (99:59:74), counted from 00:02:00.
constexpr std::uint32_t kLastLbn = platform::kAddressableFrames - 1 - kGapBlocks;
// Counts whose bytes do not fit the host's 31-bit byte counts are refused before they are posted.
constexpr std::uint32_t kMaxCount = kCountToEnd / kCdSectorSize;
constexpr std::uint32_t kTicksStart = 100;
constexpr std::size_t kMaxReports = 4096;
constexpr std::uint32_t kMinRing = kCdSectorSize;
constexpr std::uint32_t kMaxRing = 8 * 1024 * 1024;

// The disc's file structure as the board reads it.
constexpr std::uint32_t kLabelBlock = 16;
constexpr std::size_t kDataField = platform::kMode2UserDataAt;
constexpr std::size_t kBlockSize = platform::kCookedSectorBytes;
constexpr std::size_t kLabelPathTableSize = 136;
constexpr std::size_t kLabelPathTable = 148;
constexpr std::uint32_t kMaxPathTable = 1024 * 1024;
constexpr std::uint32_t kMaxDirectorySectors = 512;
constexpr std::uint32_t kMaxFileSize = 64 * 1024 * 1024;

using platform::Big16;
using platform::Big32;

std::array<std::uint8_t, 3> Address(std::uint32_t lbn) { return platform::BcdMsfOfBlock(lbn + kGapBlocks); }

std::vector<std::string_view> PathComponents(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t cut = path.find('/');
    const std::string_view part = path.substr(0, cut);
    if (!part.empty()) parts.push_back(part);
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return parts;
}

struct PathRecord {
  std::string name;
  std::uint32_t block = 0;
  std::uint16_t parent = 0;
};

std::vector<PathRecord> ParsePathTable(std::span<const std::uint8_t> table) {
  std::vector<PathRecord> records;
  for (std::size_t at = 0; at + 8 <= table.size();) {
    const std::size_t length = table[at];
    if (at + 8 + length > table.size()) break;
    PathRecord record;
    record.block = Big32(table, at + 2);
    record.parent = Big16(table, at + 6);
    record.name.assign(reinterpret_cast<const char*>(table.data() + at + 8), length);
    records.push_back(std::move(record));
    at += 8 + length + length % 2;
  }
  return records;
}

}  // namespace

// What a command posts.
struct CdFileManager::Command {
  std::uint8_t opcode = 0;
  std::array<std::uint8_t, 3> address{};
  std::uint32_t count = 0;                                // packet bytes 5..8
  std::optional<std::array<std::uint8_t, 3>> endAddress;  // overlays the count
  std::array<std::uint16_t, 3> selectors{};
  bool mpeg = false;
  std::uint32_t mpegPosition = 0;
  bool seek = false;
  bool playStart = false;
  std::optional<std::uint32_t> transferBytes;  // bytesLeft and bytesTotal for a data command
  std::optional<std::uint32_t> audioVolume;    // the audio volume word of an audio play
};

const char* CdStatusText(CdStatus status) {
  switch (status) {
    case CdStatus::ok: return "ok";
    case CdStatus::hostError: return "the host reported an error";
    case CdStatus::timedOut: return "the host did not answer in time";
    case CdStatus::stopped: return "stopped";
    case CdStatus::overrun: return "the host sent more than the receive ring holds";
    case CdStatus::refused: return "value out of range";
    case CdStatus::notFound: return "no such file or directory on the disc";
    case CdStatus::badDisc: return "the disc's file structure cannot be read";
  }
  return "unknown";
}

std::uint16_t CdStatusErrorNumber(CdStatus status) {
  switch (status) {
    case CdStatus::ok: return 0;
    case CdStatus::hostError: return os9ReadError;
    case CdStatus::timedOut: return 246;  // E$NotRdy
    case CdStatus::stopped: return 0;     // a stop asked for is no failure
    case CdStatus::overrun: return os9ReadError;
    case CdStatus::refused: return 203;  // E$BMode
    case CdStatus::notFound: return os9PathNotFound;
    case CdStatus::badDisc: return os9ReadError;
  }
  return os9ReadError;
}

std::int32_t CdAudioReport::Lbn() const {
  return static_cast<std::int32_t>(platform::BlockOfBcdMsf(minute, second, frame)) -
         static_cast<std::int32_t>(kGapBlocks);
}

CdFileManager::CdFileManager(platform::WindowBus& bus, CdOptions options)
    : bus_(bus), options_(options), started_(Clock::now()) {
  options_.ringSize = std::clamp(options_.ringSize, kMinRing, kMaxRing);
  ring_.resize(options_.ringSize);
  Sign();
  if (options_.ticks != CdTicks::external) SetTicks(kTicksStart);
  if (options_.ticks == CdTicks::realTime) clock_ = std::jthread([this](std::stop_token stop) { RunClock(stop); });
}

CdFileManager::~CdFileManager() {
  if (clock_.joinable()) {
    clock_.request_stop();
    clock_.join();
  }
}

void CdFileManager::Sign() { lastSign_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

// --- Interrupts ----------------------------------------------------------------------------------

void CdFileManager::OnInterrupt(std::uint32_t number) { OnInterrupt(bus_.ReadWord(kCdArea + kCdIrqReason), number); }

// The reason word holds the reason of the host's latest interrupt, which need not be the one
// being taken when the dispatcher runs late. So the error flag is looked at on every interrupt,
// and a chunk is taken only while the host waits for its acknowledgement (chunkAck 0): a late
// interrupt neither loses an error nor takes a chunk twice.
void CdFileManager::OnInterrupt(std::uint16_t reason, std::uint32_t number) {
  ++tally_.interrupts;
  Sign();
  if (bus_.ReadWord(kCdArea + kCdErrorFlag) != 0) {
    bus_.WriteWord(kCdArea + kCdErrorFlag, 0);
    ++tally_.hostErrors;
  }
  switch (reason) {
    case kReasonChunk:
      if (bus_.ReadWord(kCdArea + kCdChunkAck) == 0) TakeChunk();
      break;
    case kReasonComplete:
      if (bus_.ReadWord(kCdArea + kCdSeekAck) != 0) {
        bus_.WriteWord(kCdArea + kCdSeekAck, 0);
        ++tally_.seekCompletions;
      } else {
        ++tally_.events;
      }
      break;
    case kReasonAudio:
    case kReasonAudioEnd: {
      if (static_cast<std::int32_t>(number - playInterrupts_.load()) < 0) break;
      const std::uint16_t minSec = bus_.ReadWord(kCdArea + kCdAudioMinSec);
      CdAudioReport report;
      report.minute = static_cast<std::uint8_t>(minSec >> 8);
      report.second = static_cast<std::uint8_t>(minSec);
      report.frame = static_cast<std::uint8_t>(bus_.ReadWord(kCdArea + kCdAudioFrame) >> 8);
      report.ended = reason == kReasonAudioEnd;
      {
        std::lock_guard lock(reportsMutex_);
        if (reports_.size() == kMaxReports) reports_.pop_front();
        reports_.push_back(report);
      }
      ++tally_.audioReports;
      break;
    }
    default: ++tally_.unknownReasons; break;
  }
  changed_.notify_all();
}

// The producer end of the ring. A chunk the ring cannot take is dropped and remembered, but still
// acknowledged, so that the host is not left waiting.
void CdFileManager::TakeChunk() {
  const std::uint32_t length = bus_.ReadWord(kCdArea + kCdChunkLength);
  ++tally_.chunks;
  const std::uint64_t received = received_.load(std::memory_order_relaxed);
  const std::uint64_t held = received - consumed_.load(std::memory_order_acquire);
  if (length > kAsyncChunk || held + length > ring_.size()) {
    overrun_.store(true, std::memory_order_relaxed);
  } else {
    std::array<std::byte, kAsyncChunk> chunk;
    bus_.CopyOut(kDataBuffer, std::span(chunk).first(length));
    const std::size_t at = static_cast<std::size_t>(received % ring_.size());
    const std::size_t first = std::min<std::size_t>(length, ring_.size() - at);
    std::memcpy(ring_.data() + at, chunk.data(), first);
    std::memcpy(ring_.data(), chunk.data() + first, length - first);
    received_.store(received + length, std::memory_order_release);
  }
  if (options_.ticks == CdTicks::freeRunning) bus_.WriteLong(kCdArea + kCdBoardTicks, ticks_ += 2);
  bus_.WriteWord(kCdArea + kCdChunkAck, 1);
}

// --- Clock -----------------------------------------------------------------------------------------

void CdFileManager::SetTicks(std::uint32_t ticks) {
  ticks_ = ticks;
  bus_.WriteLong(kCdArea + kCdBoardTicks, ticks);
}

std::uint32_t CdFileManager::Ticks() const { return ticks_; }

// The board's timer: boardTicks counts hundredths of a second from the manager's start, each step
// written on its own deadline so that late wake-ups do not add up.
void CdFileManager::RunClock(std::stop_token stop) {
  auto next = started_;
  while (!stop.stop_requested()) {
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    const auto ticks = static_cast<std::uint32_t>(kTicksStart + elapsed / 10);
    ticks_ = ticks;
    bus_.WriteLong(kCdArea + kCdBoardTicks, ticks);
  }
}

CdCounters CdFileManager::Counters() const {
  CdCounters counters;
  counters.interrupts = tally_.interrupts;
  counters.chunks = tally_.chunks;
  counters.seekCompletions = tally_.seekCompletions;
  counters.events = tally_.events;
  counters.hostErrors = tally_.hostErrors;
  counters.audioReports = tally_.audioReports;
  counters.unknownReasons = tally_.unknownReasons;
  return counters;
}

bool CdFileManager::AudioActive() const { return audioActive_; }

// --- Posting and waiting ----------------------------------------------------------------------------

// Waits until condition() holds; false when the host showed no sign of life for the configured
// time.
template <typename Condition>
bool CdFileManager::WaitUntil(Condition condition) {
  Sign();
  std::unique_lock lock(waitMutex_);
  for (;;) {
    if (condition()) return true;
    if (abandoned_.load(std::memory_order_acquire)) return false;
    const auto sign = Clock::time_point(Clock::duration(lastSign_.load(std::memory_order_relaxed)));
    if (Clock::now() - sign > options_.timeout) return false;
    changed_.wait_for(lock, std::chrono::milliseconds(1));
  }
}

void CdFileManager::SetServiceBit(bool on) {
  const std::uint16_t word = bus_.ReadWord(kCdArea + kCdServiceWord);
  bus_.WriteWord(kCdArea + kCdServiceWord,
                 on ? (word | kCdServiceActive) : (word & static_cast<std::uint16_t>(~kCdServiceActive)));
  if (on) bus_.RingDoorbell();
}

CdStatus CdFileManager::Post(const Command& command) {
  // The previous post must have been taken before another one goes in.
  if (!WaitUntil([&] { return (bus_.ReadWord(kCdArea + kCdServiceWord) & kCdNewRequest) == 0; }))
    return CdStatus::timedOut;
  received_ = 0;
  consumed_ = 0;
  overrun_ = false;
  stopWanted_ = false;
  const std::uint32_t errorsBefore = tally_.hostErrors;

  std::array<std::uint8_t, 16> packet{};
  packet[1] = command.opcode;
  std::copy(command.address.begin(), command.address.end(), packet.begin() + 2);
  for (int i = 0; i < 4; ++i)
    packet[5 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(command.count >> (24 - 8 * i));
  if (command.endAddress) std::copy(command.endAddress->begin(), command.endAddress->end(), packet.begin() + 5);
  for (std::size_t i = 0; i < 3; ++i) {
    packet[10 + 2 * i] = static_cast<std::uint8_t>(command.selectors[i] >> 8);
    packet[11 + 2 * i] = static_cast<std::uint8_t>(command.selectors[i]);
  }

  bus_.WriteLong(kCdArea + kCdRingSize, static_cast<std::uint32_t>(ring_.size()));
  bus_.WriteWord(kCdArea + kCdSourceMode, command.mpeg ? 1 : 0);
  if (command.mpeg) bus_.WriteLong(kCdArea + kCdMpegPhysPos, command.mpegPosition);
  if (command.transferBytes) {
    bus_.WriteLong(kCdArea + kCdBytesLeft, *command.transferBytes);
    bus_.WriteLong(kCdArea + kCdBytesTotal, *command.transferBytes);
  }
  bus_.WriteWord(kCdArea + kCdPlayStartFlag, command.playStart ? 1 : 0);
  if (command.audioVolume) bus_.WriteLong(kCdArea + kCdAudioVolume, *command.audioVolume);
  if (command.seek) bus_.WriteWord(kCdArea + kCdSeekAck, 1);
  bus_.WriteWord(kCdArea + kCdErrorFlag, 0);
  bus_.WriteWord(kCdArea + kCdRequestDone, 0);
  bus_.CopyIn(kCdArea + kCdCommandPacket, std::as_bytes(std::span(packet)));
  const std::uint16_t service = bus_.ReadWord(kCdArea + kCdServiceWord);
  bus_.WriteWord(kCdArea + kCdServiceWord, static_cast<std::uint16_t>(service | kCdNewRequest | kCdServiceActive));
  bus_.RingDoorbell();

  const bool answered =
      WaitUntil([&] { return bus_.ReadWord(kCdArea + kCdRequestDone) != 0 || tally_.hostErrors != errorsBefore; });
  if (!answered) return CdStatus::timedOut;
  if (tally_.hostErrors != errorsBefore || bus_.ReadWord(kCdArea + kCdErrorFlag) != 0) return CdStatus::hostError;
  return CdStatus::ok;
}

// Ends a command: the service bit stays set only while audio plays.
CdStatus CdFileManager::Finish(CdStatus status) {
  SetServiceBit(audioActive_);
  return status;
}

// Lowers bytesTotal to the count the host started from minus what the board has consumed. The
// low word goes first: the host reads the high word first, so it can see a value too high (and
// wait a poll longer) but never one too low.
void CdFileManager::Credit(std::uint32_t total, std::uint64_t consumed) {
  const auto value = static_cast<std::uint32_t>(total - std::min<std::uint64_t>(consumed, total));
  bus_.WriteWord(kCdArea + kCdBytesTotal + 2, static_cast<std::uint16_t>(value));
  bus_.WriteWord(kCdArea + kCdBytesTotal, static_cast<std::uint16_t>(value >> 16));
}

// Takes the sectors of a data command the host has accepted. The host's bytesTotal at that moment
// is the count the board's credits are taken from. The host writes bytesLeft after the chunks of a
// send have been acknowledged, so bytesLeft 0 is read before the ring's count.
CdStatus CdFileManager::Receive(const CdSectorSink& sink) {
  const std::uint32_t errorsBefore = tally_.hostErrors;
  const std::uint32_t total = bus_.ReadLong(kCdArea + kCdBytesTotal);
  std::array<std::byte, kCdSectorSize> sector;
  std::uint64_t consumed = consumed_.load(std::memory_order_relaxed);
  std::uint64_t credited = consumed;
  for (;;) {
    bool done = false;
    std::uint64_t held = 0;
    const bool progress = WaitUntil([&] {
      const bool hostDone = bus_.ReadLong(kCdArea + kCdBytesLeft) == 0;
      held = received_.load(std::memory_order_acquire) - consumed;
      done = hostDone && held < kCdSectorSize;
      return held >= kCdSectorSize || done || overrun_ || stopWanted_ || tally_.hostErrors != errorsBefore;
    });
    if (!progress) return CdStatus::timedOut;
    if (tally_.hostErrors != errorsBefore) return CdStatus::hostError;
    if (overrun_) return CdStatus::overrun;
    if (stopWanted_) break;
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(held, kCdSectorSize));
    if (piece == 0) return CdStatus::ok;
    const std::size_t at = static_cast<std::size_t>(consumed % ring_.size());
    const std::size_t first = std::min(piece, ring_.size() - at);
    std::memcpy(sector.data(), ring_.data() + at, first);
    std::memcpy(sector.data() + first, ring_.data(), piece - first);
    consumed += piece;
    consumed_.store(consumed, std::memory_order_release);
    if (!sink(std::span(sector).first(piece))) break;
    if (consumed != credited) {
      Credit(total, consumed);
      credited = consumed;
    }
  }
  return SendStopRequest(kCdArea + kCdStopRequest);
}

CdStatus CdFileManager::SendStopRequest(std::uint32_t requestWord) {
  stopWanted_ = false;
  bus_.WriteWord(requestWord, 1);
  bus_.RingDoorbell();
  if (!WaitUntil([&] { return bus_.ReadWord(requestWord) == 0; })) return CdStatus::timedOut;
  received_ = 0;
  consumed_ = 0;
  return CdStatus::stopped;
}

void CdFileManager::RequestStop() {
  stopWanted_ = true;
  changed_.notify_all();
}

void CdFileManager::Abandon() {
  abandoned_ = true;
  changed_.notify_all();
}

void CdFileManager::Resume() { abandoned_ = false; }

// --- Commands ---------------------------------------------------------------------------------------

CdStatus CdFileManager::Read(std::uint32_t lbn, std::uint32_t count, const CdSectorSink& sink) {
  if (lbn > kLastLbn || count > kMaxCount) return CdStatus::refused;
  Command command;
  command.opcode = kOpReadRaw;
  command.address = Address(lbn);
  command.count = count;
  command.transferBytes = count * static_cast<std::uint32_t>(kCdSectorSize);
  if (CdStatus status = Post(command); status != CdStatus::ok) return Finish(status);
  return Finish(Receive(sink));
}

CdStatus CdFileManager::Play(std::uint32_t lbn, std::optional<std::uint32_t> count, const CdSectorSink& sink,
                             std::array<std::uint16_t, 3> selectors) {
  if (lbn > kLastLbn || (count && (*count == 0 || *count > kMaxCount))) return CdStatus::refused;
  Command command;
  command.opcode = kOpSeekOrPlay;
  command.address = Address(lbn);
  command.count = count.value_or(kCountToEnd);
  command.selectors = selectors;
  command.playStart = !(selectors[0] == 1 && selectors[1] == 1 && selectors[2] == 1);
  command.transferBytes = count ? *count * static_cast<std::uint32_t>(kCdSectorSize) : kCountToEnd;
  if (CdStatus status = Post(command); status != CdStatus::ok) return Finish(status);
  return Finish(Receive(sink));
}

CdStatus CdFileManager::MpegPlay(std::uint32_t position, const CdSectorSink& sink) {
  Command command;
  command.opcode = kOpSeekOrPlay;
  command.count = kCountToEnd;
  command.mpeg = true;
  command.mpegPosition = position;
  command.playStart = true;
  command.transferBytes = kCountToEnd;
  if (CdStatus status = Post(command); status != CdStatus::ok) return Finish(status);
  return Finish(Receive(sink));
}

CdStatus CdFileManager::Seek(std::uint32_t lbn) {
  if (lbn > kLastLbn) return CdStatus::refused;
  const std::uint32_t seeksBefore = tally_.seekCompletions;
  Command command;
  command.opcode = kOpSeekOrPlay;
  command.address = Address(lbn);
  command.seek = true;
  if (CdStatus status = Post(command); status != CdStatus::ok) return Finish(status);
  const bool completed = WaitUntil([&] { return tally_.seekCompletions != seeksBefore; });
  return Finish(completed ? CdStatus::ok : CdStatus::timedOut);
}

CdStatus CdFileManager::ReadToc(std::array<std::uint8_t, kCdTocSize>& toc) {
  Command command;
  command.opcode = kOpReadToc;
  command.transferBytes = static_cast<std::uint32_t>(kCdSectorSize);
  if (CdStatus status = Post(command); status != CdStatus::ok) return Finish(status);
  std::vector<std::byte> sector;
  const CdStatus status = Receive([&](std::span<const std::byte> piece) {
    sector.insert(sector.end(), piece.begin(), piece.end());
    return true;
  });
  if (status == CdStatus::ok) std::memcpy(toc.data(), sector.data() + kDataField, toc.size());
  return Finish(status);
}

CdStatus CdFileManager::StartAudio(std::uint32_t startLbn, std::uint32_t endLbn) {
  if (startLbn > kLastLbn || endLbn > kLastLbn) return CdStatus::refused;
  playInterrupts_ = bus_.StrobeCount(platform::Strobe::interrupt);
  {
    std::lock_guard lock(reportsMutex_);
    reports_.clear();
  }
  audioActive_ = true;
  Command command;
  command.opcode = kOpPlayAudio;
  command.address = Address(startLbn);
  command.endAddress = Address(endLbn);
  command.audioVolume = std::uint32_t{audioAttenuation_[0]} << 24 | std::uint32_t{audioAttenuation_[1]} << 8;
  const CdStatus status = Post(command);
  if (status != CdStatus::ok) audioActive_ = false;
  return Finish(status);
}

void CdFileManager::SetAudioAttenuation(std::uint8_t left, std::uint8_t right) { audioAttenuation_ = {left, right}; }

CdStatus CdFileManager::WaitAudio(const CdReportSink& onReport) {
  auto reportsWaiting = [&] {
    std::lock_guard lock(reportsMutex_);
    return !reports_.empty();
  };
  while (audioActive_ || reportsWaiting()) {
    if (!WaitUntil([&] { return reportsWaiting() || stopWanted_; })) {
      audioActive_ = false;
      return Finish(CdStatus::timedOut);
    }
    std::deque<CdAudioReport> taken;
    {
      std::lock_guard lock(reportsMutex_);
      taken.swap(reports_);
    }
    for (const CdAudioReport& report : taken) {
      if (onReport) onReport(report);
      if (report.ended) {
        audioActive_ = false;
        break;
      }
    }
    if (!audioActive_) break;
    if (stopWanted_) {
      const CdStatus status = SendStopRequest(kCdArea + kCdStopAudioRequest);
      audioActive_ = false;
      return Finish(status);
    }
  }
  {
    std::lock_guard lock(reportsMutex_);
    reports_.clear();
  }
  return Finish(CdStatus::ok);
}

CdStatus CdFileManager::PlayAudio(std::uint32_t startLbn, std::uint32_t endLbn, const CdReportSink& onReport) {
  if (CdStatus status = StartAudio(startLbn, endLbn); status != CdStatus::ok) return status;
  return WaitAudio(onReport);
}

CdStatus CdFileManager::SimpleCommand(std::uint8_t opcode) {
  Command command;
  command.opcode = opcode;
  return Finish(Post(command));
}

CdStatus CdFileManager::Pause() { return SimpleCommand(kOpPause); }
CdStatus CdFileManager::Continue() { return SimpleCommand(kOpContinue); }

CdStatus CdFileManager::Eject() {
  audioActive_ = false;
  return SimpleCommand(kOpEject);
}

CdStatus CdFileManager::Stop() {
  SetServiceBit(true);
  const CdStatus status = SendStopRequest(kCdArea + kCdStopRequest);
  audioActive_ = false;
  return Finish(status == CdStatus::stopped ? CdStatus::ok : status);
}

CdStatus CdFileManager::StopAudio() {
  SetServiceBit(true);
  const CdStatus status = SendStopRequest(kCdArea + kCdStopAudioRequest);
  audioActive_ = false;
  return Finish(status == CdStatus::stopped ? CdStatus::ok : status);
}

// --- The disc's file structure ---------------------------------------------------------------------

CdStatus CdFileManager::ReadSectors(std::uint32_t lbn, std::uint32_t count, std::vector<std::uint8_t>& out) {
  out.clear();
  const CdStatus status = Read(lbn, count, [&](std::span<const std::byte> sector) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sector.data());
    out.insert(out.end(), bytes, bytes + sector.size());
    return true;
  });
  if (status != CdStatus::ok) return status;
  return out.size() == std::size_t{count} * kCdSectorSize ? CdStatus::ok : CdStatus::badDisc;
}

CdStatus CdFileManager::ReadPathTable(std::vector<std::uint8_t>& table) {
  std::vector<std::uint8_t> label;
  if (CdStatus status = ReadSectors(kLabelBlock, 1, label); status != CdStatus::ok) return status;
  const std::span<const std::uint8_t> data = std::span(label).subspan(kDataField, kBlockSize);
  if (data[0] != 1 || std::memcmp(data.data() + 1, "CD-I ", 5) != 0) return CdStatus::badDisc;
  const std::uint32_t size = Big32(data, kLabelPathTableSize);
  const std::uint32_t block = Big32(data, kLabelPathTable);
  if (size > kMaxPathTable || block > kLastLbn) return CdStatus::badDisc;
  const auto sectors = static_cast<std::uint32_t>((size + kBlockSize - 1) / kBlockSize);
  std::vector<std::uint8_t> raw;
  if (CdStatus status = ReadSectors(block, sectors, raw); status != CdStatus::ok) return status;
  table.clear();
  for (std::uint32_t i = 0; i < sectors; ++i) {
    const std::size_t n = std::min<std::size_t>(kBlockSize, size - table.size());
    const auto from = raw.begin() + static_cast<std::ptrdiff_t>(i * kCdSectorSize + kDataField);
    table.insert(table.end(), from, from + static_cast<std::ptrdiff_t>(n));
  }
  return CdStatus::ok;
}

CdStatus CdFileManager::ReadDirectory(std::uint32_t block, std::vector<CdDirEntry>& entries) {
  entries.clear();
  std::vector<std::uint8_t> first;
  if (CdStatus status = ReadSectors(block, 1, first); status != CdStatus::ok) return status;
  // The directory's own record gives its size; a directory also ends at its end-of-file sector.
  const std::span<const std::uint8_t> firstData = std::span(first).subspan(kDataField, kBlockSize);
  if (firstData[0] < 34) return CdStatus::badDisc;
  const std::uint32_t size = Big32(firstData, 14);
  const auto sectors = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>((std::uint64_t{size} + kBlockSize - 1) / kBlockSize, 1, kMaxDirectorySectors));
  std::vector<std::uint8_t> raw;
  if (CdStatus status = ReadSectors(block, sectors, raw); status != CdStatus::ok) return status;
  for (std::uint32_t s = 0; s < sectors; ++s) {
    const std::span<const std::uint8_t> sector = std::span(raw).subspan(s * kCdSectorSize, kCdSectorSize);
    const std::span<const std::uint8_t> data = sector.subspan(kDataField, kBlockSize);
    for (std::size_t at = 0; at < kBlockSize && data[at] != 0;) {
      const std::size_t length = data[at];
      if (at + length > kBlockSize || length < 34) break;
      const std::span<const std::uint8_t> record = data.subspan(at, length);
      at += length;
      const std::size_t nameLength = record[32];
      if (33 + nameLength > length) continue;
      const std::string name(reinterpret_cast<const char*>(record.data() + 33), nameLength);
      if (name.size() == 1 && (name[0] == '\0' || name[0] == '\1')) continue;
      CdDirEntry entry;
      entry.name = name;
      entry.firstBlock = Big32(record, 6);
      entry.size = Big32(record, 14);
      const std::size_t attributeAt = ((nameLength % 2) != 0 ? 37 : 38) + nameLength;
      if (attributeAt + 2 <= length) entry.attributes = Big16(record, attributeAt);
      entry.directory = (record[25] & 0x02) != 0 || (entry.attributes & 0x8000) != 0;
      entries.push_back(std::move(entry));
    }
    if ((sector[platform::kSubmodeAt] & platform::kSubmodeEndOfFile) != 0) break;
  }
  return CdStatus::ok;
}

CdStatus CdFileManager::ListDirectory(std::string_view path, std::vector<CdDirEntry>& entries) {
  std::vector<std::uint8_t> table;
  if (CdStatus status = ReadPathTable(table); status != CdStatus::ok) return status;
  const std::vector<PathRecord> records = ParsePathTable(table);
  if (records.empty()) return CdStatus::badDisc;
  // Directories are looked up by name among the children of the one found so far: the walk goes
  // down the path once, whatever the parent numbers say.
  std::size_t current = 0;
  for (std::string_view part : PathComponents(path)) {
    std::optional<std::size_t> found;
    for (std::size_t i = 1; i < records.size() && !found; ++i) {
      if (records[i].parent == current + 1 && platform::EqualNoCase(records[i].name, part)) found = i;
    }
    if (!found) return CdStatus::notFound;
    current = *found;
  }
  if (records[current].block > kLastLbn) return CdStatus::badDisc;
  return ReadDirectory(records[current].block, entries);
}

CdStatus CdFileManager::ReadFile(std::string_view path, std::vector<std::byte>& data) {
  data.clear();
  const std::size_t cut = path.find_last_of('/');
  const std::string_view folder = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  std::vector<CdDirEntry> entries;
  if (CdStatus status = ListDirectory(folder, entries); status != CdStatus::ok) return status;
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const CdDirEntry& e) { return platform::EqualNoCase(e.name, name); });
  if (entry == entries.end() || entry->directory) return CdStatus::notFound;
  if (entry->size > kMaxFileSize || entry->firstBlock > kLastLbn) return CdStatus::badDisc;
  if (entry->size == 0) return CdStatus::ok;
  const auto sectors = static_cast<std::uint32_t>((entry->size + kBlockSize - 1) / kBlockSize);
  std::vector<std::uint8_t> raw;
  if (CdStatus status = ReadSectors(entry->firstBlock, sectors, raw); status != CdStatus::ok) return status;
  for (std::uint32_t s = 0; s < sectors; ++s) {
    const std::size_t n = std::min<std::size_t>(kBlockSize, entry->size - data.size());
    const auto* from = reinterpret_cast<const std::byte*>(raw.data() + s * kCdSectorSize + kDataField);
    data.insert(data.end(), from, from + n);
  }
  return CdStatus::ok;
}

// --- The interrupt thread ---------------------------------------------------------------------------

CdInterruptThread::CdInterruptThread(platform::WindowBus& bus, CdFileManager& manager)
    : bus_(bus), reader_(bus, platform::Strobe::interrupt), start_(bus.StrobeCount(platform::Strobe::interrupt)) {
  seen_.store(start_);
  thread_ = std::jthread([this, &manager](std::stop_token stop) {
    std::uint32_t idle = 0;
    while (!stop.stop_requested()) {
      if (reader_.Next()) {
        manager.OnInterrupt(reader_.NextNumber() - 1);
        const std::uint32_t taken = taken_.fetch_add(1, std::memory_order_acq_rel) + 1;
        seen_.store(start_ + taken + reader_.Missed(), std::memory_order_release);
        idle = 0;
      } else if (++idle < 100'000) {
        platform::CpuRelax();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
  });
}

CdInterruptThread::~CdInterruptThread() {
  thread_.request_stop();
  thread_.join();
}

void CdInterruptThread::Drain() const {
  const std::uint32_t target = bus_.StrobeCount(platform::Strobe::interrupt);
  while (static_cast<std::int32_t>(seen_.load(std::memory_order_acquire) - target) < 0) std::this_thread::yield();
}

}  // namespace board
