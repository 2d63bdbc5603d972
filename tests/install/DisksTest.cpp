// The product's own distribution disks: written by the disk script from this build, installed
// unattended into a temporary folder, and the installed programs started.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/Process.h"
#include "platform/WindowBus.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/install/SetupFixture.h"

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

class DisksTest : public SetupFixture {
 protected:
  // Writes the disks, each at most 600,000 bytes so that the set takes more than one, and
  // installs from them into Dest().
  void MakeAndInstall() {
    ProgramRun disks = RunProgram("/bin/bash", {std::string(KESTRUNE_SOURCE_DIR) + "/install/disks/make-disks.sh",
                                         kBuild.string(), (Root() / "disks").string(), "--disk-size", "600000"});
    ASSERT_EQ(disks.status, 0) << disks.output;
    ASSERT_TRUE(fs::exists(Root() / "disks" / "DISK2")) << disks.output;
    fs::create_directories(Dest().parent_path());
    ProgramRun install = RunProgram((Root() / "disks" / "DISK1" / "install").string(), {"--unattended", "--dest", Dest().string()});
    ASSERT_EQ(install.status, 0) << install.output;
    ASSERT_NE(install.output.find("The setup process was successful!"), std::string::npos) << install.output;
  }
};

TEST_F(DisksTest, TheProductsDisksInstallIntoAFolder) {
  MakeAndInstall();
  int installed = 0;
  for (const char* file : {"bin/brivanel", "bin/cdiboard", "lib/libkestrune.so", "lib/libkplatform.so"}) {
    if (!fs::exists(kBuild / file)) continue;
    fs::path copy = Dest() / fs::path(file).filename();
    ASSERT_TRUE(fs::exists(copy)) << copy;
    EXPECT_EQ(ReadBytes(copy), ReadBytes(kBuild / file)) << file;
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
