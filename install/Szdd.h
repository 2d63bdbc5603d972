// Expansion of files compressed in the SZDD format of the classic compression tool, through
// libmspack. The 14-byte header ("SZDD" 88 F0 27 33, mode 'A', the missing last character of the
// name, the expanded length as 32 bits little-endian) is followed by LZSS data over a 4096-byte
// window. A file without the signature is not compressed and is copied as it is.
//
// The expansion is exactly as long as the header says. A stream that ends before that length is
// an error here, never a shorter file passed off as complete. Other compressors may leave bytes
// after the data the header's length accounts for (a padding byte, a last flag group filled up);
// the expanders such files were made for stop at the header's length, and so does this one: what
// follows is left out and reported, not refused.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace setup {

inline constexpr std::size_t kSzddHeaderSize = 14;

// True when data begins with the SZDD signature.
bool IsSzdd(std::span<const std::uint8_t> data);

enum class ExpandStatus {
  ok,
  writeFailed,  // the destination took fewer bytes than it was given
  failed,       // unreadable source, damaged data, wrong length
};

// What a stream carried beyond the header's length, left out of the expansion.
struct TrailingData {
  std::int64_t bytes = 0;      // input bytes after the code that completed the length
  bool ranPastLength = false;  // that code itself held more than the length needed

  bool Any() const { return bytes > 0 || ranPastLength; }
};

struct ExpandOutcome {
  ExpandStatus status = ExpandStatus::ok;
  std::string detail;
  TrailingData trailing;
};

// Expands source (read from its start) into destination, or copies it when it is not compressed.
ExpandOutcome ExpandStream(std::FILE* source, std::FILE* destination);

// The expansion of data (or data itself when it is not compressed). nullopt with error when it is
// damaged or would expand to more than limit bytes. trailing, when given, receives what was left
// out after the header's length.
std::optional<std::vector<std::uint8_t>> ExpandBytes(std::span<const std::uint8_t> data, std::size_t limit,
                                                     std::string& error, TrailingData* trailing = nullptr);

}  // namespace setup
