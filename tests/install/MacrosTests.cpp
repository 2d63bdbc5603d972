// The macro language of the setup script.
#include <gtest/gtest.h>

#include "install/Macros.h"

namespace {

using namespace setup;

MacroExpander Expander() {
  MacroExpander macros;
  macros.directories = {"A:", "C:\\ONDRISE", "/home/u/.config/brivanel", "/home/u/.config/brivanel/system", "D:\\TMP"};
  macros.userValues = {"Smith", "%O\\DATA", "", "", "", "", "", "", "", "tenth"};
  macros.variables = {"%O\\BIN", "%V[1]\\X", "100%%", "%V[5]", "%V[4]", "%1 and %U[1]"};
  return macros;
}

std::string Expand(const MacroExpander& macros, std::string_view value) {
  std::string error;
  auto text = macros.Expand(value, error);
  EXPECT_TRUE(text) << value << ": " << error;
  return text.value_or("");
}

TEST(MacrosTest, ExpandsEveryMacroOfTheTable) {
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"%I\\SETUP.EXE", "A:\\SETUP.EXE"},
      {"%O\\BRIVANEL", "C:\\ONDRISE\\BRIVANEL"},
      {"%W\\BRIVANEL.INI", "/home/u/.config/brivanel\\BRIVANEL.INI"},
      {"%S", "/home/u/.config/brivanel/system"},
      {"%T\\X", "D:\\TMP\\X"},
      {"%i %o %t", "A: C: D:"},
      {"[%w][%s]", "[][]"},  // a host path has no drive
      {"%1", "Smith"},
      {"%2", "C:\\ONDRISE\\DATA"},  // an answer holding a macro
      {"%U[10]", "tenth"},
      {"%U[1x0]", "tenth"},  // non-digits inside the brackets are skipped
      {"%U[0]", ""},
      {"%U[11]", ""},
      {"%9", ""},
      {"%V[1]", "C:\\ONDRISE\\BIN"},  // a variable holding %O, fully expanded in one call
      {"%V[2]", "C:\\ONDRISE\\BIN\\X"},
      {"%V[7]", ""},
      {"%V[3]", "100%"},
      {"%V[6]", "Smith and Smith"},
      {"100%%", "100%"},
      {"%%O", "%O"},
      {"%%O at %O", "%O at C:\\ONDRISE"},  // an escaped % stays one, whatever else expands
      {"%Q%-", "Q-"},
      {"%U and %V", "U and V"},  // without brackets they are plain letters
      {"trailing %", "trailing %"},
      {"%U[2", "C:\\ONDRISE\\DATA"},
  };
  MacroExpander macros = Expander();
  for (const auto& c : cases) EXPECT_EQ(Expand(macros, c.value), c.expected) << c.value;
}

TEST(MacrosTest, ReportsAValueThatExpandsIntoItself) {
  MacroExpander macros = Expander();
  const struct {
    const char* value;
    const char* macro;
  } cases[] = {{"%V[4]", "%V[4]"}, {"x%V[5]", "%V[5]"}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(macros.Expand(c.value, error)) << c.value;
    EXPECT_EQ(error, std::string(c.macro) + " expands into itself");
  }
  macros.userValues[0] = "%1";
  std::string error;
  EXPECT_FALSE(macros.Expand("%U[1]", error));
  EXPECT_NE(error.find("expands into itself"), std::string::npos) << error;
}

TEST(MacrosTest, BoundsExpansionsThatGrowOrNestWithoutEnd) {
  MacroExpander macros;
  for (int n = 1; n <= 40; ++n) {
    macros.variables.push_back("%V[" + std::to_string(n + 1) + "]%V[" + std::to_string(n + 1) + "]");
  }
  std::string error;
  EXPECT_FALSE(macros.Expand("%V[1]", error));
  EXPECT_NE(error.find("substitutions"), std::string::npos) << error;

  macros.variables.clear();
  for (int n = 1; n <= 200; ++n) macros.variables.push_back("a%V[" + std::to_string(n + 1) + "]");
  EXPECT_FALSE(macros.Expand("%V[1]", error));
  EXPECT_NE(error.find("nests deeper"), std::string::npos) << error;

  macros.variables = {std::string(200, 'x') + "%V[2]%V[2]%V[2]", "%V[3]%V[3]%V[3]%V[3]", "%V[4]%V[4]%V[4]%V[4]",
                      "%V[5]%V[5]%V[5]%V[5]", std::string(250, 'y')};
  EXPECT_FALSE(macros.Expand("%V[1]", error));
  EXPECT_NE(error.find("grows beyond"), std::string::npos) << error;
}

TEST(MacrosTest, NormalisesDirectories) {
  const struct {
    const char* path;
    const char* drive;
    const char* expected;
  } cases[] = {
      {"C:\\", "", "C:"},   {"c:\\ondrise\\", "", "C:\\ONDRISE"},          {"\\QV", "C:", "C:\\QV"},
      {"qv", "D:", "D:QV"}, {"/home/User/Setup/", "", "/home/User/Setup"}, {"/", "", "/"},
      {"", "C:", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseDirectory(c.path, c.drive), c.expected) << c.path;
  EXPECT_EQ(DrivePart("C:"), "C:");
  EXPECT_EQ(DrivePart("C:\\ONDRISE"), "C:");
  EXPECT_EQ(DrivePart("/opt"), "");
}

TEST(MacrosTest, DestinationOfADriveRootGivesTheDrive) {
  MacroExpander macros;
  macros.directories.destination = NormaliseDirectory("C:\\", "");
  EXPECT_EQ(Expand(macros, "%O"), "C:");
  EXPECT_EQ(Expand(macros, "%o"), "C:");
  EXPECT_EQ(Expand(macros, "%O\\QV"), "C:\\QV");
}

TEST(MacrosTest, AFolderKeepsThePercentSignsOfItsPath) {
  MacroExpander macros;
  macros.directories.destination = "/home/me/50%Off %1 %O";
  macros.directories.source = "/media/disk%V[1]";
  macros.userValues = {"answer"};
  macros.variables = {"%O\\BIN"};
  EXPECT_EQ(Expand(macros, "%O\\A"), "/home/me/50%Off %1 %O\\A");
  EXPECT_EQ(Expand(macros, "%I"), "/media/disk%V[1]");
  // A variable naming the folder expands it, and only it.
  EXPECT_EQ(Expand(macros, "%V[1] %1"), "/home/me/50%Off %1 %O\\BIN answer");
}

}  // namespace
