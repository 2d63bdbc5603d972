// The error detection code (EDC) and error correction code (ECC) of ECMA-130 that a raw sector
// carries after its user data, for the tools that write sectors and for the image readers that
// rebuild whole sectors from their user data. Header only, like CdFormat.h.
//
// Mode 1: EDC over bytes 0..2063 into 2064..2067, eight zero bytes, then P and Q parity over the
// header and data into 2076..2351. Mode 2 form 1: EDC over bytes 16..2071 into 2072..2075, then
// P and Q parity computed with the header counted as zero bytes. Mode 2 form 2: EDC over bytes
// 16..2347 into 2348..2351 and no parity.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/CdFormat.h"

namespace platform {

namespace sector_codes {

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
inline constexpr auto kEdcTable = MakeEdcTable();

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
inline constexpr auto kGalois = MakeGaloisTables();

inline std::uint8_t MultiplyByPower(std::uint8_t value, unsigned power) {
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

inline constexpr std::size_t kPColumns = 43;
inline constexpr std::size_t kPDataRows = 24;
inline constexpr std::size_t kQDiagonals = 26;
inline constexpr std::size_t kQDataWords = 43;
inline constexpr std::size_t kQWordSpan = kPColumns * kQDiagonals;  // 1118 words: data and P parity

constexpr std::size_t WordByte(std::size_t word, std::size_t plane) { return kHeaderAt + 2 * word + plane; }

// P parity: 43 columns of 24 data words each, the parity in rows 24 and 25.
inline void WritePParity(std::span<std::uint8_t, kRawSectorBytes> sector) {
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
inline void WriteQParity(std::span<std::uint8_t, kRawSectorBytes> sector) {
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

}  // namespace sector_codes

// The CRC-32 of ECMA-130 (polynomial (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), least significant
// bit first, preset 0); a sector stores it least significant byte first.
inline std::uint32_t SectorEdc(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  for (std::uint8_t byte : bytes) crc = (crc >> 8) ^ sector_codes::kEdcTable[(crc ^ byte) & 0xFF];
  return crc;
}

inline void WriteSectorEdc(std::span<std::uint8_t, kRawSectorBytes> sector, std::size_t from, std::size_t edcAt) {
  const std::uint32_t edc = SectorEdc(std::span<const std::uint8_t>(sector).subspan(from, edcAt - from));
  for (std::size_t i = 0; i < 4; ++i) sector[edcAt + i] = static_cast<std::uint8_t>(edc >> (8 * i));
}

inline constexpr std::size_t kMode1EdcAt = kMode1UserDataAt + kCookedSectorBytes;  // 2064
inline constexpr std::size_t kForm1EdcAt = kMode2UserDataAt + kCookedSectorBytes;  // 2072
inline constexpr std::size_t kForm2EdcAt = kMode2UserDataAt + kForm2DataBytes;     // 2348

// Seals a mode 1 sector whose sync, header and 2048 data bytes are in place.
inline void SealMode1Sector(std::span<std::uint8_t, kRawSectorBytes> sector) {
  WriteSectorEdc(sector, 0, kMode1EdcAt);
  std::fill_n(sector.begin() + kMode1EdcAt + 4, 8, std::uint8_t{0});
  sector_codes::WritePParity(sector);
  sector_codes::WriteQParity(sector);
}

// Seals a mode 2 form 1 sector whose sync, header, subheader and 2048 data bytes are in place.
inline void SealForm1Sector(std::span<std::uint8_t, kRawSectorBytes> sector) {
  WriteSectorEdc(sector, kSubheaderAt, kForm1EdcAt);
  std::array<std::uint8_t, 4> header;
  std::copy_n(sector.begin() + kHeaderAt, header.size(), header.begin());
  std::fill_n(sector.begin() + kHeaderAt, header.size(), std::uint8_t{0});
  sector_codes::WritePParity(sector);
  sector_codes::WriteQParity(sector);
  std::copy(header.begin(), header.end(), sector.begin() + kHeaderAt);
}

inline void SealForm2Sector(std::span<std::uint8_t, kRawSectorBytes> sector) {
  WriteSectorEdc(sector, kSubheaderAt, kForm2EdcAt);
}

}  // namespace platform
