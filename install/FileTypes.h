// File types: the registration entries of a setup script that tie an extension to a program
// become a MIME type of the freedesktop shared MIME database and a default application in
// mimeapps.list, which desktops read when a file is opened.
//
// Windows kept such an association as three keys under HKEY_CLASSES_ROOT:
//   .ext                        = Class              the extension's file type
//   Class                       = Description        the type's name, as people read it
//   Class\shell\open\command    = PROGRAM ARGS %1    how a file of the type is opened
// An extension whose class has an open command is registered here:
//   - its MIME type is the one the shared MIME database already gives "*.ext"; an extension the
//     database does not know gets "application/x-kestrune-CLASS", declared in
//     $XDG_DATA_HOME/mime/packages/kestrune-CLASS.xml with the description as its comment, and the
//     user's database is rebuilt with update-mime-database;
//   - the command becomes the hidden desktop entry "kestrune-open-CLASS.desktop" in
//     $XDG_DATA_HOME/applications (its "%1" the file handed over), and $XDG_CONFIG_HOME/mimeapps.list
//     makes that entry the type's default application.
// CLASS is the class name as a menu slug (DesktopMenu.h). Every other entry (other verbs, DDE,
// OLE servers, an extension whose class has no open command) has nothing to stand for here and is
// returned as not supported.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

struct RegistrationEntry {
  std::string key;  // under HKEY_CLASSES_ROOT, as the script writes it
  std::string value;
};

struct FileType {
  std::string className;
  std::string description;              // empty when the script gives none
  std::vector<std::string> extensions;  // without their dot, in script order
  std::string command;
};

struct RegistrationPlan {
  std::vector<FileType> fileTypes;
  std::vector<std::string> unsupported;  // the keys of the entries left out
};

// Sorts the entries into file types and the rest. Keys are compared without regard to case, and a
// key set twice keeps its last value, as in the registration database.
RegistrationPlan PlanRegistration(const std::vector<RegistrationEntry>& entries);

struct FileTypeFolders {
  std::filesystem::path mime;                     // the user's MIME database
  std::filesystem::path applications;             // the user's desktop entries
  std::filesystem::path mimeappsList;             // the user's default applications
  std::vector<std::filesystem::path> sharedMime;  // the system's MIME databases, most important first

  // $XDG_DATA_HOME/mime, $XDG_DATA_HOME/applications, $XDG_CONFIG_HOME/mimeapps.list, and "mime"
  // in each folder of $XDG_DATA_DIRS (default /usr/local/share:/usr/share; relative entries are
  // ignored).
  static FileTypeFolders ForUser();
};

// The MIME type the databases in folders give a file named "x.extension" (their globs2 files,
// highest weight first), leaving out the types this program declares; empty when none does.
std::string KnownMimeType(std::string_view extension, const std::vector<std::filesystem::path>& folders);

// The MIME type this program declares for a class.
std::string DeclaredMimeType(std::string_view className);

// Registers each file type; note receives each problem met on the way.
void RegisterFileTypes(const std::vector<FileType>& types, const FileTypeFolders& folders,
                       const std::function<void(const std::string&)>& note);

}  // namespace setup
