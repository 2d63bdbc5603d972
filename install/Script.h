// The setup script: INSTALL.INF next to the setup program, read with the Windows profile rules.
//
// Everything the setup program shows and does comes from it: the texts of the background window,
// the proposed destination, the disks, the script variables, the option sections with their steps,
// and the questions asked before installing. Values that hold several fields are split at commas
// outside double quotes (TakeField).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Profile.h"

namespace setup {

inline constexpr std::string_view kMainSection = "Main Section";

// Removes the first field of text, and the comma after it, and returns it. Leading blanks are
// skipped; a double quote starts a run that ends at the next double quote, in which commas belong
// to the field; the quotes themselves are dropped.
std::string TakeField(std::string& text);
// The first count fields of value; missing fields are empty.
std::vector<std::string> SplitFields(std::string value, std::size_t count);

// The leading decimal number of text, as the classic atol reads it: blanks, a sign, digits; 0
// when there is none.
std::int64_t DecimalValue(std::string_view text);

// How a value is read. A text value loses a pair of quotes around it, as Windows profile strings
// do. A value of fields is taken as written, because the field splitter handles quotes itself:
// stripping them would turn "a,b" into two fields.
enum class ValueForm { text, fields };

class Script {
 public:
  static std::optional<Script> Load(const std::filesystem::path& file, std::string& error);

  // A value of at most 255 characters; empty when missing.
  std::string String(std::string_view section, std::string_view key, ValueForm form = ValueForm::text) const;
  int Integer(std::string_view section, std::string_view key, int defaultValue) const;
  // Name1, Name2, ... up to the first number whose value is missing or empty.
  std::vector<std::string> Numbered(std::string_view section, std::string_view name,
                                    ValueForm form = ValueForm::text) const;

  const std::filesystem::path& File() const { return profile_.File(); }

 private:
  explicit Script(platform::Profile profile) : profile_(std::move(profile)) {}
  platform::Profile profile_;
};

struct OptionSection {
  std::string name;
  std::string description;
  bool optional = false;
  bool selected = true;
  // The sum of the sizes of the section's file steps, once it has been needed.
  std::optional<std::int64_t> size;
  // Set when the section's "AddGroup" made a group in the program-manager phase.
  bool madeGroup = false;
};

struct MainSettings {
  std::string windowTitle;
  std::string headerText;
  int headerFontSize = 50;
  std::string footerText;
  int footerFontSize = 20;
  std::string directoryPrompt;
  std::string messageBoxTitle;
  std::vector<std::string> diskPrompts;
  std::vector<std::string> variables;
  std::vector<OptionSection> sections;
};

// Reads the main section's keys, disks, variables and option sections in the order the setup
// program reads them at start.
MainSettings ReadMainSettings(const Script& script);

// A sum of sizes. A script's sizes are numbers of any magnitude, so a sum stops at the largest
// size there is (more than any disk holds) instead of overflowing; sizes are never negative.
std::int64_t AddSizes(std::int64_t total, std::int64_t size);

// The total size of the section's file steps, summed the first time and kept.
std::int64_t SectionSize(const Script& script, OptionSection& section);
// The total size of the selected sections.
std::int64_t SelectedSize(const Script& script, std::vector<OptionSection>& sections);

enum class FileCommand { copyExpand, moveExpand, copyVersion, moveVersion, copy, move, append };

inline constexpr std::uint8_t kAttributeReadOnly = 0x01;
inline constexpr std::uint8_t kAttributeHidden = 0x02;
inline constexpr std::uint8_t kAttributeSystem = 0x04;
inline constexpr std::uint8_t kAttributeArchive = 0x20;

struct FileStep {
  FileCommand command = FileCommand::copy;
  std::string source;
  std::string destination;
  std::int64_t size = 0;  // a negative number in the script counts as 0
  int disk = 0;
  std::uint8_t attributes = kAttributeArchive;
};

FileCommand ParseFileCommand(std::string_view word);
std::uint8_t ParseAttributes(std::string_view letters);
FileStep ParseFileStep(const std::string& value);

struct UserPrompt {
  std::string question;
  std::string caption;
  std::string proposed;
  int maxLength = 0;  // 0 or below: the edit box's own limit
};

UserPrompt ParseUserPrompt(const std::string& value);

}  // namespace setup
