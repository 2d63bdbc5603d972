// kestrune-linkcheck: checks the link between the driver and a board stand-in running in
// loopback mode (cdiboard --loopback): maps the window the way the driver does, moves blocks of
// several sizes to the board and back with the driver's own block moves, compares every byte,
// and reports the throughput.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/DOWNLOAD.h"
#include "driver/PCGLUE.h"
#include "platform/WindowBus.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUsage = R"(Usage: kestrune-linkcheck [--window NAME] [--rounds N]
Moves blocks to a board stand-in in loopback mode (cdiboard --loopback) and back, with the
driver's block moves over the shared-memory window, and checks every byte.

  --window NAME   shared-memory window object (default: the one for segment CC00)
  --rounds N      32 KB round trips for the throughput figure (default 2000)
  --help          show this text
)";

class Link {
 public:
  explicit Link(FarPtr base) : base_(base) {}
  FarPtr At(std::uint32_t offset) const { return platform::FarAdd(base_, offset); }

  std::int16_t Send(std::span<const std::byte> data) {
    kestrune::WordWrite16(kestrune::kReasonLoopbackTake, ReasonWord());
    kestrune::SendIT2OS9(base_);
    return kestrune::BlockMoveToSRAM(data, Words());
  }
  std::int16_t Receive(std::vector<std::byte>& data) {
    kestrune::WordWrite16(kestrune::kReasonLoopbackEcho, ReasonWord());
    kestrune::SendIT2OS9(base_);
    std::uint32_t count = 0;
    std::int16_t result = kestrune::BlockMoveFromSRAM(data, count, Words());
    data.resize(count);
    return result;
  }

 private:
  kestrune::DoubleBufferWords Words() const {
    return kestrune::DiskTransferWords(At(kestrune::kDiskArea), At(kestrune::kDataBuffer));
  }
  FarPtr ReasonWord() const { return At(kestrune::kCdArea + kestrune::kCdIrqReason); }
  FarPtr base_;
};

std::vector<std::byte> Pattern(std::size_t size) {
  std::vector<std::byte> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = std::byte(static_cast<std::uint8_t>(i * 7 + (i >> 9)));
  return data;
}

bool RoundTrip(Link& link, std::size_t size) {
  const std::vector<std::byte> data = Pattern(size);
  std::vector<std::byte> back(size);
  std::int16_t sent = link.Send(data);
  std::int16_t received = sent == errNone ? link.Receive(back) : sent;
  if (received != errNone) {
    std::printf("  %6zu bytes: the board did not answer (result %d)\n", size, received);
    return false;
  }
  const bool same = back == data;
  std::printf("  %6zu bytes to the board and back: %s\n", size, same ? "identical" : "DIFFERENT");
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  std::string window;
  long rounds = 2000;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--window" && i + 1 < argc) {
      window = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::strtol(argv[++i], nullptr, 10);
      if (rounds <= 0) {
        std::fprintf(stderr, "kestrune-linkcheck: --rounds: '%s' is not a positive number\n", argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "kestrune-linkcheck: unknown option '%s' (try --help)\n", arg.c_str());
      return 2;
    }
  }
  if (!window.empty()) platform::SetWindowSettings({platform::WindowBackend::shm, window});

  FarPtr base = 0;
  std::uint16_t slot = 0;
  if (kestrune::MapBoard(base, slot) != errNone) return 1;
  std::printf("Mapped the board window %s\n", platform::WindowObjectName(platform::kDefaultSegment).c_str());

  Link link(base);
  bool ok = true;
  for (std::size_t size : {0u, 1u, 1764u, 1765u, 3529u, 32768u}) ok = RoundTrip(link, size) && ok;

  if (ok) {
    const std::vector<std::byte> data = Pattern(32768);
    std::vector<std::byte> back(data.size());
    double toBoard = 0;
    double fromBoard = 0;
    for (long round = 0; round < rounds && ok; ++round) {
      auto start = Clock::now();
      ok = link.Send(data) == errNone;
      auto middle = Clock::now();
      back.resize(data.size());
      ok = ok && link.Receive(back) == errNone;
      toBoard += std::chrono::duration<double>(middle - start).count();
      fromBoard += std::chrono::duration<double>(Clock::now() - middle).count();
    }
    const double megabytes = 32768.0 * static_cast<double>(rounds) / 1e6;
    if (ok) {
      std::printf("32 KB moves, %ld rounds: driver to board %.0f MB/s, board to driver %.0f MB/s\n", rounds,
                  megabytes / toBoard, megabytes / fromBoard);
    }
  }
  kestrune::UnmapBoard(base);
  std::puts(ok ? "Link check passed." : "Link check FAILED.");
  return ok ? 0 : 1;
}
