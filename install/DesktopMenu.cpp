#include "install/DesktopMenu.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "platform/DosPaths.h"
#include "platform/Spawn.h"

namespace setup {

namespace {

constexpr std::string_view kPrefix = "kestrune-";
// The main category of every item, for desktops that file entries by their categories alone.
constexpr std::string_view kMainCategory = "Utility";

// One word of an Exec line, quoted when it holds a reserved character; '%' doubled.
std::string ExecWord(std::string_view word) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string escaped;
  bool quote = word.empty();
  for (char c : word) {
    if (kReserved.find(c) != std::string_view::npos) quote = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Where program (as the command line writes it) lies: a host path, or the bare name itself when it
// is found on PATH. found says whether it exists.
std::string ProgramPath(std::string_view program, std::string_view workingDirectory, bool& found) {
  const bool bare = program.find_first_of("\\/:") == std::string_view::npos;
  const bool relative = !platform::IsHostPath(program) && !platform::DriveLetter(program) && !program.starts_with('\\');
  if (relative && !workingDirectory.empty()) {
    auto inFolder = platform::HostPath(std::string(workingDirectory) + "\\" + std::string(program));
    if (inFolder && IsRegularFile(*inFolder)) {
      found = true;
      return inFolder->string();
    }
    if (!bare) {
      found = false;
      return inFolder ? inFolder->string() : std::string(program);
    }
  }
  if (bare) {
    found = platform::FindProgram(std::string(program)).has_value();
    return std::string(program);
  }
  auto host = platform::HostPath(program);
  found = host && IsRegularFile(*host);
  return host ? host->string() : std::string(program);
}

std::string Category(std::string_view group) { return "X-Kestrune-" + MenuSlug(group); }

}  // namespace

DesktopFolders DesktopFolders::ForUser() {
  std::filesystem::path data = platform::UserDataHome();
  return {data / "applications", data / "desktop-directories",
          platform::UserConfigurationHome() / "menus" / "applications-merged"};
}

std::string MenuSlug(std::string_view name) {
  std::string slug;
  bool gap = false;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) {
      if (gap && !slug.empty()) slug += '-';
      slug += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      gap = false;
    } else {
      gap = true;
    }
  }
  if (slug.empty()) {
    // A name without letters or digits is told apart by its bytes.
    slug = "x";
    char hex[3];
    for (char c : name) {
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
      slug += hex;
    }
  }
  return slug;
}

// A value of type string in a desktop entry: backslash and control characters escaped.
std::string EntryString(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
        break;
    }
  }
  return out;
}

std::string XmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
        break;
    }
  }
  return out;
}

bool WriteFileAtomically(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::path temporary = file;
  temporary += ".setup-new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    out.flush();
    if (!out) {
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) std::filesystem::remove(temporary, error);
  return !error;
}

std::optional<DesktopCommand> ResolveCommandLine(std::string_view commandLine, std::string_view workingDirectory) {
  std::string_view line = TrimBlanks(commandLine);
  if (line.empty()) return std::nullopt;
  DesktopCommand command;
  std::string_view rest;
  if (line.front() == '"') {
    std::size_t close = line.find('"', 1);
    std::string_view program = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    if (TrimBlanks(program).empty()) return std::nullopt;
    command.program = ProgramPath(program, workingDirectory, command.found);
    rest = close == std::string_view::npos ? std::string_view() : line.substr(close + 1);
  } else {
    // The shortest run of words that names a file, as Windows reads an unquoted path.
    for (std::size_t end = 1; end <= line.size(); ++end) {
      if (end < line.size() && !IsBlank(line[end])) continue;
      if (IsBlank(line[end - 1])) continue;
      bool found = false;
      std::string program = ProgramPath(line.substr(0, end), workingDirectory, found);
      if (found) {
        command = {std::move(program), {}, true};
        rest = line.substr(end);
        break;
      }
    }
    if (!command.found) {
      std::size_t end = std::min(line.find_first_of(" \t"), line.size());
      command.program = ProgramPath(line.substr(0, end), workingDirectory, command.found);
      rest = line.substr(end);
    }
  }
  command.arguments = platform::SplitCommandLine(std::string(rest));
  return command;
}

std::string DesktopExec(const DesktopCommand& command, bool takesFile) {
  std::string exec = ExecWord(command.program);
  bool fileCode = false;
  for (const std::string& argument : command.arguments) {
    exec += ' ';
    if (takesFile && argument == "%1") {
      exec += "%f";
      fileCode = true;
    } else {
      exec += ExecWord(argument);
    }
  }
  if (takesFile && !fileCode) exec += " %f";
  return EntryString(exec);
}

std::filesystem::path DesktopMenu::DirectoryFile(std::string_view group) const {
  return folders_.directories / (std::string(kPrefix) + MenuSlug(group) + ".directory");
}

std::filesystem::path DesktopMenu::MenuFile(std::string_view group) const {
  return folders_.mergedMenus / (std::string(kPrefix) + MenuSlug(group) + ".menu");
}

std::filesystem::path DesktopMenu::ItemFile(std::string_view group, std::string_view item) const {
  return folders_.applications / (std::string(kPrefix) + MenuSlug(group) + "--" + MenuSlug(item) + ".desktop");
}

bool DesktopMenu::Start(std::string& error) {
  for (const std::filesystem::path& folder : {folders_.applications, folders_.directories, folders_.mergedMenus}) {
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (code) {
      error = "cannot create " + folder.string() + ": " + code.message();
      return false;
    }
  }
  return true;
}

void DesktopMenu::Execute(const ProgmanCommand& command) {
  const std::vector<std::string>& arguments = command.arguments;
  switch (command.verb) {
    case ProgmanVerb::createGroup: CreateGroup(arguments.at(0)); break;
    case ProgmanVerb::showGroup: group_ = arguments.at(0); break;
    case ProgmanVerb::deleteGroup: DeleteGroup(arguments.at(0)); break;
    case ProgmanVerb::deleteItem:
    case ProgmanVerb::replaceItem: DeleteItem(arguments.at(0)); break;
    case ProgmanVerb::addItem: AddItem(command.item); break;
    case ProgmanVerb::exitProgman: break;
  }
}

void DesktopMenu::CreateGroup(const std::string& name) {
  group_ = name;
  WriteFileAtomically(DirectoryFile(name), "[Desktop Entry]\nType=Directory\nName=" + EntryString(name) + "\n");
  std::string menu =
      "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
      "<Menu>\n"
      "  <Name>Applications</Name>\n"
      "  <Menu>\n"
      "    <Name>" +
      XmlText(name) +
      "</Name>\n"
      "    <Directory>" +
      DirectoryFile(name).filename().string() +
      "</Directory>\n"
      "    <Include>\n"
      "      <Category>" +
      Category(name) +
      "</Category>\n"
      "    </Include>\n"
      "  </Menu>\n"
      "</Menu>\n";
  WriteFileAtomically(MenuFile(name), menu);
}

void DesktopMenu::DeleteGroup(const std::string& name) {
  std::error_code ignored;
  std::filesystem::remove(DirectoryFile(name), ignored);
  std::filesystem::remove(MenuFile(name), ignored);
  std::string itemPrefix = std::string(kPrefix) + MenuSlug(name) + "--";
  std::error_code error;
  for (std::filesystem::directory_iterator it(folders_.applications, error), end; !error && it != end;
       it.increment(error)) {
    std::string file = it->path().filename().string();
    if (file.starts_with(itemPrefix) && file.ends_with(".desktop")) std::filesystem::remove(it->path(), ignored);
  }
  if (platform::EqualNoCase(group_, name)) group_.clear();
}

void DesktopMenu::DeleteItem(const std::string& name) {
  if (group_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(ItemFile(group_, name), ignored);
}

void DesktopMenu::AddItem(const ItemFields& fields) {
  if (group_.empty()) return;
  const std::string& workingDirectory = fields[kItemWorkingDirectory];
  auto command = ResolveCommandLine(fields[kItemCommand], workingDirectory);
  if (!command) {
    note_("The menu item " + (fields[kItemName].empty() ? std::string() : "\"" + fields[kItemName] + "\" ") +
          "of group \"" + group_ + "\" has no command; it is left out of the menu");
    return;
  }
  if (!command->found) {
    note_("The program " + command->program + " of a menu item of group \"" + group_ + "\" was not found");
  }
  std::string name = fields[kItemName];
  // Program Manager names an unnamed item after its program.
  if (name.empty()) name = std::filesystem::path(command->program).stem().string();
  std::string entry =
      "[Desktop Entry]\nType=Application\nName=" + EntryString(name) + "\nExec=" + DesktopExec(*command) + "\n";
  if (!fields[kItemIconFile].empty()) {
    auto icon = platform::HostPath(fields[kItemIconFile]);
    entry += "Icon=" + EntryString(icon ? icon->string() : fields[kItemIconFile]) + "\n";
  }
  if (!workingDirectory.empty()) {
    auto folder = platform::HostPath(workingDirectory);
    entry += "Path=" + EntryString(folder ? folder->string() : workingDirectory) + "\n";
  }
  entry += "Terminal=false\nCategories=" + std::string(kMainCategory) + ";" + Category(group_) + ";\n";
  WriteFileAtomically(ItemFile(group_, name), entry);
}

}  // namespace setup
