// The script's macro language: '%' followed by a letter names a folder, a user's answer or a
// script variable.
//
//   %I %O %W %S %T   the setup program's folder, the destination, the Windows, system and
//                    temporary directories
//   %i %o %w %s %t   their drive ("C:"); a host path ("/...") has no drive, so these are empty
//   %1 ... %9        user value 1 to 9; %U[n] user value n; %V[n] script variable n
//   %x               any other character x stands for itself, so %% gives %
//
// The text a user value or variable stands for may hold macros itself (a variable may say
// "%O\BIN"), so it is expanded in turn. Only substituted text is expanded again: a "%" written as
// "%%" stays a "%". A folder is a path, not script text: a destination such as "/home/me/50%"
// keeps its '%'.
// A value that refers back to itself would never end; it is reported instead, naming the macro,
// and so is an expansion that grows beyond kMaxExpansion characters or needs more than
// kMaxSubstitutions substitutions (variables that each name the next one twice) or nests deeper
// than kMaxNesting.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

inline constexpr std::size_t kMaxExpansion = 32768;
inline constexpr std::size_t kMaxSubstitutions = 100000;
inline constexpr std::size_t kMaxNesting = 64;

// Normalises a folder as the directory macros hold it: a DOS path without a drive letter gets
// windowsDrive in front, a trailing backslash goes (a drive root becomes "C:"), and the whole is
// upper-cased. A host path keeps its case and only loses a trailing separator. Empty stays empty.
std::string NormaliseDirectory(std::string_view path, std::string_view windowsDrive);

// The drive part of a normalised folder: its first two characters when it begins with "X:",
// otherwise empty.
std::string DrivePart(std::string_view folder);

struct DirectoryMacros {
  std::string source;       // %I
  std::string destination;  // %O
  std::string windows;      // %W
  std::string system;       // %S
  std::string temporary;    // %T
};

class MacroExpander {
 public:
  DirectoryMacros directories;
  std::vector<std::string> userValues;  // user value n is userValues[n - 1]
  std::vector<std::string> variables;   // variable n is variables[n - 1]

  // The expansion of value, or nullopt with error saying which macro does not end.
  std::optional<std::string> Expand(std::string_view value, std::string& error) const;

 private:
  struct Walk {
    std::vector<std::string> active;  // the macros being expanded, outermost first
    std::size_t substitutions = 0;
  };
  bool ExpandInto(std::string_view value, std::string& out, Walk& walk, std::string& error) const;
  // What the macro at value[at] (just after '%') stands for; advances at past it. Returns false
  // for a plain character, which the caller copies.
  bool Lookup(std::string_view value, std::size_t& at, std::string& name, std::string& text) const;
  const std::string* Directory(char letter) const;
};

}  // namespace setup
