// TRANSLAT: long OS-9 names on device 0 (h0) to the host's short names and back, through the
// table the user writes in TRANS.TXT in the modules folder. There is no shortening by rule: a
// name the table does not hold passes unchanged.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/Kestrune.h"

namespace kestrune {

inline constexpr std::uint32_t kTranslationTextLimit = 9216;
inline constexpr std::uint32_t kTranslationEntrySize = 46;

// Loads and checks TRANS.TXT into the translator buffer. 0 (also without a buffer or a file: no
// translation), errNoMemory for a buffer under 32768 bytes, errBadTranslationFile for a malformed
// or unsorted file, or one whose names are not plain names (the translator is then left without
// a table).
std::int16_t InitTranslator(TranslatorState& state, FarPtr buffer, std::uint32_t size);
void DeinitTranslator(TranslatorState& state);

// In place on counted strings.
void TranslatorMakeShortName(const TranslatorState& state, std::uint8_t* name);
void TranslatorMakeLongName(const TranslatorState& state, std::uint8_t* name);
// 0, or errBadName (the path left as it was) when the translated path would not fit 255
// characters.
std::int16_t TranslatorMakeShortPath(const TranslatorState& state, std::uint8_t* path);
void Convert2UpperCase(const std::uint8_t* source, std::uint8_t* destination);

// Whether name can only name an entry of the folder it is put in: not empty, not "." or "..",
// and without '/', '\' or ':', which would make it a path of its own on the host.
bool IsPlainName(std::string_view name);

}  // namespace kestrune
