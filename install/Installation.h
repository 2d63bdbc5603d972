// The installation proper: once the destination, the options and the answers are settled, the
// steps of every selected option section run in five phases, each over the sections in script
// order:
//   1. files: "Directory"<n>, "File"<n>, "UnlinkFile"<n> per section, under the progress dialog
//   2. fonts: "RemoveFont"<n>, then "AddFont"<n>
//   3. registration: "Reg"<n>
//   4. INI entries: "Ini"<n>
//   5. program manager: groups and items (ProgramManager.h)
// Only directory and file steps can fail; a failed step shows its message and ends the
// installation at once, with nothing rolled back. The later phases succeed whatever the system
// answers.
//
// Paths the steps write to or delete may not climb with ".." (a script could otherwise reach any
// file of the user's); such a path fails its step with a message naming it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "install/DesktopMenu.h"
#include "install/Macros.h"
#include "install/Script.h"
#include "install/SetupUi.h"

namespace setup {

struct SetupSession {
  const Script& script;
  MainSettings& main;
  MacroExpander& macros;
  SetupUi& ui;
  DesktopFolders desktop = DesktopFolders::ForUser();
};

class Installation {
 public:
  explicit Installation(SetupSession& session) : session_(session) {}

  // runInstallation: true when every step succeeded.
  bool Run();

  // Expands value; shows an error box naming it and returns nullopt when it does not expand.
  std::optional<std::string> Expand(const std::string& value);

 private:
  bool RunFilePhase();
  bool RunDirectoryStep(const std::string& value);
  bool RunFileStep(const std::string& value);
  void RunUnlinkStep(const std::string& value);
  void RunFontPhase();
  void RunRegistrationPhase();
  void RunIniPhase();
  void RunProgramManagerPhase();

  // The host path of a path the installation writes to; nullopt (after a message) when it climbs
  // with ".." or lies on a drive that is not mapped.
  std::optional<std::filesystem::path> WritablePath(const std::string& path, int failureMessage);
  void Error(const std::string& text);
  void Advance(std::int64_t size);

  SetupSession& session_;
  std::int64_t total_ = 0;
  std::int64_t position_ = 0;
  // Compressed files that held data beyond their header's length: said once, after the files.
  int trailingFiles_ = 0;
  std::string firstTrailingFile_;
};

// Whether a path names ".." among its components.
bool ClimbsWithDotDot(std::string_view path);

}  // namespace setup
