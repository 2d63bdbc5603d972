// A folder of the test's own under the temporary directory, removed with everything in it at the
// end, and small helpers to write and read files.
//
// The folder is always a fresh one made by mkdtemp: when it cannot be made, the constructor throws
// and the test fails with the reason, rather than falling back to a folder that is not the test's
// own (and then removing that). The removal never leaves the folder: symbolic links inside it are
// removed, never followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class TempFolder {
 public:
  // A new folder under std::filesystem::temp_directory_path() (TMPDIR, else /tmp).
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes a file of the folder (creating its folders on the way); its path.
  std::filesystem::path Write(std::string_view name, std::string_view content) const;
  std::string Read(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// Writes content to file, creating its folder; a file that cannot be written fails the test.
void WriteFile(const std::filesystem::path& file, std::string_view content);
void WriteBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& content);
std::string ReadFile(const std::filesystem::path& file);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file);

}  // namespace testing_support
