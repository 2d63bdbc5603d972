// PCCDDA: emulated CD audio.
#include "driver/PCCDDA.h"

#include <algorithm>
#include <cstring>

#include "driver/DRVRLIB.h"
#include "driver/PCGLUE.h"
#include "platform/CdFormat.h"

namespace kestrune {
namespace {

constexpr std::int64_t kBlocksPerSecond = platform::kFramesPerSecond;

// gPlayCDDAVars, field by field: start, end and current block, start time (moved forward by every
// pause), pause time, paused.
struct EmulatedPlay {
  std::int32_t startBlock = 0;
  std::int32_t endBlock = 0;
  std::int32_t currentBlock = 0;
  std::uint32_t startTime = 0;
  std::uint32_t pauseTime = 0;
  std::uint8_t paused = 0;
};

static_assert(sizeof gPlayCDDAVars == 5 * 4 + 1);

EmulatedPlay Load() {
  EmulatedPlay play;
  const std::uint8_t* at = gPlayCDDAVars;
  std::memcpy(&play.startBlock, at, 4);
  std::memcpy(&play.endBlock, at + 4, 4);
  std::memcpy(&play.currentBlock, at + 8, 4);
  std::memcpy(&play.startTime, at + 12, 4);
  std::memcpy(&play.pauseTime, at + 16, 4);
  play.paused = at[20];
  return play;
}

void Store(const EmulatedPlay& play) {
  std::uint8_t* at = gPlayCDDAVars;
  std::memcpy(at, &play.startBlock, 4);
  std::memcpy(at + 4, &play.endBlock, 4);
  std::memcpy(at + 8, &play.currentBlock, 4);
  std::memcpy(at + 12, &play.startTime, 4);
  std::memcpy(at + 16, &play.pauseTime, 4);
  at[20] = play.paused;
}

std::uint32_t HostSeconds() {
  DateTimeRec now{};
  GetTime(now);
  std::uint32_t seconds = 0;
  Date2Secs(now, seconds);
  return seconds;
}

HostSecondsClock gClock = nullptr;

std::uint32_t Now() { return gClock != nullptr ? gClock() : HostSeconds(); }

void BcdAddress(std::int32_t block, std::uint8_t& minute, std::uint8_t& second, std::uint8_t& frame) {
  const auto address = platform::BcdMsfOfBlock(static_cast<std::uint32_t>(std::max(block, 0)));
  minute = address[0];
  second = address[1];
  frame = address[2];
}

std::int16_t StopEmulated(std::int16_t driveRef) {
  std::uint32_t underflows = 0;
  return StopCDDAEmul(driveRef, 0, underflows);
}

}  // namespace

const CdAudioCalls& EmulatedCdAudio() {
  static const CdAudioCalls calls = {StartCDDAEmul, StopEmulated, PauseCDDAEmul, ContCDDAEmul, StatusCDDAEmul};
  return calls;
}

std::int16_t StartCDDAEmul(std::int16_t, std::int32_t startBlock, std::int32_t endBlock, std::uint32_t, FarPtr,
                           std::uint32_t) {
  EmulatedPlay play;
  play.startTime = Now();
  play.startBlock = play.currentBlock = startBlock;
  play.endBlock = endBlock;
  Store(play);
  return errNone;
}

std::int16_t StopCDDAEmul(std::int16_t, std::uint32_t, std::uint32_t& underflows) {
  underflows = 0;
  Store(EmulatedPlay{});
  return errNone;
}

std::int16_t PauseCDDAEmul(std::int16_t) {
  EmulatedPlay play = Load();
  if (play.paused != 0) return errNone;
  play.pauseTime = Now();
  play.paused = 1;
  Store(play);
  return errNone;
}

std::int16_t ContCDDAEmul(std::int16_t) {
  EmulatedPlay play = Load();
  if (play.paused == 0) return errNone;
  play.startTime += Now() - play.pauseTime;
  play.paused = 0;
  Store(play);
  return errNone;
}

std::int16_t StatusCDDAEmul(std::int16_t, std::uint8_t& minute, std::uint8_t& second, std::uint8_t& frame,
                            std::uint8_t& playing) {
  EmulatedPlay play = Load();
  if (play.endBlock > play.currentBlock) {
    if (play.paused == 0) {
      // A clock that went back counts as no time; the position never passes the end.
      const auto elapsed = static_cast<std::int64_t>(static_cast<std::int32_t>(Now() - play.startTime));
      const std::int64_t block = play.startBlock + std::max<std::int64_t>(elapsed, 0) * kBlocksPerSecond;
      play.currentBlock = static_cast<std::int32_t>(std::min<std::int64_t>(block, play.endBlock));
      Store(play);
    }
    BcdAddress(play.currentBlock, minute, second, frame);
  } else {
    BcdAddress(play.endBlock, minute, second, frame);
  }
  playing = play.endBlock > play.currentBlock ? 1 : 0;
  return errNone;
}

void SetEmulatedAudioClock(HostSecondsClock clock) { gClock = clock; }

}  // namespace kestrune
