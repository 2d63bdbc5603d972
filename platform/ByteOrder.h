// Numbers stored in byte buffers, big-endian (most significant byte first: the board window, SCSI
// commands, the disc's file structure) or little-endian (DOS and MSCDEX records, PC files). Each
// reads or writes the bytes from offset at on; the caller has checked that they lie in the buffer.
// Header only, so that every layer can include it. Buffers of std::uint8_t and of std::byte alike;
// a pointer with a length is passed as a std::span.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <ranges>
#include <span>
#include <type_traits>

namespace platform {

// A contiguous buffer of std::uint8_t or std::byte: an array, a vector or a span.
template <typename Buffer>
concept ByteBuffer = std::ranges::contiguous_range<Buffer> &&
    (std::same_as<std::remove_cv_t<std::ranges::range_value_t<Buffer>>, std::uint8_t> ||
     std::same_as<std::remove_cv_t<std::ranges::range_value_t<Buffer>>, std::byte>);

namespace byte_order {

template <ByteBuffer Buffer>
constexpr std::uint32_t Get(const Buffer& bytes, std::size_t at, std::size_t count, bool big) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t index = big ? at + i : at + count - 1 - i;
    value = (value << 8) | static_cast<std::uint8_t>(std::ranges::data(bytes)[index]);
  }
  return value;
}

template <ByteBuffer Buffer>
constexpr void Put(Buffer&& bytes, std::size_t at, std::size_t count, bool big, std::uint32_t value) {
  using Byte = std::remove_cv_t<std::ranges::range_value_t<Buffer>>;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t index = big ? at + count - 1 - i : at + i;
    std::ranges::data(bytes)[index] = static_cast<Byte>(value & 0xFF);
    value >>= 8;
  }
}

}  // namespace byte_order

template <ByteBuffer Buffer>
constexpr std::uint16_t Big16(const Buffer& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(byte_order::Get(bytes, at, 2, true));
}
template <ByteBuffer Buffer>
constexpr std::uint32_t Big24(const Buffer& bytes, std::size_t at) {
  return byte_order::Get(bytes, at, 3, true);
}
template <ByteBuffer Buffer>
constexpr std::uint32_t Big32(const Buffer& bytes, std::size_t at) {
  return byte_order::Get(bytes, at, 4, true);
}
template <ByteBuffer Buffer>
constexpr std::uint16_t Little16(const Buffer& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(byte_order::Get(bytes, at, 2, false));
}
template <ByteBuffer Buffer>
constexpr std::uint32_t Little32(const Buffer& bytes, std::size_t at) {
  return byte_order::Get(bytes, at, 4, false);
}

template <ByteBuffer Buffer>
constexpr void PutBig16(Buffer&& bytes, std::size_t at, std::uint16_t value) {
  byte_order::Put(bytes, at, 2, true, value);
}
template <ByteBuffer Buffer>
constexpr void PutBig24(Buffer&& bytes, std::size_t at, std::uint32_t value) {
  byte_order::Put(bytes, at, 3, true, value);
}
template <ByteBuffer Buffer>
constexpr void PutBig32(Buffer&& bytes, std::size_t at, std::uint32_t value) {
  byte_order::Put(bytes, at, 4, true, value);
}
template <ByteBuffer Buffer>
constexpr void PutLittle16(Buffer&& bytes, std::size_t at, std::uint16_t value) {
  byte_order::Put(bytes, at, 2, false, value);
}
template <ByteBuffer Buffer>
constexpr void PutLittle32(Buffer&& bytes, std::size_t at, std::uint32_t value) {
  byte_order::Put(bytes, at, 4, false, value);
}

}  // namespace platform
