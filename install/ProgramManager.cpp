#include "install/ProgramManager.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace setup {

namespace {

std::string_view VerbName(ProgmanVerb verb) {
  switch (verb) {
    case ProgmanVerb::createGroup: return "CreateGroup";
    case ProgmanVerb::showGroup: return "ShowGroup";
    case ProgmanVerb::deleteGroup: return "DeleteGroup";
    case ProgmanVerb::deleteItem: return "DeleteItem";
    case ProgmanVerb::replaceItem: return "ReplaceItem";
    case ProgmanVerb::addItem: return "AddItem";
    case ProgmanVerb::exitProgman: return "ExitProgman";
  }
  return {};
}

std::size_t AddItemArgumentCount(const ItemFields& fields) {
  auto set = [&](ItemField field) { return !fields[field].empty(); };
  if (set(kItemMinimise)) return 9;
  if (set(kItemHotKey)) return 8;
  if (set(kItemWorkingDirectory)) return 7;
  if (set(kItemX) && set(kItemY)) return 6;
  if (set(kItemIconFile) && set(kItemIconIndex)) return 4;
  if (set(kItemName)) return 2;
  return 1;
}

}  // namespace

std::string ProgmanCommand::Text() const {
  std::string text = "[" + std::string(VerbName(verb)) + "(";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text += ",";
    text += arguments[i];
  }
  return text + ")]";
}

std::string HotKeyNumber(std::string_view field) {
  unsigned number = 0;
  for (char c : field) {
    switch (c) {
      case '+': number += 0x100; break;
      case '^': number += 0x200; break;
      case '@': number += 0x400; break;
      default: number += static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c))); break;
    }
  }
  return number == 0 ? std::string() : std::to_string(number);
}

std::vector<std::string> AddItemArguments(const ItemFields& fields) {
  std::size_t count = AddItemArgumentCount(fields);
  return std::vector<std::string>(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(count));
}

ProgmanCommand AddItemCommand(const ItemFields& fields) {
  return {ProgmanVerb::addItem, AddItemArguments(fields), fields};
}

void ProgramManagerPhase::Send(const ProgmanCommand& command) {
  target_.Execute(command);
  sent_.push_back(command.Text());
}

std::optional<ItemFields> ProgramManagerPhase::ItemFieldsOf(std::string value) {
  ItemFields fields;
  for (std::string& field : fields) field = TakeField(value);
  for (ItemField expanded : {kItemCommand, kItemName, kItemIconFile, kItemWorkingDirectory}) {
    auto text = expand_(fields[expanded]);
    if (!text) return std::nullopt;
    fields[expanded] = *text;
  }
  fields[kItemHotKey] = HotKeyNumber(fields[kItemHotKey]);
  return fields;
}

void ProgramManagerPhase::RunSection(OptionSection& section) {
  if (auto group = expand_(script_.String(section.name, "DeleteGroup")); group && !group->empty()) {
    Send({ProgmanVerb::deleteGroup, {*group}});
  }
  std::string addGroup = script_.String(section.name, "AddGroup", ValueForm::fields);
  std::string name = TakeField(addGroup);
  if (name.empty()) return;
  auto groupFile = expand_(TakeField(addGroup));
  if (!groupFile) return;
  if (groupFile->empty()) {
    Send({ProgmanVerb::createGroup, {name}});
  } else {
    Send({ProgmanVerb::createGroup, {name, *groupFile}});
  }
  Send({ProgmanVerb::showGroup, {name, "1"}});
  section.madeGroup = true;

  for (const std::string& value : script_.Numbered(section.name, "DeleteItem")) {
    if (auto item = expand_(value)) Send({ProgmanVerb::deleteItem, {*item}});
  }
  for (const std::string& value : script_.Numbered(section.name, "AddItem", ValueForm::fields)) {
    if (auto fields = ItemFieldsOf(value)) Send(AddItemCommand(*fields));
  }
  for (std::string value : script_.Numbered(section.name, "ReplaceItem", ValueForm::fields)) {
    auto item = expand_(TakeField(value));
    auto fields = ItemFieldsOf(value);
    if (!item || !fields) continue;
    Send({ProgmanVerb::replaceItem, {*item}});
    Send(AddItemCommand(*fields));
  }
}

std::vector<std::string> ProgramManagerPhase::Run() {
  sent_.clear();
  std::string error;
  if (!target_.Start(error)) {
    cannotStart_(error);
    return sent_;
  }
  for (OptionSection& section : sections_) {
    if (section.selected) RunSection(section);
  }
  Send({ProgmanVerb::exitProgman, {"1"}});
  return sent_;
}

bool WriteCommandLog(const std::filesystem::path& file, const std::vector<std::string>& commands, std::string& error) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const std::string& command : commands) out << command << '\n';
  out.flush();
  if (!out) {
    error = "cannot write " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace setup
