#include "player/core/DeviceFolders.h"

#include "platform/DosPaths.h"

namespace brivanel {

namespace {

std::filesystem::path Canonical(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path.lexically_normal() : canonical;
}

// The part of path below root, or nullopt when path does not lie in root.
std::optional<std::filesystem::path> Below(const std::filesystem::path& path, const std::filesystem::path& root) {
  const std::filesystem::path relative = path.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative;
}

}  // namespace

std::string DeviceFolderText(const std::filesystem::path& hostFolder) {
  const std::filesystem::path folder = Canonical(hostFolder);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::optional<std::filesystem::path> root = platform::DriveRoot(letter);
    if (!root) continue;
    const std::optional<std::filesystem::path> relative = Below(folder, Canonical(*root));
    if (!relative) continue;
    std::string text = std::string(1, letter) + ":\\";
    for (const std::filesystem::path& part : *relative) {
      if (part == ".") continue;
      text += part.string() + "\\";
    }
    return text;
  }
  std::string text = folder.string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

std::optional<std::filesystem::path> DeviceFolderStart(const std::string& folderText) {
  if (folderText.empty()) return std::nullopt;
  std::string start = folderText.substr(0, folderText.size() - 1);
  if (start.empty()) {
    start.push_back('/');
  } else if (start.size() == 2 && start[1] == ':') {
    // "C:" alone is the drive's current folder to DOS; the chooser starts at its root.
    start.push_back('\\');
  }
  const std::optional<std::filesystem::path> path = platform::HostPath(start);
  std::error_code error;
  if (!path || !std::filesystem::is_directory(*path, error)) return std::nullopt;
  return path;
}

}  // namespace brivanel
