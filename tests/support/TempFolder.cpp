#include "tests/support/TempFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Gives the owner every right on the folder and on everything in it, so that read-only files and
// folders a test made do not stop the removal. Symbolic links are neither followed nor changed:
// their targets may lie outside the folder.
void MakeRemovable(const fs::path& folder) {
  std::error_code error;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_symlink(error)) continue;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    error.clear();
  }
}

}  // namespace

TempFolder::TempFolder() {
  std::error_code error;
  const fs::path parent = fs::temp_directory_path(error);
  if (error) throw std::runtime_error("no temporary directory to make a test folder in: " + error.message());
  const std::string pattern = (parent / "kestrune-test-XXXXXX").string();
  std::string made = pattern;
  if (mkdtemp(made.data()) == nullptr) {
    throw std::runtime_error("cannot create a test folder " + pattern + ": " + std::strerror(errno));
  }
  path_ = made;
}

TempFolder::~TempFolder() {
  MakeRemovable(path_);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path TempFolder::Write(std::string_view name, std::string_view content) const {
  const fs::path file = path_ / name;
  WriteFile(file, content);
  return file;
}

std::string TempFolder::Read(std::string_view name) const { return ReadFile(path_ / name); }

void WriteFile(const fs::path& file, std::string_view content) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << file;
}

void WriteBytes(const fs::path& file, const std::vector<std::uint8_t>& content) {
  WriteFile(file, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
  std::string text = ReadFile(file);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace testing_support
