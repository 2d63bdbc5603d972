/*
 * Acts as the host side of a board's shared memory for tests. It writes fixed addresses and polls
 * through WaitUntil until the board changes a word. BootWithModules starts the board, sends
 * modules and an optional NVRAM image in acknowledged chunks, then signals the start. The other
 * calls exchange NVRAM uploads, preview commands, host messages and the host ring.
 */
#include "tests/board/BoardHost.h"

#include <algorithm>

namespace board_tests {
namespace {

constexpr std::uint32_t kModulesAddress = 0x002E8000;
constexpr std::uint32_t kNvramImageAddress = 0x00282000;
constexpr std::uint32_t kChunkMax = 2558;

}  // namespace

std::vector<std::byte> Bytes(std::string_view text) {
  std::vector<std::byte> bytes(text.size());
  std::transform(text.begin(), text.end(), bytes.begin(),
                 [](char c) { return std::byte(static_cast<unsigned char>(c)); });
  return bytes;
}

std::vector<std::byte> Pattern(std::size_t size, unsigned seed) {
  std::vector<std::byte> data(size);
  // Each byte is i·31 + seed + i/256, cut to 8 bits; with seed 0, byte 300 is (9300 + 1) mod 256 =
  // 85.
  for (std::size_t i = 0; i < size; ++i) data[i] = std::byte(static_cast<std::uint8_t>(i * 31 + seed + (i >> 8)));
  return data;
}

void BoardHost::Halt() {
  // The same byte goes into both halves of the word at 0: 0x26, or 0x2E when the byte at 0x2FF9 is
  // nonzero.
  const std::uint8_t v = bus_.ReadByte(0x2FF9) != 0 ? 0x08 : 0;
  const std::uint8_t value = 0x26 | v;
  bus_.WriteWord(0, static_cast<std::uint16_t>(value << 8 | value));
}

void BoardHost::Run() {
  const std::uint8_t v = bus_.ReadByte(0x2FF9) != 0 ? 0x08 : 0;
  const std::uint8_t value = 0x27 | v;
  bus_.WriteWord(0, 0x2121);
  bus_.WriteWord(0, static_cast<std::uint16_t>(value << 8 | value));
}

void BoardHost::StartBoard(const Config& config, bool download, std::span<const std::byte> bootstrap) {
  // The configuration goes in before Halt, because Halt reads its byte at 0x2FF9.
  bus_.CopyIn(0x2FF8, std::as_bytes(std::span(config)));
  Halt();
  bus_.ZeroWords(0x2000, 4088);
  bus_.WriteLong(0x2FD6, 16);
  bus_.WriteLong(0x2FDA, 0);
  bus_.WriteLong(0x2FCA, 0x12345678);
  bus_.WriteWord(0x2FC0, 0);
  // Copied after the zeroing, which would otherwise erase it.
  bus_.CopyIn(0x2000, bootstrap);
  if (!download) {
    bus_.WriteLong(0x2FD2, 0x002E8000);
    bus_.WriteLong(0x2FE8, 0x000C2200);
    bus_.WriteLong(0x2FEC, 0x07CF0C0C);
    bus_.WriteLong(0x2FDA, 0);
  }
  Run();
}

bool BoardHost::WaitForBootMarkerCleared() {
  return WaitUntil([&] { return bus_.ReadLong(0x2FCA) == 0; });
}

bool BoardHost::SendChunk(std::uint32_t address, std::span<const std::byte> data, std::chrono::milliseconds bound) {
  std::vector<std::byte> chunk(data.begin(), data.end());
  // Odd lengths get a zero byte so the copy stays in whole words. The length sent to the board is
  // the padded one.
  if (chunk.size() % 2 != 0) chunk.push_back(std::byte{0});
  bus_.WriteLong(0x2FC2, address);
  bus_.WriteLong(0x2FC6, static_cast<std::uint32_t>(chunk.size()));
  bus_.CopyIn(0x25C0, chunk);
  // Setting 1 at 0x2FC0 hands the chunk over. The board acknowledges by resetting it to 0, and
  // false means it did not do so within bound.
  bus_.WriteWord(0x2FC0, 1);
  return WaitUntil([&] { return bus_.ReadWord(0x2FC0) == 0; }, bound);
}

bool BoardHost::SendFile(std::uint32_t address, std::span<const std::byte> file, std::chrono::milliseconds bound) {
  // A 6000-byte file goes out as 2558, 2558 and 884 bytes, at address, address + 2558 and address
  // + 5116. The first failed chunk stops the send.
  for (std::size_t at = 0; at < file.size(); at += kChunkMax) {
    const std::size_t n = std::min<std::size_t>(kChunkMax, file.size() - at);
    if (!SendChunk(address + static_cast<std::uint32_t>(at), file.subspan(at, n), bound)) return false;
  }
  return true;
}

void BoardHost::SendStartSignal() {
  bus_.WriteLong(0x2FE8, 0x000C2200);
  bus_.WriteLong(0x2FEC, 0x07CF0C0C);
  bus_.WriteLong(0x2FC6, 0);
  bus_.WriteLong(0x2FDA, 0);
  bus_.WriteWord(0x2FC0, 1);
}

bool BoardHost::WaitForOs9(std::chrono::milliseconds bound) {
  return WaitUntil([&] { return bus_.ReadLong(0x2FDA) != 0; }, bound);
}

bool BoardHost::BootWithModules(const Config& config, const std::vector<std::vector<std::byte>>& modules,
                                std::span<const std::byte> nvramImage) {
  StartBoard(config, true);
  if (!WaitForBootMarkerCleared()) return false;
  std::uint32_t address = kModulesAddress;
  for (const auto& module : modules) {
    if (!SendFile(address, module)) return false;
    // Modules lie back to back from kModulesAddress: after a 1000-byte module, the next one begins
    // at 0x002E83E8.
    address += static_cast<std::uint32_t>(module.size());
  }
  if (!nvramImage.empty() && !SendFile(kNvramImageAddress, nvramImage)) return false;
  SendStartSignal();
  return WaitForOs9();
}

NvramReading BoardHost::UploadNvram(std::size_t capacity, std::chrono::milliseconds bound) {
  NvramReading reading;
  bus_.WriteWord(0x2000 + 0x8A, 12);
  bus_.WriteWord(0x2FFE, 0);
  const std::uint32_t saved = bus_.ReadLong(0x2FEC);
  bus_.WriteLong(0x2FEC, 0);
  for (;;) {
    // Each round waits for a nonzero length at 0x2FEC; a timeout leaves the reading incomplete.
    if (!WaitUntil([&] { return bus_.ReadLong(0x2FEC) != 0; }, bound)) break;
    const std::uint32_t value = bus_.ReadLong(0x2FEC);
    // 0xFFFFFFFF marks the end as a zero length. That length is still acknowledged before the loop
    // ends with complete set.
    const std::uint32_t length = value == 0xFFFFFFFF ? 0 : value;
    // A chunk that would go past capacity ends the upload, unacknowledged and incomplete.
    if (reading.bytes.size() + length > capacity) break;
    const std::size_t at = reading.bytes.size();
    reading.bytes.resize(at + length);
    bus_.CopyOut(0x221C, std::span(reading.bytes).subspan(at, length));
    bus_.WriteLong(0x2FEC, 0);
    if (length == 0) {
      reading.complete = true;
      break;
    }
    reading.chunkLengths.push_back(length);
  }
  // The value saved before the upload is put back, however the loop ended.
  bus_.WriteLong(0x2FEC, saved);
  return reading;
}

void BoardHost::SendPreviewCommand(std::uint16_t command, std::string_view name) {
  if (!name.empty()) {
    // Names shorter than 112 bytes are padded with zeros. An empty name leaves the field as it
    // was.
    std::vector<std::byte> field(112);
    std::transform(name.begin(), name.end(), field.begin(),
                   [](char c) { return std::byte(static_cast<unsigned char>(c)); });
    bus_.CopyIn(0x20C4, field);
  }
  bus_.WriteWord(0x2182, command);
}

bool BoardHost::SendHostMessage(std::string_view text) {
  std::vector<std::byte> message(30);
  std::transform(text.begin(), text.begin() + std::min<std::size_t>(text.size(), 30), message.begin(),
                 [](char c) { return std::byte(static_cast<unsigned char>(c)); });
  // Refused while the slot still holds a message (nonzero first byte), unless this message is
  // empty. Text beyond 30 bytes is dropped.
  if (bus_.ReadByte(0x219E) != 0 && message[0] != std::byte{0}) return false;
  bus_.CopyIn(0x219E, message);
  bus_.WriteByte(0x219C, 1);
  if (bus_.ReadWord(0x2000 + 0x64) == 0) bus_.WriteWord(0x2FFE, 0);
  return true;
}

std::string BoardHost::ReadHostRing(std::size_t bufferSize) {
  std::string text;
  // Stops at a NUL, or once bufferSize − 1 characters have been read; a bufferSize of 0 or 1 reads
  // nothing.
  while (text.size() + 1 < bufferSize) {
    // Two characters per word, high byte first, and the index wraps at 30 and lasts across calls.
    // At index 5, the call reads the low byte of 0x21C0 and then clears that word.
    const std::uint32_t word = 0x21BC + (ringIndex_ & ~1u);
    const std::uint16_t value = bus_.ReadWord(word);
    const char c = static_cast<char>(ringIndex_ % 2 == 0 ? value >> 8 : value & 0xFF);
    if (c == '\0') break;
    text += c;
    if (ringIndex_ % 2 != 0) bus_.WriteWord(word, 0);
    ringIndex_ = (ringIndex_ + 1) % 30;
  }
  return text;
}

}  // namespace board_tests
