// Big- and little-endian numbers in byte buffers (those of platform/ByteOrder.h), and fixed-width
// text fields padded with spaces, as the disc's file structure stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/ByteOrder.h"

namespace cdimage {

using platform::PutBig16;
using platform::PutBig32;
using platform::PutLittle16;
using platform::PutLittle32;

// Writes text into the width bytes at offset, cut to width and padded with spaces.
inline void PutPaddedText(std::span<std::uint8_t> out, std::size_t offset, std::size_t width, std::string_view text) {
  for (std::size_t i = 0; i < width; ++i) {
    out[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{' '};
  }
}

}  // namespace cdimage
