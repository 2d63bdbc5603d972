// DRVRLIB: packing, strings, numbers, CD addresses and the diagnostic message queue.
#include "driver/DRVRLIB.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteOrder.h"
#include "platform/CdFormat.h"

namespace kestrune {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Appends text to a zero-terminated buffer without running past its end.
class TextBuilder {
 public:
  explicit TextBuilder(std::span<char> out) : out_(out) {
    if (!out_.empty()) out_[0] = '\0';
  }
  void Append(const char* text) {
    if (text == nullptr || out_.empty()) return;
    for (; *text != '\0' && length_ + 1 < out_.size(); ++text) out_[length_++] = *text;
    out_[length_] = '\0';
  }
  void AppendDecimal(std::int32_t value) {
    char digits[12];
    NumToCString(value, digits);
    Append(digits);
  }
  void AppendHex(std::uint32_t value) {
    char digits[9];
    Bin32ToCAscii(value, digits);
    Append(digits);
  }

 private:
  std::span<char> out_;
  std::size_t length_ = 0;
};

void HexDigits(std::uint32_t value, int digits, char* out) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = kHexDigits[value & 0xF];
    value >>= 4;
  }
  out[digits] = '\0';
}

// Length of the part of a counted string before its first '.'.
std::uint8_t BaseNameLength(const std::uint8_t* name) {
  const std::uint8_t* dot = static_cast<const std::uint8_t*>(std::memchr(name + 1, '.', name[0]));
  return dot == nullptr ? name[0] : static_cast<std::uint8_t>(dot - (name + 1));
}

}  // namespace

void Make4BytesFromLong(std::uint32_t value, std::uint8_t* bytes) { platform::PutBig32(std::span(bytes, 4), 0, value); }

std::uint32_t MakeLongFrom4Bytes(const std::uint8_t* bytes) { return platform::Big32(std::span(bytes, 4), 0); }

void Make2WordsFromLong(std::uint32_t value, std::uint16_t* words) {
  words[0] = static_cast<std::uint16_t>(value >> 16);
  words[1] = static_cast<std::uint16_t>(value);
}

std::uint32_t MakeLongFrom2Words(const std::uint16_t* words) { return (std::uint32_t{words[0]} << 16) | words[1]; }

std::uint16_t MakeWordFrom2Bytes(const std::uint8_t* bytes) { return platform::Big16(std::span(bytes, 2), 0); }

void FastBlockMove(const void* source, void* destination, std::uint32_t count) {
  if (count != 0) std::memmove(destination, source, count);
}

void ResetBuffer(void* buffer, std::uint32_t count) {
  if (count != 0) std::memset(buffer, 0, count);
}

std::uint32_t GetCsParam(const ParamBlock& pb, int index) {
  std::uint16_t words[2] = {pb.csParam[2 * index], pb.csParam[2 * index + 1]};
  return MakeLongFrom2Words(words);
}

void SetCsParam(ParamBlock& pb, int index, std::uint32_t value) {
  std::uint16_t words[2];
  Make2WordsFromLong(value, words);
  pb.csParam[2 * index] = words[0];
  pb.csParam[2 * index + 1] = words[1];
}

void CopyPString(const std::uint8_t* source, std::uint8_t* destination) {
  if (source == nullptr || destination == nullptr) return;
  std::memmove(destination, source, std::size_t{source[0]} + 1);
}

void CopyCString(char* destination, const char* source) {
  if (source == nullptr || destination == nullptr) return;
  std::memmove(destination, source, std::strlen(source) + 1);
}

void ConcatCStrings(char* destination, const char* source) {
  if (source == nullptr || destination == nullptr) return;
  std::memmove(destination + std::strlen(destination), source, std::strlen(source) + 1);
}

void ConcatPStrings(const std::uint8_t* source, std::uint8_t* destination) {
  if (source == nullptr || destination == nullptr) return;
  std::size_t room = 255 - destination[0];
  std::size_t count = std::min<std::size_t>(source[0], room);
  std::memmove(destination + 1 + destination[0], source + 1, count);
  destination[0] = static_cast<std::uint8_t>(destination[0] + count);
}

std::uint32_t LengthCString(const char* text) {
  return text == nullptr ? 0 : static_cast<std::uint32_t>(std::strlen(text));
}

void C2PString(char* text) {
  if (text == nullptr) return;
  const void* end = std::memchr(text, '\0', 256);
  if (end == nullptr) return;
  std::size_t length = static_cast<const char*>(end) - text;
  std::memmove(text + 1, text, length);
  text[0] = static_cast<char>(length);
}

void P2CString(std::uint8_t* text) {
  if (text == nullptr) return;
  std::size_t length = text[0];
  std::memmove(text, text + 1, length);
  text[length] = 0;
}

void OS9Name2CString(const std::uint8_t* name, char* out) {
  if (name == nullptr || out == nullptr) return;
  int i = 0;
  for (; i < 30 && name[i] != 0 && (name[i] & 0x80) == 0; ++i) out[i] = static_cast<char>(name[i]);
  out[i] = static_cast<char>(name[i] & 0x7F);
  out[i + 1] = '\0';
}

int EqualCString(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  return std::strcmp(a, b) == 0 ? 1 : 0;
}

int EqualPString(const std::uint8_t* a, const std::uint8_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0 ? 1 : 0;
}

int EqualPFileName(const std::uint8_t* a, const std::uint8_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  std::uint8_t lengthA = BaseNameLength(a);
  std::uint8_t lengthB = BaseNameLength(b);
  return lengthA == lengthB && std::memcmp(a + 1, b + 1, lengthA) == 0 ? 1 : 0;
}

int TestPExtension(const std::uint8_t* extension, const std::uint8_t* name) {
  if (extension == nullptr || name == nullptr || extension[0] == 0 || name[0] == 0) return 0;
  std::uint8_t base = BaseNameLength(name);
  if (base == name[0]) return 0;  // no '.'
  std::size_t length = name[0] - base - 1;
  return length == extension[0] && std::memcmp(name + 1 + base + 1, extension + 1, length) == 0 ? 1 : 0;
}

void ExtractPFileName(const std::uint8_t* path, std::uint8_t* out) {
  if (path == nullptr || out == nullptr) return;
  std::size_t start = 0;
  for (std::size_t i = 0; i < path[0]; ++i) {
    std::uint8_t c = path[1 + i];
    if (c == '/' || c == ':' || c == '\\') start = i + 1;
  }
  std::size_t length = path[0] - start;
  std::memmove(out + 1, path + 1 + start, length);
  out[0] = static_cast<std::uint8_t>(length);
}

void ReplaceBegCString(std::span<char> text, const char* old, const char* replacement) {
  if (text.empty() || old == nullptr || replacement == nullptr) return;
  const void* end = std::memchr(text.data(), '\0', text.size());
  if (end == nullptr) return;
  std::size_t length = static_cast<const char*>(end) - text.data();
  std::size_t oldLength = std::strlen(old);
  std::size_t newLength = std::strlen(replacement);
  if (oldLength > length || std::memcmp(text.data(), old, oldLength) != 0) return;
  std::size_t tail = length - oldLength;
  if (newLength + tail + 1 > text.size()) return;
  std::memmove(text.data() + newLength, text.data() + oldLength, tail + 1);
  std::memcpy(text.data(), replacement, newLength);
}

void NumToCString(std::int32_t value, char* out) {
  if (out == nullptr) return;
  std::int64_t magnitude = value;
  char digits[12];
  int count = 0;
  bool negative = magnitude < 0;
  if (negative) magnitude = -magnitude;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int position = 0;
  if (negative) out[position++] = '-';
  while (count > 0) out[position++] = digits[--count];
  out[position] = '\0';
}

void NumToHCString(std::uint32_t value, char* out) { Bin32ToCAscii(value, out); }
void Bin8ToCAscii(std::uint32_t value, char* out) { HexDigits(value & 0xFF, 2, out); }
void Bin16ToCAscii(std::uint32_t value, char* out) { HexDigits(value & 0xFFFF, 4, out); }
void Bin32ToCAscii(std::uint32_t value, char* out) { HexDigits(value, 8, out); }

std::uint32_t TimeToBlks(std::uint32_t& address) {
  address = platform::BlockOfBcdMsf(static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address));
  return address;
}

std::uint32_t BlksToTime(std::uint32_t& address) {
  const auto bcd = platform::BcdMsfOfBlock(address);
  address = platform::Big24(bcd, 0);
  return address;
}

std::uint8_t BinToBCD(std::uint32_t value) { return platform::BinaryToBcd(static_cast<std::uint8_t>(value)); }

void InitFIFOMessage(MsgQueue& queue) {
  queue.writeIndex = 0;
  queue.readIndex = 0;
  queue.count = 0;
}

void PushMessage(MsgQueue& queue, const char* text, std::uint32_t tag) {
  if (queue.count >= kMessageSlots) return;
  if (queue.writeIndex < 0 || queue.writeIndex >= kMessageSlots) queue.writeIndex = 0;
  int slot = queue.writeIndex;
  queue.tags[slot] = tag;
  std::size_t length = text == nullptr ? 0 : strnlen(text, kMessageLength - 1);
  std::memcpy(queue.texts[slot], text == nullptr ? "" : text, length);
  queue.texts[slot][length] = '\0';
  queue.count = static_cast<std::int16_t>(queue.count + 1);
  queue.writeIndex = static_cast<std::int16_t>((slot + 1) % kMessageSlots);
}

void MakeMessage1(const char* prefix, std::int32_t value1, const char* infix, std::int32_t value2, const char* suffix,
                  std::span<char> out) {
  TextBuilder text(out);
  text.Append(prefix);
  text.AppendDecimal(value1);
  if (infix != nullptr) {
    text.Append(infix);
    text.AppendDecimal(value2);
  }
  text.Append(suffix);
}

void MakeMessage2(const char* prefix, const char* text1, const char* text2, std::int32_t value, const char* suffix,
                  std::span<char> out) {
  TextBuilder text(out);
  text.Append(prefix);
  text.Append(text1);
  text.Append(text2);
  text.AppendDecimal(value);
  text.Append(suffix);
}

void MakeMessage3(const char* prefix, const char* text1, const char* text2, std::uint32_t value, const char* suffix,
                  std::span<char> out) {
  TextBuilder text(out);
  text.Append(prefix);
  text.Append(text1);
  text.Append(text2);
  text.AppendHex(value);
  text.Append(suffix);
}

}  // namespace kestrune
