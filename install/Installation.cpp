#include "install/Installation.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <memory>

#include "install/FileCopy.h"
#include "install/FileTypes.h"
#include "install/HostSteps.h"
#include "install/ProgramManager.h"
#include "install/Texts.h"
#include "install/VersionResource.h"
#include "platform/DosPaths.h"
#include "platform/Profile.h"

namespace setup {

namespace {

namespace fs = std::filesystem;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

struct CommandTraits {
  CopyMethod method;
  enum class Check { date, version, none } check;
  bool move;
  int verb;
};

CommandTraits TraitsOf(FileCommand command) {
  using Check = CommandTraits::Check;
  switch (command) {
    case FileCommand::copyExpand: return {CopyMethod::expanding, Check::date, false, kVerbExpanding};
    case FileCommand::moveExpand: return {CopyMethod::expanding, Check::date, true, kVerbMoving};
    case FileCommand::copyVersion: return {CopyMethod::expanding, Check::version, false, kVerbExpanding};
    case FileCommand::moveVersion: return {CopyMethod::expanding, Check::version, true, kVerbMoving};
    case FileCommand::copy: return {CopyMethod::plain, Check::date, false, kVerbCopying};
    case FileCommand::move: return {CopyMethod::plain, Check::date, true, kVerbMoving};
    case FileCommand::append: return {CopyMethod::append, Check::none, false, kVerbAppending};
  }
  return {CopyMethod::plain, Check::date, false, kVerbCopying};
}

// "%m/%d/%y %I:%M%p" in local time.
std::string DateText(fs::file_time_type time) {
  auto system = std::chrono::file_clock::to_sys(time);
  std::time_t seconds = std::chrono::system_clock::to_time_t(system);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%m/%d/%y %I:%M%p", &local);
  return text;
}

bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::optional<fs::path> ReadablePath(const std::string& path) { return platform::HostPath(path); }

void SetAttributes(const fs::path& file, std::uint8_t attributes) {
  if (!(attributes & kAttributeReadOnly)) return;
  std::error_code ignored;
  fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove, ignored);
}

}  // namespace

bool ClimbsWithDotDot(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

void Installation::Error(const std::string& text) {
  session_.ui.Message(MessageStyle::error, session_.main.messageBoxTitle, text);
}

std::optional<std::string> Installation::Expand(const std::string& value) {
  std::string error;
  auto text = session_.macros.Expand(value, error);
  if (!text) Error(CannotExpandText(value, error));
  return text;
}

std::optional<fs::path> Installation::WritablePath(const std::string& path, int failureMessage) {
  if (ClimbsWithDotDot(path)) {
    Error(ClimbsOutText(path));
    return std::nullopt;
  }
  auto host = platform::HostPath(path);
  if (!host) Error(MessageWith(failureMessage, path));
  return host;
}

bool Installation::Run() {
  if (!RunFilePhase()) return false;
  RunFontPhase();
  RunRegistrationPhase();
  RunIniPhase();
  RunProgramManagerPhase();
  return true;
}

bool Installation::RunFilePhase() {
  SetupUi& ui = session_.ui;
  total_ = SelectedSize(session_.script, session_.main.sections);
  position_ = 0;
  trailingFiles_ = 0;
  bool progress = total_ > 0;
  if (progress) {
    ui.OpenProgress();
    ui.SetProgress(0);
  }
  bool ok = true;
  for (const OptionSection& section : session_.main.sections) {
    if (!section.selected) continue;
    const Script& script = session_.script;
    for (const std::string& value : script.Numbered(section.name, "Directory")) {
      if (!(ok = RunDirectoryStep(value))) break;
    }
    if (!ok) break;
    for (const std::string& value : script.Numbered(section.name, "File", ValueForm::fields)) {
      if (!(ok = RunFileStep(value))) break;
    }
    if (!ok) break;
    for (const std::string& value : script.Numbered(section.name, "UnlinkFile")) RunUnlinkStep(value);
  }
  if (progress) ui.CloseProgress();
  if (trailingFiles_ > 0) ui.Note(TrailingDataText(trailingFiles_, firstTrailingFile_));
  return ok;
}

bool Installation::RunDirectoryStep(const std::string& value) {
  auto expanded = Expand(value);
  if (!expanded) return false;
  std::string path = *expanded;
  if (!path.empty() && path.back() == ':') path += '\\';
  if (!platform::IsHostPath(path)) {
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::toupper(c); });
  }
  auto host = WritablePath(path, kCannotCreateDirectory);
  if (!host) return false;
  std::error_code error;
  if (!fs::is_directory(*host, error)) {
    fs::create_directory(*host, error);
    if (error || !fs::is_directory(*host, error)) {
      Error(MessageWith(kCannotCreateDirectory, path));
      return false;
    }
  }
  if (!CanReadAndWriteIn(*host)) {
    Error(MessageWith(kCannotAccessDirectory, path));
    return false;
  }
  return true;
}

bool Installation::RunFileStep(const std::string& value) {
  SetupUi& ui = session_.ui;
  const FileStep step = ParseFileStep(value);
  const CommandTraits traits = TraitsOf(step.command);
  auto source = Expand(step.source);
  if (!source) return false;
  auto destination = Expand(step.destination);
  if (!destination) return false;

  std::string label;
  const std::vector<std::string>& disks = session_.main.diskPrompts;
  if (step.disk >= 1 && static_cast<std::size_t>(step.disk) <= disks.size()) label = disks[step.disk - 1];
  if (label.empty() && step.disk != 0) label = DiskLabel(step.disk);

  ui.ShowProgressStep(std::string(MessageText(traits.verb)), *source, *destination);
  ui.RunPendingEvents();
  if (ui.Cancelled()) return false;

  auto destinationPath = WritablePath(*destination, kCannotCreate);
  if (!destinationPath) return false;

  bool overwrite = true;
  if (traits.check == CommandTraits::Check::date) {
    auto sourcePath = ReadablePath(*source);
    std::error_code error;
    if (sourcePath && IsRegularFile(*sourcePath) && IsRegularFile(*destinationPath)) {
      auto sourceTime = fs::last_write_time(*sourcePath, error);
      auto destinationTime = fs::last_write_time(*destinationPath, error);
      if (!error && destinationTime > sourceTime) {
        overwrite = ui.AskOverwrite(OverwriteQuestion::newerFile, {*destination, DateText(destinationTime)},
                                    {*source, DateText(sourceTime)});
      }
    }
  } else if (traits.check == CommandTraits::Check::version) {
    auto sourcePath = ReadablePath(*source);
    FileVersion sourceVersion = sourcePath ? VersionOfFile(*sourcePath) : FileVersion{};
    FileVersion destinationVersion = VersionOfFile(*destinationPath);
    if (destinationVersion > sourceVersion) {
      overwrite = ui.AskOverwrite(OverwriteQuestion::higherVersion, {*destination, VersionText(destinationVersion)},
                                  {*source, VersionText(sourceVersion)});
    }
  }

  std::optional<fs::path> sourcePath;
  if (overwrite) {
    FilePointer input;
    for (;;) {
      sourcePath = ReadablePath(*source);
      if (sourcePath && IsRegularFile(*sourcePath)) input.reset(std::fopen(sourcePath->c_str(), "rb"));
      if (input) break;
      if (sourcePath && Exists(*sourcePath)) {
        Error(MessageWith(kCouldNotOpen, *source));
        return false;
      }
      if (label.empty()) {
        Error(MessageWith(kFileMissing, *source));
        return false;
      }
      if (!ui.Message(MessageStyle::insertDisk, session_.main.messageBoxTitle, MessageWith(kInsertDisk, label))) {
        return false;
      }
    }
    CopyResult result = CopyInto(traits.method, input.get(), *destinationPath);
    input.reset();
    switch (result.failure) {
      case CopyFailure::none: break;
      case CopyFailure::cannotCreate: Error(MessageWith(kCannotCreate, *destination)); return false;
      case CopyFailure::shortWrite: Error(MessageWith(kInsufficientSpaceToWrite, *destination)); return false;
      case CopyFailure::otherError: Error(MessageWith(kErrorWriting, *destination)); return false;
      case CopyFailure::cannotAppend: Error(MessageWith(kCannotAppend, *destination)); return false;
    }
    if (result.trailing.Any() && trailingFiles_++ == 0) firstTrailingFile_ = *source;
    std::error_code error;
    auto sourceTime = fs::last_write_time(*sourcePath, error);
    if (!error) fs::last_write_time(*destinationPath, sourceTime, error);
    AllowProgramsToRun(*destinationPath);
    SetAttributes(*destinationPath, step.attributes);
  }

  if (traits.move) {
    if (!sourcePath) sourcePath = ReadablePath(*source);
    if (sourcePath && IsRegularFile(*sourcePath) && !IsReadOnly(*sourcePath)) {
      std::error_code ignored;
      fs::remove(*sourcePath, ignored);
    }
  }

  ui.RunPendingEvents();
  if (ui.Cancelled()) return false;
  Advance(step.size);
  return true;
}

void Installation::Advance(std::int64_t size) {
  position_ = AddSizes(position_, size);
  std::int64_t hundredth = total_ / 100;
  std::int64_t percent = hundredth == 0 ? 0 : position_ / hundredth;
  if (percent >= 0 && percent <= 100) session_.ui.SetProgress(static_cast<int>(percent));
}

void Installation::RunUnlinkStep(const std::string& value) {
  std::string error;
  auto path = session_.macros.Expand(value, error);
  if (!path || ClimbsWithDotDot(*path)) return;
  auto host = platform::HostPath(*path);
  std::error_code status;
  if (!host || fs::is_directory(fs::symlink_status(*host, status)) || IsReadOnly(*host)) return;
  fs::remove(*host, status);
}

void Installation::RunFontPhase() {
  bool changed = false;
  std::string error;
  const FontFolders folders = FontFolders::ForUser();
  for (const OptionSection& section : session_.main.sections) {
    if (!section.selected) continue;
    for (const char* key : {"RemoveFont", "AddFont"}) {
      bool add = std::string_view(key) == "AddFont";
      for (const std::string& value : session_.script.Numbered(section.name, key)) {
        auto path = session_.macros.Expand(value, error);
        auto host = path ? platform::HostPath(*path) : std::nullopt;
        if (!host) continue;
        FontChange change = add ? AddFontFile(*host, folders, error) : RemoveFontFile(*host, folders, error);
        if (change == FontChange::changed) changed = true;
        if (change == FontChange::refused) session_.ui.Note(error);
      }
    }
  }
  if (changed && !RefreshFontCache(folders.fonts, error)) session_.ui.Note(error);
}

void Installation::RunRegistrationPhase() {
  std::vector<RegistrationEntry> entries;
  for (const OptionSection& section : session_.main.sections) {
    if (!section.selected) continue;
    for (std::string fields : session_.script.Numbered(section.name, "Reg", ValueForm::fields)) {
      std::string key = TakeField(fields);
      std::string value = TakeField(fields);
      std::string error;
      auto text = session_.macros.Expand(value, error);
      if (!text) {
        session_.ui.Note(CannotExpandText(value, error));
        continue;
      }
      entries.push_back({std::move(key), std::move(*text)});
    }
  }
  if (entries.empty()) return;
  RegistrationPlan plan = PlanRegistration(entries);
  if (!plan.unsupported.empty()) session_.ui.Note(UnsupportedRegistrationText(plan.unsupported));
  RegisterFileTypes(plan.fileTypes, FileTypeFolders::ForUser(),
                    [this](const std::string& note) { session_.ui.Note(note); });
}

void Installation::RunIniPhase() {
  for (const OptionSection& section : session_.main.sections) {
    if (!section.selected) continue;
    for (const std::string& value : session_.script.Numbered(section.name, "Ini", ValueForm::fields)) {
      std::vector<std::string> fields = SplitFields(value, 4);
      std::string error;
      bool expanded = true;
      for (std::string& field : fields) {
        auto text = session_.macros.Expand(field, error);
        if (!text) {
          expanded = false;
          break;
        }
        field = *text;
      }
      if (!expanded || ClimbsWithDotDot(fields[0])) continue;
      auto file = platform::ProfilePath(fields[0]);
      if (!file) continue;
      std::error_code ignored;
      if (file->parent_path() == platform::WindowsDirectory()) fs::create_directories(file->parent_path(), ignored);
      if (!platform::WritePrivateProfileString(fields[1], fields[2], fields[3], *file, error)) session_.ui.Note(error);
    }
  }
}

void Installation::RunProgramManagerPhase() {
  DesktopMenu menu(session_.desktop, [this](const std::string& note) { session_.ui.Note(note); });
  ProgramManagerPhase phase(
      session_.script, session_.main.sections, [this](const std::string& value) { return Expand(value); }, menu,
      [this](const std::string& error) {
        session_.ui.Note(error);
        session_.ui.Message(MessageStyle::warning, session_.main.messageBoxTitle,
                            std::string(MessageText(kCannotLoadProgramManager)));
      });
  std::vector<std::string> commands = phase.Run();

  // The commands' texts go next to the installed files, or to the Windows directory when the
  // script has no destination.
  std::optional<fs::path> folder;
  if (!session_.macros.directories.destination.empty())
    folder = platform::HostPath(session_.macros.directories.destination);
  std::error_code status;
  if (!folder || !fs::is_directory(*folder, status)) {
    folder = platform::WindowsDirectory();
    fs::create_directories(*folder, status);
  }
  std::string error;
  if (!WriteCommandLog(*folder / "PROGMAN.LOG", commands, error)) session_.ui.Note(error);
}

}  // namespace setup
