// Program Manager's place on this system: the desktop's applications menu (freedesktop.org menu
// and desktop entry standards), in the user's own folders.
//
//   group  a submenu: "kestrune-GROUP.directory" (its name) in desktop-directories/ and
//          "kestrune-GROUP.menu" in menus/applications-merged/, which gathers the group's items
//          by the category "X-Kestrune-GROUP"
//   item   "kestrune-GROUP--ITEM.desktop" in applications/, with the item's command line (its
//          program as a host path, or a bare name the desktop finds on PATH), name, icon and
//          working directory, filed under the main category "Utility" as well as the group's
//          category, so that desktops that leave merged menus out still list it sensibly
//
// GROUP and ITEM are the names in lower case with every run of other characters turned into one
// "-", so no name can reach outside these folders. As in Program Manager, item commands act on
// the group created or shown last. Positions, icon indexes, hot keys and the minimise flag have no
// counterpart in a desktop menu and are left out of the entries. An item without a command is
// left out, with a note.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/ProgramManager.h"

namespace setup {

struct DesktopFolders {
  std::filesystem::path applications;  // .desktop files
  std::filesystem::path directories;   // .directory files
  std::filesystem::path mergedMenus;   // .menu files merged into the applications menu

  // The user's folders: $XDG_DATA_HOME/applications, $XDG_DATA_HOME/desktop-directories,
  // $XDG_CONFIG_HOME/menus/applications-merged.
  static DesktopFolders ForUser();
};

// The name as it appears in file names and the category.
std::string MenuSlug(std::string_view name);

// A command line as a desktop starts it: the program and its arguments.
struct DesktopCommand {
  std::string program;  // a host path, or a bare name found on PATH
  std::vector<std::string> arguments;
  bool found = false;  // the program exists
};

// Reads a command line as Windows starts it. The program is the text in double quotes when the
// line begins with one; otherwise the shortest run of words that names an existing file, since an
// unquoted path may hold blanks (a destination such as "/home/me/my apps"); otherwise the first
// word. The rest are the arguments, split as Windows programs split theirs. A program without a
// folder is looked for in workingDirectory, then on PATH, as Program Manager looked for it; a
// relative path lies in workingDirectory when one is given. nullopt for a line without a program.
std::optional<DesktopCommand> ResolveCommandLine(std::string_view commandLine, std::string_view workingDirectory);

// A command as a desktop entry's Exec value: each word quoted where the desktop entry format asks,
// '%' doubled, the whole escaped as a string value. With takesFile, the argument "%1" (the file a
// Windows association hands over) becomes the field code %f, added at the end when there is none.
std::string DesktopExec(const DesktopCommand& command, bool takesFile = false);

// A value of type string in a desktop entry: backslashes and control characters escaped.
std::string EntryString(std::string_view text);

// Text as XML character data or an attribute value.
std::string XmlText(std::string_view text);

// Writes content to file through a new file renamed over it; false when it cannot be written.
bool WriteFileAtomically(const std::filesystem::path& file, const std::string& content);

class DesktopMenu : public ProgramManagerTarget {
 public:
  // note receives what the menu leaves out.
  DesktopMenu(DesktopFolders folders, std::function<void(const std::string&)> note)
      : folders_(std::move(folders)), note_(std::move(note)) {}

  bool Start(std::string& error) override;
  void Execute(const ProgmanCommand& command) override;

  std::filesystem::path DirectoryFile(std::string_view group) const;
  std::filesystem::path MenuFile(std::string_view group) const;
  std::filesystem::path ItemFile(std::string_view group, std::string_view item) const;

 private:
  void CreateGroup(const std::string& name);
  void DeleteGroup(const std::string& name);
  void DeleteItem(const std::string& name);
  void AddItem(const ItemFields& fields);

  DesktopFolders folders_;
  std::function<void(const std::string&)> note_;
  std::string group_;  // the group created or shown last
};

}  // namespace setup
