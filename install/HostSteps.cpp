#include "install/HostSteps.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>

#include "install/DesktopMenu.h"
#include "platform/DosPaths.h"
#include "platform/Spawn.h"

namespace setup {

namespace {

namespace fs = std::filesystem;

// The record: font file name -> hash of the copy setup made.
using FontRecord = std::map<std::string, std::string>;

std::optional<std::string> HashOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::uint64_t hash = 0xCBF29CE484222325u;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 0x100000001B3u;
    }
  }
  if (in.bad()) return std::nullopt;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(text);
}

FontRecord ReadRecord(const fs::path& file) {
  FontRecord record;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    std::size_t blank = line.find(' ');
    if (blank != std::string::npos && blank + 1 < line.size()) record[line.substr(blank + 1)] = line.substr(0, blank);
  }
  return record;
}

bool WriteRecord(const fs::path& file, const FontRecord& record, std::string& error) {
  std::string text;
  for (const auto& [name, hash] : record) text += hash + " " + name + "\n";
  std::error_code code;
  fs::create_directories(file.parent_path(), code);
  if (code || !WriteFileAtomically(file, text)) {
    error = "cannot write the record of installed fonts " + file.string() + (code ? ": " + code.message() : "");
    return false;
  }
  return true;
}

// True when the record holds name with the hash of the file as it is now.
bool InstalledBySetup(const FontRecord& record, const std::string& name, const fs::path& file) {
  auto entry = record.find(name);
  return entry != record.end() && HashOf(file) == entry->second;
}

bool Exists(const fs::path& file) {
  std::error_code error;
  return fs::exists(fs::symlink_status(file, error));
}

}  // namespace

FontFolders FontFolders::ForUser() {
  fs::path data = platform::UserDataHome();
  return {data / "fonts", data / "brivanel" / "installed-fonts"};
}

FontChange AddFontFile(const fs::path& font, const FontFolders& folders, std::string& error) {
  const std::string name = font.filename().string();
  const fs::path copy = folders.fonts / name;
  FontRecord record = ReadRecord(folders.record);
  auto hash = HashOf(font);
  if (!hash) {
    error = "cannot add font " + font.string() + ": it cannot be read";
    return FontChange::refused;
  }
  if (Exists(copy) && !InstalledBySetup(record, name, copy)) {
    if (HashOf(copy) == hash) return FontChange::unchanged;
    error =
        "the font " + copy.string() + " was not installed by setup; it is kept, and " + font.string() + " is not added";
    return FontChange::refused;
  }
  std::error_code code;
  fs::create_directories(folders.fonts, code);
  if (!code) fs::copy_file(font, copy, fs::copy_options::overwrite_existing, code);
  if (code) {
    error = "cannot add font " + font.string() + ": " + code.message();
    return FontChange::refused;
  }
  record[name] = *hash;
  if (!WriteRecord(folders.record, record, error)) return FontChange::refused;
  return FontChange::changed;
}

FontChange RemoveFontFile(const fs::path& font, const FontFolders& folders, std::string& error) {
  const std::string name = font.filename().string();
  const fs::path copy = folders.fonts / name;
  FontRecord record = ReadRecord(folders.record);
  if (!Exists(copy)) {
    if (record.erase(name) > 0 && !WriteRecord(folders.record, record, error)) return FontChange::refused;
    return FontChange::unchanged;
  }
  if (!InstalledBySetup(record, name, copy)) {
    error = "the font " + copy.string() + " was not installed by setup; it is kept";
    return FontChange::refused;
  }
  std::error_code code;
  fs::remove(copy, code);
  if (code) {
    error = "cannot remove font " + copy.string() + ": " + code.message();
    return FontChange::refused;
  }
  record.erase(name);
  if (!WriteRecord(folders.record, record, error)) return FontChange::refused;
  return FontChange::changed;
}

bool RefreshFontCache(const fs::path& fontFolder, std::string& error) {
  auto status = platform::RunQuietly("fc-cache", {"-f", fontFolder.string()}, error);
  if (!status) return false;
  if (*status != 0) {
    error = "fc-cache ended with status " + std::to_string(*status);
    return false;
  }
  return true;
}

}  // namespace setup
