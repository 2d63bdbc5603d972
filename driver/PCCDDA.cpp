// PCCDDA: emulated CD audio.
#include "driver/PCCDDA.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "driver/CDUTILS.h"
#include "driver/DRVRLIB.h"
#include "driver/PCGLUE.h"
#include "driver/SUPPORT.h"
#include "platform/CdFormat.h"

namespace kestrune {
namespace {

// gPlayCDDAVars, field by field: start, end and current block, two time fields, paused. The deck
// keeps the play's time, so the time fields stay 0.
struct EmulatedPlay {
  std::int32_t startBlock = 0;
  std::int32_t endBlock = 0;
  std::int32_t currentBlock = 0;
  std::uint8_t paused = 0;
};

constexpr std::size_t kPausedField = 20;
static_assert(sizeof gPlayCDDAVars == kPausedField + 1);

EmulatedPlay Load() {
  EmulatedPlay play;
  const std::uint8_t* at = gPlayCDDAVars;
  std::memcpy(&play.startBlock, at, 4);
  std::memcpy(&play.endBlock, at + 4, 4);
  std::memcpy(&play.currentBlock, at + 8, 4);
  play.paused = at[kPausedField];
  return play;
}

void Store(const EmulatedPlay& play) {
  std::uint8_t* at = gPlayCDDAVars;
  std::memset(at, 0, sizeof gPlayCDDAVars);
  std::memcpy(at, &play.startBlock, 4);
  std::memcpy(at + 4, &play.endBlock, 4);
  std::memcpy(at + 8, &play.currentBlock, 4);
  at[kPausedField] = play.paused;
}

platform::DriveClock gClock;

// The deck of the last play; it stays after the play so that the sound device stays open until
// the next play has taken over or the board is let go.
std::unique_ptr<platform::CdAudioDeck>& Deck() {
  static std::unique_ptr<platform::CdAudioDeck> deck;
  return deck;
}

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

std::int16_t StartCDDAEmul(std::int16_t driveRef, std::int32_t startBlock, std::int32_t endBlock, std::uint32_t volume,
                           FarPtr, std::uint32_t) {
  EmulatedPlay play;
  play.startBlock = play.currentBlock = startBlock;
  play.endBlock = endBlock;
  Store(play);
  std::uint8_t scrambled = 0;
  std::int32_t gapBlocks = 0;
  std::int16_t discType = 0;
  GetDiscImageInfo(driveRef, scrambled, gapBlocks, discType);
  std::unique_ptr<platform::CdAudioDeck> deck =
      OpenImageAudioDeck(driveRef, scrambled != 0, platform::ClockOrSteady(gClock));
  deck->SetVolume(AudioLevel(volume >> 24 & 0xFF), AudioLevel(volume >> 8 & 0xFF));
  if (endBlock > startBlock) deck->Start(startBlock, endBlock);
  // The old deck leaves the sound device only once the new one is on it.
  Deck().swap(deck);
  return errNone;
}

std::int16_t StopCDDAEmul(std::int16_t, std::uint32_t, std::uint32_t& underflows) {
  underflows = 0;
  if (const auto& deck = Deck()) {
    deck->Stop();
    underflows = static_cast<std::uint32_t>(deck->Underruns());
  }
  Store(EmulatedPlay{});
  return errNone;
}

std::int16_t PauseCDDAEmul(std::int16_t) {
  EmulatedPlay play = Load();
  if (play.paused != 0) return errNone;
  if (const auto& deck = Deck()) deck->Pause();
  play.paused = 1;
  Store(play);
  return errNone;
}

std::int16_t ContCDDAEmul(std::int16_t) {
  EmulatedPlay play = Load();
  if (play.paused == 0) return errNone;
  if (const auto& deck = Deck()) deck->Resume();
  play.paused = 0;
  Store(play);
  return errNone;
}

std::int16_t StatusCDDAEmul(std::int16_t, std::uint8_t& minute, std::uint8_t& second, std::uint8_t& frame,
                            std::uint8_t& playing) {
  EmulatedPlay play = Load();
  if (play.endBlock > play.currentBlock) {
    if (const auto& deck = Deck()) {
      play.currentBlock = std::clamp(deck->Position(), play.startBlock, play.endBlock);
      Store(play);
    }
    BcdAddress(play.currentBlock, minute, second, frame);
  } else {
    BcdAddress(play.endBlock, minute, second, frame);
  }
  playing = play.endBlock > play.currentBlock ? 1 : 0;
  return errNone;
}

void ReleaseEmulatedAudio() { Deck().reset(); }

void SetEmulatedAudioClock(platform::DriveClock clock) { gClock = std::move(clock); }

}  // namespace kestrune
