// What the installation and packaging tests share: running a program and collecting its output,
// installing the build into a staging root of the test's own, and the layout that installation
// must have.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace dist_test {

struct Ran {
  int status = -1;
  // Standard output and standard error together.
  std::string output;
};

// Runs program (a path) with arguments in the current environment and waits for it to end.
Ran RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               std::chrono::seconds limit = std::chrono::seconds(120));

std::string ReadFile(const std::filesystem::path& file);
// A gzip-compressed file's text.
std::string ReadCompressed(const std::filesystem::path& file);

// The programs a user runs, as installed.
std::vector<std::string> InstalledPrograms();
// The icon theme's PNG sizes.
std::vector<int> IconSizes();

// Folders of the installed layout, below the prefix.
std::filesystem::path BinDir();
std::filesystem::path PrivateLibDir();
std::filesystem::path DataDir();
std::filesystem::path ManDir();

// "cmake --install" of the build tree with --prefix /usr into a staging root (DESTDIR).
class StagedInstall {
 public:
  StagedInstall();
  // The staging root; the installation is below Root() / "usr".
  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Prefix() const { return root_ / "usr"; }
  const std::string& Log() const { return log_; }
  bool Ok() const { return ok_; }

 private:
  testing_support::TempFolder dir_;
  std::filesystem::path root_;
  std::string log_;
  bool ok_ = false;
};

// The regular files and symbolic links below root, as paths relative to it.
std::vector<std::string> FilesBelow(const std::filesystem::path& root);

}  // namespace dist_test
