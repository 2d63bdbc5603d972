/*
 * Implements the shared dist-test helpers: running a program through platform::ChildProcess with
 * its output gathered, reading files whole or through gzip, the installed program names and layout
 * folders taken from build-time macros, a cmake install staged by DESTDIR into a temporary root,
 * and a sorted listing of files below a root.
 */
#include "tests/dist/DistRig.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/Process.h"
#include "tests/support/ScopedEnvironment.h"

namespace dist_test {

Ran RunProgram(const std::string& program, const std::vector<std::string>& arguments, std::chrono::seconds limit) {
  Ran ran;
  platform::ChildProcess child;
  std::string error;
  // If the child cannot start, the output holds the start error and the status stays -1.
  if (!child.Start(program, arguments, true, error)) {
    ran.output = error;
    return ran;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // A read that times out ends the loop only once the child has stopped, so a silent but running
    // child is waited on until the limit.
    if (std::optional<std::string> line = child.ReadLine(std::chrono::seconds(1))) {
      ran.output += *line + "\n";
    } else if (!child.Running()) {
      break;
    }
  }
  while (std::optional<std::string> line = child.ReadLine(std::chrono::milliseconds(100))) ran.output += *line + "\n";
  const std::optional<int> status = child.Wait(std::chrono::seconds(10));
  if (!status) ran.output += "(" + program + " did not end within its time)\n";
  // A child that has not ended within ten seconds gives status -1.
  ran.status = status.value_or(-1);
  return ran;
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadCompressed(const std::filesystem::path& file) {
  const Ran unpacked = RunProgram(DIST_GZIP, {"-dc", file.string()});
  EXPECT_EQ(unpacked.status, 0) << file << ": " << unpacked.output;
  return unpacked.output;
}

std::vector<std::string> InstalledPrograms() {
  return {"brivanel", "brivanel-setup", "cdiboard", "mkcdi", "mkmpeg", "mktune", "mkszdd"};
}

std::vector<int> IconSizes() { return {DIST_ICON_SIZES}; }

std::filesystem::path BinDir() { return DIST_BINDIR; }
std::filesystem::path PrivateLibDir() { return DIST_PRIVATE_LIBDIR; }
std::filesystem::path DataDir() { return DIST_DATADIR; }
std::filesystem::path ManDir() { return DIST_MANDIR; }

StagedInstall::StagedInstall() : root_(dir_.Path() / "root") {
  testing_support::ScopedEnvironment environment;
  // DESTDIR is what places the /usr prefix under root_.
  environment.Set("DESTDIR", root_.string());
  const Ran install =
      RunProgram(DIST_CMAKE, {"--install", DIST_BUILD_DIR, "--prefix", "/usr"}, std::chrono::seconds(300));
  log_ = install.output;
  ok_ = install.status == 0;
}

std::vector<std::string> FilesBelow(const std::filesystem::path& root) {
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // The iterator does not follow directory links, so a link to a directory is listed as a file.
    if (!it->is_directory() || it->is_symlink()) files.push_back(std::filesystem::relative(it->path(), root).string());
  }
  // Sorted so the result can be compared element by element with a sorted expected list.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace dist_test
