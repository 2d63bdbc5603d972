// The setup script "INSTALL.INF" as the setup program reads it: the main section, the option
// sections with their sizes, the questions, and every step value of the selected sections split
// into its fields and expanded with the script's own variables, as the install steps do.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "install/Installation.h"
#include "install/Macros.h"
#include "install/Script.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace setup;

namespace {

void Expand(const MacroExpander& macros, const std::string& value) {
  std::string error;
  const auto text = macros.Expand(value, error);
  if (!text) {
    FUZZ_CHECK(!error.empty());
    return;
  }
  FUZZ_CHECK(text->size() <= kMaxExpansion);
  ClimbsWithDotDot(*text);
  DrivePart(NormaliseDirectory(*text, "C:"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Scratch scratch("setup");
  static const std::filesystem::path file = scratch / "INSTALL.INF";
  fuzz::WriteFile(file, std::span(data, size));
  std::string error;
  const std::optional<Script> script = Script::Load(file, error);
  FUZZ_CHECK(script.has_value());

  MainSettings main = ReadMainSettings(*script);
  MacroExpander macros;
  macros.variables = main.variables;
  macros.directories.source = NormaliseDirectory(scratch.Path().string(), "C:");
  macros.directories.windows = "C:\\WINDOWS";
  macros.directories.system = "C:\\WINDOWS\\SYSTEM";
  macros.directories.temporary = "C:\\TEMP";
  macros.directories.destination = NormaliseDirectory(main.directoryPrompt, "C:");
  Expand(macros, main.directoryPrompt);
  for (const std::string& value : script->Numbered(kMainSection, "UserPrompt", ValueForm::fields)) {
    const UserPrompt prompt = ParseUserPrompt(value);
    macros.userValues.push_back(prompt.proposed);
    Expand(macros, prompt.question);
  }
  SelectedSize(*script, main.sections);

  for (const OptionSection& section : main.sections) {
    if (!section.selected) continue;
    for (const char* key : {"Directory", "UnlinkFile", "RemoveFont", "AddFont", "DeleteItem"}) {
      for (const std::string& value : script->Numbered(section.name, key)) Expand(macros, value);
    }
    for (const std::string& value : script->Numbered(section.name, "File", ValueForm::fields)) {
      const FileStep step = ParseFileStep(value);
      Expand(macros, step.source);
      Expand(macros, step.destination);
    }
    for (const char* key : {"Reg", "Ini", "AddItem", "ReplaceItem"}) {
      for (const std::string& value : script->Numbered(section.name, key, ValueForm::fields)) {
        for (const std::string& field : SplitFields(value, 6)) Expand(macros, field);
      }
    }
  }
  return 0;
}
