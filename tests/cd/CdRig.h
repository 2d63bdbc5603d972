// The CD service under test: a driver record of the test's own on a mapped test window, with the
// player's read buffer, a disc image selected through control 705, and the player's polling loop;
// and disc images and MPEG streams built by the project's own mkcdi and mkmpeg.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/CdFileManager.h"
#include "driver/DRVRCDFM.h"
#include "driver/Kestrune.h"
#include "tests/cd/DiscReader.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestWindow.h"
#include "tests/support/ToolRun.h"

namespace cd_rig {

using Bytes = std::vector<std::uint8_t>;

// The folder every standard image is built from: two data files, a sub-folder, an MPEG stream as a
// real-time file, and two CD audio files.
struct StandardDisc {
  std::filesystem::path folder;
  std::vector<std::string> audio;  // the --audio names
};
StandardDisc WriteStandardFolder(const std::filesystem::path& where);

struct ImageOptions {
  bool scramble = false;
  bool gap = false;
};
// Runs mkcdi; the image's path.
std::filesystem::path BuildImage(const testing_support::TempFolder& temp, const std::string& name,
                                 const StandardDisc& disc, ImageOptions options);
// Runs mkmpeg.
std::filesystem::path BuildStream(const testing_support::TempFolder& temp, const std::string& name, unsigned videoPacks,
                                  unsigned audioPacks);

// The sectors a board must receive for blocks [lbn, lbn + count) of an image: its bytes from file
// sector lbn + gap on, descrambled when the image is scrambled.
Bytes ExpectedSectors(const std::filesystem::path& image, bool scrambled, std::uint32_t gap, std::uint32_t lbn,
                      std::uint32_t count);
// The real-time sectors a board must receive for an MPEG stream, from pack `first` on, numbered
// from it; the last `lastMarked` sectors carry the end marks.
Bytes ExpectedRealTimeSectors(std::span<const std::uint8_t> stream, std::size_t first, std::size_t lastMarked);

// The player's thread. The driver runs on it at a lower priority than the board's threads: the
// real board has a processor of its own, and the driver's counted waits for the board's answers
// must not be spent while the board's side waits for a processor.
class PlayerThread {
 public:
  PlayerThread();
  ~PlayerThread();
  // Starts work on the player's thread; End waits until it is done.
  void Begin(std::function<void()> work);
  void End();
  void Run(std::function<void()> work) {
    Begin(std::move(work));
    End();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> work_;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;
};

class DriverRig {
 public:
  DriverRig();
  ~DriverRig();
  DriverRig(const DriverRig&) = delete;
  DriverRig& operator=(const DriverRig&) = delete;

  platform::WindowBus& Bus() { return *window_; }
  FarPtr Base() const { return base_; }
  DriverParams& Record() { return *record_; }
  CdService& Cd() { return record_->cdService; }
  std::span<std::uint8_t> ReadBuffer() { return readBuffer_; }
  FarPtr ReadBufferFar() const { return readBufferFar_; }

  std::int16_t Control(std::uint16_t code, std::array<std::uint32_t, 5> args = {});
  std::int16_t Status(std::uint16_t code, std::array<std::uint32_t, 5>& results);
  // Opens a file read-only and selects it (control 705); the result of the control.
  std::int16_t Select(const std::filesystem::path& file);
  std::int16_t Handle() const { return handle_; }

  // One pass of the player's loop: control 65's poll.
  std::int16_t Poll();
  // The diagnostics queued so far, oldest first; the queue is emptied.
  std::vector<std::string> TakeMessages();
  // Clears the sticky result, as control 702 does.
  void ClearResult() { record_->lastResult = 0; }

  // Runs work (a board command) on the calling thread while the loop polls, until it returns.
  // firstError receives the first non-zero poll result.
  template <typename Work>
  auto WhilePolling(Work work) {
    std::atomic<bool> finished{false};
    poller_.Begin([&] {
      while (!finished.load()) {
        const std::int16_t result = PollHere();
        if (result != 0 && firstError == 0) firstError = result;
        // A pass of the player's loop takes its time; the board's threads need the processor.
        std::this_thread::sleep_for(std::chrono::microseconds(10));
      }
    });
    auto result = work();
    finished = true;
    poller_.End();
    return result;
  }
  std::int16_t firstError = 0;

  // Window words of the CD request block.
  std::uint16_t Word(std::uint32_t offset) { return Bus().ReadWord(kestrune::kCdArea + offset); }
  std::uint32_t Long(std::uint32_t offset) { return Bus().ReadLong(kestrune::kCdArea + offset); }
  void SetWord(std::uint32_t offset, std::uint16_t value) { Bus().WriteWord(kestrune::kCdArea + offset, value); }
  void SetLong(std::uint32_t offset, std::uint32_t value) { Bus().WriteLong(kestrune::kCdArea + offset, value); }

  // Posts a command by hand, as the board would: packet, then bits 15 and 0 of the service word.
  void Post(std::uint8_t opcode, std::uint32_t absoluteBlock, std::uint32_t count,
            std::array<std::uint16_t, 3> selectors = {});
  void PostRaw(const std::array<std::uint8_t, 16>& packet);

 private:
  // A window of the rig's own: a name with a random part, so that no board stand-in left behind by
  // an earlier process with the same number can attach to it.
  std::string windowName_;
  platform::WindowLease window_;
  testing_support::ScopedWindowSettings settings_;
  FarPtr base_ = 0;
  FarPtr recordFar_ = 0;
  DriverParams* record_ = nullptr;
  FarPtr readBufferFar_ = 0;
  std::span<std::uint8_t> readBuffer_;
  DeviceControlEntry dce_{};
  int handle_ = -1;
  int savedNice_ = 0;
  PlayerThread poller_;

  std::int16_t PollHere();
};

// A board CD file manager on the rig's window with its interrupt thread.
class BoardSide {
 public:
  BoardSide(DriverRig& rig, board::CdOptions options);
  board::CdFileManager& Manager() { return manager_; }
  board::CdInterruptThread& Interrupts() { return interrupts_; }

 private:
  board::CdFileManager manager_;
  board::CdInterruptThread interrupts_;
};

board::CdOptions FastOptions();

// A settable clock for the emulated audio, which then plays silently; the steady clock and the
// sound settings' defaults again.
void UseFakeAudioClock(std::uint32_t seconds);
void AdvanceFakeAudioClock(std::uint32_t seconds);
void UseHostAudioClock();
// Steps the host's time of day (undone by UseHostAudioClock).
void StepWallClock(std::int64_t seconds);

std::array<std::uint8_t, 3> BcdOf(std::uint32_t absoluteBlock);

// An audio position as the CD service reports it: minutes and seconds, frame, and why.
struct Position {
  std::uint16_t minSec;
  std::uint16_t frame;
  std::uint16_t reason;
  bool operator==(const Position&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Position& p);
Position At(std::uint32_t absoluteBlock, std::uint16_t reason);

// The board's audio command, posted by hand: play from one absolute block up to another, with the
// board's tick count set as the board sets it.
void PostAudioPlay(DriverRig& rig, std::uint32_t startBlock, std::uint32_t endBlock);
// One pass of the player's loop and the audio position it reported, if it interrupted the board
// (once at most).
std::optional<Position> PollPosition(DriverRig& rig);

}  // namespace cd_rig
