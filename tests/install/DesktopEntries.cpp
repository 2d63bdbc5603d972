#include "tests/install/DesktopEntries.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/Process.h"
#include "platform/Spawn.h"
#include "tests/support/TempFolder.h"

namespace test_desktop {

namespace fs = std::filesystem;

std::optional<std::string> EntryValue(const fs::path& file, std::string_view key) {
  std::ifstream in(file);
  bool inEntry = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with('[')) {
      inEntry = line == "[Desktop Entry]";
    } else if (inEntry && line.starts_with(std::string(key) + "=")) {
      return line.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

namespace {

std::string UndoStringEscapes(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) {
      ADD_FAILURE() << "a backslash ends the value: " << value;
      break;
    }
    switch (value[i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: ADD_FAILURE() << "unknown escape \\" << value[i] << " in " << value;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> SplitExec(std::string_view exec) {
  const std::string line = UndoStringEscapes(exec);
  constexpr std::string_view kReserved = "\t\n'\\><~|&;$*?#()`";
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '%') {
      if (i + 1 == line.size()) {
        ADD_FAILURE() << "a lone % ends " << line;
        break;
      }
      char code = line[++i];
      if (code == '%') {
        word += '%';
      } else {
        EXPECT_FALSE(quoted) << "a field code inside quotes in " << line;
        word += std::string("%") + code;
      }
      inWord = true;
    } else if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\') {
        char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (std::string_view("\"`$\\").find(next) == std::string_view::npos || next == '\0') {
          ADD_FAILURE() << "a backslash before '" << next << "' inside quotes in " << line;
        }
        word += next;
        ++i;
      } else {
        word += c;
      }
    } else if (c == ' ') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '"') {
      quoted = true;
      inWord = true;
    } else {
      EXPECT_EQ(kReserved.find(c), std::string_view::npos) << "'" << c << "' outside quotes in " << line;
      word += c;
      inWord = true;
    }
  }
  EXPECT_FALSE(quoted) << "an open quote in " << line;
  if (inWord) words.push_back(word);
  return words;
}

void WriteStartRecorder(const fs::path& file) {
  testing_support::WriteFile(file,
                             "#!/bin/sh\n"
                             "out=\"$(dirname \"$0\")/started.txt\"\n"
                             "for word in \"$0\" \"$@\"; do printf '%s\\n' \"$word\"; done > \"$out.new\"\n"
                             "mv \"$out.new\" \"$out\"\n");
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::vector<std::string> RecordedStart(const fs::path& folder, std::chrono::seconds timeout) {
  const fs::path file = folder / "started.txt";
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(file) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Run RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  platform::ChildProcess child;
  Run run;
  if (!child.Start(platform::FindProgram(program).value_or(program), arguments, true, run.output)) {
    ADD_FAILURE() << run.output;
    return run;
  }
  while (auto line = child.ReadLine(std::chrono::seconds(120))) run.output += *line + "\n";
  run.status = child.Wait(std::chrono::seconds(60)).value_or(-1);
  return run;
}

}  // namespace test_desktop
