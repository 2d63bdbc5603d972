// The installation as "cmake --install build --prefix /usr" lays it out under a staging root: the
// files and where they go, programs that run from there without LD_LIBRARY_PATH, and a manual page
// for every program that tells the options its --help tells.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "tests/dist/DistRig.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace dist_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kApplicationId = "org.brivanel.Brivanel";

std::vector<std::string> ExpectedLayout() {
  const fs::path usr = "usr";
  std::vector<std::string> files;
  for (const std::string& program : InstalledPrograms()) {
    files.push_back((usr / BinDir() / program).string());
    files.push_back((usr / ManDir() / "man1" / (program + ".1.gz")).string());
  }
  for (const char* library : {"libkestrune.so", "libkplatform.so"}) {
    files.push_back((usr / PrivateLibDir() / library).string());
  }
  const fs::path share = usr / DataDir();
  files.push_back((share / "brivanel" / "demo.sh").string());
  files.push_back((share / "applications" / (std::string(kApplicationId) + ".desktop")).string());
  files.push_back((share / "metainfo" / (std::string(kApplicationId) + ".metainfo.xml")).string());
  files.push_back((share / "mime" / "packages" / "brivanel.xml").string());
  const fs::path icons = share / "icons" / "hicolor";
  for (int size : IconSizes()) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    files.push_back((icons / folder / "apps" / (std::string(kApplicationId) + ".png")).string());
  }
  files.push_back((icons / "scalable" / "apps" / (std::string(kApplicationId) + ".svg")).string());
  std::sort(files.begin(), files.end());
  return files;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(install_.Ok()) << install_.Log(); }
  fs::path Installed(const fs::path& relative) const { return install_.Prefix() / relative; }
  fs::path Program(const std::string& name) const { return Installed(BinDir() / name); }

  StagedInstall install_;
};

// Exactly the product's files: no program named install, no test or benchmark program, no
// static library, and the private libraries in their own folder.
TEST_F(InstallTest, LaysOutTheProductsFilesAndNothingElse) {
  EXPECT_THAT(FilesBelow(install_.Root()), ElementsAreArray(ExpectedLayout()));
  EXPECT_FALSE(fs::exists(Program("install")));
}

// Every program starts from the installation as it stands: the libraries it links and the driver
// library the player loads are found through paths relative to the program, never through the
// build tree or LD_LIBRARY_PATH.
TEST_F(InstallTest, ProgramsRunFromTheInstallationWithoutALibraryPath) {
  testing_support::ScopedEnvironment environment;
  environment.Unset("LD_LIBRARY_PATH");
  for (const std::string& program : InstalledPrograms()) {
    SCOPED_TRACE(program);
    const Ran help = RunProgram(Program(program).string(), {"--help"});
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_THAT(help.output, StartsWith("Usage: " + program + " "));
  }

  const std::regex runpath(R"(\((RUNPATH|RPATH)\)\s+Library (?:runpath|rpath): \[([^\]]*)\])");
  auto searchPathOf = [&](const fs::path& file) {
    const Ran dynamic = RunProgram(DIST_READELF, {"-d", file.string()});
    EXPECT_EQ(dynamic.status, 0) << dynamic.output;
    std::smatch match;
    const bool links = dynamic.output.find("[libkplatform.so]") != std::string::npos;
    return std::make_pair(links, std::regex_search(dynamic.output, match, runpath) ? match[2].str() : std::string());
  };
  const std::string toLibraries = "$ORIGIN/" + fs::relative(PrivateLibDir(), BinDir()).string();
  for (const std::string& program : InstalledPrograms()) {
    SCOPED_TRACE(program);
    const auto [links, path] = searchPathOf(Program(program));
    EXPECT_EQ(path, links ? toLibraries : "");
  }
  for (const char* library : {"libkestrune.so", "libkplatform.so"}) {
    SCOPED_TRACE(library);
    EXPECT_EQ(searchPathOf(Installed(PrivateLibDir() / library)).second, "$ORIGIN");
  }
}

// The option names a --help text shows, such as --image or -o.
std::set<std::string> OptionsIn(const std::string& text) {
  std::set<std::string> options;
  const std::regex option(R"((^|[\s,\[])(--?[a-z][a-z0-9-]*))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
    options.insert((*it)[2].str());
  }
  return options;
}

// A manual page's text with the roff escapes of a hyphen undone.
std::string PlainPage(std::string page) {
  for (std::size_t at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at)) page.erase(at, 1);
  return page;
}

TEST_F(InstallTest, EveryProgramHasAManualPageWithTheOptionsOfItsHelp) {
  for (const auto& entry : fs::directory_iterator(Installed(BinDir()))) {
    const std::string program = entry.path().filename().string();
    SCOPED_TRACE(program);
    const fs::path page = Installed(ManDir() / "man1" / (program + ".1.gz"));
    ASSERT_TRUE(fs::exists(page));
    const std::string text = PlainPage(ReadCompressed(page));
    std::string upper = program;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_THAT(text, HasSubstr(".TH " + upper + " \"1\""));
    EXPECT_THAT(text, HasSubstr(".SH NAME\n" + program + " -"));
    const Ran help = RunProgram(entry.path().string(), {"--help"});
    ASSERT_EQ(help.status, 0) << help.output;
    const std::set<std::string> options = OptionsIn(help.output);
    EXPECT_THAT(options, ::testing::Contains("--help"));
    for (const std::string& option : options) EXPECT_THAT(text, HasSubstr(option)) << "the page lacks " << option;

    // groff renders the page without a warning.
    testing_support::TempFolder dir;
    const Ran rendered =
        RunProgram(DIST_GROFF, {"-man", "-Tutf8", "-ww", "-z", dir.Write(program + ".1", ReadCompressed(page))});
    EXPECT_EQ(rendered.status, 0) << rendered.output;
    EXPECT_EQ(rendered.output, "");
  }
}

}  // namespace
}  // namespace dist_test
