// TRANSLAT: the name translation table of device 0.
//
// The table lives in the player's translation buffer after the file text: entries of 46 bytes
// (long name length, 31 bytes of long name, short name length, 13 bytes of short name), grouped
// by first character in ascending order, with the number of each group's first entry kept in the
// translator state.
#include "driver/TRANSLAT.h"

#include <cstring>
#include <span>
#include <string>

#include "driver/DRVRLIB.h"
#include "driver/SUPPORT.h"

namespace kestrune {
namespace {

constexpr std::uint32_t kLongNameMax = 31;
constexpr std::uint32_t kShortNameMax = 13;
constexpr std::uint32_t kMinimumBuffer = 32768;

struct TableEntry {
  std::uint8_t longName[32];   // counted
  std::uint8_t shortName[14];  // counted
};
static_assert(sizeof(TableEntry) == kTranslationEntrySize);

std::span<TableEntry> Table(const TranslatorState& state) {
  if (state.table == 0 || state.entryCount <= 0) return {};
  const auto count = static_cast<std::size_t>(state.entryCount);
  auto* entries = reinterpret_cast<TableEntry*>(platform::ResolveFar(state.table, count * sizeof(TableEntry)));
  return entries == nullptr ? std::span<TableEntry>() : std::span<TableEntry>(entries, count);
}

bool IsLineEnd(std::uint8_t c) { return c == '\r' || c == '\n'; }

std::string_view Text(const std::uint8_t* counted) {
  return std::string_view(reinterpret_cast<const char*>(counted + 1), counted[0]);
}

// Parses the text into entries; errBadTranslationFile at the first malformed line.
std::int16_t ParseEntries(std::span<const std::uint8_t> text, std::span<TableEntry> table, std::int16_t& count) {
  count = 0;
  std::size_t at = 0;
  while (at < text.size() && static_cast<std::size_t>(count) < table.size()) {
    while (at < text.size() && IsLineEnd(text[at])) ++at;
    if (at >= text.size()) break;
    TableEntry entry{};
    while (at < text.size() && text[at] != '=' && entry.longName[0] < kLongNameMax) {
      entry.longName[1 + entry.longName[0]++] = text[at++];
    }
    if (at >= text.size()) break;  // an unfinished last entry is dropped
    if (text[at] != '=') return errBadTranslationFile;
    ++at;
    while (at < text.size() && !IsLineEnd(text[at]) && entry.shortName[0] < kShortNameMax) {
      entry.shortName[1 + entry.shortName[0]++] = text[at++];
    }
    if (at < text.size() && !IsLineEnd(text[at])) return errBadTranslationFile;
    if (entry.longName[0] == 0 || entry.shortName[0] == 0 || entry.longName[1] != entry.shortName[1]) {
      return errBadTranslationFile;
    }
    // Short names are spliced into host paths, long names into the board's directory images.
    if (!IsPlainName(Text(entry.longName)) || !IsPlainName(Text(entry.shortName))) return errBadTranslationFile;
    table[static_cast<std::size_t>(count++)] = entry;
  }
  return errNone;
}

std::int16_t IndexGroups(TranslatorState& state, std::span<const TableEntry> entries) {
  for (std::int16_t& first : state.firstEntry) first = -1;
  int previous = -1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const int c = entries[i].longName[1];
    if (c < previous) return errBadTranslationFile;
    if (c != previous) state.firstEntry[c] = static_cast<std::int16_t>(i);
    previous = c;
  }
  return errNone;
}

// Replaces name by the other form of the first entry whose `from` form equals it.
void Translate(const TranslatorState& state, std::uint8_t* name, bool toShort) {
  if (name == nullptr || name[0] == 0) return;
  std::span<TableEntry> table = Table(state);
  const std::int16_t first = state.firstEntry[name[1]];
  if (table.empty() || first < 0) return;
  for (std::size_t i = static_cast<std::size_t>(first); i < table.size(); ++i) {
    const TableEntry& entry = table[i];
    const std::uint8_t* from = toShort ? entry.longName : entry.shortName;
    const std::uint8_t* to = toShort ? entry.shortName : entry.longName;
    if (from[1] != name[1]) break;
    if (EqualPString(from, name)) {
      CopyPString(to, name);
      return;
    }
  }
}

}  // namespace

void DeinitTranslator(TranslatorState& state) { std::memset(&state, 0, sizeof state); }

std::int16_t InitTranslator(TranslatorState& state, FarPtr buffer, std::uint32_t size) {
  DeinitTranslator(state);
  if (buffer == 0 || size == 0) return errNone;
  if (size < kMinimumBuffer) return errNoMemory;
  std::byte* host = platform::ResolveFar(buffer, size);
  if (host == nullptr) return errNoMemory;
  std::span<std::byte> whole(host, size);
  std::memset(whole.data(), 0, whole.size());

  std::uint8_t name[16];
  name[0] = 9;
  std::memcpy(name + 1, "TRANS.TXT", 9);
  std::int32_t length = kTranslationTextLimit;
  if (LoadSystemFile(name, gOndrOS9ModulesFolder, length, whole.first(kTranslationTextLimit)) != errNone) {
    return errNone;
  }
  const auto textLength = static_cast<std::size_t>(length);
  const auto text = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(whole.data()), textLength);
  std::span<std::byte> rest = whole.subspan(textLength);
  std::span<TableEntry> table(reinterpret_cast<TableEntry*>(rest.data()), rest.size() / sizeof(TableEntry));

  std::int16_t count = 0;
  std::int16_t result = ParseEntries(text, table, count);
  if (result == errNone) result = IndexGroups(state, table.first(static_cast<std::size_t>(count)));
  if (result != errNone) {
    DeinitTranslator(state);
    return result;
  }
  state.table = platform::FarAdd(buffer, static_cast<std::uint32_t>(textLength));
  state.entryCount = count;
  return errNone;
}

void TranslatorMakeShortName(const TranslatorState& state, std::uint8_t* name) { Translate(state, name, true); }

void TranslatorMakeLongName(const TranslatorState& state, std::uint8_t* name) { Translate(state, name, false); }

std::int16_t TranslatorMakeShortPath(const TranslatorState& state, std::uint8_t* path) {
  if (path == nullptr || Table(state).empty()) return errNone;
  std::uint8_t upper[256];
  Convert2UpperCase(path, upper);
  std::string result;
  std::uint8_t component[256] = {};
  auto flush = [&] {
    TranslatorMakeShortName(state, component);
    result.append(reinterpret_cast<const char*>(component + 1), component[0]);
    component[0] = 0;
  };
  for (std::size_t i = 1; i <= upper[0]; ++i) {
    if (upper[i] == '\\') {
      flush();
      result += '\\';
    } else {
      component[1 + component[0]++] = upper[i];
    }
  }
  flush();
  if (result.size() > 255) return errBadName;
  path[0] = static_cast<std::uint8_t>(result.size());
  std::memcpy(path + 1, result.data(), result.size());
  return errNone;
}

void Convert2UpperCase(const std::uint8_t* source, std::uint8_t* destination) {
  if (source == nullptr || destination == nullptr) return;
  const std::uint8_t length = source[0];
  destination[0] = length;
  for (std::size_t i = 1; i <= length; ++i) {
    const std::uint8_t c = source[i];
    destination[i] = (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
  }
}

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace kestrune
