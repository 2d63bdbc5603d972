// "SPRAM.BIN", the board configuration saved in the modules folder: read into the configuration
// record (ReadConfiguration), written back (WriteConfiguration) and read again.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "driver/SUPPORT.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Scratch scratch("spram");
  static const bool used = (fuzz::UseModulesFolder(scratch.Path()), true);
  FUZZ_CHECK(used);
  fuzz::WriteFile(scratch / "SPRAM.BIN", std::span(data, size));

  std::array<std::uint8_t, 8> record{};
  const std::int16_t read = ReadConfiguration(0, record.data());
  if (size < record.size()) {
    FUZZ_CHECK(read == errSlotPRAMRecord);
    return 0;
  }
  FUZZ_CHECK(read == errNone);
  FUZZ_CHECK(std::equal(record.begin(), record.end(), data));

  // The record goes back as the driver saves it: the first word cleared, exactly eight bytes.
  FUZZ_CHECK(WriteConfiguration(0, record.data()) == errNone);
  FUZZ_CHECK(record[0] == 0 && record[1] == 0);
  const std::vector<std::uint8_t> saved = fuzz::ReadFile(scratch / "SPRAM.BIN");
  FUZZ_CHECK(saved.size() == record.size());
  std::array<std::uint8_t, 8> again{};
  FUZZ_CHECK(ReadConfiguration(0, again.data()) == errNone);
  FUZZ_CHECK(again == record);
  return 0;
}
