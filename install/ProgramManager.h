// The program-manager phase: the group and item keys of each selected option section become the
// textual commands of Program Manager's command interface ("[CreateGroup(Name,FILE.GRP)]",
// "[AddItem(...)]", ...). The commands go to a target that carries them out (on this system the
// desktop menu, DesktopMenu.h) and their texts are kept in a log next to the installed files.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/Script.h"

namespace setup {

enum class ProgmanVerb { createGroup, showGroup, deleteGroup, deleteItem, replaceItem, addItem, exitProgman };

// The hot-key field as a number: '+' Shift 0x100, '^' Ctrl 0x200, '@' Alt 0x400, any other
// character its upper-case code; written in decimal, empty for an empty field or a sum of 0.
std::string HotKeyNumber(std::string_view field);

// The nine item fields, in Program Manager's order.
enum ItemField : std::size_t {
  kItemCommand,
  kItemName,
  kItemIconFile,
  kItemIconIndex,
  kItemX,
  kItemY,
  kItemWorkingDirectory,
  kItemHotKey,
  kItemMinimise,
  kItemFieldCount
};
using ItemFields = std::array<std::string, kItemFieldCount>;

struct ProgmanCommand {
  ProgmanVerb verb;
  std::vector<std::string> arguments;
  // An AddItem's nine fields, with those its text form leaves out (an icon file without an index).
  ItemFields item{};

  // The command as Program Manager reads it: "[Verb(arg1,arg2)]", arguments as they are.
  std::string Text() const;
};

// The arguments of the longest AddItem form whose deciding fields are not empty.
std::vector<std::string> AddItemArguments(const ItemFields& fields);
// The AddItem command of fields.
ProgmanCommand AddItemCommand(const ItemFields& fields);

// What carries the commands out.
class ProgramManagerTarget {
 public:
  virtual ~ProgramManagerTarget() = default;
  // Makes the target ready; false (with error) when it cannot be reached.
  virtual bool Start(std::string& error) = 0;
  virtual void Execute(const ProgmanCommand& command) = 0;
};

// Expands a script value; nullopt when the expansion failed (and has been reported).
using Expander = std::function<std::optional<std::string>(const std::string&)>;

class ProgramManagerPhase {
 public:
  // cannotStart is called with the error when the target cannot be started (the warning box of
  // message 9).
  ProgramManagerPhase(const Script& script, std::vector<OptionSection>& sections, Expander expand,
                      ProgramManagerTarget& target, std::function<void(const std::string&)> cannotStart)
      : script_(script),
        sections_(sections),
        expand_(std::move(expand)),
        target_(target),
        cannotStart_(std::move(cannotStart)) {}

  // Runs the phase and returns the command texts it sent, in order.
  std::vector<std::string> Run();

 private:
  void Send(const ProgmanCommand& command);
  void RunSection(OptionSection& section);
  std::optional<ItemFields> ItemFieldsOf(std::string value);

  const Script& script_;
  std::vector<OptionSection>& sections_;
  Expander expand_;
  ProgramManagerTarget& target_;
  std::function<void(const std::string&)> cannotStart_;
  std::vector<std::string> sent_;
};

// Writes the command texts to file, one a line.
bool WriteCommandLog(const std::filesystem::path& file, const std::vector<std::string>& commands, std::string& error);

}  // namespace setup
