#include "tools/szdd/SzddWriter.h"

#include <algorithm>
#include <array>
#include <memory>

namespace szdd {

namespace {

constexpr std::size_t kWindowSize = 4096;
constexpr std::size_t kWindowStart = kWindowSize - 16;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 18;
constexpr std::size_t kMaxDistance = kWindowSize - 1;
constexpr std::size_t kHashSize = 1 << 14;
constexpr int kMaxChain = 128;
constexpr std::size_t kNoPosition = SIZE_MAX;

// The text the decoder sees: the window's initial spaces, then the data. Position p of this text
// lies at window position (p - 16) mod 4096, so the first data byte lands at 4096 - 16.
class Text {
 public:
  explicit Text(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint8_t operator[](std::size_t p) const { return p < kWindowSize ? ' ' : data_[p - kWindowSize]; }
  std::size_t Size() const { return kWindowSize + data_.size(); }

 private:
  std::span<const std::uint8_t> data_;
};

class MatchFinder {
 public:
  explicit MatchFinder(const Text& text) : text_(text) {
    head_.fill(kNoPosition);
    previous_.fill(kNoPosition);
  }

  void Insert(std::size_t p) {
    if (p + kMinMatch > text_.Size()) return;
    std::size_t hash = Hash(p);
    previous_[p % kWindowSize] = head_[hash];
    head_[hash] = p;
  }

  // The longest earlier match for position p: its start and length (0 when none of 3 or more).
  std::pair<std::size_t, std::size_t> Longest(std::size_t p) const {
    std::size_t limit = std::min(kMaxMatch, text_.Size() - p);
    if (limit < kMinMatch) return {0, 0};
    std::size_t bestStart = 0;
    std::size_t bestLength = 0;
    std::size_t candidate = head_[Hash(p)];
    for (int chain = 0; chain < kMaxChain && candidate != kNoPosition && candidate < p; ++chain) {
      if (p - candidate > kMaxDistance) break;
      std::size_t length = 0;
      while (length < limit && text_[candidate + length] == text_[p + length]) ++length;
      if (length > bestLength) {
        bestLength = length;
        bestStart = candidate;
        if (length == limit) break;
      }
      std::size_t next = previous_[candidate % kWindowSize];
      if (next == kNoPosition || next >= candidate) break;
      candidate = next;
    }
    return bestLength >= kMinMatch ? std::pair{bestStart, bestLength} : std::pair<std::size_t, std::size_t>{0, 0};
  }

 private:
  std::size_t Hash(std::size_t p) const {
    return ((static_cast<std::size_t>(text_[p]) << 10) ^ (static_cast<std::size_t>(text_[p + 1]) << 5) ^ text_[p + 2]) %
           kHashSize;
  }

  const Text& text_;
  std::array<std::size_t, kHashSize> head_;
  std::array<std::size_t, kWindowSize> previous_;
};

// Collects items into groups of eight behind their flag byte.
class GroupWriter {
 public:
  explicit GroupWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  ~GroupWriter() { Flush(); }

  void Literal(std::uint8_t byte) {
    flags_ |= static_cast<std::uint8_t>(1u << count_);
    items_[size_++] = byte;
    Next();
  }
  void Match(std::size_t windowPosition, std::size_t length) {
    items_[size_++] = static_cast<std::uint8_t>(windowPosition & 0xFF);
    items_[size_++] = static_cast<std::uint8_t>(((windowPosition >> 4) & 0xF0) | (length - kMinMatch));
    Next();
  }
  void Flush() {
    if (count_ == 0) return;
    out_.push_back(flags_);
    out_.insert(out_.end(), items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(size_));
    flags_ = 0;
    count_ = 0;
    size_ = 0;
  }

 private:
  void Next() {
    if (++count_ == 8) Flush();
  }
  std::vector<std::uint8_t>& out_;
  std::array<std::uint8_t, 16> items_{};
  std::uint8_t flags_ = 0;
  unsigned count_ = 0;
  std::size_t size_ = 0;
};

void PutHeader(std::vector<std::uint8_t>& out, std::size_t length, char missingCharacter) {
  const std::uint8_t signature[] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 'A'};
  out.insert(out.end(), std::begin(signature), std::end(signature));
  out.push_back(static_cast<std::uint8_t>(missingCharacter));
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
}

}  // namespace

std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> data, char missingCharacter) {
  std::vector<std::uint8_t> out;
  out.reserve(14 + data.size() / 2);
  PutHeader(out, data.size(), missingCharacter);
  Text text(data);
  auto finder = std::make_unique<MatchFinder>(text);
  // The last spaces of the window's start are enough to match any run of spaces.
  for (std::size_t p = kWindowSize - kMaxMatch; p < kWindowSize; ++p) finder->Insert(p);
  {
    GroupWriter writer(out);
    std::size_t p = kWindowSize;
    while (p < text.Size()) {
      auto [start, length] = finder->Longest(p);
      if (length == 0) {
        writer.Literal(text[p]);
        finder->Insert(p++);
        continue;
      }
      writer.Match((start - 16) % kWindowSize, length);
      for (std::size_t i = 0; i < length; ++i) finder->Insert(p++);
    }
  }
  return out;
}

CompressedName CompressedNameOf(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name) + "._", 0};
  std::size_t extension = name.size() - dot - 1;
  if (extension == 3) {
    return {std::string(name.substr(0, name.size() - 1)) + "_", name.back()};
  }
  return {std::string(name) + "_", 0};
}

}  // namespace szdd
