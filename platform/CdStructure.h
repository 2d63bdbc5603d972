// The CD-i file structure of a disc, as far as a table of contents needs it: the files that the
// structure marks as CD audio, whose first blocks become the disc's audio tracks. Both tables of
// contents built for a disc image use this one walk: the driver's for the board, read through the
// host file layer, and the virtual drive's, read from the image file.
//
// The disc label (block 16) gives the path table's size (label byte 160) and first block (byte
// 172); each path record (8 bytes plus its name, padded to even) gives a directory's first block
// (record byte 2). A directory runs from its first block up to the sector whose submode has the
// end-of-file bit; its records (a length byte first; zero ends a sector's records) give a file's
// first block (byte 6) and the attribute word (bit 15 a directory, bit 14 CD audio) at byte 37 + L
// for an odd name length L (byte 32), 38 + L for an even one. The first two records of a directory's first sector
// are the directory itself and its parent; later sectors are examined from their first record.
//
// A disc image is outside input. Every number is checked before it is followed, and the work is
// bounded however the structure points: the path table is read up to kMaxPathTableSectors, a
// directory up to kMaxDirectorySectors, the whole walk up to kMaxWalkSectors reads, and each
// sector is examined at most once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/CdFormat.h"

namespace platform {

inline constexpr std::int32_t kDiscLabelBlock = 16;
inline constexpr std::size_t kMaxAudioFiles = 99;
inline constexpr std::int32_t kMaxPathTableSectors = 64;
inline constexpr std::int32_t kMaxDirectorySectors = 256;
inline constexpr std::int32_t kMaxWalkSectors = 8192;

// Reads the sector of a logical block address (from 00:02:00 = 0), descrambled, into out; false
// when it cannot be read.
using CdBlockReader = std::function<bool(std::int32_t lba, std::span<std::uint8_t, kRawSectorBytes> out)>;

enum class CdStructureStatus {
  complete,
  outsideDisc,  // the structure names a block at or beyond the disc's end
  readFailed,   // the reader could not read a block
  noMemory,
};

struct CdAudioFiles {
  // Ascending and distinct, each inside the disc after block 0; the first kMaxAudioFiles found.
  std::vector<std::int32_t> blocks;
  // The first problem met. The walk goes on past it with the rest of the structure, so that the
  // blocks hold what a damaged structure still shows.
  CdStructureStatus status = CdStructureStatus::complete;
};

// Walks the file structure of a disc of `blocks` blocks (logical block addresses 0 to blocks - 1).
CdAudioFiles FindCdAudioFiles(const CdBlockReader& read, std::int32_t blocks);

}  // namespace platform
