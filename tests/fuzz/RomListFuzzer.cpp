// "ROMLIST.TXT", the list of the modules folder: counted and read into folder entries
// (ReadFolderContent), looked up line by line, and used to load listed files (LoadSystemFile), in a
// modules folder that holds a few real files. Whatever the list says, the driver only ever reads
// files of the modules folder itself.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/PCGLUE.h"
#include "driver/SUPPORT.h"
#include "platform/DosPaths.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace kestrune;

namespace {

struct Folder {
  Folder() {
    fuzz::UseModulesFolder(scratch / "mods");
    fuzz::WriteFile(scratch / "mods" / "BOOTSTRP", "bootstrap");
    fuzz::WriteFile(scratch / "mods" / "KERNEL", std::string(3000, 'k'));
    fuzz::WriteFile(scratch / "mods" / "TRANS.TXT", "LONGNAME=LNAME\r\n");
    fuzz::WriteFile(scratch / "mods" / "NVRAM.BIN", std::string(8192, '\0'));
    fuzz::WriteFile(scratch / "OUTSIDE", std::string(77, 'o'));
  }
  fuzz::Scratch scratch{"romlist"};
  bool made = std::filesystem::create_directory(scratch / "mods");
};

std::string Text(const std::uint8_t* counted) {
  return std::string(reinterpret_cast<const char*>(counted + 1), counted[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  fuzz::WriteFile(folder.scratch / "mods" / "ROMLIST.TXT", std::span(data, size));
  const std::string modules = ModulesFolderPath("");

  std::vector<FSSpec> entries(kMaxFolderEntries);
  std::int16_t count = kMaxFolderEntries;
  ReadFolderContent(kModulesVolume, 0, gOndrOS9ModulesFolder, entries, count);
  FUZZ_CHECK(count >= 0 && count <= kMaxFolderEntries);

  for (std::int16_t n = 1; n <= count; ++n) {
    const FSSpec& entry = entries[static_cast<std::size_t>(n - 1)];
    // Every entry names a file directly in the modules folder.
    const std::string name = Text(entry.name);
    FUZZ_CHECK(name.rfind(modules, 0) == 0);
    FUZZ_CHECK(name.find_first_of("\\/:", modules.size()) == std::string::npos);

    // The length the list lookup reports is the length of that file.
    std::uint8_t listed[256] = {};
    HFileParam lookup{};
    lookup.ioNamePtr = listed;
    lookup.ioVRefNum = kModulesVolume;
    lookup.ioFDirIndex = n;
    const std::int16_t found = PBHGetFInfo(lookup, false);
    std::int32_t length = 0;
    const std::int16_t measured = GetFileSize(entry, length);
    FUZZ_CHECK(found != errNone || measured != errNone || static_cast<std::uint32_t>(length) == lookup.ioFlLgLen);

    std::array<std::byte, 9216> buffer{};
    std::int32_t loaded = static_cast<std::int32_t>(buffer.size());
    if (LoadSystemFile(listed, gOndrOS9ModulesFolder, loaded, buffer) == errNone) {
      FUZZ_CHECK(loaded >= 0 && static_cast<std::size_t>(loaded) <= buffer.size());
      // The host matches names without regard to case, as DOS did: the list may spell them otherwise.
      const std::optional<std::filesystem::path> host = platform::HostPath(name);
      FUZZ_CHECK(host.has_value());
      const std::vector<std::uint8_t> file = fuzz::ReadFile(*host);
      FUZZ_CHECK(file.size() == static_cast<std::size_t>(loaded));
      FUZZ_CHECK(std::memcmp(file.data(), buffer.data(), file.size()) == 0);
    }
  }
  return 0;
}
