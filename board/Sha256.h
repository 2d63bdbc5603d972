// SHA-256 (FIPS 180-4), for the digests the board's console prints over the sectors it received.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace board {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  void Update(std::span<const std::byte> bytes);
  void Update(std::span<const std::uint8_t> bytes) { Update(std::as_bytes(bytes)); }
  // The digest of everything given so far; the object starts over afterwards.
  Digest Finish();

 private:
  void Block(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingBytes_ = 0;
  std::uint64_t totalBytes_ = 0;
};

// 64 lower-case hexadecimal digits.
std::string DigestHex(const Sha256::Digest& digest);

}  // namespace board
