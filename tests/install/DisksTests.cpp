// The product's own distribution disks: written by the disk script from this build, no disk
// larger than its size, installed unattended into a temporary folder, and the installed programs
// started.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <random>
#include <regex>
#include <sstream>

#include "platform/Process.h"
#include "platform/WindowBus.h"
#include "tests/install/SetupFixture.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

using namespace test_setup;
using testing_support::ReadBytes;
using testing_support::ReadFile;

const fs::path kBuild = fs::path(KESTRUNE_BIN_DIR).parent_path();

struct ProgramRun {
  int status = -1;
  std::string output;
};

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  platform::ChildProcess child;
  ProgramRun run;
  if (!child.Start(program, arguments, true, run.output)) {
    ADD_FAILURE() << run.output;
    return run;
  }
  while (auto line = child.ReadLine(std::chrono::seconds(300))) run.output += *line + "\n";
  run.status = child.Wait(std::chrono::seconds(60)).value_or(-1);
  return run;
}

constexpr std::uintmax_t kFloppy = 1457664;
const char* const kSetupFiles[] = {"install", "libkplatform.so", "INSTALL.TXT", "INSTALL.BMP"};

// The bytes of the files on each disk of a set: DISK1, DISK2, ...
std::vector<std::uintmax_t> DiskBytes(const fs::path& disks) {
  std::vector<std::uintmax_t> sizes;
  for (int n = 1; fs::exists(disks / ("DISK" + std::to_string(n))); ++n) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(disks / ("DISK" + std::to_string(n)))) {
      if (entry.is_regular_file()) bytes += entry.file_size();
    }
    sizes.push_back(bytes);
  }
  return sizes;
}

// A program or library as it goes on the disks: without its debugging information.
std::vector<std::uint8_t> Stripped(const fs::path& file, const fs::path& folder) {
  fs::path copy = folder / (file.filename().string() + ".stripped");
  ProgramRun strip = RunProgram("/usr/bin/strip", {"--strip-unneeded", "-o", copy.string(), file.string()});
  EXPECT_EQ(strip.status, 0) << strip.output;
  return ReadBytes(copy);
}

class DisksTest : public SetupFixture {
 protected:
  ProgramRun MakeDisks(const fs::path& out, std::vector<std::string> options = {}) {
    std::vector<std::string> arguments = {std::string(KESTRUNE_SOURCE_DIR) + "/install/disks/make-disks.sh",
                                          kBuild.string(), out.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return RunProgram("/bin/bash", arguments);
  }

  // A disk size that every file fits but the whole set does not, learned from a set on one disk:
  // DISK1's setup files with the room kept for the script, or the largest compressed file.
  std::uintmax_t SplittingSize() {
    ProgramRun one = MakeDisks(Root() / "one", {"--disk-size", "1000000000"});
    EXPECT_EQ(one.status, 0) << one.output;
    std::uintmax_t setup = 8192;
    for (const char* file : kSetupFiles) setup += fs::file_size(Root() / "one" / "DISK1" / file);
    std::uintmax_t largest = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Root() / "one" / "DISK1")) {
      std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name == "INSTALL.INF" ||
          std::find(std::begin(kSetupFiles), std::end(kSetupFiles), name) != std::end(kSetupFiles)) {
        continue;
      }
      largest = std::max(largest, entry.file_size());
    }
    fs::remove_all(Root() / "one");
    return std::max(setup, largest) + 4096;
  }

  // Writes the disks over more than one disk and installs from them into Dest().
  void MakeAndInstall() {
    const std::uintmax_t size = SplittingSize();
    ProgramRun disks = MakeDisks(Root() / "disks", {"--disk-size", std::to_string(size)});
    ASSERT_EQ(disks.status, 0) << disks.output;
    std::vector<std::uintmax_t> bytes = DiskBytes(Root() / "disks");
    ASSERT_GE(bytes.size(), 2u) << disks.output;
    for (std::uintmax_t disk : bytes) EXPECT_LE(disk, size) << disks.output;
    fs::create_directories(Dest().parent_path());
    ProgramRun install =
        RunProgram((Root() / "disks" / "DISK1" / "install").string(), {"--unattended", "--dest", Dest().string()});
    ASSERT_EQ(install.status, 0) << install.output;
    ASSERT_NE(install.output.find("The setup process was successful!"), std::string::npos) << install.output;
    // Nothing to say: progress only, no message and no note.
    const std::regex progress(
        "Brivanel Setup|Destination: .*|Option selected: .*|\\d+%|Expanding: .* -> .*|"
        "The setup process was successful!");
    std::istringstream lines(install.output);
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, progress)) << line;
  }
};

TEST_F(DisksTest, TheProductsDisksInstallIntoAFolder) {
  MakeAndInstall();
  int installed = 0;
  for (const char* file : {"bin/brivanel", "bin/cdiboard", "lib/libkestrune.so", "lib/libkplatform.so"}) {
    if (!fs::exists(kBuild / file)) continue;
    fs::path copy = Dest() / fs::path(file).filename();
    ASSERT_TRUE(fs::exists(copy)) << copy;
    EXPECT_EQ(ReadBytes(copy), Stripped(kBuild / file, Root())) << file;
    ++installed;
  }
  EXPECT_GE(installed, 3);
  EXPECT_NE(fs::status(Dest() / "cdiboard").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(ReadFile(WindowsDir() / "BRIVANEL.INI").find("[Options]\nBrivanelPath=" + Dest().string() + "\n"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(Data() / "desktop-directories" / "kestrune-brivanel.directory"));

  // The installed board stand-in runs from the folder, with the libraries next to it.
  ProgramRun board = RunProgram((Dest() / "cdiboard").string(), {"--help"});
  EXPECT_EQ(board.status, 0) << board.output;
  EXPECT_NE(board.output.find("Usage: cdiboard"), std::string::npos) << board.output;
}

// The disks of the default size are floppies: every disk holds at most 1,457,664 bytes, or, when
// a build's files cannot fit, no disks are written and the error says why.
TEST_F(DisksTest, NoDiskHoldsMoreThanItsSize) {
  ProgramRun disks = MakeDisks(Root() / "disks");
  if (disks.status != 0) {
    EXPECT_NE(disks.output.find("more than a disk of 1457664 bytes"), std::string::npos) << disks.output;
    EXPECT_FALSE(fs::exists(Root() / "disks"));
    return;
  }
  std::vector<std::uintmax_t> bytes = DiskBytes(Root() / "disks");
  ASSERT_FALSE(bytes.empty()) << disks.output;
  for (std::uintmax_t disk : bytes) EXPECT_LE(disk, kFloppy) << disks.output;
}

TEST_F(DisksTest, AFileLargerThanADiskIsNamedAndNoDisksAreWritten) {
  const std::uintmax_t size = SplittingSize();
  // Bytes no compressor can shrink, more than a disk holds.
  std::vector<std::uint8_t> noise(size + 50000);
  std::mt19937 generator(18);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(generator());
  testing_support::WriteBytes(Root() / "modules" / "BIGMOD", noise);
  testing_support::WriteFile(Root() / "modules" / "ROMLIST.TXT", "BIGMOD\n");
  environment_.Set("KESTRUNE_MODULES_DIR", (Root() / "modules").string());

  ProgramRun disks = MakeDisks(Root() / "disks", {"--disk-size", std::to_string(size)});
  EXPECT_NE(disks.status, 0) << disks.output;
  std::smatch match;
  ASSERT_TRUE(std::regex_search(
      disks.output, match,
      std::regex("error: \\S*/BIGMOD \\(" + std::to_string(noise.size()) +
                 " bytes\\) compresses to (\\d+) bytes, more than a disk of " + std::to_string(size) + " bytes")))
      << disks.output;
  EXPECT_GT(std::stoull(match[1]), size);
  EXPECT_FALSE(fs::exists(Root() / "disks"));
}

TEST_F(DisksTest, TheInstalledPlayerPlaysWithTheInstalledBoardStandIn) {
  MakeAndInstall();
  EXPECT_TRUE(fs::exists(Data() / "applications" / "kestrune-brivanel--brivanel.desktop"));
  ASSERT_TRUE(fs::exists(Dest() / "OS9DRV" / "ROMLIST.TXT"));
  testing_support::ScopedEnvironment window;
  window.Set("KESTRUNE_WINDOW", "/kestrune-disks-" + std::to_string(getpid()));
  fs::create_directories(Root() / "h0");
  testing_support::WriteFile(Root() / "script.txt", "modules\n");
  ProgramRun player = RunProgram((Dest() / "brivanel").string(),
                                 {"--headless", "--modules", (Dest() / "OS9DRV").string(), "--h0",
                                  (Root() / "h0").string(), "--script", (Root() / "script.txt").string()});
  platform::RemoveWindowObject("/kestrune-disks-" + std::to_string(getpid()));
  EXPECT_EQ(player.status, 0) << player.output;
  EXPECT_NE(player.output.find("CRC ok"), std::string::npos) << player.output;
  EXPECT_NE(player.output.find(">>> Stelvarin Ended!"), std::string::npos) << player.output;
}

}  // namespace
