#include "tests/support/ToolRun.h"

#include <chrono>

#include <gtest/gtest.h>

#include "platform/Process.h"
#include "tests/support/TestWindow.h"

namespace tool_run {

Outcome RunTool(const std::string& name, const std::vector<std::string>& arguments) {
  Outcome outcome;
  platform::ChildProcess child;
  std::string error;
  if (!child.Start(testing_support::BuiltProgram(name), arguments, true, error)) {
    ADD_FAILURE() << error;
    return outcome;
  }
  while (auto line = child.ReadLine(std::chrono::seconds(120))) outcome.output += *line + "\n";
  const auto status = child.Wait(std::chrono::seconds(120));
  if (!status) ADD_FAILURE() << name << " did not end";
  outcome.status = status.value_or(-1);
  return outcome;
}

std::vector<std::uint8_t> Pattern(std::size_t count, unsigned seed) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + seed * 31 + i / 251) & 0xFF);
  return bytes;
}

}  // namespace tool_run
