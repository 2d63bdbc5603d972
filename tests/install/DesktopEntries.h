// Reading desktop entries as a desktop reads them, and a small program that records how it was
// started, so that tests can check what a written entry really runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_desktop {

// The value of key in the [Desktop Entry] group of the file, as written; nullopt when missing.
std::optional<std::string> EntryValue(const std::filesystem::path& file, std::string_view key);

// An Exec value split into the program and its arguments as the desktop entry format says: the
// escapes of a string value undone first (\s \n \t \r \\), then words taken apart at blanks
// outside double quotes, where a backslash escapes '"', '`', '$' and '\' and nothing else, and
// "%%" read as '%'. A field code stays as it is ("%f"). Anything the format does not allow (a
// reserved character outside quotes, an unknown escape, an open quote) fails the current test.
std::vector<std::string> SplitExec(std::string_view exec);

// Writes a shell script at file that, when run, writes its $0 and arguments, one a line, to
// "started.txt" next to itself.
void WriteStartRecorder(const std::filesystem::path& file);
// The lines the recorder next to folder wrote, waiting up to timeout for them; empty when none.
std::vector<std::string> RecordedStart(const std::filesystem::path& folder, std::chrono::seconds timeout);

struct Run {
  int status = -1;
  std::string output;  // standard output and error
};
// Runs program (a path, or a name on PATH) with arguments to its end.
Run RunProgram(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace test_desktop
