// "TRANS.TXT", the name translation table of device h0: loaded and checked from the modules folder
// (InitTranslator) into a translation buffer as the player lends it, then used both ways on the
// names the text holds and on paths made of them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/TRANSLAT.h"
#include "platform/FarPtr.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace kestrune;

namespace {

struct Folder {
  Folder() {
    fuzz::UseModulesFolder(scratch.Path());
    fuzz::WriteFile(scratch / "ROMLIST.TXT", "BOOTSTRP\r\nTRANS.TXT\r\n");
    fuzz::WriteFile(scratch / "BOOTSTRP", "boot");
  }
  fuzz::Scratch scratch{"trans"};
  FarPtr buffer = platform::FarAlloc(kTranslatorBufferSize, true);
};

// A counted string of at most 255 characters.
struct Counted {
  explicit Counted(std::string_view text) {
    bytes[0] = static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), 255));
    std::memcpy(bytes + 1, text.data(), bytes[0]);
  }
  std::uint8_t bytes[256] = {};
};

// The pieces of the text between line ends and '=' signs: the names the table speaks of.
std::vector<std::string> Names(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size() && names.size() < 64; ++at) {
    if (at == text.size() || text[at] == '\r' || text[at] == '\n' || text[at] == '=') {
      if (at > start) names.emplace_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  fuzz::WriteFile(folder.scratch / "TRANS.TXT", std::span(data, size));
  TranslatorState state{};
  const std::int16_t result = InitTranslator(state, folder.buffer, kTranslatorBufferSize);
  FUZZ_CHECK(result == errNone || result == errBadTranslationFile);
  FUZZ_CHECK(state.entryCount >= 0);
  FUZZ_CHECK(result == errNone || (state.table == 0 && state.entryCount == 0));

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string path;
  for (const std::string& name : Names(text)) {
    Counted shortName(name);
    TranslatorMakeShortName(state, shortName.bytes);
    Counted longName(name);
    TranslatorMakeLongName(state, longName.bytes);
    // Both forms of an entry begin with the same character, so a translation keeps the first one.
    FUZZ_CHECK(shortName.bytes[0] > 0 && shortName.bytes[1] == static_cast<std::uint8_t>(name[0]));
    FUZZ_CHECK(longName.bytes[0] > 0 && longName.bytes[1] == static_cast<std::uint8_t>(name[0]));
    path += name;
    path += '\\';
    Counted counted(path);
    TranslatorMakeShortPath(state, counted.bytes);
  }
  DeinitTranslator(state);
  return 0;
}
