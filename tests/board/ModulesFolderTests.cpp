// cdiboard --make-modules: every file of the folder, its formats, its sizes, and its errors.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "board/ModulesFolder.h"
#include "board/Os9Module.h"
#include "platform/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestWindow.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::byte> ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::transform(chars.begin(), chars.end(), bytes.begin(),
                 [](char c) { return std::byte(static_cast<unsigned char>(c)); });
  return bytes;
}

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Runs cdiboard and returns its exit status; output receives what it printed.
int RunCdiboard(const std::vector<std::string>& arguments, std::string& output) {
  platform::ChildProcess child;
  std::string error;
  if (!child.Start(testing_support::BuiltProgram("cdiboard"), arguments, true, error)) {
    output = error;
    return -1000;
  }
  while (auto line = child.ReadLine(20s)) output += *line + "\n";
  return child.Wait(20s).value_or(-1000);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

bool IsModuleFile(const std::string& name) { return name != "BOOTSTRP" && name != "NVRAM.BIN" && name != "TRANS.TXT"; }

TEST(ModulesFolder, MakeModulesWritesACompleteFolder) {
  testing_support::TempFolder scratch;
  const fs::path folder = scratch / "modules";
  std::string output;
  ASSERT_EQ(RunCdiboard({"--make-modules", folder.string()}, output), 0) << output;

  const std::string romList = ReadText(folder / "ROMLIST.TXT");
  EXPECT_LE(romList.size(), 512u);
  const std::vector<std::string> names = Lines(romList);
  EXPECT_EQ(std::count(romList.begin(), romList.end(), '\n'), static_cast<long>(names.size()))
      << "CR LF line ends only";
  const std::set<std::string> listed(names.begin(), names.end());
  for (const char* expected :
       {"BOOTSTRP", "0_ROM", "0_ROMBG", "NVR32", "NVR8", "INITCDI", "INITCDR", "INITCD2", "FMVSTUFF", "FMVSTUF1",
        "VIDEO.C", "VIDEO.G", "KERNEL", "CDFM", "SHELL", "PREVIEW", "NVRAM.BIN", "TRANS.TXT"}) {
    EXPECT_TRUE(listed.count(expected)) << expected;
  }
  for (const std::string& name : names) {
    EXPECT_LE(name.size(), 32u);
    ASSERT_TRUE(fs::exists(folder / name)) << name;
  }
  std::string error;
  std::vector<std::string> planned;
  for (const auto& file : board::PlanModulesFolder({}, error)) planned.push_back(file.name);
  EXPECT_EQ(names, planned);

  std::vector<std::string> oddSized;
  for (const std::string& name : names) {
    if (!IsModuleFile(name) && name != "BOOTSTRP") continue;
    const std::vector<std::byte> bytes = ReadFile(folder / name);
    const board::os9::ModuleCheck check = board::os9::CheckModule(bytes);
    EXPECT_TRUE(check.headerValid && check.crcValid) << name << ": " << check.problem;
    EXPECT_EQ(check.size, bytes.size()) << name;
    if (bytes.size() % 2 != 0) oddSized.push_back(name);
    if (name != "BOOTSTRP") {
      EXPECT_EQ(check.name, name);
    }
  }
  // Modules downloaded with every configuration, so that every download sends a padded chunk.
  EXPECT_EQ(oddSized, (std::vector<std::string>{"PIPEMAN", "SYSGO"}));
  EXPECT_LE(fs::file_size(folder / "BOOTSTRP"), 1440u);
  EXPECT_GE(fs::file_size(folder / "PREVIEW"), 49000u);
  EXPECT_EQ(fs::file_size(folder / "NVRAM.BIN"), 32768u);
}

TEST(ModulesFolder, TheSampleTranslationTableFollowsItsFormat) {
  testing_support::TempFolder scratch;
  const fs::path folder = scratch / "modules";
  std::string error;
  ASSERT_TRUE(board::WriteModulesFolder(folder, {}, error)) << error;
  const std::string text = ReadText(folder / "TRANS.TXT");
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(text.back(), '\n');
  unsigned char previousFirst = 0;
  for (const std::string& line : lines) {
    const std::size_t equals = line.find('=');
    ASSERT_NE(equals, std::string::npos) << line;
    const std::string longName = line.substr(0, equals);
    const std::string shortName = line.substr(equals + 1);
    EXPECT_LE(longName.size(), 31u) << line;
    EXPECT_LE(shortName.size(), 13u) << line;
    EXPECT_EQ(longName[0], shortName[0]) << line;
    EXPECT_TRUE(std::none_of(longName.begin(), longName.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << line;
    EXPECT_GE(static_cast<unsigned char>(longName[0]), previousFirst) << line;
    previousFirst = static_cast<unsigned char>(longName[0]);
  }
}

TEST(ModulesFolder, TheOutputIsTheSameAtEveryRun) {
  testing_support::TempFolder scratch;
  const fs::path first = scratch / "first";
  const fs::path second = scratch / "second";
  std::string error;
  ASSERT_TRUE(board::WriteModulesFolder(first, {}, error)) << error;
  ASSERT_TRUE(board::WriteModulesFolder(second, {}, error)) << error;
  for (const auto& entry : fs::directory_iterator(first)) {
    EXPECT_EQ(ReadFile(entry.path()), ReadFile(second / entry.path().filename())) << entry.path();
  }
}

TEST(ModulesFolder, ScalesToAboutTheRequestedSize) {
  testing_support::TempFolder scratch;
  const fs::path folder = scratch / "modules";
  std::string output;
  ASSERT_EQ(RunCdiboard({"--make-modules", folder.string(), "--modules-size", "1048576"}, output), 0) << output;
  std::uint64_t total = 0;
  for (const std::string& name : Lines(ReadText(folder / "ROMLIST.TXT"))) {
    if (!IsModuleFile(name)) continue;
    const std::vector<std::byte> bytes = ReadFile(folder / name);
    EXPECT_LE(bytes.size(), 262144u) << name;
    EXPECT_TRUE(board::os9::CheckModule(bytes).crcValid) << name;
    total += bytes.size();
  }
  EXPECT_LE(total, 1048576u);
  EXPECT_GE(total, 1048576u - 64);
}

TEST(ModulesFolder, BadRequestsNameTheValueAtFault) {
  testing_support::TempFolder folder;
  const std::string blocker = (folder.Path() / "a-file").string();
  std::ofstream(blocker) << "x";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {{"--make-modules", (folder.Path() / "m").string(), "--modules-size", "100"}, 1, "--modules-size 100 is below"},
      {{"--make-modules", (folder.Path() / "m").string(), "--modules-size", "99999999"}, 1, "262144 bytes"},
      {{"--make-modules", (folder.Path() / "m").string(), "--modules-size", "lots"},
       2,
       "'lots' is not a positive number"},
      {{"--modules-size", "2000000"}, 2, "--modules-size goes with --make-modules"},
      {{"--make-modules", blocker + "/sub"}, 1, "cannot create"},
      {{"--identity", "12345"}, 2, "'12345' is not a hexadecimal identity word"},
      {{"--fault", "crash"}, 2, "unknown fault 'crash'"},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(RunCdiboard(c.arguments, output), c.status) << output;
    EXPECT_NE(output.find(c.text), std::string::npos) << output;
  }
}

}  // namespace
