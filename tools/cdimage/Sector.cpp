#include "tools/cdimage/Sector.h"

#include <algorithm>

#include "platform/CdSectorCodes.h"

namespace cdimage {
namespace {

constexpr std::size_t kHeaderOffset = platform::kHeaderAt;

}  // namespace

void StartMode2Sector(RawSector& sector, std::uint32_t absoluteBlock, Subheader subheader) {
  sector.fill(0);
  std::copy(platform::kSectorSync.begin(), platform::kSectorSync.end(), sector.begin());
  const std::array<std::uint8_t, 3> address = platform::BcdMsfOfBlock(absoluteBlock);
  std::copy(address.begin(), address.end(), sector.begin() + kHeaderOffset);
  sector[platform::kModeAt] = 2;
  const std::array<std::uint8_t, 4> bytes{subheader.file, subheader.channel, subheader.submode, subheader.coding};
  std::copy(bytes.begin(), bytes.end(), sector.begin() + kSubheaderOffset);
  std::copy(bytes.begin(), bytes.end(), sector.begin() + kSubheaderOffset + 4);
}

std::span<std::uint8_t, kForm1DataSize> Form1Data(RawSector& sector) {
  return std::span<std::uint8_t, kSectorSize>(sector).subspan<kUserDataOffset, kForm1DataSize>();
}

std::span<std::uint8_t, kForm2DataSize> Form2Data(RawSector& sector) {
  return std::span<std::uint8_t, kSectorSize>(sector).subspan<kUserDataOffset, kForm2DataSize>();
}

void SealForm1(RawSector& sector) { platform::SealForm1Sector(sector); }

void SealForm2(RawSector& sector) { platform::SealForm2Sector(sector); }

std::uint32_t Edc(std::span<const std::uint8_t> bytes) { return platform::SectorEdc(bytes); }

}  // namespace cdimage
