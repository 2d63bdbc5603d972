#include "tests/fuzz/FuzzSupport.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>

#include "driver/PCGLUE.h"
#include "driver/WindowMap.h"
#include "platform/Clock.h"
#include "platform/FarPtr.h"

namespace fuzz {

namespace fs = std::filesystem;

void Fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, condition);
  std::abort();
}

Scratch::Scratch(std::string_view tag) {
  std::random_device random;
  char name[64];
  std::snprintf(name, sizeof name, "kfz-%.*s-%d-%08x", static_cast<int>(tag.size()), tag.data(),
                static_cast<int>(getpid()), random());
  // In memory where the host has such a folder: a file rewritten for every input costs a write to
  // the disk otherwise.
  std::error_code error;
  const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::path("/tmp");
  path_ = base / name;
  fs::create_directories(path_);
}

Scratch::~Scratch() {
  std::error_code ignored;
  // Files a target made read-only must go too.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

void WriteFile(const fs::path& file, std::span<const std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good());
}

void WriteFile(const fs::path& file, std::string_view text) {
  WriteFile(file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::vector<std::uint8_t> ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void UseModulesFolder(const fs::path& folder) {
  const std::string path = folder.string() + "/";
  FUZZ_CHECK(path.size() < sizeof gOndrOS9ModulesFolder);
  gOndrOS9ModulesFolder[0] = static_cast<std::uint8_t>(path.size());
  std::memcpy(gOndrOS9ModulesFolder + 1, path.data(), path.size());
}

Window::Window() : name_("/kestrune-fuzz-" + std::to_string(getpid())) {
  platform::RemoveWindowObject(name_);
  std::string error;
  lease_ = platform::WindowLease::Named(name_, error);
  if (!lease_) std::fprintf(stderr, "cannot attach %s: %s\n", name_.c_str(), error.c_str());
  FUZZ_CHECK(lease_);
  platform::SetWindowSettings({platform::WindowBackend::shm, name_});
  std::uint16_t slot = 0;
  FUZZ_CHECK(kestrune::MapBoard(base_, slot) == errNone);
}

Window::~Window() {
  kestrune::UnmapBoard(base_);
  lease_ = platform::WindowLease();
  platform::RemoveWindowObject(name_);
}

std::vector<std::byte> Window::Snapshot() {
  std::vector<std::byte> bytes(platform::kWindowSize);
  Bus().CopyOut(0, bytes);
  return bytes;
}

bool ChangedOutside(std::span<const std::byte> before, std::span<const std::byte> after,
                    std::span<const Range> allowed) {
  for (std::size_t at = 0; at < before.size() && at < after.size(); ++at) {
    if (before[at] == after[at]) continue;
    const bool inside = std::any_of(allowed.begin(), allowed.end(), [&](const Range& range) {
      return at >= range.offset && at - range.offset < range.length;
    });
    if (!inside) {
      std::fprintf(stderr, "window byte 0x%04zX changed\n", at);
      return true;
    }
  }
  return false;
}

namespace {

constexpr std::uint32_t kReason = kestrune::kCdArea + kestrune::kCdIrqReason;
constexpr std::uint32_t kSeekAck = kestrune::kCdArea + kestrune::kCdSeekAck;
constexpr std::uint32_t kChunkLength = kestrune::kCdArea + kestrune::kCdChunkLength;
constexpr std::uint32_t kChunkAck = kestrune::kCdArea + kestrune::kCdChunkAck;

}  // namespace

// Counted before the thread starts, so that no interrupt written meanwhile goes unanswered.
InterruptTaker::InterruptTaker(platform::WindowBus& bus)
    : bus_(bus), seen_(bus.StrobeCount(platform::Strobe::interrupt)) {
  thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
}

InterruptTaker::~InterruptTaker() {
  thread_.request_stop();
  thread_.join();
}

std::vector<std::byte> InterruptTaker::TakeChunks() {
  std::lock_guard lock(mutex_);
  return std::exchange(chunks_, {});
}

void InterruptTaker::Settle() const {
  while (seen_.load() != bus_.StrobeCount(platform::Strobe::interrupt)) std::this_thread::yield();
}

void InterruptTaker::Serve(std::stop_token stop) {
  std::uint32_t idle = 0;
  while (!stop.stop_requested()) {
    const std::uint32_t count = bus_.StrobeCount(platform::Strobe::interrupt);
    if (count == seen_.load()) {
      if (++idle < 100'000) {
        platform::CpuRelax();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      continue;
    }
    // Interrupts that came in a burst are answered once, by the reason that stands now: the host
    // waits for every chunk's acknowledgement, so a chunk is always the last of a burst. A chunk
    // is taken only while its acknowledgement is 0: an interrupt looked at late, after the host
    // had put the next chunk's reason in place, must not take that chunk twice.
    idle = 0;
    const std::uint16_t reason = bus_.ReadWord(kReason);
    if (reason == kestrune::kReasonChunk && bus_.ReadWord(kChunkAck) == 0) {
      const std::uint32_t length = std::min<std::uint32_t>(bus_.ReadWord(kChunkLength), kestrune::kAsyncChunk);
      std::vector<std::byte> chunk(length);
      bus_.CopyOut(kestrune::kDataBuffer, chunk);
      {
        std::lock_guard lock(mutex_);
        chunks_.insert(chunks_.end(), chunk.begin(), chunk.end());
      }
      bus_.WriteWord(kChunkAck, 1);
    } else if (reason == kestrune::kReasonComplete) {
      bus_.WriteWord(kSeekAck, 0);
    }
    seen_.store(count);
  }
}

}  // namespace fuzz
