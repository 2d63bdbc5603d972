#include "install/SetupFlow.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "install/Installation.h"
#include "install/Macros.h"
#include "install/Texts.h"
#include "platform/DosPaths.h"
#include "platform/Profile.h"
#include "platform/Spawn.h"

namespace setup {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBoxLimit = 30000;

fs::path FindNoCase(const fs::path& folder, const std::string& name) {
  std::error_code error;
  if (fs::exists(folder / name, error)) return folder / name;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (platform::EqualNoCase(it->path().filename().string(), name)) return it->path();
  }
  return folder / name;
}

std::string ReadTextStart(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text(kReadBoxLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

class Flow {
 public:
  Flow(const SetupOptions& options, SetupUi& ui, const Script& script)
      : options_(options), ui_(ui), script_(script), main_(ReadMainSettings(script)) {
    macros_.variables = main_.variables;
    if (options.destination) destination_ = *options.destination;
    ComputeDirectoryMacros();
  }

  int Run() {
    ui_.ShowBackground({main_.windowTitle, main_.headerText, main_.headerFontSize, main_.footerText,
                        main_.footerFontSize, CompanionFile(options_.script, "BMP")});
    int status = RunSteps() ? Finish() : Fail();
    ui_.CloseBackground();
    return status;
  }

 private:
  void ComputeDirectoryMacros() {
    DirectoryMacros& directories = macros_.directories;
    directories.windows = NormaliseDirectory(platform::WindowsDirectory().string(), "");
    std::string drive = DrivePart(directories.windows);
    directories.source = NormaliseDirectory(options_.script.parent_path().string(), drive);
    directories.destination = NormaliseDirectory(destination_, drive);
    directories.system = NormaliseDirectory(platform::SystemDirectory().string(), drive);
    directories.temporary = NormaliseDirectory(platform::TemporaryDirectory().string(), drive);
  }

  std::string WindowsDrive() const { return DrivePart(macros_.directories.windows); }

  bool RunSteps() {
    int step = 1;
    while (step <= 4) {
      StepResult result = RunStep(step);
      if (result == StepResult::back) {
        step = std::max(1, step - 1);
      } else if (result == StepResult::next) {
        ++step;
      } else {
        return false;
      }
    }
    ComputeDirectoryMacros();
    return AskUserPrompts() && Installation(session_).Run();
  }

  StepResult RunStep(int step) {
    switch (step) {
      case 1: return ui_.Welcome();
      case 2: return ChooseDestination();
      case 3: return ChooseOptions();
      default: return CheckSpace();
    }
  }

  // Step 2. A script without a destination prompt shows no dialog; a destination from the
  // command line then still becomes %O.
  StepResult ChooseDestination() {
    std::string error;
    auto prompt = macros_.Expand(main_.directoryPrompt, error);
    if (!prompt) {
      ui_.Message(MessageStyle::error, main_.messageBoxTitle, CannotExpandText(main_.directoryPrompt, error));
      return StepResult::exit;
    }
    if (NormaliseDirectory(*prompt, WindowsDrive()).empty()) return StepResult::next;
    std::string proposed = destination_;
    if (!destinationChosen_ && !options_.destination) proposed = *prompt;
    proposed = NormaliseDirectory(proposed, WindowsDrive());
    for (;;) {
      std::string shown = proposed;
      if (shown.back() == ':') shown += '\\';
      StepResult result = ui_.AskDestination(shown);
      if (result != StepResult::next) return result;
      std::string chosen = NormaliseDirectory(shown, WindowsDrive());
      if (!chosen.empty() && FreeSpace(chosen)) {
        destination_ = chosen;
        destinationChosen_ = true;
        macros_.directories.destination = chosen;
        return result;
      }
      ui_.InvalidDrive();
      proposed = chosen.empty() ? proposed : chosen;
    }
  }

  std::vector<OptionSection*> OptionalSections() {
    std::vector<OptionSection*> optional;
    for (OptionSection& section : main_.sections) {
      if (section.optional) optional.push_back(&section);
    }
    return optional;
  }

  StepResult ChooseOptions() {
    std::vector<OptionSection*> optional = OptionalSections();
    if (optional.empty()) return StepResult::next;
    std::vector<OptionChoice> choices;
    for (OptionSection* section : optional) {
      choices.push_back({section->description, SectionSize(script_, *section), section->selected});
    }
    std::int64_t fixedSize = 0;
    for (OptionSection& section : main_.sections) {
      if (!section.optional && section.selected) fixedSize = AddSizes(fixedSize, SectionSize(script_, section));
    }
    StepResult result = ui_.ChooseOptions(choices, fixedSize, FreeSpace(destination_));
    if (result == StepResult::next || result == StepResult::back) {
      for (std::size_t i = 0; i < optional.size(); ++i) optional[i]->selected = choices[i].selected;
    }
    return result;
  }

  StepResult CheckSpace() {
    std::int64_t needed = SelectedSize(script_, main_.sections);
    std::int64_t available = FreeSpace(destination_).value_or(0);
    if (available >= needed) return StepResult::next;
    return ui_.InsufficientSpace(needed, available);
  }

  bool AskUserPrompts() {
    for (const std::string& value : script_.Numbered(kMainSection, "UserPrompt", ValueForm::fields)) {
      auto answer = ui_.AskUser(ParseUserPrompt(value));
      if (!answer) return false;
      macros_.userValues.push_back(*answer);
    }
    return true;
  }

  int Finish() {
    ui_.ReadBox(script_.String(kMainSection, "ReadBoxTitle"), ReadTextStart(CompanionFile(options_.script, "TXT")));
    ui_.Success();
    StartExitRun();
    int reboot = script_.Integer(kMainSection, "RebootPrompt", 0);
    if (reboot == 1 || reboot == 2) ui_.OfferRestart(reboot);
    return 0;
  }

  // Starts the "ExitRun" command line: its first word is the program (a DOS-form or host path, or
  // a name found in PATH), the other words its arguments. The line is split into words before its
  // macros are expanded, so a destination holding blanks stays one word. It runs from an argument
  // vector, never through a shell.
  void StartExitRun() {
    const std::string line = script_.String(kMainSection, "ExitRun");
    std::vector<std::string> words;
    for (const std::string& word : platform::SplitCommandLine(line)) {
      std::string error;
      auto expanded = macros_.Expand(word, error);
      if (!expanded) {
        ui_.Note(CannotExpandText(line, error));
        return;
      }
      words.push_back(*expanded);
    }
    if (words.empty()) return;
    if (!options_.startExitRun) {
      std::string command = words.front();
      for (std::size_t i = 1; i < words.size(); ++i) command += " " + words[i];
      ui_.Note("Not starting " + command + " in unattended mode");
      return;
    }
    std::string program = words.front();
    if (platform::IsHostPath(program) || platform::DriveLetter(program) || program.find('\\') != std::string::npos) {
      if (auto host = platform::HostPath(program)) program = host->string();
    }
    std::vector<std::string> arguments(words.begin() + 1, words.end());
    std::string error;
    if (!platform::StartDetached(program, arguments, "", error)) ui_.Note(error);
  }

  int Fail() {
    ui_.Failure();
    return 1;
  }

  const SetupOptions& options_;
  SetupUi& ui_;
  const Script& script_;
  MainSettings main_;
  MacroExpander macros_;
  std::string destination_;
  bool destinationChosen_ = false;
  SetupSession session_{script_, main_, macros_, ui_};
};

}  // namespace

fs::path ScriptNextTo(const fs::path& program) {
  return FindNoCase(program.parent_path(), program.stem().string() + ".INF");
}

fs::path CompanionFile(const fs::path& script, std::string_view extension) {
  return FindNoCase(script.parent_path(), script.stem().string() + "." + std::string(extension));
}

std::optional<std::int64_t> FreeSpace(const std::string& folder) {
  std::optional<fs::path> host;
  std::error_code error;
  if (folder.empty()) {
    host = fs::current_path(error);
  } else {
    host = platform::HostPath(folder);
  }
  if (!host || error) return std::nullopt;
  fs::path existing = *host;
  while (!fs::exists(existing, error) && existing.has_parent_path() && existing != existing.parent_path()) {
    existing = existing.parent_path();
  }
  auto space = fs::space(existing, error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(space.available);
}

int RunSetup(const SetupOptions& options, SetupUi& ui) {
  std::string error;
  auto script = Script::Load(options.script, error);
  if (!script) {
    ui.Message(MessageStyle::error, std::string(kSetupCaption), error);
    return 1;
  }
  Flow flow(options, ui, *script);
  return flow.Run();
}

}  // namespace setup
