#include "tools/cdimage/Sector.h"

#include <algorithm>

namespace cdimage {
namespace {

constexpr std::size_t kHeaderOffset = platform::kHeaderAt;
constexpr std::size_t kForm1EdcOffset = kUserDataOffset + kForm1DataSize;
constexpr std::size_t kForm2EdcOffset = kUserDataOffset + kForm2DataSize;

constexpr std::array<std::uint32_t, 256> MakeEdcTable() {
  constexpr std::uint32_t kReflectedPolynomial = 0xD8018001;
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ ((value & 1) ? kReflectedPolynomial : 0);
    table[i] = value;
  }
  return table;
}
constexpr auto kEdcTable = MakeEdcTable();

// GF(2^8) with the primitive polynomial x^8 + x^4 + x^3 + x^2 + 1 and primitive element 2, as
// ECMA-130 builds its Reed-Solomon product code on.
struct GaloisTables {
  std::array<std::uint8_t, 512> exp{};
  std::array<std::uint8_t, 256> log{};
};

constexpr GaloisTables MakeGaloisTables() {
  GaloisTables tables;
  unsigned value = 1;
  for (unsigned i = 0; i < 255; ++i) {
    tables.exp[i] = static_cast<std::uint8_t>(value);
    tables.exp[i + 255] = static_cast<std::uint8_t>(value);
    tables.log[value] = static_cast<std::uint8_t>(i);
    value <<= 1;
    if (value & 0x100) value ^= 0x11D;
  }
  return tables;
}
constexpr auto kGalois = MakeGaloisTables();

std::uint8_t MultiplyByPower(std::uint8_t value, unsigned power) {
  return value == 0 ? 0 : kGalois.exp[(kGalois.log[value] + power) % 255];
}

// Both parities protect the 2340 bytes from the header on as 1170 16-bit words, each byte plane
// (even and odd byte of a word) on its own. A vector of n words w[0..n-1] whose last two are parity
// satisfies sum(w[i]) = 0 and sum(w[i] * a^(n-1-i)) = 0; given the data words, the parity pair is
// p0 = (s0 + s1) / (a + 1) and p1 = s0 + p0, where s0 and s1 are the two sums over the data words.
class ParityVector {
 public:
  explicit ParityVector(std::size_t length) : length_(length) {}

  void Add(std::size_t index, std::uint8_t value) {
    plainSum_ ^= value;
    weightedSum_ ^= MultiplyByPower(value, static_cast<unsigned>(length_ - 1 - index));
  }

  // (a + 1) is a^25 in this field, so dividing by it multiplies by a^230.
  std::uint8_t FirstParity() const { return MultiplyByPower(plainSum_ ^ weightedSum_, 230); }
  std::uint8_t SecondParity() const { return plainSum_ ^ FirstParity(); }

 private:
  std::size_t length_;
  std::uint8_t plainSum_ = 0;
  std::uint8_t weightedSum_ = 0;
};

constexpr std::size_t kPColumns = 43;
constexpr std::size_t kPDataRows = 24;
constexpr std::size_t kQDiagonals = 26;
constexpr std::size_t kQDataWords = 43;
constexpr std::size_t kQWordSpan = kPColumns * kQDiagonals;  // 1118 words: data and P parity

std::size_t WordByte(std::size_t word, std::size_t plane) { return kHeaderOffset + 2 * word + plane; }

// P parity: 43 columns of 24 data words each, the parity in rows 24 and 25.
void WritePParity(RawSector& sector) {
  for (std::size_t plane = 0; plane < 2; ++plane) {
    for (std::size_t column = 0; column < kPColumns; ++column) {
      ParityVector vector(kPDataRows + 2);
      for (std::size_t row = 0; row < kPDataRows; ++row) {
        vector.Add(row, sector[WordByte(column + kPColumns * row, plane)]);
      }
      sector[WordByte(column + kPColumns * kPDataRows, plane)] = vector.FirstParity();
      sector[WordByte(column + kPColumns * (kPDataRows + 1), plane)] = vector.SecondParity();
    }
  }
}

// Q parity: 26 diagonals of 43 words over the data and the P parity, the parity after them.
void WriteQParity(RawSector& sector) {
  for (std::size_t plane = 0; plane < 2; ++plane) {
    for (std::size_t diagonal = 0; diagonal < kQDiagonals; ++diagonal) {
      ParityVector vector(kQDataWords + 2);
      for (std::size_t i = 0; i < kQDataWords; ++i) {
        vector.Add(i, sector[WordByte((kPColumns * diagonal + (kPColumns + 1) * i) % kQWordSpan, plane)]);
      }
      sector[WordByte(kQWordSpan + diagonal, plane)] = vector.FirstParity();
      sector[WordByte(kQWordSpan + kQDiagonals + diagonal, plane)] = vector.SecondParity();
    }
  }
}

void WriteEdc(RawSector& sector, std::size_t edcOffset) {
  const std::uint32_t edc =
      Edc(std::span<const std::uint8_t>(sector).subspan(kSubheaderOffset, edcOffset - kSubheaderOffset));
  for (std::size_t i = 0; i < 4; ++i) sector[edcOffset + i] = static_cast<std::uint8_t>(edc >> (8 * i));
}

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

void SealForm1(RawSector& sector) {
  WriteEdc(sector, kForm1EdcOffset);
  std::array<std::uint8_t, 4> header;
  std::copy_n(sector.begin() + kHeaderOffset, header.size(), header.begin());
  std::fill_n(sector.begin() + kHeaderOffset, header.size(), std::uint8_t{0});
  WritePParity(sector);
  WriteQParity(sector);
  std::copy(header.begin(), header.end(), sector.begin() + kHeaderOffset);
}

void SealForm2(RawSector& sector) { WriteEdc(sector, kForm2EdcOffset); }

std::uint32_t Edc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  for (std::uint8_t byte : bytes) crc = (crc >> 8) ^ kEdcTable[(crc ^ byte) & 0xFF];
  return crc;
}

}  // namespace cdimage
