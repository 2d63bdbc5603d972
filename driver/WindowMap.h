// The map of the board's 16 KB shared-memory window as the driver uses it. All numbers in the
// window are big-endian.
#pragma once

#include <chrono>
#include <cstdint>

namespace kestrune {

inline constexpr std::uint32_t kConfRegister = 0x0000;
inline constexpr std::uint32_t kCdArea = 0x2000;           // CD request block
inline constexpr std::uint32_t kUcmArea = 0x2098;          // user-communication area
inline constexpr std::uint32_t kDiskArea = 0x20A4;         // disk request block
inline constexpr std::uint32_t kHostChannel = 0x219C;      // extended layout only
inline constexpr std::uint32_t kHostRing = 0x21BC;         // extended layout only
inline constexpr std::uint32_t kHostAreaExtended = 0x21DC;
inline constexpr std::uint32_t kHostAreaPlain = 0x219C;
inline constexpr std::uint32_t kDataBuffer = 0x221C;
inline constexpr std::uint32_t kDownloadChunk = 0x25C0;
inline constexpr std::uint32_t kChunkReady = 0x2FC0;
inline constexpr std::uint32_t kChunkLoadAddress = 0x2FC2;
inline constexpr std::uint32_t kChunkLength = 0x2FC6;
inline constexpr std::uint32_t kBootMarker = 0x2FCA;       // then the board's byte count
inline constexpr std::uint32_t kWarmStartAddress = 0x2FD2;
inline constexpr std::uint32_t kStartParam0 = 0x2FD6;
inline constexpr std::uint32_t kStartParam1 = 0x2FDA;      // then "OS-9 running"
inline constexpr std::uint32_t kHostTime = 0x2FE8;
inline constexpr std::uint32_t kHostDate = 0x2FEC;         // also the upload control word
inline constexpr std::uint32_t kSpeedTimer = 0x2FF0;
inline constexpr std::uint32_t kBoardFlags = 0x2FF4;
inline constexpr std::uint32_t kBoardIdentity = 0x2FF6;
inline constexpr std::uint32_t kBoardStatus = 0x2FF8;
inline constexpr std::uint32_t kInterruptAck = 0x2FFC;
inline constexpr std::uint32_t kInterruptBoard = 0x2FFE;

// Board addresses: the board sees the window at 0x8FF000.
inline constexpr std::uint32_t kBoardWindowAddress = 0x8FF000;

// Bounds of the busy waits on the board: counts of reads of a window word, kept as the time those
// reads take on the board's ISA bus. A 16-bit memory read across the 8 MHz ISA bus takes three bus
// clocks (375 ns with its wait state), about 0.5 µs with the loop around it, so 10,000,000 reads
// last 5 s and 5,000,000 reads 2.5 s. Counted against shared memory on a fast processor they would
// run out in milliseconds, and a board that lost its processor for a moment would be given up.
inline constexpr std::chrono::nanoseconds kIsaWordReadTime{500};
inline constexpr std::uint32_t kMoveWaitReads = 10'000'000;  // chunks, moves, OS-9's start: 5 s
inline constexpr std::uint32_t kAckWaitReads = 5'000'000;    // an interrupt's acknowledgement: 2.5 s

constexpr std::chrono::nanoseconds IsaBusTime(std::uint32_t reads) { return reads * kIsaWordReadTime; }

}  // namespace kestrune
