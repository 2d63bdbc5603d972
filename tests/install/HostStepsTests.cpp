// The steps that reach into the user's environment, on real folders: fonts and the record of those
// setup installed, registration entries sorted into file types, the MIME database's globs, the
// access check of a directory, and the user's folders under relative XDG settings.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "install/DesktopMenu.h"
#include "install/FileCopy.h"
#include "install/FileTypes.h"
#include "install/HostSteps.h"
#include "platform/DosPaths.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace setup;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

class FontStepsTest : public ::testing::Test {
 protected:
  FontStepsTest() : folders_{folder_ / "fonts", folder_ / "data" / "installed-fonts"} {
    WriteFile(folder_ / "disk" / "MINE.TTF", "setup's font");
    WriteFile(folder_ / "disk" / "USER.TTF", "setup's font of the user's name");
    WriteFile(folders_.fonts / "USER.TTF", "the user's own font");
    WriteFile(folders_.fonts / "SAME.TTF", "same bytes");
    WriteFile(folder_ / "disk" / "SAME.TTF", "same bytes");
  }

  FontChange Add(const char* name) { return AddFontFile(folder_ / "disk" / name, folders_, error_); }
  FontChange Remove(const char* name) { return RemoveFontFile(folder_ / "disk" / name, folders_, error_); }

  TempFolder folder_;
  FontFolders folders_;
  std::string error_;
};

TEST_F(FontStepsTest, RemovesOnlyTheFontsSetupInstalled) {
  EXPECT_EQ(Add("MINE.TTF"), FontChange::changed);
  EXPECT_EQ(ReadFile(folders_.fonts / "MINE.TTF"), "setup's font");
  // A font of the user's under the same name is neither replaced nor claimed.
  EXPECT_EQ(Add("USER.TTF"), FontChange::refused);
  EXPECT_NE(error_.find((folders_.fonts / "USER.TTF").string()), std::string::npos) << error_;
  EXPECT_EQ(ReadFile(folders_.fonts / "USER.TTF"), "the user's own font");
  EXPECT_EQ(Add("SAME.TTF"), FontChange::unchanged);

  EXPECT_EQ(Remove("USER.TTF"), FontChange::refused);
  EXPECT_EQ(ReadFile(folders_.fonts / "USER.TTF"), "the user's own font");
  EXPECT_EQ(Remove("SAME.TTF"), FontChange::refused);
  EXPECT_TRUE(fs::exists(folders_.fonts / "SAME.TTF"));
  EXPECT_EQ(Remove("MINE.TTF"), FontChange::changed);
  EXPECT_FALSE(fs::exists(folders_.fonts / "MINE.TTF"));
  EXPECT_EQ(Remove("MINE.TTF"), FontChange::unchanged);
  EXPECT_EQ(ReadFile(folders_.record), "");
}

TEST_F(FontStepsTest, AFontTheUserChangedAfterSetupIsTheUsers) {
  ASSERT_EQ(Add("MINE.TTF"), FontChange::changed);
  // Installing again replaces setup's own copy.
  WriteFile(folder_ / "disk" / "MINE.TTF", "setup's font, version 2");
  EXPECT_EQ(Add("MINE.TTF"), FontChange::changed);
  EXPECT_EQ(ReadFile(folders_.fonts / "MINE.TTF"), "setup's font, version 2");
  // Once the user has put a font of their own in its place, it stays.
  WriteFile(folders_.fonts / "MINE.TTF", "the user's replacement");
  EXPECT_EQ(Add("MINE.TTF"), FontChange::refused);
  EXPECT_EQ(Remove("MINE.TTF"), FontChange::refused);
  EXPECT_EQ(ReadFile(folders_.fonts / "MINE.TTF"), "the user's replacement");
}

TEST(RegistrationPlanTest, SortsEntriesIntoFileTypesAndTheRest) {
  RegistrationPlan plan = PlanRegistration({
      {".cdi", "Brivanel.Image"},
      {"Brivanel.Image", "CD-i Disc Image"},
      {"brivanel.image\\Shell\\Open\\Command", "C:\\ONDRISE\\brivanel %1"},
      {".CD", "BRIVANEL.IMAGE"},
      {"Brivanel.Image\\shell\\print\\command", "C:\\ONDRISE\\brivanel /p %1"},
      {".rtf", "NoCommand"},
      {"NoCommand", "A class without a command"},
      {"Lonely\\shell\\open\\command", "lonely %1"},
      {"CLSID\\{00021A20-0000-0000-C000-000000000046}", "Thing"},
      {".*", "Brivanel.Image"},
      {".cdi", "Brivanel.Image"},
  });
  ASSERT_EQ(plan.fileTypes.size(), 1u);
  const FileType& type = plan.fileTypes[0];
  EXPECT_EQ(type.className, "Brivanel.Image");
  EXPECT_EQ(type.description, "CD-i Disc Image");
  EXPECT_EQ(type.extensions, (std::vector<std::string>{"cdi", "CD"}));
  EXPECT_EQ(type.command, "C:\\ONDRISE\\brivanel %1");
  EXPECT_EQ(plan.unsupported, (std::vector<std::string>{"Brivanel.Image\\shell\\print\\command", ".rtf", "NoCommand",
                                                        "Lonely\\shell\\open\\command",
                                                        "CLSID\\{00021A20-0000-0000-C000-000000000046}", ".*"}));
}

TEST(KnownMimeTypeTest, TakesTheHeaviestGlobAndLeavesOutItsOwnTypes) {
  TempFolder folder;
  WriteFile(folder / "user" / "globs2", "# comment\n50:application/x-kestrune-old:*.cdi\n");
  WriteFile(folder / "shared" / "globs2",
            "50:text/plain:*.txt\n60:text/x-log:*.TXT\n50:application/x-cdi:*.cdi\n"
            "50:text/x-readme:README*\n50:text/x-c:*.C:cs\n");
  std::vector<fs::path> folders = {folder / "user", folder / "shared", folder / "missing"};
  EXPECT_EQ(KnownMimeType("txt", folders), "text/x-log");
  EXPECT_EQ(KnownMimeType("CDI", folders), "application/x-cdi");
  EXPECT_EQ(KnownMimeType("C", folders), "text/x-c");
  EXPECT_EQ(KnownMimeType("c", folders), "");
  EXPECT_EQ(KnownMimeType("readme", folders), "");
  EXPECT_EQ(DeclaredMimeType("Brivanel.Image"), "application/x-kestrune-brivanel-image");
}

// The directory check asks what this process may do there, whatever the permission bits say for
// the owner: the expected answer comes from access(2), the program tries a file of its own.
TEST(DirectoryAccessTest, IsTheCallersOwnAccess) {
  TempFolder folder;
  for (mode_t mode : {0000, 0100, 0300, 0500, 0555, 0700, 0070, 0007, 0777}) {
    SCOPED_TRACE(mode);
    fs::path directory = folder / ("mode" + std::to_string(mode));
    fs::create_directory(directory);
    chmod(directory.c_str(), mode);
    bool expected = access(directory.c_str(), R_OK | W_OK | X_OK) == 0;
    EXPECT_EQ(CanReadAndWriteIn(directory), expected);
    chmod(directory.c_str(), 0700);
    EXPECT_TRUE(fs::is_empty(directory));
  }
  // Nobody creates files in the process folder of procfs, not even root.
  EXPECT_FALSE(CanReadAndWriteIn("/proc/self"));
  EXPECT_FALSE(CanReadAndWriteIn(folder / "missing"));
}

TEST(UserFoldersTest, RelativeXdgFoldersAreIgnored) {
  TempFolder folder;
  testing_support::ScopedEnvironment environment;
  environment.Set("HOME", (folder / "home").string());
  environment.Set("XDG_DATA_HOME", "relative/data");
  environment.Set("XDG_CONFIG_HOME", "relative/config");
  fs::path data = folder / "home" / ".local" / "share";
  fs::path config = folder / "home" / ".config";
  EXPECT_EQ(platform::UserDataHome(), data);
  EXPECT_EQ(platform::UserConfigurationHome(), config);
  EXPECT_EQ(platform::WindowsDirectory(), config / "brivanel");
  EXPECT_EQ(DesktopFolders::ForUser().applications, data / "applications");
  EXPECT_EQ(DesktopFolders::ForUser().mergedMenus, config / "menus" / "applications-merged");
  EXPECT_EQ(FontFolders::ForUser().fonts, data / "fonts");
  EXPECT_EQ(FileTypeFolders::ForUser().mimeappsList, config / "mimeapps.list");

  environment.Set("XDG_DATA_HOME", (folder / "data").string());
  environment.Set("XDG_DATA_DIRS", "relative:/usr/share/:");
  EXPECT_EQ(platform::UserDataHome(), folder / "data");
  EXPECT_EQ(FileTypeFolders::ForUser().sharedMime, (std::vector<fs::path>{"/usr/share/mime"}));
}

}  // namespace
