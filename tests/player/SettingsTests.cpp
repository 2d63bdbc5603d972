/*
 * Checks how the player's settings are loaded, written and parsed. Each test in the Settings
 * fixture points XDG_CONFIG_HOME at a fresh temporary folder, so LoadAppSettings and WriteSetting
 * work on brivanel/BRIVANEL.INI inside it. One test reads the defaults when there is no file, one
 * checks what loads back and the exact file text, and one shows that names match whatever their
 * case.
 */
#include <gtest/gtest.h>

#include "player/core/AppSettings.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace brivanel {
namespace {

class Settings : public ::testing::Test {
 protected:
  // Runs before each test body, so every test reads and writes only inside dir.
  void SetUp() override { environment.Set("XDG_CONFIG_HOME", dir.Path().string()); }
  testing_support::TempFolder dir;
  testing_support::ScopedEnvironment environment;
};

TEST_F(Settings, DefaultsWithoutAFile) {
  const AppSettings settings = LoadAppSettings();
  EXPECT_EQ(settings.sysMode, 1);
  EXPECT_EQ(settings.videoMode, 525);
  EXPECT_EQ(settings.fmvSet, 1);
  EXPECT_EQ(settings.rombugSet, 0);
  EXPECT_EQ(settings.showDebug, 0);
  EXPECT_EQ(settings.driveId, 1006);
  EXPECT_EQ(settings.playbackSpeed, 75);
  EXPECT_EQ(settings.cpuSpeed, 16);
  EXPECT_EQ(settings.baseAddress, "CC00");
  EXPECT_EQ(settings.qvComPort, 2);
  EXPECT_EQ(settings.qvFontHeight, 12);
  EXPECT_EQ(settings.qvFontWidth, 8);
  EXPECT_EQ(settings.h0Path, "C:\\QV\\");
  EXPECT_EQ(settings.ddPath, "C:\\QV\\");
  EXPECT_EQ(settings.h1Path, "C:\\QV\\");
  EXPECT_EQ(settings.brivanelPath, "C:\\ONDRISE");
}

TEST_F(Settings, WrittenValuesAreReadBackAndLandInTheOptionsSection) {
  std::string error;
  ASSERT_TRUE(WriteSetting("SysMode", 2, error)) << error;
  ASSERT_TRUE(WriteSetting("H0Path", std::string("/home/user/h0/"), error)) << error;
  ASSERT_TRUE(WriteSetting("PlaybackSpeed", 100, error)) << error;
  const AppSettings settings = LoadAppSettings();
  EXPECT_EQ(settings.sysMode, 2);
  EXPECT_EQ(settings.h0Path, "/home/user/h0/");
  EXPECT_EQ(settings.playbackSpeed, 100);
  // The writes appear in the order they were made, under one [Options] header, each as Name=value
  // on its own line.
  EXPECT_EQ(dir.Read("brivanel/BRIVANEL.INI"), "[Options]\nSysMode=2\nH0Path=/home/user/h0/\nPlaybackSpeed=100\n");
}

TEST_F(Settings, NamesAreFoundWithoutRegardToCase) {
  // The section and the names are in small letters or all capitals, yet still match SysMode and
  // BaseAddress.
  dir.Write("brivanel/BRIVANEL.INI", "[options]\nsysmode=0\nBASEADDRESS=D000\n");
  const AppSettings settings = LoadAppSettings();
  EXPECT_EQ(settings.sysMode, 0);
  EXPECT_EQ(settings.baseAddress, "D000");
}

TEST(BaseAddress, HexadecimalUpToTheFirstOtherCharacter) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  // Digits are read up to the first character that is not 0-9 or A-F, so 'C80G' stops at G and
  // gives 0xC80. Small letters count as other characters, so 'cc00' gives -1, as do an empty text
  // and 'G'.
  for (const Case& c : {Case{"CC00", 0xCC00}, Case{"cc00", -1}, Case{"C80G", 0xC80}, Case{"D000", 0xD000}, Case{"", -1},
                        Case{"G", -1}, Case{"0", 0}}) {
    EXPECT_EQ(ParseBaseAddress(c.text), c.value) << c.text;
  }
}

}  // namespace
}  // namespace brivanel
