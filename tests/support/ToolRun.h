// Running the project's tools from a test, and the patterned bytes of the files tests build discs from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool_run {

struct Outcome {
  int status = -1;
  // Standard output and standard error together.
  std::string output;
};

// Runs the built program name with arguments and waits for it to end.
Outcome RunTool(const std::string& name, const std::vector<std::string>& arguments);

// count bytes of a pattern that differs with seed.
std::vector<std::uint8_t> Pattern(std::size_t count, unsigned seed);

}  // namespace tool_run
