// SZDD expansion through the setup program's wrapper around libmspack: arbitrary bytes expanded in
// memory (ExpandBytes) and from file to file (ExpandStream, as the file steps copy). Both ways
// agree, also on what they left out after the header's length, an expansion has the length its
// header gives, and a file without the signature is copied as it is.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "install/Szdd.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace setup;

namespace {

constexpr std::size_t kLimit = 1u << 24;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The expanded length an SZDD header gives (bytes 10..13, little-endian); 0 without a header.
std::uint32_t HeaderLength(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSzddHeaderSize) return 0;
  return static_cast<std::uint32_t>(bytes[10]) | static_cast<std::uint32_t>(bytes[11]) << 8 |
         static_cast<std::uint32_t>(bytes[12]) << 16 | static_cast<std::uint32_t>(bytes[13]) << 24;
}

std::vector<std::uint8_t> Contents(std::FILE* file) {
  std::vector<std::uint8_t> bytes;
  std::rewind(file);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) bytes.push_back(static_cast<std::uint8_t>(c));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  std::string error;
  TrailingData trailing;
  const auto expanded = ExpandBytes(bytes, kLimit, error, &trailing);
  FUZZ_CHECK(expanded.has_value() || !error.empty());
  if (!IsSzdd(bytes)) {
    FUZZ_CHECK(expanded && std::equal(expanded->begin(), expanded->end(), bytes.begin(), bytes.end()));
  } else if (expanded) {
    FUZZ_CHECK(size >= kSzddHeaderSize && expanded->size() == HeaderLength(bytes));
    FUZZ_CHECK(trailing.bytes >= 0 && trailing.bytes <= static_cast<std::int64_t>(size - kSzddHeaderSize));
  }

  File source(std::tmpfile());
  File destination(std::tmpfile());
  FUZZ_CHECK(source && destination);
  FUZZ_CHECK(std::fwrite(data, 1, size, source.get()) == size);
  std::rewind(source.get());
  const ExpandOutcome outcome = ExpandStream(source.get(), destination.get());
  std::fflush(destination.get());
  if (expanded) {
    FUZZ_CHECK(outcome.status == ExpandStatus::ok);
    FUZZ_CHECK(Contents(destination.get()) == *expanded);
    FUZZ_CHECK(outcome.trailing.bytes == trailing.bytes && outcome.trailing.ranPastLength == trailing.ranPastLength);
  } else if (HeaderLength(bytes) <= kLimit) {
    // Refused in memory for a reason other than the limit: refused from a file too.
    FUZZ_CHECK(outcome.status != ExpandStatus::ok);
  }
  return 0;
}
