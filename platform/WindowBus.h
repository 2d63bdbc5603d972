// The board window: 16 KB of memory shared between the PC and the board, reached through a bus.
//
// Two back ends map it. "shm" (the default) maps a POSIX shared-memory object named after the
// window's segment (for example /kestrune-CC00), so that a board stand-in in another thread or
// process sees the same bytes. Behind the 16 KB lies a side page that logs every write to the
// configuration register (offset 0) and the interrupt word (0x2FFE): on real hardware a write of an
// equal value still strobes the board, so the stand-in must see each write, not only the last value.
// "isa" maps the real board through /dev/mem.
//
// All numbers in the window are big-endian; the word and long accessors swap, the byte copies do
// not. Every access is a single 16-bit (or 8-bit) access with acquire/release ordering, so a flag
// written after its data is never seen before the data.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::uint32_t kWindowSize = 0x4000;
inline constexpr std::uint32_t kConfigRegisterOffset = 0x0000;
inline constexpr std::uint32_t kInterruptOffset = 0x2FFE;
inline constexpr std::uint16_t kDefaultSegment = 0xCC00;

enum class WindowBackend { shm, isa };

struct WindowSettings {
  WindowBackend backend = WindowBackend::shm;
  // Shared-memory object name; empty means the name derived from the segment.
  std::string objectName;
};

// Process-wide window settings. Until set, they come from the environment: KESTRUNE_WINDOW_BUS
// ("shm" or "isa") and KESTRUNE_WINDOW (the shared-memory object name).
void SetWindowSettings(const WindowSettings& settings);
WindowSettings CurrentWindowSettings();

// The name of the shared-memory object for a segment under the current settings.
std::string WindowObjectName(std::uint16_t segment);

// "/name" with no further "/", at most 250 characters.
bool IsValidWindowObjectName(std::string_view name);

// Removes a shared-memory window object by name; mappings that exist stay valid.
bool RemoveWindowObject(std::string_view name);

// The two strobed locations.
enum class Strobe { configRegister = 0, interrupt = 1 };

class WindowBus {
 public:
  WindowBus(std::byte* window, std::byte* sidePage, std::string description);
  WindowBus(const WindowBus&) = delete;
  WindowBus& operator=(const WindowBus&) = delete;

  const std::string& Description() const { return description_; }

  std::uint16_t ReadWord(std::uint32_t offset) const;  // big-endian word
  void WriteWord(std::uint32_t offset, std::uint16_t value);
  std::uint32_t ReadLong(std::uint32_t offset) const;  // high word at offset, low word at offset + 2
  void WriteLong(std::uint32_t offset, std::uint32_t value);
  std::uint8_t ReadByte(std::uint32_t offset) const;
  void WriteByte(std::uint32_t offset, std::uint8_t value);

  // Byte copies in memory order. On real hardware they are 16-bit accesses (an odd last byte a
  // byte access); in shared memory, where no bus cycle is seen, they are block copies. Either way
  // the flag word written after a copy publishes it.
  void CopyOut(std::uint32_t offset, std::span<std::byte> destination) const;
  void CopyIn(std::uint32_t offset, std::span<const std::byte> source);
  // Zeroes count / 2 words; an odd last byte is left alone.
  void ZeroWords(std::uint32_t offset, std::uint32_t count);

  // The strobe log (shm back end only). Writes are numbered from 0; the log keeps the values of
  // the last kStrobeLogSize writes.
  static constexpr std::uint32_t kStrobeLogSize = 256;
  bool HasStrobeLog() const { return side_ != nullptr; }
  std::uint32_t StrobeCount(Strobe which) const;
  std::uint16_t StrobeValue(Strobe which, std::uint32_t number) const;

  // The board stand-in's doorbell (shm back end only): the stand-in rings it when it posts a
  // request, so that a host with nothing to do can sleep until then instead of polling. The real
  // board has none; there WaitForDoorbell just sleeps for the timeout.
  void RingDoorbell();
  // Returns at once when the doorbell rang since seen (which is updated), else waits up to
  // timeout for it; true when it rang.
  bool WaitForDoorbell(std::uint32_t& seen, std::chrono::microseconds timeout) const;

 private:
  bool CopiesByBlock(std::uint32_t offset, std::size_t length) const;
  std::uint16_t LoadRaw(std::uint32_t offset) const;
  void StoreRaw(std::uint32_t offset, std::uint16_t raw);
  void RecordStrobe(std::uint32_t offset, std::uint16_t value);

  std::byte* window_;
  std::byte* side_;
  std::string description_;
};

// Attaches the window of a segment with the current settings. Windows are shared within the
// process: attaching the same window twice gives the same bus. On failure returns nullptr and
// fills error with what failed and why.
WindowBus* AcquireWindow(std::uint16_t segment, std::string& error);
// Attaches a shared-memory window by object name.
WindowBus* AcquireNamedWindow(std::string_view objectName, std::string& error);
// Drops one reference; the mapping goes with the last one.
void ReleaseWindow(WindowBus* bus);
// Number of windows attached in this process (for leak checks).
std::size_t WindowsAttached();

// The claim a player or a board stand-in holds on a board window, so that a second player or
// board finds it taken and leaves the window alone. A player hands its claim to the stand-in it
// starts (Descriptor, Adopt): the claim lasts while either of them runs. Released with the
// object (or when the process ends).
class WindowClaim {
 public:
  WindowClaim() = default;
  WindowClaim(const WindowClaim&) = delete;
  WindowClaim& operator=(const WindowClaim&) = delete;
  WindowClaim(WindowClaim&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ~WindowClaim();
  // Claims the window of a segment under the current settings; false, with the reason, when another
  // process holds it or it cannot be reached.
  bool Take(std::uint16_t segment, std::string& error);
  // Claims a shared-memory window by object name.
  bool TakeNamed(std::string_view objectName, std::string& error);
  // Takes over the claim on the window objectName that a parent process passed on descriptor fd;
  // false, with the reason, when fd is no claim on that window.
  bool Adopt(int fd, std::string_view objectName, std::string& error);
  bool Held() const { return fd_ >= 0; }
  // The descriptor to pass to a child that is to hold the claim too.
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

// Holds one reference to an attached window.
class WindowLease {
 public:
  WindowLease() = default;
  static WindowLease Segment(std::uint16_t segment, std::string& error) {
    return WindowLease(AcquireWindow(segment, error));
  }
  static WindowLease Named(std::string_view objectName, std::string& error) {
    return WindowLease(AcquireNamedWindow(objectName, error));
  }
  WindowLease(WindowLease&& other) noexcept : bus_(other.bus_) { other.bus_ = nullptr; }
  WindowLease& operator=(WindowLease&& other) noexcept {
    if (this != &other) {
      ReleaseWindow(bus_);
      bus_ = other.bus_;
      other.bus_ = nullptr;
    }
    return *this;
  }
  ~WindowLease() { ReleaseWindow(bus_); }

  explicit operator bool() const { return bus_ != nullptr; }
  WindowBus& operator*() const { return *bus_; }
  WindowBus* operator->() const { return bus_; }
  WindowBus* get() const { return bus_; }

 private:
  explicit WindowLease(WindowBus* bus) : bus_(bus) {}
  WindowBus* bus_ = nullptr;
};

}  // namespace platform
