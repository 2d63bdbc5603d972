// Numbers stored in byte buffers, big-endian (most significant byte first: the board window, SCSI
// commands, the disc's file structure) or little-endian (DOS and MSCDEX records, PC files). Each
// reads or writes the bytes from offset at on; the caller has checked that they lie in the buffer.
// Header only, so that every layer can include it. Buffers of std::uint8_t and of std::byte alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {
namespace byte_order {

template <typename Byte>
constexpr std::uint32_t Bytes(std::span<const Byte> bytes, std::size_t at, std::size_t count, bool big) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t index = big ? at + i : at + count - 1 - i;
    value = (value << 8) | static_cast<std::uint8_t>(bytes[index]);
  }
  return value;
}

template <typename Byte>
constexpr void PutBytes(std::span<Byte> bytes, std::size_t at, std::size_t count, bool big, std::uint32_t value) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t index = big ? at + count - 1 - i : at + i;
    bytes[index] = static_cast<Byte>(value & 0xFF);
    value >>= 8;
  }
}

}  // namespace byte_order

constexpr std::uint16_t Big16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(byte_order::Bytes(bytes, at, 2, true));
}
constexpr std::uint32_t Big24(std::span<const std::uint8_t> bytes, std::size_t at) {
  return byte_order::Bytes(bytes, at, 3, true);
}
constexpr std::uint32_t Big32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return byte_order::Bytes(bytes, at, 4, true);
}
constexpr std::uint16_t Little16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(byte_order::Bytes(bytes, at, 2, false));
}
constexpr std::uint32_t Little32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return byte_order::Bytes(bytes, at, 4, false);
}

constexpr void PutBig16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
  byte_order::PutBytes(bytes, at, 2, true, value);
}
constexpr void PutBig24(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  byte_order::PutBytes(bytes, at, 3, true, value);
}
constexpr void PutBig32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  byte_order::PutBytes(bytes, at, 4, true, value);
}
constexpr void PutLittle16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
  byte_order::PutBytes(bytes, at, 2, false, value);
}
constexpr void PutLittle32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  byte_order::PutBytes(bytes, at, 4, false, value);
}

constexpr std::uint16_t Big16(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(byte_order::Bytes(bytes, at, 2, true));
}
constexpr std::uint32_t Big24(std::span<const std::byte> bytes, std::size_t at) {
  return byte_order::Bytes(bytes, at, 3, true);
}
constexpr std::uint32_t Big32(std::span<const std::byte> bytes, std::size_t at) {
  return byte_order::Bytes(bytes, at, 4, true);
}
constexpr void PutBig16(std::span<std::byte> bytes, std::size_t at, std::uint16_t value) {
  byte_order::PutBytes(bytes, at, 2, true, value);
}
constexpr void PutBig32(std::span<std::byte> bytes, std::size_t at, std::uint32_t value) {
  byte_order::PutBytes(bytes, at, 4, true, value);
}

}  // namespace platform
