// What the fuzz targets share: a scratch folder of their own, the driver's modules folder, a board
// window of their own mapped for the driver, and the board's interrupt side of interrupt-driven
// moves (it takes every chunk the driver sends and acknowledges it, and acknowledges seeks).
//
// A target finds a fault in one of two ways: a sanitizer stops it, or a check of the target's own
// (FUZZ_CHECK) fails, which prints the condition and aborts so that libFuzzer keeps the input.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driver/Kestrune.h"
#include "platform/WindowBus.h"

namespace fuzz {

[[noreturn]] void Fail(const char* condition, const char* file, int line);

#define FUZZ_CHECK(condition) ((condition) ? static_cast<void>(0) : ::fuzz::Fail(#condition, __FILE__, __LINE__))

// A fresh folder under /dev/shm (or /tmp), removed with everything in it when the target ends. Its path is kept
// short: the driver's modules folder holds at most 63 characters.
class Scratch {
 public:
  explicit Scratch(std::string_view tag);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file, creating or emptying it.
void WriteFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);
void WriteFile(const std::filesystem::path& file, std::string_view text);
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& file);

// Makes folder (an existing folder) the driver's modules folder.
void UseModulesFolder(const std::filesystem::path& folder);

// A board window of the target's own, mapped for the driver: Base() is the driver's far pointer to
// it, as MapBoard gives it at installation.
class Window {
 public:
  Window();
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  platform::WindowBus& Bus() { return *lease_; }
  FarPtr Base() const { return base_; }
  // A copy of the whole window.
  std::vector<std::byte> Snapshot();

 private:
  std::string name_;
  platform::WindowLease lease_;
  FarPtr base_ = 0;
};

// Whether the window changed between two snapshots anywhere outside the given ranges
// [offset, offset + length).
struct Range {
  std::uint32_t offset;
  std::uint32_t length;
};
bool ChangedOutside(std::span<const std::byte> before, std::span<const std::byte> after,
                    std::span<const Range> allowed);

// The board's interrupt side on a thread of its own: for every interrupt with reason 0x2000 it takes
// the chunk from the transfer buffer and acknowledges it; for every completion interrupt (0x8000)
// it clears the seek acknowledge word, as the board does when a seek has completed.
class InterruptTaker {
 public:
  explicit InterruptTaker(platform::WindowBus& bus);
  ~InterruptTaker();
  InterruptTaker(const InterruptTaker&) = delete;
  InterruptTaker& operator=(const InterruptTaker&) = delete;

  // The chunks taken since the last call, in order.
  std::vector<std::byte> TakeChunks();
  // Waits until every interrupt so far has been looked at: one left over from an earlier input
  // would be answered by the reason word of the next one, and a chunk taken twice.
  void Settle() const;

 private:
  void Serve(std::stop_token stop);

  platform::WindowBus& bus_;
  std::atomic<std::uint32_t> seen_;
  std::mutex mutex_;
  std::vector<std::byte> chunks_;
  std::jthread thread_;
};

}  // namespace fuzz
