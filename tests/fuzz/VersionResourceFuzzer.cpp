// The version-resource reader of the setup program's version checks: an arbitrary program image,
// New Executable or Portable Executable, read in memory (ReadVersionResource) and as a file on
// disk (VersionOfFile, which expands a compressed file first).
#include <cstdint>
#include <span>

#include "install/VersionResource.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace setup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Scratch scratch("version");
  static const std::filesystem::path file = scratch / "PROGRAM.EXE";
  const std::optional<FileVersion> version = ReadVersionResource(std::span(data, size));
  if (version) VersionText(*version);
  fuzz::WriteFile(file, std::span(data, size));
  const FileVersion onDisk = VersionOfFile(file);
  // An uncompressed file has the version its bytes have.
  if (size < 4 || data[0] != 'S' || data[1] != 'Z' || data[2] != 'D' || data[3] != 'D') {
    FUZZ_CHECK(onDisk == version.value_or(FileVersion{}));
  }
  return 0;
}
