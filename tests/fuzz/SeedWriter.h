// Writes an input that libFuzzer's FuzzedDataProvider reads back as the given values, for seeds of
// the targets that take their input through it. The provider takes numbers from the input's end
// (the first byte it takes is the most significant) and bytes and strings from its front, so the
// writer keeps the two ends apart and joins them at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

namespace fuzz {

class SeedWriter {
 public:
  // A value that ConsumeIntegralInRange(min, max) gives.
  template <typename T>
  void InRange(T value, T min, T max) {
    const std::uint64_t range = static_cast<std::uint64_t>(max) - static_cast<std::uint64_t>(min);
    const std::uint64_t offset = static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(min);
    std::size_t bytes = 0;
    while (bytes < sizeof(T) && (range >> (8 * bytes)) > 0) ++bytes;
    for (std::size_t i = bytes; i > 0; --i) back_.push_back(static_cast<std::uint8_t>(offset >> (8 * (i - 1))));
  }
  // A value that ConsumeIntegral<T>() gives.
  template <typename T>
  void Integral(T value) {
    InRange<T>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  }
  void Bool(bool value) { Integral<std::uint8_t>(value ? 1 : 0); }
  // The index that PickValueInArray gives for an array of size values.
  void Pick(std::size_t index, std::size_t size) { InRange<std::size_t>(index, 0, size - 1); }
  // A string that ConsumeRandomLengthString(maxLength) gives: a backslash doubled, and a backslash
  // with another character after a shorter string.
  void String(std::string_view text, std::size_t maxLength) {
    for (const char c : text) {
      front_.push_back(static_cast<std::uint8_t>(c));
      if (c == '\\') front_.push_back('\\');
    }
    if (text.size() < maxLength) {
      front_.push_back('\\');
      front_.push_back('.');
    }
  }
  // Bytes that ConsumeBytes gives.
  void Bytes(std::span<const std::uint8_t> bytes) { front_.insert(front_.end(), bytes.begin(), bytes.end()); }

  std::vector<std::uint8_t> Input() const {
    std::vector<std::uint8_t> input = front_;
    input.insert(input.end(), back_.rbegin(), back_.rend());
    return input;
  }

 private:
  std::vector<std::uint8_t> front_;
  std::vector<std::uint8_t> back_;  // in the order the provider takes them
};

}  // namespace fuzz
