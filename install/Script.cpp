#include "install/Script.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace setup {

std::string TakeField(std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string field;
  bool quoted = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      ++i;
      break;
    } else {
      field += c;
    }
  }
  text.erase(0, i);
  return field;
}

std::vector<std::string> SplitFields(std::string value, std::size_t count) {
  std::vector<std::string> fields;
  fields.reserve(count);
  for (std::size_t i = 0; i < count; ++i) fields.push_back(TakeField(value));
  return fields;
}

std::int64_t DecimalValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    if (value > (INT64_MAX - 9) / 10) break;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

std::optional<Script> Script::Load(const std::filesystem::path& file, std::string& error) {
  std::error_code status;
  if (!std::filesystem::is_regular_file(file, status)) {
    error = "The setup script " + file.string() + " is missing.";
    return std::nullopt;
  }
  auto profile = platform::Profile::Load(file, error);
  if (!profile) return std::nullopt;
  return Script(std::move(*profile));
}

std::string Script::String(std::string_view section, std::string_view key, ValueForm form) const {
  return form == ValueForm::fields ? profile_.GetRawString(section, key, "") : profile_.GetString(section, key, "");
}

int Script::Integer(std::string_view section, std::string_view key, int defaultValue) const {
  return profile_.GetInt(section, key, defaultValue);
}

std::vector<std::string> Script::Numbered(std::string_view section, std::string_view name, ValueForm form) const {
  std::vector<std::string> values;
  for (int n = 1;; ++n) {
    std::string value = String(section, std::string(name) + std::to_string(n), form);
    if (value.empty()) break;
    values.push_back(std::move(value));
  }
  return values;
}

MainSettings ReadMainSettings(const Script& script) {
  MainSettings main;
  main.windowTitle = script.String(kMainSection, "WindowTitle");
  main.headerText = script.String(kMainSection, "HeaderText");
  main.headerFontSize = script.Integer(kMainSection, "HeaderFontSize", 50);
  main.footerText = script.String(kMainSection, "FooterText");
  main.footerFontSize = script.Integer(kMainSection, "FooterFontSize", 20);
  main.directoryPrompt = script.String(kMainSection, "DirectoryPrompt");
  main.messageBoxTitle = script.String(kMainSection, "MessageBoxTitle");
  main.diskPrompts = script.Numbered(kMainSection, "DiskPrompt");
  main.variables = script.Numbered(kMainSection, "Variable");
  for (std::string& name : script.Numbered(kMainSection, "Section")) {
    OptionSection section;
    section.description = script.String(name, "Description");
    section.optional = script.Integer(name, "IsOptional", 0) == 1;
    section.selected = script.Integer(name, "IsDeselected", 0) != 1;
    section.name = std::move(name);
    main.sections.push_back(std::move(section));
  }
  return main;
}

std::int64_t AddSizes(std::int64_t total, std::int64_t size) {
  return size > std::numeric_limits<std::int64_t>::max() - total ? std::numeric_limits<std::int64_t>::max()
                                                                 : total + size;
}

std::int64_t SectionSize(const Script& script, OptionSection& section) {
  if (!section.size) {
    std::int64_t total = 0;
    for (const std::string& value : script.Numbered(section.name, "File", ValueForm::fields)) {
      total = AddSizes(total, ParseFileStep(value).size);
    }
    section.size = total;
  }
  return *section.size;
}

std::int64_t SelectedSize(const Script& script, std::vector<OptionSection>& sections) {
  std::int64_t total = 0;
  for (OptionSection& section : sections) {
    if (section.selected) total = AddSizes(total, SectionSize(script, section));
  }
  return total;
}

FileCommand ParseFileCommand(std::string_view word) {
  struct Name {
    std::string_view text;
    FileCommand command;
  };
  static constexpr Name kNames[] = {
      {"COPYEXPAND", FileCommand::copyExpand},
      {"MOVEEXPAND", FileCommand::moveExpand},
      {"COPYVER", FileCommand::copyVersion},
      {"MOVEVER", FileCommand::moveVersion},
      {"COPY", FileCommand::copy},
      {"MOVE", FileCommand::move},
      {"APPEND", FileCommand::append},
  };
  for (const Name& name : kNames) {
    if (platform::EqualNoCase(word, name.text)) return name.command;
  }
  return FileCommand::copy;
}

std::uint8_t ParseAttributes(std::string_view letters) {
  std::uint8_t attributes = kAttributeArchive;
  for (char letter : letters) {
    switch (std::toupper(static_cast<unsigned char>(letter))) {
      case 'R': attributes |= kAttributeReadOnly; break;
      case 'H': attributes |= kAttributeHidden; break;
      case 'S': attributes |= kAttributeSystem; break;
      default: break;
    }
  }
  return attributes;
}

FileStep ParseFileStep(const std::string& value) {
  std::vector<std::string> fields = SplitFields(value, 6);
  FileStep step;
  step.command = ParseFileCommand(fields[0]);
  step.source = fields[1];
  step.destination = fields[2];
  step.size = std::max<std::int64_t>(DecimalValue(fields[3]), 0);
  step.disk = static_cast<int>(DecimalValue(fields[4]));
  step.attributes = ParseAttributes(fields[5]);
  return step;
}

UserPrompt ParseUserPrompt(const std::string& value) {
  std::vector<std::string> fields = SplitFields(value, 4);
  return {fields[0], fields[1], fields[2], static_cast<int>(DecimalValue(fields[3]))};
}

}  // namespace setup
