// Raw 2352-byte CD sectors as a CD-i disc records them: sync, header (address in BCD and mode),
// the mode 2 subheader written twice, user data, and the error detection code (EDC) and error
// correction code (ECC) of ECMA-130; and the ECMA-130 scrambler that a scrambled image applies to
// bytes 12..2351 of every sector. The format facts themselves are those of platform/CdFormat.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/CdFormat.h"

namespace cdimage {

inline constexpr std::size_t kSectorSize = platform::kRawSectorBytes;
inline constexpr std::size_t kSubheaderOffset = platform::kSubheaderAt;
inline constexpr std::size_t kUserDataOffset = platform::kMode2UserDataAt;
inline constexpr std::size_t kForm1DataSize = platform::kCookedSectorBytes;
inline constexpr std::size_t kForm2DataSize = platform::kForm2DataBytes;

inline constexpr std::uint32_t kBlocksPerSecond = platform::kFramesPerSecond;
// Blocks before disc address 00:02:00, where block 0 of the file structure lies.
inline constexpr std::uint32_t kGapBlocks = platform::kLeadInFrames;
inline constexpr std::uint32_t kAddressableBlocks = platform::kAddressableFrames;

using RawSector = std::array<std::uint8_t, kSectorSize>;

// Submode bits of the mode 2 subheader.
namespace submode {
inline constexpr std::uint8_t kEndOfRecord = 0x01;
inline constexpr std::uint8_t kVideo = 0x02;
inline constexpr std::uint8_t kAudio = 0x04;
inline constexpr std::uint8_t kData = 0x08;
inline constexpr std::uint8_t kForm2 = 0x20;
inline constexpr std::uint8_t kRealTime = 0x40;
inline constexpr std::uint8_t kEndOfFile = 0x80;
}  // namespace submode

struct Subheader {
  std::uint8_t file = 0;
  std::uint8_t channel = 0;
  std::uint8_t submode = 0;
  std::uint8_t coding = 0;
};

// Starts a mode 2 sector: clears it, writes sync, the header with the BCD address of
// absoluteBlock and mode 2, and the subheader and its copy.
void StartMode2Sector(RawSector& sector, std::uint32_t absoluteBlock, Subheader subheader);

std::span<std::uint8_t, kForm1DataSize> Form1Data(RawSector& sector);
std::span<std::uint8_t, kForm2DataSize> Form2Data(RawSector& sector);

// Form 1: EDC over bytes 16..2071 into 2072..2075, then P and Q parity into 2076..2351, computed
// with the header counted as zero bytes as mode 2 requires.
void SealForm1(RawSector& sector);
// Form 2: EDC over bytes 16..2347 into 2348..2351.
void SealForm2(RawSector& sector);

// The CRC-32 of ECMA-130 (polynomial (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), least significant
// bit first, preset 0); a sector stores it least significant byte first.
std::uint32_t Edc(std::span<const std::uint8_t> bytes);

}  // namespace cdimage
