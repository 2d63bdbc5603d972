#include "platform/WindowBus.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/WindowMapping.h"

namespace platform {
namespace {

// Strobe log layout inside the side page: a magic word, then one ring per strobed location,
// each a 32-bit write counter followed by kStrobeLogSize 16-bit values.
constexpr std::uint32_t kSideMagic = 0x4B535442;  // "KSTB"
constexpr std::size_t kRingStart = 16;
constexpr std::size_t kRingStride = 4 + 2 * WindowBus::kStrobeLogSize + 12;
constexpr std::size_t kDoorbell = kRingStart + 2 * kRingStride;

template <typename T>
std::atomic_ref<T> AtomicAt(std::byte* base, std::size_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset));
}

constexpr std::uint16_t SwapBytes(std::uint16_t value) {
  return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

// Board order (big-endian) to and from the host's order.
constexpr std::uint16_t FromBoardOrder(std::uint16_t raw) {
  if constexpr (std::endian::native == std::endian::little) return SwapBytes(raw);
  return raw;
}

bool InWindow(std::uint32_t offset, std::size_t length) {
  return offset <= kWindowSize && length <= kWindowSize - offset;
}

struct AttachedWindow {
  WindowMapping mapping;
  std::unique_ptr<WindowBus> bus;
  int references = 0;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, AttachedWindow> windows;
  bool settingsLoaded = false;
  WindowSettings settings;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

WindowSettings SettingsFromEnvironment() {
  WindowSettings settings;
  if (const char* bus = std::getenv("KESTRUNE_WINDOW_BUS"); bus != nullptr && std::string_view(bus) == "isa") {
    settings.backend = WindowBackend::isa;
  }
  if (const char* name = std::getenv("KESTRUNE_WINDOW"); name != nullptr) settings.objectName = name;
  return settings;
}

WindowSettings& LoadedSettings(Registry& registry) {
  if (!registry.settingsLoaded) {
    registry.settings = SettingsFromEnvironment();
    registry.settingsLoaded = true;
  }
  return registry.settings;
}

std::string SegmentName(std::uint16_t segment) {
  char name[32];
  std::snprintf(name, sizeof name, "/kestrune-%04X", static_cast<unsigned>(segment));
  return name;
}

WindowBus* Attach(Registry& registry, const std::string& key, bool isa, std::uint16_t segment, std::string& error) {
  auto found = registry.windows.find(key);
  if (found != registry.windows.end()) {
    ++found->second.references;
    return found->second.bus.get();
  }
  AttachedWindow attached;
  bool mapped =
      isa ? MapIsaWindow(segment, attached.mapping, error) : MapSharedMemoryWindow(key, attached.mapping, error);
  if (!mapped) return nullptr;
  attached.bus =
      std::make_unique<WindowBus>(attached.mapping.window, attached.mapping.side, attached.mapping.description);
  attached.references = 1;
  WindowBus* bus = attached.bus.get();
  registry.windows.emplace(key, std::move(attached));
  return bus;
}

}  // namespace

WindowBus::WindowBus(std::byte* window, std::byte* sidePage, std::string description)
    : window_(window), side_(sidePage), description_(std::move(description)) {
  if (side_ != nullptr) AtomicAt<std::uint32_t>(side_, 0).store(kSideMagic, std::memory_order_relaxed);
}

std::uint16_t WindowBus::LoadRaw(std::uint32_t offset) const {
  if (offset % 2 == 0) return AtomicAt<std::uint16_t>(window_, offset).load(std::memory_order_acquire);
  std::uint8_t first = AtomicAt<std::uint8_t>(window_, offset).load(std::memory_order_acquire);
  std::uint8_t second = AtomicAt<std::uint8_t>(window_, offset + 1).load(std::memory_order_acquire);
  std::byte bytes[2] = {std::byte{first}, std::byte{second}};
  std::uint16_t raw;
  std::memcpy(&raw, bytes, 2);
  return raw;
}

void WindowBus::StoreRaw(std::uint32_t offset, std::uint16_t raw) {
  if (offset % 2 == 0) {
    AtomicAt<std::uint16_t>(window_, offset).store(raw, std::memory_order_release);
  } else {
    std::byte bytes[2];
    std::memcpy(bytes, &raw, 2);
    AtomicAt<std::uint8_t>(window_, offset).store(std::to_integer<std::uint8_t>(bytes[0]), std::memory_order_release);
    AtomicAt<std::uint8_t>(window_, offset + 1)
        .store(std::to_integer<std::uint8_t>(bytes[1]), std::memory_order_release);
  }
  if (side_ != nullptr && (offset == kConfigRegisterOffset || offset == kInterruptOffset)) {
    RecordStrobe(offset, FromBoardOrder(raw));
  }
}

void WindowBus::RecordStrobe(std::uint32_t offset, std::uint16_t value) {
  std::size_t ring = kRingStart + (offset == kInterruptOffset ? kRingStride : 0);
  auto count = AtomicAt<std::uint32_t>(side_, ring);
  std::uint32_t number = count.load(std::memory_order_relaxed);
  AtomicAt<std::uint16_t>(side_, ring + 4 + 2 * (number % kStrobeLogSize)).store(value, std::memory_order_relaxed);
  count.store(number + 1, std::memory_order_release);
}

std::uint32_t WindowBus::StrobeCount(Strobe which) const {
  if (side_ == nullptr) return 0;
  std::size_t ring = kRingStart + static_cast<std::size_t>(which) * kRingStride;
  return AtomicAt<std::uint32_t>(side_, ring).load(std::memory_order_acquire);
}

std::uint16_t WindowBus::StrobeValue(Strobe which, std::uint32_t number) const {
  if (side_ == nullptr) return 0;
  std::size_t ring = kRingStart + static_cast<std::size_t>(which) * kRingStride;
  return AtomicAt<std::uint16_t>(side_, ring + 4 + 2 * (number % kStrobeLogSize)).load(std::memory_order_relaxed);
}

void WindowBus::RingDoorbell() {
  if (side_ == nullptr) return;
  auto* word = reinterpret_cast<std::uint32_t*>(side_ + kDoorbell);
  std::atomic_ref<std::uint32_t>(*word).fetch_add(1, std::memory_order_release);
  syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

bool WindowBus::WaitForDoorbell(std::uint32_t& seen, std::chrono::microseconds timeout) const {
  if (side_ == nullptr) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  auto* word = reinterpret_cast<std::uint32_t*>(side_ + kDoorbell);
  std::uint32_t now = std::atomic_ref<std::uint32_t>(*word).load(std::memory_order_acquire);
  if (now == seen) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timespec wait{static_cast<time_t>(seconds.count()),
                  static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout - seconds).count())};
    syscall(SYS_futex, word, FUTEX_WAIT, seen, &wait, nullptr, 0);
    now = std::atomic_ref<std::uint32_t>(*word).load(std::memory_order_acquire);
  }
  const bool rang = now != seen;
  seen = now;
  return rang;
}

std::uint16_t WindowBus::ReadWord(std::uint32_t offset) const {
  if (!InWindow(offset, 2)) return 0;
  return FromBoardOrder(LoadRaw(offset));
}

void WindowBus::WriteWord(std::uint32_t offset, std::uint16_t value) {
  if (!InWindow(offset, 2)) return;
  StoreRaw(offset, FromBoardOrder(value));
}

std::uint32_t WindowBus::ReadLong(std::uint32_t offset) const {
  if (!InWindow(offset, 4)) return 0;
  std::uint32_t high = ReadWord(offset);
  return (high << 16) | ReadWord(offset + 2);
}

void WindowBus::WriteLong(std::uint32_t offset, std::uint32_t value) {
  if (!InWindow(offset, 4)) return;
  WriteWord(offset, static_cast<std::uint16_t>(value >> 16));
  WriteWord(offset + 2, static_cast<std::uint16_t>(value));
}

std::uint8_t WindowBus::ReadByte(std::uint32_t offset) const {
  if (!InWindow(offset, 1)) return 0;
  return AtomicAt<std::uint8_t>(window_, offset).load(std::memory_order_acquire);
}

void WindowBus::WriteByte(std::uint32_t offset, std::uint8_t value) {
  if (!InWindow(offset, 1)) return;
  AtomicAt<std::uint8_t>(window_, offset).store(value, std::memory_order_release);
  if (side_ != nullptr) {
    std::uint32_t word = offset & ~1u;
    if (word == kConfigRegisterOffset || word == kInterruptOffset) RecordStrobe(word, ReadWord(word));
  }
}

bool WindowBus::CopiesByBlock(std::uint32_t offset, std::size_t length) const {
  if (side_ == nullptr) return false;  // real hardware: 16-bit bus cycles only
  auto covers = [&](std::uint32_t strobed) { return strobed + 2 > offset && strobed < offset + length; };
  return !covers(kConfigRegisterOffset) && !covers(kInterruptOffset);
}

void WindowBus::CopyOut(std::uint32_t offset, std::span<std::byte> destination) const {
  if (destination.empty() || !InWindow(offset, destination.size())) return;
  if (CopiesByBlock(offset, destination.size())) {
    std::memcpy(destination.data(), window_ + offset, destination.size());
    return;
  }
  std::size_t i = 0;
  for (; i + 1 < destination.size(); i += 2) {
    std::uint16_t raw = LoadRaw(offset + static_cast<std::uint32_t>(i));
    std::memcpy(&destination[i], &raw, 2);
  }
  if (i < destination.size()) destination[i] = std::byte{ReadByte(offset + static_cast<std::uint32_t>(i))};
}

void WindowBus::CopyIn(std::uint32_t offset, std::span<const std::byte> source) {
  if (source.empty() || !InWindow(offset, source.size())) return;
  if (CopiesByBlock(offset, source.size())) {
    std::memcpy(window_ + offset, source.data(), source.size());
    return;
  }
  std::size_t i = 0;
  for (; i + 1 < source.size(); i += 2) {
    std::uint16_t raw;
    std::memcpy(&raw, &source[i], 2);
    StoreRaw(offset + static_cast<std::uint32_t>(i), raw);
  }
  if (i < source.size()) WriteByte(offset + static_cast<std::uint32_t>(i), std::to_integer<std::uint8_t>(source[i]));
}

void WindowBus::ZeroWords(std::uint32_t offset, std::uint32_t count) {
  if (!InWindow(offset, count)) return;
  for (std::uint32_t i = 0; i + 1 < count; i += 2) StoreRaw(offset + i, 0);
}

void SetWindowSettings(const WindowSettings& settings) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.settings = settings;
  registry.settingsLoaded = true;
}

WindowSettings CurrentWindowSettings() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return LoadedSettings(registry);
}

std::string WindowObjectName(std::uint16_t segment) {
  WindowSettings settings = CurrentWindowSettings();
  return settings.objectName.empty() ? SegmentName(segment) : settings.objectName;
}

bool IsValidWindowObjectName(std::string_view name) {
  return name.size() >= 2 && name.size() <= 250 && name.front() == '/' && name.find('/', 1) == std::string_view::npos;
}

WindowBus* AcquireWindow(std::uint16_t segment, std::string& error) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const WindowSettings& settings = LoadedSettings(registry);
  if (settings.backend == WindowBackend::isa) {
    char key[16];
    std::snprintf(key, sizeof key, "isa:%04X", static_cast<unsigned>(segment));
    return Attach(registry, key, true, segment, error);
  }
  std::string name = settings.objectName.empty() ? SegmentName(segment) : settings.objectName;
  return Attach(registry, name, false, segment, error);
}

WindowBus* AcquireNamedWindow(std::string_view objectName, std::string& error) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return Attach(registry, std::string(objectName), false, 0, error);
}

void ReleaseWindow(WindowBus* bus) {
  if (bus == nullptr) return;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  for (auto it = registry.windows.begin(); it != registry.windows.end(); ++it) {
    if (it->second.bus.get() != bus) continue;
    if (--it->second.references == 0) {
      it->second.bus.reset();
      UnmapWindow(it->second.mapping);
      registry.windows.erase(it);
    }
    return;
  }
}

std::size_t WindowsAttached() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.windows.size();
}

}  // namespace platform
