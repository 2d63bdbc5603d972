#include "tests/support/Processes.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace testing_support {

std::vector<int> RunningProcesses(const std::string& program, const std::string& argument) {
  std::vector<int> found;
  for (const std::filesystem::directory_entry& process : std::filesystem::directory_iterator("/proc")) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(process.path() / "cmdline", std::ios::binary);
    const std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The arguments, each ended by a zero byte; the first is the program.
    std::vector<std::string> words;
    for (std::size_t start = 0; start < command.size();) {
      const std::size_t end = command.find('\0', start);
      words.push_back(command.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (words.empty() || std::filesystem::path(words.front()).filename() != program) continue;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i] == argument) {
        found.push_back(std::stoi(name));
        break;
      }
    }
  }
  return found;
}

}  // namespace testing_support
