// The host's side of the board handshakes, written in the tests: the words the driver writes and
// the waits it makes, with time bounds instead of counted reads so that a slow machine never
// fails a test.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/WindowBus.h"

namespace board_tests {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kGenerous = 10s;

// Polls condition until it holds or bound has passed.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds bound = kGenerous) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

std::vector<std::byte> Bytes(std::string_view text);
std::vector<std::byte> Pattern(std::size_t size, unsigned seed);

// configBytes: [0] bit 0x08 8 KB NVRAM, 0x10 "G" variant, 0x20 FMV off; [1] 625 lines; [2] system
// mode (0 preview, 1 CD-i, 2 CD-RTOS).
using Config = std::array<std::uint8_t, 4>;
inline constexpr Config kCdiConfig = {0, 0, 1, 0};
// The same once the host has lent its buffers and folders (the board's script may then run).
inline constexpr Config kCdiHostReady = {0x80, 0, 1, 0};
inline constexpr Config kPreviewConfig = {0, 0, 0, 0};

struct NvramReading {
  bool complete = false;  // the end mark came
  std::vector<std::byte> bytes;
  std::vector<std::uint32_t> chunkLengths;
};

class BoardHost {
 public:
  explicit BoardHost(platform::WindowBus& bus) : bus_(bus) {}

  platform::WindowBus& Bus() { return bus_; }

  void Halt();
  void Run();
  // The start of an installation: halt, clear the window, parameters and boot marker, bootstrap,
  // the warm-start words when not downloading, run.
  void StartBoard(const Config& config, bool download, std::span<const std::byte> bootstrap = {});
  bool WaitForBootMarkerCleared();

  // One chunk, padded to even length; false when the board did not take it in time.
  bool SendChunk(std::uint32_t address, std::span<const std::byte> data, std::chrono::milliseconds bound = kGenerous);
  // A whole file in chunks of at most 2558 bytes.
  bool SendFile(std::uint32_t address, std::span<const std::byte> file, std::chrono::milliseconds bound = kGenerous);
  // The start signal, then the wait for OS-9.
  void SendStartSignal();
  bool WaitForOs9(std::chrono::milliseconds bound = kGenerous);

  // Start, download of the modules one after another (and NVRAM.BIN when given), start signal.
  bool BootWithModules(const Config& config, const std::vector<std::vector<std::byte>>& modules,
                       std::span<const std::byte> nvramImage = {});

  // Command 12 and the upload, as the driver reads it; waits at most bound for each chunk.
  NvramReading UploadNvram(std::size_t capacity, std::chrono::milliseconds bound = kGenerous);

  // The preview mailbox.
  void SendPreviewCommand(std::uint16_t command, std::string_view name = {});

  // Host channel: the message the driver's control 781 writes; false when the previous one is
  // still waiting.
  bool SendHostMessage(std::string_view text);
  // The host ring, read as the driver's control 880 reads it, with a buffer of bufferSize bytes.
  std::string ReadHostRing(std::size_t bufferSize);

 private:
  platform::WindowBus& bus_;
  std::uint32_t ringIndex_ = 0;
};

}  // namespace board_tests
