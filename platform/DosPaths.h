// Where the system's DOS paths and Windows folders lie on this host.
//
// Paths keep the DOS form the system uses ("C:\ONDRISE\OS9DRV\"). A drive letter maps to a host
// folder through the drive table: section "Drives" of "BRIVANEL.INI" in the Windows directory,
// one key per letter ("C=/home/me/dos-c"). Without an entry, C: is the folder "drive_c" under the
// user's data directory, created on first use; other letters are not mapped. A path that begins
// with "/" is a host path and stands as it is. Backslashes become "/" here, at the boundary to the
// operating system, and a name is matched without regard to case when the exact name does not
// exist, as DOS would; a name that matches nothing keeps its spelling, so it can be created.
//
// "The Windows directory" is the user's configuration directory for the system, and the system
// directory lies inside it. Every folder is taken from the environment at each call (XDG base
// directories, HOME), so a test can point them at folders of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// $XDG_CONFIG_HOME, else $HOME/.config. A relative value is ignored, as the XDG base directory
// rules ask (it would name a different folder from every current folder).
std::filesystem::path UserConfigurationHome();
// $XDG_DATA_HOME, else $HOME/.local/share; a relative value is ignored.
std::filesystem::path UserDataHome();
// The Windows directory: UserConfigurationHome()/brivanel.
std::filesystem::path WindowsDirectory();
// The Windows system directory: WindowsDirectory()/system.
std::filesystem::path SystemDirectory();
// $TEMP, else $TMP, else $TMPDIR, else /tmp.
std::filesystem::path TemporaryDirectory();

// True for a host path (one that begins with "/").
bool IsHostPath(std::string_view path);
// The upper-case drive letter of a path that begins with "X:", else nullopt.
std::optional<char> DriveLetter(std::string_view path);
// The host folder of a drive, or nullopt when the letter is not mapped.
std::optional<std::filesystem::path> DriveRoot(char letter);

// The host path of a DOS-form or host path. A DOS path without a drive letter lies on C: when it
// begins with a backslash and in the current folder otherwise; ".." never climbs above a drive's
// root. Names that do not exist as written are matched without regard to case, in host paths too
// (the folders below a board device's root are host paths). Returns nullopt for a drive that is
// not mapped.
std::optional<std::filesystem::path> HostPath(std::string_view path);

// The host path of a profile file: a name without a folder lies in the Windows directory.
std::optional<std::filesystem::path> ProfilePath(std::string_view name);

}  // namespace platform
