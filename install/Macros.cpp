#include "install/Macros.h"

#include <algorithm>
#include <cctype>

#include "platform/DosPaths.h"

namespace setup {

namespace {

std::string NumberedValue(const std::vector<std::string>& values, std::uint64_t number) {
  if (number == 0 || number > values.size()) return {};
  return values[number - 1];
}

// The number inside "[...]" starting at value[at]; non-digits inside are skipped. Advances at
// past the closing bracket (or to the end when it is missing).
std::uint64_t BracketNumber(std::string_view value, std::size_t& at) {
  std::uint64_t number = 0;
  ++at;  // '['
  for (; at < value.size() && value[at] != ']'; ++at) {
    if (std::isdigit(static_cast<unsigned char>(value[at])) && number < 100000000) {
      number = number * 10 + static_cast<std::uint64_t>(value[at] - '0');
    }
  }
  if (at < value.size()) ++at;  // ']'
  return number;
}

// A folder or drive macro: its text is a path, which may hold a '%' of its own.
bool IsFolderMacro(std::string_view name) {
  return name.size() == 2 && std::string_view("IOWSTiowst").find(name[1]) != std::string_view::npos;
}

}  // namespace

std::string NormaliseDirectory(std::string_view path, std::string_view windowsDrive) {
  if (path.empty()) return {};
  if (platform::IsHostPath(path)) {
    std::string host(path);
    while (host.size() > 1 && (host.back() == '/' || host.back() == '\\')) host.pop_back();
    return host;
  }
  std::string dos(path);
  if (!platform::DriveLetter(dos)) dos = std::string(windowsDrive) + dos;
  if (!dos.empty() && dos.back() == '\\') dos.pop_back();
  std::transform(dos.begin(), dos.end(), dos.begin(), [](unsigned char c) { return std::toupper(c); });
  return dos;
}

std::string DrivePart(std::string_view folder) {
  return platform::DriveLetter(folder) ? std::string(folder.substr(0, 2)) : std::string();
}

const std::string* MacroExpander::Directory(char letter) const {
  switch (letter) {
    case 'I': return &directories.source;
    case 'O': return &directories.destination;
    case 'W': return &directories.windows;
    case 'S': return &directories.system;
    case 'T': return &directories.temporary;
    default: return nullptr;
  }
}

bool MacroExpander::Lookup(std::string_view value, std::size_t& at, std::string& name, std::string& text) const {
  char letter = value[at];
  switch (letter) {
    case 'I':
    case 'O':
    case 'W':
    case 'S':
    case 'T':
      name = std::string("%") + letter;
      text = *Directory(letter);
      ++at;
      return true;
    case 'i':
    case 'o':
    case 'w':
    case 's':
    case 't':
      name = std::string("%") + letter;
      text = DrivePart(*Directory(static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))));
      ++at;
      return true;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      name = std::string("%") + letter;
      text = NumberedValue(userValues, static_cast<std::uint64_t>(letter - '0'));
      ++at;
      return true;
    case 'U':
    case 'V': {
      if (at + 1 >= value.size() || value[at + 1] != '[') return false;
      ++at;
      std::uint64_t number = BracketNumber(value, at);
      name = std::string("%") + letter + "[" + std::to_string(number) + "]";
      text = NumberedValue(letter == 'U' ? userValues : variables, number);
      return true;
    }
    default: return false;
  }
}

bool MacroExpander::ExpandInto(std::string_view value, std::string& out, Walk& walk, std::string& error) const {
  std::size_t at = 0;
  while (at < value.size()) {
    char c = value[at++];
    if (c != '%' || at == value.size()) {
      out += c;
    } else {
      std::string name;
      std::string text;
      if (!Lookup(value, at, name, text)) {
        out += value[at++];
      } else if (IsFolderMacro(name)) {
        out += text;
      } else {
        if (std::find(walk.active.begin(), walk.active.end(), name) != walk.active.end()) {
          error = name + " expands into itself";
          return false;
        }
        if (++walk.substitutions > kMaxSubstitutions) {
          error = "the expansion needs more than " + std::to_string(kMaxSubstitutions) + " substitutions";
          return false;
        }
        if (walk.active.size() >= kMaxNesting) {
          error = "the expansion nests deeper than " + std::to_string(kMaxNesting) + " macros";
          return false;
        }
        walk.active.push_back(name);
        bool ok = ExpandInto(text, out, walk, error);
        walk.active.pop_back();
        if (!ok) return false;
      }
    }
    if (out.size() > kMaxExpansion) {
      error = "the expansion grows beyond " + std::to_string(kMaxExpansion) + " characters";
      return false;
    }
  }
  return true;
}

std::optional<std::string> MacroExpander::Expand(std::string_view value, std::string& error) const {
  std::string out;
  Walk walk;
  if (!ExpandInto(value, out, walk, error)) return std::nullopt;
  return out;
}

}  // namespace setup
