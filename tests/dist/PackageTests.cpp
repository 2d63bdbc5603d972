// The Debian package, built by CPack from the build tree as it is (nothing is rebuilt): its control
// fields, its contents, and the unpacked programs playing a disc image that the unpacked mkcdi made,
// on the unpacked board stand-in, and the unpacked demo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <regex>

#include "platform/WindowBus.h"
#include "tests/dist/DistRig.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace dist_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Field(const fs::path& package, const std::string& name) {
  const Ran field = RunProgram(DIST_DPKG_DEB, {"--field", package.string(), name});
  EXPECT_EQ(field.status, 0) << field.output;
  std::string value = field.output;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// A board window, folders and settings of the test's own for the programs it starts.
class ScratchPlay {
 public:
  ScratchPlay() {
    static std::atomic<int> counter{0};
    window_ = "/kestrune-dist-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    environment_.Set("KESTRUNE_WINDOW", window_);
    environment_.Set("XDG_CONFIG_HOME", dir_ / "config");
    environment_.Set("XDG_DATA_HOME", dir_ / "data");
    environment_.Set("XDG_RUNTIME_DIR", dir_.Path().string());
    environment_.Unset("LD_LIBRARY_PATH");
    environment_.Unset("DISPLAY");
    environment_.Unset("WAYLAND_DISPLAY");
  }
  ~ScratchPlay() { platform::RemoveWindowObject(window_); }
  testing_support::TempFolder& Dir() { return dir_; }
  testing_support::ScopedEnvironment& Environment() { return environment_; }

 private:
  testing_support::TempFolder dir_;
  testing_support::ScopedEnvironment environment_;
  std::string window_;
};

TEST(DebianPackage, BuildsWithItsDependenciesAndPlaysFromAScratchRoot) {
  testing_support::TempFolder dir;
  const Ran built =
      RunProgram(DIST_CPACK, {"-G", "DEB", "--config", DIST_BUILD_DIR "/CPackConfig.cmake", "-B", dir / "out"},
                 std::chrono::seconds(600));
  ASSERT_EQ(built.status, 0) << built.output;
  const Ran architecture = RunProgram(DIST_DPKG, {"--print-architecture"});
  const std::string arch = architecture.output.substr(0, architecture.output.find('\n'));
  const fs::path package = dir.Path() / "out" / ("brivanel_" DIST_VERSION "_" + arch + ".deb");
  ASSERT_TRUE(fs::exists(package)) << built.output;

  // The control fields; the dependencies are dpkg-shlibdeps' (versioned, from the shared
  // libraries' symbols), not a hand-kept list.
  EXPECT_EQ(Field(package, "Package"), "brivanel");
  EXPECT_EQ(Field(package, "Version"), DIST_VERSION);
  EXPECT_EQ(Field(package, "Section"), "video");
  EXPECT_THAT(Field(package, "Maintainer"), ContainsRegex("^[^<>]+ <[^<>@]+@[^<>@]+>$"));
  const std::string description = Field(package, "Description");
  EXPECT_THAT(description, HasSubstr("player for CD-i playback boards"));
  EXPECT_THAT(description, HasSubstr("\n Brivanel runs a CD-i playback board"));
  const std::string depends = Field(package, "Depends");
  for (const char* library :
       {"libc6 (>= ", "libstdc++6 (>= ", "libqt6widgets6 (>= ", "libqt6serialport6 (>= ", "libmspack0 (>= "}) {
    EXPECT_THAT(depends, HasSubstr(library));
  }
  EXPECT_THAT(depends, Not(HasSubstr("kestrune")));
  EXPECT_THAT(depends, Not(HasSubstr("kplatform")));

  const Ran listed = RunProgram(DIST_DPKG_DEB, {"--contents", package.string()});
  EXPECT_THAT(listed.output, HasSubstr("./usr/bin/brivanel-setup\n"));
  EXPECT_THAT(listed.output, Not(HasSubstr("./usr/bin/install\n")));

  const fs::path root = dir.Path() / "root";
  const Ran unpacked = RunProgram(DIST_DPKG_DEB, {"--extract", package.string(), root.string()});
  ASSERT_EQ(unpacked.status, 0) << unpacked.output;
  const fs::path bin = root / "usr" / BinDir();

  // A title of the test's own through the unpacked tools and player: the board stand-in copies a
  // file of the disc to its disk h0, which is a folder here.
  ScratchPlay play;
  testing_support::TempFolder& scratch = play.Dir();
  const std::string text = "Played from the package.\r\n";
  scratch.Write("title/README.TXT", text);
  scratch.Write("title/DATA/SAMPLE.BIN", std::string(5000, '\x5A'));
  const Ran image = RunProgram((bin / "mkcdi").string(), {"--quiet", "-o", scratch / "title.cd", scratch / "title"});
  ASSERT_EQ(image.status, 0) << image.output;
  const Ran modules = RunProgram((bin / "cdiboard").string(), {"--make-modules", scratch / "modules"});
  ASSERT_EQ(modules.status, 0) << modules.output;
  fs::create_directories(scratch.Path() / "h0");
  scratch.Write("script.txt", "cddir /\ncdcopy /cd/README.TXT /h0/readme.txt\n");
  // The image is named as the desktop entry names it, without an option.
  const Ran played = RunProgram((bin / "brivanel").string(),
                                {"--headless", "--modules", scratch / "modules", "--h0", scratch / "h0", "--script",
                                 scratch / "script.txt", scratch / "title.cd"},
                                std::chrono::seconds(300));
  EXPECT_EQ(played.status, 0) << played.output;
  EXPECT_THAT(played.output, HasSubstr("README.TXT"));
  // (The disk service writes DOS names: upper case.)
  EXPECT_EQ(ReadFile(scratch.Path() / "h0" / "README.TXT"), text) << played.output;

  // The demo as the README tells a user to run it, with the unpacked programs on PATH.
  const char* path = std::getenv("PATH");
  play.Environment().Set("PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  play.Environment().Set("BRIVANEL_DEMO_DIR", scratch / "demo");
  play.Environment().Set("SDL_AUDIODRIVER", "dummy");
  const Ran demo =
      RunProgram(DIST_BASH, {(root / "usr" / DataDir() / "brivanel" / "demo.sh").string()}, std::chrono::seconds(300));
  EXPECT_EQ(demo.status, 0) << demo.output;
  EXPECT_THAT(demo.output, HasSubstr("This is the Brivanel demo title"));
  // The demo plays its tune: the blocks mkcdi laid MUSIC.DA on, and to its end.
  std::smatch tune;
  ASSERT_TRUE(std::regex_search(demo.output, tune, std::regex(R"((\d+) +(\d+) +cdaudio +/MUSIC\.DA)"))) << demo.output;
  const unsigned long first = std::stoul(tune[1]);
  EXPECT_THAT(demo.output,
              HasSubstr("$ cdaudio " + std::to_string(first) + " " + std::to_string(first + std::stoul(tune[2]))));
  EXPECT_THAT(demo.output, HasSubstr("audio ended ")) << "the tune played";
}

}  // namespace
}  // namespace dist_test
