// DRVRLIB: the small routines every part of the driver shares: packing in the board's byte order
// and in the parameter block's word order, the two string forms (zero-terminated and counted),
// OS-9 names, file-name pieces, number-to-text conversion, CD addresses, and the diagnostic
// message queue with its three message builders.
//
// Counted strings are one length byte (0..255) followed by the characters. Routines that accept
// null pointers do nothing with them. No routine allocates memory.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "driver/Kestrune.h"

namespace kestrune {

// A short-lived work buffer of the driver, released when it goes out of scope. It is empty (false)
// when memory ran out, which the caller answers with errNoMemory.
class WorkBuffer {
 public:
  explicit WorkBuffer(std::size_t size) : data_(new (std::nothrow) std::byte[size]()), size_(data_ ? size : 0) {}
  explicit operator bool() const { return data_ != nullptr; }
  std::span<std::byte> Bytes() { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::byte[]> data_;
  std::size_t size_;
};

// Packing.
void Make4BytesFromLong(std::uint32_t value, std::uint8_t* bytes);
std::uint32_t MakeLongFrom4Bytes(const std::uint8_t* bytes);
void Make2WordsFromLong(std::uint32_t value, std::uint16_t* words);
std::uint32_t MakeLongFrom2Words(const std::uint16_t* words);
std::uint16_t MakeWordFrom2Bytes(const std::uint8_t* bytes);
void FastBlockMove(const void* source, void* destination, std::uint32_t count);
void ResetBuffer(void* buffer, std::uint32_t count);

// The five 32-bit values of a control or status call.
std::uint32_t GetCsParam(const ParamBlock& pb, int index);
void SetCsParam(ParamBlock& pb, int index, std::uint32_t value);

// Strings.
void CopyPString(const std::uint8_t* source, std::uint8_t* destination);
void CopyCString(char* destination, const char* source);
void ConcatCStrings(char* destination, const char* source);
void ConcatPStrings(const std::uint8_t* source, std::uint8_t* destination);
std::uint32_t LengthCString(const char* text);
void C2PString(char* text);
void P2CString(std::uint8_t* text);
void OS9Name2CString(const std::uint8_t* name, char* out);
int EqualCString(const char* a, const char* b);
int EqualPString(const std::uint8_t* a, const std::uint8_t* b);
int EqualPFileName(const std::uint8_t* a, const std::uint8_t* b);
int TestPExtension(const std::uint8_t* extension, const std::uint8_t* name);
void ExtractPFileName(const std::uint8_t* path, std::uint8_t* out);
// Replaces the beginning `old` of `text` by `replacement`. `text` is a buffer of text.size()
// bytes; a result that would not fit leaves it unchanged.
void ReplaceBegCString(std::span<char> text, const char* old, const char* replacement);

// Numbers to text, zero-terminated, upper-case hexadecimal digits.
void NumToCString(std::int32_t value, char* out);  // room for 12 bytes
void NumToHCString(std::uint32_t value, char* out);
void Bin8ToCAscii(std::uint32_t value, char* out);
void Bin16ToCAscii(std::uint32_t value, char* out);
void Bin32ToCAscii(std::uint32_t value, char* out);

// CD addresses: minute, second and frame as BCD bytes in bits 16..23, 8..15, 0..7.
std::uint32_t TimeToBlks(std::uint32_t& address);
std::uint32_t BlksToTime(std::uint32_t& address);
std::uint8_t BinToBCD(std::uint32_t value);

// The diagnostic message queue.
void InitFIFOMessage(MsgQueue& queue);
void PushMessage(MsgQueue& queue, const char* text, std::uint32_t tag);

// Message builders. Each writes a zero-terminated text into out, cut short if out is too small.
// A null infix or suffix is left out.
void MakeMessage1(const char* prefix, std::int32_t value1, const char* infix, std::int32_t value2, const char* suffix,
                  std::span<char> out);
void MakeMessage2(const char* prefix, const char* text1, const char* text2, std::int32_t value, const char* suffix,
                  std::span<char> out);
void MakeMessage3(const char* prefix, const char* text1, const char* text2, std::uint32_t value, const char* suffix,
                  std::span<char> out);

}  // namespace kestrune
