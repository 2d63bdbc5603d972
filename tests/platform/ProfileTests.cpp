// Private profile files read and written on real files, with the Windows rules.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/Profile.h"
#include "tests/support/TempFolder.h"

namespace {

using platform::Profile;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

// Holds every case the read tests need: a line before any section, blanks around names and values,
// and quotes both in pairs and alone. It also has a bare word, a comment, numbers with trailing
// text, a second section of the same name, and a section name with blanks.
constexpr std::string_view kSample =
    "; settings of the player\n"
    "orphan=before any section\n"
    "[Options]\n"
    "  H0Path = C:\\QV\\  \n"
    "BaseAddress=CC00\n"
    "Quoted=\"C:\\A B\"\n"
    "Single='x'\n"
    "Half=\"open\n"
    "Bare\n"
    ";Commented=1\n"
    "SysMode=2\n"
    "Speed=  75 fast\n"
    "Negative=-5\n"
    "Letters=abc\n"
    "\n"
    "[options]\n"
    "BaseAddress=D000\n"
    "Extra=only in the second section\n"
    "\n"
    "[ Drives ]\n"
    "c=/srv/dos\n";

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(file_, kSample); }

  // A failed load is reported, and an empty profile for the same file is then returned so the test
  // can go on.
  Profile Load() {
    std::string error;
    auto profile = Profile::Load(file_, error);
    EXPECT_TRUE(profile) << error;
    return profile ? *profile : Profile(file_);
  }

  TempFolder folder_;
  std::filesystem::path file_ = folder_ / "BRIVANEL.INI";
};

struct StringCase {
  const char* section;
  const char* key;
  const char* expected;
};

TEST_F(ProfileTest, ReadsStringsWithWindowsRules) {
  const StringCase cases[] = {
      {"Options", "H0Path", "C:\\QV\\"},      // blanks around names and values are not part of them
      {"OPTIONS", "h0path", "C:\\QV\\"},      // names compare without regard to case
      {"Options", "BaseAddress", "CC00"},     // the first section of a name wins
      {"Options", "Extra", "(default)"},      // a later section of the same name is not read
      {"Options", "Quoted", "C:\\A B"},       // a pair of double quotes goes
      {"Options", "Single", "x"},             // and so does a pair of single quotes
      {"Options", "Half", "\"open"},          // a lone quote stays
      {"Options", "Bare", ""},                // a word without '=' is a key with an empty value
      {"Options", "Commented", "(default)"},  // comment lines are no keys
      {"Options", "orphan", "(default)"},     // lines before the first section belong to none
      {"Drives", "C", "/srv/dos"},            // section names lose their blanks too
      {"Missing", "Key", "(default)"},
  };
  Profile profile = Load();
  for (const StringCase& c : cases) {
    EXPECT_EQ(profile.GetString(c.section, c.key, "(default)"), c.expected) << c.section << "/" << c.key;
  }
  EXPECT_EQ(profile.GetRawString("Options", "Quoted", ""), "\"C:\\A B\"");
}

TEST_F(ProfileTest, ReadsIntegersAsTheClassicConversion) {
  const struct {
    const char* key;
    int expected;
  } cases[] = {{"SysMode", 2}, {"Speed", 75}, {"Negative", -5}, {"Letters", 0}, {"Bare", 0}, {"Missing", 1006}};
  Profile profile = Load();
  // Reads the leading number and ignores what follows: Speed=  75 fast gives 75, while Letters=abc
  // and an empty value give 0. Only a missing key gives the default.
  for (const auto& c : cases) EXPECT_EQ(profile.GetInt("Options", c.key, 1006), c.expected) << c.key;
}

TEST_F(ProfileTest, CutsValuesToTheBuffer) {
  std::string longValue(300, 'v');
  WriteFile(file_, "[S]\nK=" + longValue + "\n");
  Profile profile = Load();
  // A value is cut to one less than the buffer size: 255 of 300 with the default size, and 259
  // with a size of 260. A default value is cut the same way.
  EXPECT_EQ(profile.GetString("S", "K", "").size(), 255u);
  EXPECT_EQ(profile.GetString("S", "K", "", 260).size(), 259u);
  EXPECT_EQ(profile.GetString("S", "Missing", longValue).size(), 255u);
  EXPECT_EQ(platform::GetPrivateProfileString("S", "K", "", file_).size(), 255u);
}

TEST_F(ProfileTest, WritingAKeyChangesOnlyItsLine) {
  Profile profile = Load();
  // The section and key are found without regard to case, and the line keeps the spelling
  // BaseAddress from the file.
  profile.SetString("OPTIONS", "basEaddress", "C800");
  std::string error;
  ASSERT_TRUE(profile.Save(error)) << error;
  std::string expected(kSample);
  expected.replace(expected.find("BaseAddress=CC00"), 16, "BaseAddress=C800");
  // Comments, the orphan line and the second Options section all come back unchanged.
  EXPECT_EQ(ReadFile(file_), expected);
}

TEST_F(ProfileTest, NewKeysGoToTheEndOfTheirSectionAndNewSectionsToTheEnd) {
  WriteFile(file_, "[A]\nx=1\n\n[B]\ny=2\n");
  std::string error;
  // a names section A, so z goes after its last key, before the blank line. C is new, so it goes
  // at the end after a blank line.
  ASSERT_TRUE(platform::WritePrivateProfileString("a", "z", "3", file_, error)) << error;
  ASSERT_TRUE(platform::WritePrivateProfileString("C", "w", "4", file_, error)) << error;
  EXPECT_EQ(ReadFile(file_), "[A]\nx=1\nz=3\n\n[B]\ny=2\n\n[C]\nw=4\n");
}

TEST_F(ProfileTest, RemovesKeysAndSections) {
  WriteFile(file_, "[A]\nx=1\ny=2\n[B]\nz=3\n");
  Profile profile = Load();
  // A value of nullopt removes the key; RemoveSection matches b without regard to case and takes
  // the section's lines with it.
  profile.SetString("A", "X", std::nullopt);
  profile.RemoveSection("b");
  std::string error;
  ASSERT_TRUE(profile.Save(error)) << error;
  EXPECT_EQ(ReadFile(file_), "[A]\ny=2\n");
}

TEST_F(ProfileTest, KeepsWindowsLineEnds) {
  WriteFile(file_, "[A]\r\nx=1\r\n");
  std::string error;
  ASSERT_TRUE(platform::WritePrivateProfileString("A", "y", "2", file_, error)) << error;
  // The new line takes the file's \r\n ending.
  EXPECT_EQ(ReadFile(file_), "[A]\r\nx=1\r\ny=2\r\n");
  EXPECT_EQ(platform::GetPrivateProfileInt("a", "Y", 0, file_), 2);
}

TEST_F(ProfileTest, CreatesAMissingFile) {
  std::filesystem::path file = folder_ / "NEW.INI";
  std::string error;
  ASSERT_TRUE(platform::WritePrivateProfileString("Options", "SysMode", "0", file, error)) << error;
  // The missing file is created holding just the section and key; reading a missing file gives the
  // default.
  EXPECT_EQ(ReadFile(file), "[Options]\nSysMode=0\n");
  EXPECT_EQ(platform::GetPrivateProfileString("Options", "Missing", "dflt", folder_ / "NONE.INI"), "dflt");
}

TEST_F(ProfileTest, FailedWritesNameTheFileAndLeaveItAsItWas) {
  // Makes the file read-only, so the write must fail.
  chmod(file_.c_str(), 0444);
  std::string error;
  EXPECT_FALSE(platform::WritePrivateProfileString("Options", "SysMode", "0", file_, error));
  EXPECT_NE(error.find(file_.string()), std::string::npos) << error;
  // The failed write leaves the file byte for byte as kSample.
  EXPECT_EQ(ReadFile(file_), kSample);

  std::filesystem::path nowhere = folder_ / "missing-folder" / "X.INI";
  EXPECT_FALSE(platform::WritePrivateProfileString("A", "b", "c", nowhere, error));
  EXPECT_NE(error.find(nowhere.string()), std::string::npos) << error;
  // A missing folder is not created, and no file appears.
  EXPECT_FALSE(std::filesystem::exists(nowhere));
}

}  // namespace
