/*
 * Turns DOS-style and host paths into paths on the host file system, matching each component
 * without regard to case when no entry has the exact name. A drive letter's root comes from the
 * [Drives] section of BRIVANEL.INI in the configuration folder. Without such an entry only C has a
 * root: a folder under the user data home, which is created with two subfolders. A path below a
 * drive root or "/" is built by Descend, where ".." stops at the root. A path without a drive or
 * leading separator is matched component by component from the current directory. The
 * configuration, data and temporary folders come from XDG_CONFIG_HOME, XDG_DATA_HOME, TEMP, TMP
 * and TMPDIR, with HOME-based defaults.
 */
#include "platform/DosPaths.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "platform/Profile.h"

namespace platform {

namespace {

// An unset variable and an empty one both give an empty path.
std::filesystem::path FromEnvironment(const char* variable) {
  const char* value = std::getenv(variable);
  return (value && *value) ? std::filesystem::path(value) : std::filesystem::path();
}

std::filesystem::path HomeDirectory() {
  std::filesystem::path home = FromEnvironment("HOME");
  // With HOME unset or empty, "/" is used as the home directory.
  return home.empty() ? std::filesystem::path("/") : home;
}

std::filesystem::path DefaultDriveC() { return UserDataHome() / "brivanel" / "drive_c"; }

// Both separators split. Repeated, leading or trailing separators give no empty parts: "\A//B\"
// gives A and B.
std::vector<std::string> SplitComponents(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// The entry of folder named name: the exact name when it exists, else the first entry whose name
// matches without regard to case, else name as written.
std::filesystem::path MatchEntry(const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
  std::filesystem::path exact = folder / name;
  // symlink_status keeps a dangling symbolic link from being taken as absent. Because of this
  // check, an exact name always wins over a case-insensitive match.
  if (std::filesystem::symlink_status(exact, error).type() != std::filesystem::file_type::not_found) return exact;
  // An unreadable folder or iteration error ends the scan, and the name is then used as written.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string entry = it->path().filename().string();
    if (EqualNoCase(entry, name)) return it->path();
  }
  return exact;
}

// Appends the components below root, matching names as DOS would and never leaving root.
std::filesystem::path Descend(const std::filesystem::path& root, std::string_view rest) {
  std::vector<std::filesystem::path> stack{root};
  for (const std::string& part : SplitComponents(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      // ".." never pops the root itself: "C:\..\..\X" gives the root of C followed by X.
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    stack.push_back(MatchEntry(stack.back(), part));
  }
  return stack.back();
}

}  // namespace

std::filesystem::path UserConfigurationHome() {
  std::filesystem::path configured = FromEnvironment("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as is an empty one. The same rule holds for
  // XDG_DATA_HOME below.
  return configured.is_absolute() ? configured : HomeDirectory() / ".config";
}

std::filesystem::path UserDataHome() {
  std::filesystem::path configured = FromEnvironment("XDG_DATA_HOME");
  return configured.is_absolute() ? configured : HomeDirectory() / ".local" / "share";
}

std::filesystem::path WindowsDirectory() { return UserConfigurationHome() / "brivanel"; }

std::filesystem::path SystemDirectory() { return WindowsDirectory() / "system"; }

std::filesystem::path TemporaryDirectory() {
  // TEMP is tried first, then TMP, then TMPDIR; the first that is set and non-empty wins.
  for (const char* variable : {"TEMP", "TMP", "TMPDIR"}) {
    std::filesystem::path value = FromEnvironment(variable);
    if (!value.empty()) return value;
  }
  return "/tmp";
}

// Only a leading forward slash marks a host path. A leading backslash is handled in HostPath as a
// path on drive C.
bool IsHostPath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::optional<char> DriveLetter(std::string_view path) {
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> DriveRoot(char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  // The key is the uppercase letter, the default is empty, and 260 is the buffer size passed to
  // the profile reader.
  std::string configured =
      GetPrivateProfileString("Drives", std::string(1, letter), "", WindowsDirectory() / "BRIVANEL.INI", 260);
  if (!configured.empty()) return std::filesystem::path(configured);
  if (letter != 'C') return std::nullopt;
  std::filesystem::path root = DefaultDriveC();
  std::error_code error;
  // Failures to create these folders are ignored; the root is returned regardless.
  std::filesystem::create_directories(root / "QV", error);
  std::filesystem::create_directories(root / "ONDRISE" / "OS9DRV", error);
  return root;
}

std::optional<std::filesystem::path> HostPath(std::string_view path) {
  if (IsHostPath(path)) return Descend("/", path);
  if (auto letter = DriveLetter(path)) {
    auto root = DriveRoot(*letter);
    if (!root) return std::nullopt;
    // The "X:" prefix is dropped, so "C:FOO" is read from the root of C and not from a current
    // directory of the drive.
    return Descend(*root, path.substr(2));
  }
  if (!path.empty() && (path.front() == '\\')) {
    auto root = DriveRoot('C');
    if (!root) return std::nullopt;
    return Descend(*root, path);
  }
  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  std::filesystem::path result = current;
  for (const std::string& part : SplitComponents(path)) result = MatchEntry(result, part);
  return result;
}

std::optional<std::filesystem::path> ProfilePath(std::string_view name) {
  // A bare name, with no separator or colon, is looked up in the Windows directory. Any other name
  // goes through HostPath.
  if (name.find_first_of("\\/:") == std::string_view::npos) return MatchEntry(WindowsDirectory(), std::string(name));
  return HostPath(name);
}

}  // namespace platform
