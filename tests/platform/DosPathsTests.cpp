// DOS paths on host folders: the drive table, the Windows folders, and DOS-like name matching.
#include <gtest/gtest.h>

#include "platform/DosPaths.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnvironment;
using testing_support::TempFolder;
using testing_support::WriteFile;

class DosPathsTest : public ::testing::Test {
 protected:
  // Points the user's config and data folders into the test folder and fixes TEMP, so every folder
  // the functions derive lies in a known place.
  void SetUp() override {
    environment_.Set("XDG_CONFIG_HOME", (folder_ / "config").string());
    environment_.Set("XDG_DATA_HOME", (folder_ / "data").string());
    environment_.Set("TEMP", "/var/tmp/setup");
  }

  TempFolder folder_;
  ScopedEnvironment environment_;
};

TEST_F(DosPathsTest, WindowsFoldersFollowTheUsersFolders) {
  // The Windows folder is brivanel under the config folder, and the system folder sits inside it.
  EXPECT_EQ(platform::WindowsDirectory(), folder_ / "config" / "brivanel");
  EXPECT_EQ(platform::SystemDirectory(), folder_ / "config" / "brivanel" / "system");
  EXPECT_EQ(platform::TemporaryDirectory(), "/var/tmp/setup");
  // With TEMP gone, TMP decides the temporary folder.
  environment_.Unset("TEMP");
  environment_.Set("TMP", "/tmp/other");
  EXPECT_EQ(platform::TemporaryDirectory(), "/tmp/other");
}

TEST_F(DosPathsTest, DriveCDefaultsToAFolderUnderTheUsersDataFolder) {
  auto root = platform::DriveRoot('c');
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, folder_ / "data" / "brivanel" / "drive_c");
  // Asking for drive C's root also creates its folder, with a QV folder inside.
  EXPECT_TRUE(fs::is_directory(*root / "QV"));
  // A letter the drive table does not map has no root, and paths on it have no host path.
  EXPECT_FALSE(platform::DriveRoot('Q'));
  EXPECT_FALSE(platform::HostPath("Q:\\X"));
}

TEST_F(DosPathsTest, TheDriveTableMapsLetters) {
  WriteFile(folder_ / "config" / "brivanel" / "BRIVANEL.INI", "[Drives]\nD=" + (folder_ / "d").string() + "\n");
  EXPECT_EQ(platform::DriveRoot('d'), folder_ / "d");
  EXPECT_EQ(platform::HostPath("d:\\games\\x.cd"), folder_ / "d" / "games" / "x.cd");
}

TEST_F(DosPathsTest, NamesMatchWithoutRegardToCaseWhenTheExactNameIsMissing) {
  WriteFile(folder_ / "config" / "brivanel" / "BRIVANEL.INI", "[Drives]\nC=" + (folder_ / "c").string() + "\n");
  WriteFile(folder_ / "c" / "OnDrise" / "OS9DRV" / "RomList.txt", "x");
  const struct {
    const char* dos;
    fs::path host;
  } cases[] = {
      {"C:\\ONDRISE\\OS9DRV\\ROMLIST.TXT", folder_ / "c" / "OnDrise" / "OS9DRV" / "RomList.txt"},
      {"c:/ondrise/os9drv/new.bin", folder_ / "c" / "OnDrise" / "OS9DRV" / "new.bin"},
      {"C:\\ONDRISE\\..\\..\\..\\ETC", folder_ / "c" / "ETC"},
      {"C:\\", folder_ / "c"},
      {"\\ONDRISE", folder_ / "c" / "OnDrise"},
  };
  // Existing parts match without regard to case, and a new last part keeps its spelling. A ..
  // never climbs above the drive root, and a path without a letter lies on drive C.
  for (const auto& c : cases) EXPECT_EQ(platform::HostPath(c.dos), c.host) << c.dos;
}

TEST_F(DosPathsTest, HostPathsStandAsTheyAre) {
  // A path starting with / is a host path; its backslashes become slashes.
  EXPECT_EQ(platform::HostPath("/opt/Brivanel\\bin\\brivanel"), fs::path("/opt/Brivanel/bin/brivanel"));
  EXPECT_TRUE(platform::IsHostPath("/x"));
  EXPECT_FALSE(platform::IsHostPath("C:\\x"));
  EXPECT_EQ(platform::DriveLetter("e:\\x"), 'E');
  EXPECT_FALSE(platform::DriveLetter("/e:"));
}

TEST_F(DosPathsTest, ProfileNamesWithoutAFolderLieInTheWindowsDirectory) {
  EXPECT_EQ(platform::ProfilePath("BRIVANEL.INI"), folder_ / "config" / "brivanel" / "BRIVANEL.INI");
  WriteFile(folder_ / "config" / "brivanel" / "Win.ini", "");
  // A bare name finds an existing file of another case in the Windows folder, while a name with a
  // folder stands as given.
  EXPECT_EQ(platform::ProfilePath("WIN.INI"), folder_ / "config" / "brivanel" / "Win.ini");
  EXPECT_EQ(platform::ProfilePath("/etc/x.ini"), fs::path("/etc/x.ini"));
}

}  // namespace
