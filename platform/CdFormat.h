// Facts of the CD formats that the driver, the drive layers, the board stand-in and the image tools
// share: the layout of a raw 2352-byte sector (sync, header, mode 2 subheader, user data), disc
// addresses as blocks and as minute:second:frame (binary or BCD), and the ECMA-130 sector
// scrambler. Header only, without a library of its own, so that every layer can include it.
//
// Blocks are counted two ways. An absolute block counts from disc address 00:00:00; a logical
// block address (LBA), as drives and the disc's file structure count, from 00:02:00 = 0, which
// is absolute block 150.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/ByteOrder.h"

namespace platform {

// A raw sector: 12 bytes of sync, a 4-byte header (BCD minute, second, frame, mode), then for
// mode 2 an 8-byte subheader (file, channel, submode, coding, written twice) and the user data.
inline constexpr std::size_t kRawSectorBytes = 2352;
inline constexpr std::array<std::uint8_t, 12> kSectorSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
inline constexpr std::size_t kSyncBytes = kSectorSync.size();
inline constexpr std::size_t kHeaderAt = kSyncBytes;   // 12
inline constexpr std::size_t kModeAt = kHeaderAt + 3;  // 15
inline constexpr std::size_t kSubheaderAt = 16;
inline constexpr std::size_t kSubmodeAt = kSubheaderAt + 2;  // 18
inline constexpr std::size_t kMode1UserDataAt = 16;
inline constexpr std::size_t kMode2UserDataAt = 24;
// What a drive hands out of a sector: all but the sync, mode 2 data after the header, the user
// data of form 1 (and of mode 1) and of form 2.
inline constexpr std::size_t kSynclessSectorBytes = kRawSectorBytes - kSectorSync.size();  // 2340
inline constexpr std::size_t kMode2SectorBytes = kRawSectorBytes - kSubheaderAt;           // 2336
inline constexpr std::size_t kCookedSectorBytes = 2048;
inline constexpr std::size_t kForm2DataBytes = 2324;

// Submode bits of the mode 2 subheader.
inline constexpr std::uint8_t kSubmodeEndOfRecord = 0x01;
inline constexpr std::uint8_t kSubmodeEndOfFile = 0x80;

inline constexpr std::int32_t kFramesPerSecond = 75;
inline constexpr std::int32_t kFramesPerMinute = 60 * kFramesPerSecond;  // 4500
inline constexpr std::int32_t kLeadInFrames = 150;                       // 00:02:00
// The last address a BCD header can hold is 99:59:74.
inline constexpr std::int32_t kAddressableFrames = 100 * kFramesPerMinute;

constexpr bool HasSectorSync(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSectorSync.size()) return false;
  for (std::size_t i = 0; i < kSectorSync.size(); ++i) {
    if (bytes[i] != kSectorSync[i]) return false;
  }
  return true;
}

// A value 0..99 as a BCD byte, and back. A value above 99 gives tens above 9 in the high digit
// (100 is 0xA0), cut to a byte.
constexpr std::uint8_t BinaryToBcd(std::uint8_t value) {
  return static_cast<std::uint8_t>((value / 10) * 16 + value % 10);
}
constexpr std::uint32_t BcdToBinary(std::uint8_t bcd) { return (bcd >> 4) * 10u + (bcd & 0x0Fu); }

// Red Book minute, second and frame (binary values).
struct CdMsf {
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint8_t frame = 0;
};

// The address of an absolute block (below kAddressableFrames).
constexpr CdMsf MsfOfBlock(std::uint32_t block) {
  return {static_cast<std::uint8_t>(block / kFramesPerMinute), static_cast<std::uint8_t>(block / kFramesPerSecond % 60),
          static_cast<std::uint8_t>(block % kFramesPerSecond)};
}

constexpr std::uint32_t BlockOfMsf(std::uint32_t minute, std::uint32_t second, std::uint32_t frame) {
  return minute * kFramesPerMinute + second * kFramesPerSecond + frame;
}

// The address of a logical block address; one before 00:00:00 is 00:00:00.
constexpr CdMsf MsfOfLba(std::int32_t lba) {
  return MsfOfBlock(lba + kLeadInFrames < 0 ? 0u : static_cast<std::uint32_t>(lba + kLeadInFrames));
}

constexpr std::int32_t LbaOfMsf(std::uint32_t minute, std::uint32_t second, std::uint32_t frame) {
  return static_cast<std::int32_t>(BlockOfMsf(minute, second, frame)) - kLeadInFrames;
}

// The BCD minute, second and frame of an absolute block, as a sector header and a table of
// contents hold them.
constexpr std::array<std::uint8_t, 3> BcdMsfOfBlock(std::uint32_t block) {
  const CdMsf msf = MsfOfBlock(block);
  return {BinaryToBcd(msf.minute), BinaryToBcd(msf.second), BinaryToBcd(msf.frame)};
}

// The absolute block of a BCD minute, second and frame.
constexpr std::uint32_t BlockOfBcdMsf(std::uint8_t minute, std::uint8_t second, std::uint8_t frame) {
  return BlockOfMsf(BcdToBinary(minute), BcdToBinary(second), BcdToBinary(frame));
}

// An address as SCSI multimedia commands (READ TOC, READ SUB-CHANNEL) reply it: the logical block
// address big-endian, or with msf 0, minute, second, frame.
constexpr void PutMmcAddress(std::span<std::uint8_t> bytes, std::size_t at, std::int32_t lba, bool msf) {
  if (!msf) {
    PutBig32(bytes, at, static_cast<std::uint32_t>(lba));
    return;
  }
  const CdMsf address = MsfOfLba(lba);
  bytes[at] = 0;
  bytes[at + 1] = address.minute;
  bytes[at + 2] = address.second;
  bytes[at + 3] = address.frame;
}

// The ECMA-130 scrambler: the output of the shift register x^15 + x + 1, preset to 1 and taken
// least significant bit first, XORed over sector bytes 12 to 2351. A scrambled image stores its
// sectors so; scrambling twice restores a sector.
inline constexpr std::size_t kScrambleStart = kSectorSync.size();
inline constexpr std::size_t kScrambledSectorBytes = kRawSectorBytes - kScrambleStart;  // 2340

constexpr std::array<std::uint8_t, kScrambledSectorBytes> MakeScramblerSequence() {
  std::array<std::uint8_t, kScrambledSectorBytes> table{};
  std::uint32_t shift = 1;
  for (std::uint8_t& byte : table) {
    std::uint32_t value = 0;
    for (int bit = 0; bit < 8; ++bit) {
      value |= (shift & 1u) << bit;
      const std::uint32_t feedback = (shift ^ (shift >> 1)) & 1u;
      shift = (shift >> 1) | (feedback << 14);
    }
    byte = static_cast<std::uint8_t>(value);
  }
  return table;
}

inline constexpr std::array<std::uint8_t, kScrambledSectorBytes> kScramblerSequence = MakeScramblerSequence();

inline void ScrambleSector(std::span<std::uint8_t, kRawSectorBytes> sector) {
  for (std::size_t i = 0; i < kScrambledSectorBytes; ++i) sector[kScrambleStart + i] ^= kScramblerSequence[i];
}

}  // namespace platform
