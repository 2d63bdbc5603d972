// The board's device folders as the settings keep them and as the folder chooser shows them. A
// folder on a mapped drive is kept in DOS form ("C:\QV\"), any other host folder as its host path
// with a trailing "/".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brivanel {

// The settings text of a folder the user chose on the host: "X:\..." with a trailing "\" when
// it lies on a mapped drive (a drive's root gives "X:\"), else the host path followed by "/".
std::string DeviceFolderText(const std::filesystem::path& hostFolder);

// Where a folder chooser for a device starts: the host folder of the device's text without its last
// character (the trailing separator), when it exists.
std::optional<std::filesystem::path> DeviceFolderStart(const std::string& folderText);

}  // namespace brivanel
