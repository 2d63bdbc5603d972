// The building blocks of the cdimage library against known values and against the tests' own
// reader: the EDC's check value, the scrambler's first bytes, BCD addresses, and sealed sectors
// whose parity the reader verifies.
#include <algorithm>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/cd/DiscReader.h"
#include "tools/cdimage/PackStream.h"
#include "tools/cdimage/Sector.h"

namespace {

TEST(CdimageSector, EdcHasTheCheckValueOfTheCdRomCrc) {
  constexpr std::string_view kCheckInput = "123456789";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(kCheckInput.data()),
                                            kCheckInput.size());
  EXPECT_EQ(cdimage::Edc(bytes), 0x6EC2EDC4u);
  EXPECT_EQ(disc_reader::EdcOf(bytes), 0x6EC2EDC4u);
}

TEST(CdimageSector, ScramblerSequenceIsTheShiftRegisterOutput) {
  const std::array<std::uint8_t, 16> start{0x01, 0x80, 0x00, 0x60, 0x00, 0x28, 0x00, 0x1E,
                                           0x80, 0x08, 0x60, 0x06, 0xA8, 0x02, 0xFE, 0x81};
  const auto& sequence = platform::kScramblerSequence;
  EXPECT_TRUE(std::equal(start.begin(), start.end(), sequence.begin()));
  EXPECT_TRUE(std::equal(sequence.begin(), sequence.end(), disc_reader::ScramblerSequence().begin()));
}

TEST(CdimageSector, BlocksBecomeBcdAddresses) {
  struct Case {
    std::uint32_t block;
    std::array<std::uint8_t, 3> bcd;
  };
  for (const Case& c : {Case{0, {0x00, 0x00, 0x00}}, Case{150, {0x00, 0x02, 0x00}}, Case{166, {0x00, 0x02, 0x16}},
                        Case{4500 + 59 * 75 + 74, {0x01, 0x59, 0x74}}, Case{449999, {0x99, 0x59, 0x74}}}) {
    EXPECT_EQ(platform::BcdMsfOfBlock(c.block), c.bcd) << c.block;
  }
}

TEST(CdimageSector, SealedForm1SectorPassesTheReadersParityCheck) {
  cdimage::RawSector sector;
  cdimage::StartMode2Sector(sector, 1234, cdimage::Subheader{0, 0, cdimage::submode::kData, 0});
  const auto data = cdimage::Form1Data(sector);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
  cdimage::SealForm1(sector);
  EXPECT_TRUE(disc_reader::ParityHolds(sector));
  EXPECT_EQ(disc_reader::EdcOf(std::span(sector).subspan(16, 2056)), disc_reader::Little32(sector, 2072));
  for (std::size_t damaged : {std::size_t{30}, std::size_t{2080}, std::size_t{2351}}) {
    cdimage::RawSector copy = sector;
    copy[damaged] ^= 0x40;
    EXPECT_FALSE(disc_reader::ParityHolds(copy)) << "byte " << damaged;
  }
}

TEST(CdimageSector, ParityIgnoresTheHeaderOfAMode2Sector) {
  cdimage::RawSector sector;
  cdimage::StartMode2Sector(sector, 99999, cdimage::Subheader{0, 0, cdimage::submode::kData, 0});
  cdimage::SealForm1(sector);
  cdimage::RawSector moved = sector;
  moved[12] ^= 0x11;
  EXPECT_TRUE(disc_reader::ParityHolds(moved));
}

TEST(CdimagePackStream, InterleavingSpreadsAudioAndEndsOnVideo) {
  const auto kinds = cdimage::InterleavedPackKinds(10, 5);
  ASSERT_EQ(kinds.size(), 15u);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), cdimage::PackKind::kAudio), 5);
  EXPECT_EQ(kinds.back(), cdimage::PackKind::kVideo);
  for (std::size_t i = 1; i < kinds.size(); ++i) {
    EXPECT_FALSE(kinds[i] == cdimage::PackKind::kAudio && kinds[i - 1] == cdimage::PackKind::kAudio) << i;
  }
  const auto audioOnly = cdimage::InterleavedPackKinds(0, 3);
  EXPECT_EQ(std::count(audioOnly.begin(), audioOnly.end(), cdimage::PackKind::kAudio), 3);
}

}  // namespace
