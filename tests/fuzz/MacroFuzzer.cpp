// The setup script's macro expander on its own: a value, the user's answers and the script's
// variables, all arbitrary (values of at most 255 characters, as the script reader gives them),
// expanded as the install steps expand them.
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "install/Macros.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace setup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  MacroExpander macros;
  macros.directories.source = input.ConsumeRandomLengthString(255);
  macros.directories.destination = input.ConsumeRandomLengthString(255);
  macros.directories.windows = "C:\\WINDOWS";
  macros.directories.system = "C:\\WINDOWS\\SYSTEM";
  macros.directories.temporary = input.ConsumeRandomLengthString(255);
  const std::size_t answers = input.ConsumeIntegralInRange<std::size_t>(0, 9);
  for (std::size_t i = 0; i < answers; ++i) macros.userValues.push_back(input.ConsumeRandomLengthString(255));
  const std::size_t variables = input.ConsumeIntegralInRange<std::size_t>(0, 16);
  for (std::size_t i = 0; i < variables; ++i) macros.variables.push_back(input.ConsumeRandomLengthString(255));
  const std::string value = input.ConsumeRemainingBytesAsString();

  std::string error;
  const auto text = macros.Expand(value, error);
  if (text) {
    FUZZ_CHECK(text->size() <= kMaxExpansion);
    // A value without macros stands for itself.
    if (value.find('%') == std::string::npos) FUZZ_CHECK(*text == value);
  } else {
    FUZZ_CHECK(!error.empty());
  }
  const std::string normal = NormaliseDirectory(text ? *text : value, "C:");
  DrivePart(normal);
  return 0;
}
