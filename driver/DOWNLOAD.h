// DOWNLOAD: starting the board, downloading its modules, and the block moves that carry data
// through the window in both directions.
#pragma once

#include <cstdint>
#include <span>

#include "driver/Kestrune.h"
#include "driver/WindowMap.h"

namespace kestrune {

// The window words of a double-buffered move: two buffers used alternately, each with a flag and
// a count word, the total word, and the board's abort word.
struct DoubleBufferWords {
  FarPtr bufferA;
  FarPtr bufferB;
  FarPtr total;
  FarPtr flagA;
  FarPtr countA;
  FarPtr flagB;
  FarPtr countB;
  FarPtr abort;
};

// The disk service's words: buffers at bufferAddress and bufferAddress + 1764, handshake words in
// the disk request block, the request's result word as the abort word.
DoubleBufferWords DiskTransferWords(FarPtr diskArea, FarPtr buffer);

// The words of an interrupt-driven move: one buffer, a chunk-length word, and the reason and
// acknowledge words of the board's interrupt.
struct AsyncMoveWords {
  FarPtr boardBase;
  FarPtr buffer;
  FarPtr total;
  FarPtr chunkLength;
  FarPtr reasonWord;
  FarPtr acknowledgeWord;
  std::uint16_t reason;
};

// Sends source to the board in chunks of 1764 bytes. 0, or errNoTransferAck when the board
// stops taking chunks or never marks the move done.
std::int16_t BlockMoveToSRAM(std::span<const std::byte> source, const DoubleBufferWords& words);

// Receives a move the board sends. count = the bytes stored in destination. 0;
// errNoTransferAck when the board stops sending; errBadParam when the board announces more than
// destination holds (nothing more is taken then).
std::int16_t BlockMoveFromSRAM(std::span<std::byte> destination, std::uint32_t& count, const DoubleBufferWords& words);

// Sends source in chunks of 3528 bytes, interrupting the board for each and waiting for its
// acknowledgement. 0 or errNoTransferAck.
std::int16_t BlockMoveToSRAMAsync(std::span<const std::byte> source, const AsyncMoveWords& words);

// ---------------------------------------------------------------------------------------------
// Board start and module download.

inline constexpr std::uint32_t kBootstrapCapacity = 1440;
inline constexpr std::uint32_t kModuleSizeLimit = 262144;

// Stops the board, loads the bootstrap and starts it; with download the module download follows,
// without it the board restarts OS-9 from the modules it holds (warm restart).
std::int16_t InitPlaybackBoardOndr(FarPtr boardBase, bool& started, bool download, const std::int32_t boardParams[8]);

// Downloads the modules that fit the configuration the board was started with, then NVRAM.BIN,
// checks the board's byte count and starts OS-9.
std::int16_t DownloadOS9ModulesOndr(FarPtr boardBase, bool& started, std::uint16_t& previewCaps,
                                    std::uint16_t& boardIdentity, std::uint16_t& boardFlags);

// Sends one file in chunks to board address loadAddress. size: in the limit, out the file's length.
struct FSSpec;
std::int16_t DownloadFileOndr(const FSSpec& file, FarPtr boardBase, std::uint32_t loadAddress, std::uint32_t& size,
                              std::span<std::byte> chunkBuffer);

// Uploads the board's non-volatile memory into destination; size = bytes received.
std::int16_t ReadOS9NVRAM(FarPtr boardBase, FarPtr dataWindow, FarPtr controlWord, std::span<std::byte> destination,
                          std::uint32_t& size);

// Programs the playback-speed timer: clock is boardParams value 0, speed in sectors per second.
void SetPlaybackSpeed(FarPtr boardBase, std::int32_t clock, std::int32_t speed);
// The timer value SetPlaybackSpeed writes.
std::uint32_t PlaybackSpeedTimer(std::int32_t clock, std::int32_t speed);

}  // namespace kestrune
