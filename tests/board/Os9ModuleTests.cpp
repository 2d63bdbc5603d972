// The OS-9/68000 module format: the CRC against its generator, built modules against the checks,
// and damaged modules against what the checks report.
#include <gtest/gtest.h>

#include "board/Os9Module.h"
#include "tests/board/BoardHost.h"

namespace {

using namespace board::os9;
using board_tests::Bytes;
using board_tests::Pattern;

// Reads a big-endian word with no bounds check, so at + 1 must lie inside bytes; the bytes 0x12
// 0x34 give 0x1234.
std::uint16_t WordAt(const std::vector<std::byte>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[at]) << 8 |
                                    std::to_integer<unsigned>(bytes[at + 1]));
}

TEST(Os9Crc, AGoodModuleLeavesTheOs9CheckValue) {
  for (std::size_t size : {0u, 1u, 2u, 47u, 5000u}) {
    std::vector<std::byte> data = Pattern(size, static_cast<unsigned>(size));
    // The complement of the CRC is appended high byte first; ~ flips all 32 bits, so the mask
    // keeps only the low 24. Running Crc24 over the data plus those three bytes must then land on
    // kCrcGoodModule at every size tried, the empty one included.
    const std::uint32_t crc = ~Crc24(data) & 0xFFFFFF;
    data.push_back(std::byte(crc >> 16));
    data.push_back(std::byte((crc >> 8) & 0xFF));
    data.push_back(std::byte(crc & 0xFF));
    EXPECT_EQ(Crc24(data), kCrcGoodModule) << size;
  }
}

// The generator applied one bit at a time, most significant bit first.
std::uint32_t BitwiseCrc(std::span<const std::byte> data) {
  // The register starts at all ones in 24 bits, and each byte enters at bits 16 to 23.
  std::uint32_t crc = 0xFFFFFF;
  for (std::byte b : data) {
    crc ^= std::to_integer<std::uint32_t>(b) << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      // After the shift, bit 24 holds the bit that left the register. XOR with 0x1000000 clears it
      // and 0x800063 applies the rest of the generator, so the value never grows past 24 bits.
      if (crc & 0x1000000) crc ^= 0x1000000 | 0x800063;
    }
  }
  return crc;
}

TEST(Os9Crc, MatchesTheGeneratorBitByBitAndAccumulatesAcrossPieces) {
  const std::vector<std::byte> data = Pattern(3000, 9);
  const std::span<const std::byte> all(data);
  EXPECT_EQ(Crc24(all), BitwiseCrc(all));
  EXPECT_EQ(Crc24(Bytes("OS-9")), BitwiseCrc(Bytes("OS-9")));
  // The second argument carries a running value. The CRC of the first 1000 bytes, fed in as the
  // start for the other 2000, must equal one pass over all 3000. With no data, the start value
  // comes back unchanged.
  EXPECT_EQ(Crc24(all.subspan(1000), Crc24(all.first(1000))), Crc24(all));
  EXPECT_EQ(Crc24({}), kCrcStart);
}

TEST(Os9Module, BuiltModulesPassTheChecks) {
  struct Case {
    const char* name;
    ModuleType type;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"KERNEL", ModuleType::system, 28000},   {"SHELL", ModuleType::program, 640},
      {"CDFM", ModuleType::fileManager, 2048}, {"NVR8", ModuleType::deviceDriver, 100},
      {"data", ModuleType::data, 0},           {"PREVIEW", ModuleType::program, 49152},
  };
  // Five module types are tried, with sizes from 0 to 49152 bytes. A built module may be padded
  // past the requested size, but its length must be even, as WordAt's two-byte steps need.
  for (const Case& c : cases) {
    const std::vector<std::byte> module = BuildModule({c.name, c.type, c.size, 3});
    EXPECT_EQ(module.size() % 2, 0u) << c.name;
    EXPECT_GE(module.size(), c.size) << c.name;
    EXPECT_EQ(WordAt(module, 0), kSyncCode);
    std::uint16_t parity = 0;
    // Every header word from offset 0 up to and including kHeaderParityOffset is XORed, the parity
    // word among them, so a correct header comes to all ones.
    for (std::size_t at = 0; at <= kHeaderParityOffset; at += 2) parity ^= WordAt(module, at);
    EXPECT_EQ(parity, 0xFFFF) << c.name;
    const ModuleCheck check = CheckModule(module);
    EXPECT_TRUE(check.headerValid) << c.name << ": " << check.problem;
    EXPECT_TRUE(check.crcValid) << c.name;
    EXPECT_EQ(check.name, c.name);
    EXPECT_EQ(check.size, module.size());
    EXPECT_EQ(check.type, static_cast<std::uint8_t>(c.type));
    EXPECT_EQ(check.edition, 3);
  }
}

TEST(Os9Module, TheSameRecipeGivesTheSameBytes) {
  // Building is deterministic: the same recipe gives identical bytes, and a different name changes
  // them.
  EXPECT_EQ(BuildModule({"RBF", ModuleType::fileManager, 4000, 1}),
            BuildModule({"RBF", ModuleType::fileManager, 4000, 1}));
  EXPECT_NE(BuildModule({"RBF", ModuleType::fileManager, 4000, 1}),
            BuildModule({"SCF", ModuleType::fileManager, 4000, 1}));
}

TEST(Os9Module, DamageIsFoundAndNamed) {
  const std::vector<std::byte> good = BuildModule({"SCF", ModuleType::fileManager, 600, 1});
  struct Case {
    const char* what;
    std::size_t offset;
    std::byte value;
    bool headerValid;
    const char* problem;
  };
  const Case cases[] = {
      {"sync code", 0, std::byte{0x4B}, false, "no sync code"},
      {"header word", 0x16, std::byte{0x7F}, false, "bad header parity"},
      {"body byte", 0x100, std::byte{0xAA}, true, "bad CRC"},
      {"stored CRC", 599, std::byte{0x00}, true, "bad CRC"},
  };
  for (const Case& c : cases) {
    std::vector<std::byte> module = good;
    // When the byte already equals the damaging value, its complement is written instead, so every
    // case really changes the module.
    module[c.offset] = module[c.offset] == c.value ? ~c.value : c.value;
    const ModuleCheck check = CheckModule(module);
    EXPECT_EQ(check.headerValid, c.headerValid) << c.what;
    // The CRC covers the header as well as the body, so each damage, wherever it is, also fails
    // the CRC check.
    EXPECT_FALSE(check.crcValid) << c.what;
    EXPECT_NE(check.problem.find(c.problem), std::string::npos) << c.what << ": " << check.problem;
  }
  // A 20-byte prefix cannot hold a header. A 500-byte prefix holds one that still claims 600
  // bytes, and that size is reported as out of range.
  EXPECT_EQ(CheckModule(std::span(good).first(20)).problem, "truncated header");
  const ModuleCheck cut = CheckModule(std::span(good).first(500));
  EXPECT_FALSE(cut.headerValid);
  EXPECT_NE(cut.problem.find("module size 600 out of range"), std::string::npos) << cut.problem;
}

}  // namespace
