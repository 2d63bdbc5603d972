// Program Manager's place on this system: the desktop's applications menu (freedesktop.org menu
// and desktop entry standards), in the user's own folders.
//
//   group  a submenu: "kestrune-GROUP.directory" (its name) in desktop-directories/ and
//          "kestrune-GROUP.menu" in menus/applications-merged/, which gathers the group's items
//          by the category "X-Kestrune-GROUP"
//   item   "kestrune-GROUP--ITEM.desktop" in applications/, with the item's command line (its
//          program as a host path), name, icon and working directory
//
// GROUP and ITEM are the names in lower case with every run of other characters turned into one
// "-", so no name can reach outside these folders. As in Program Manager, item commands act on
// the group created or shown last. Positions, icon indexes, hot keys and the minimise flag have no
// counterpart in a desktop menu and are left out of the entries.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

class DesktopMenu : public ProgramManagerTarget {
 public:
  explicit DesktopMenu(DesktopFolders folders) : folders_(std::move(folders)) {}

  bool Start(std::string& error) override;
  void Execute(const ProgmanCommand& command) override;

  std::filesystem::path DirectoryFile(std::string_view group) const;
  std::filesystem::path MenuFile(std::string_view group) const;
  std::filesystem::path ItemFile(std::string_view group, std::string_view item) const;

 private:
  void CreateGroup(const std::string& name);
  void DeleteGroup(const std::string& name);
  void DeleteItem(const std::string& name);
  void AddItem(const std::vector<std::string>& arguments);

  DesktopFolders folders_;
  std::string group_;  // the group created or shown last
};

// A command line as a desktop entry's Exec value: the program mapped to a host path, each word
// quoted where the desktop entry format asks, '%' doubled.
std::string DesktopExec(const std::string& commandLine);

}  // namespace setup
