// The board's non-volatile memory: 8 KB or 32 KB (configuration byte 0 bit 0x08 of the board status
// word chooses 8 KB), loaded from the NVRAM.BIN image of a download, kept across restarts, and
// uploaded to the host when it writes command 12 at 0x208A and interrupts the board.
//
// Upload handshake (window words 0x221C data, 0x2FEC chunk length): the host saves the control word
// and writes 0 there; for each chunk of at most 3528 bytes the board puts the bytes at 0x221C and
// their number in the control word, and waits until the host has written 0 again; 0xFFFFFFFF ends
// the upload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "board/Link.h"
#include "board/WindowMap.h"

namespace board {

class Nvram {
 public:
  static constexpr std::uint32_t kLargeSize = 32768;
  static constexpr std::uint32_t kSmallSize = 8192;
  static constexpr std::uint32_t kChunkMax = kAsyncChunk;

  // The size that the configuration byte chooses.
  static std::uint32_t SizeFor(std::uint8_t configByte0) {
    return (configByte0 & kConfigNvram8K) != 0 ? kSmallSize : kLargeSize;
  }

  // The memory keeps its contents when its size changes; it only shows fewer or more of them.
  void SetSize(std::uint32_t size);
  // Replaces the contents by a downloaded image of the current size.
  void Load(std::span<const std::byte> image);

  std::uint32_t Size() const;
  bool LoadedFromDownload() const;
  std::vector<std::byte> Snapshot() const;
  std::optional<std::uint8_t> Peek(std::uint32_t offset) const;
  bool Poke(std::uint32_t offset, std::uint8_t value);

 private:
  mutable std::mutex mutex_;
  std::array<std::byte, kLargeSize> bytes_{};
  std::uint32_t size_ = kLargeSize;
  bool loaded_ = false;
};

struct NvramUpload {
  LinkStatus status = LinkStatus::done;
  std::uint32_t bytes = 0;  // bytes the host took
};

// Uploads image through the window. cancelled() ends every wait early (the processor was halted).
NvramUpload UploadNvram(BoardLink& link, std::span<const std::byte> image, std::stop_token stop,
                        const std::function<bool()>& cancelled);

}  // namespace board
