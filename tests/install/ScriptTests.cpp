// The setup script: fields, numbered keys, the main section, option sections and file steps, read
// from real script files.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "install/Script.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace setup;
using testing_support::TempFolder;
using testing_support::WriteFile;

TEST(FieldsTest, SplitsAtCommasOutsideQuotes) {
  const struct {
    const char* value;
    std::vector<std::string> fields;
  } cases[] = {
      {"COPY,%I\\A.EXE,%O\\A.EXE,1200,1,R", {"COPY", "%I\\A.EXE", "%O\\A.EXE", "1200", "1", "R"}},
      {"\"Name, please\",Caption", {"Name, please", "Caption", "", ""}},
      {"   lead,  inner  spaces ,x", {"lead", "inner  spaces ", "x", ""}},
      {"a\"b,c\"d,e", {"ab,cd", "e", "", ""}},
      {"\"\",second", {"", "second", "", ""}},
      {"unterminated \"quote, runs on", {"unterminated quote, runs on", "", "", ""}},
      {"", {"", "", "", ""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> fields = SplitFields(c.value, std::max<std::size_t>(c.fields.size(), 4));
    fields.resize(c.fields.size());
    EXPECT_EQ(fields, c.fields) << c.value;
  }
}

TEST(FieldsTest, TakeFieldRemovesTheFieldAndItsComma) {
  std::string text = "one, \"t,wo\",three";
  EXPECT_EQ(TakeField(text), "one");
  EXPECT_EQ(text, " \"t,wo\",three");
  EXPECT_EQ(TakeField(text), "t,wo");
  EXPECT_EQ(TakeField(text), "three");
  EXPECT_EQ(text, "");
  EXPECT_EQ(TakeField(text), "");
}

TEST(FieldsTest, ReadsDecimalNumbersAsAtolDoes) {
  const struct {
    const char* text;
    std::int64_t value;
  } cases[] = {{"1200", 1200}, {"  42kb", 42}, {"-7", -7}, {"", 0}, {"x1", 0}, {"5000000000", 5000000000}};
  for (const auto& c : cases) EXPECT_EQ(DecimalValue(c.text), c.value) << c.text;
}

TEST(FileStepTest, ParsesEveryCommandAndAttribute) {
  const struct {
    const char* word;
    FileCommand command;
  } commands[] = {
      {"COPYEXPAND", FileCommand::copyExpand},
      {"moveexpand", FileCommand::moveExpand},
      {"CopyVer", FileCommand::copyVersion},
      {"MOVEVER", FileCommand::moveVersion},
      {"copy", FileCommand::copy},
      {"Move", FileCommand::move},
      {"APPEND", FileCommand::append},
      {"DUPLICATE", FileCommand::copy},
      {"", FileCommand::copy},
  };
  for (const auto& c : commands) EXPECT_EQ(ParseFileCommand(c.word), c.command) << c.word;
  EXPECT_EQ(ParseAttributes(""), kAttributeArchive);
  EXPECT_EQ(ParseAttributes("shr"), kAttributeArchive | kAttributeReadOnly | kAttributeHidden | kAttributeSystem);
  EXPECT_EQ(ParseAttributes("xR"), kAttributeArchive | kAttributeReadOnly);

  FileStep step = ParseFileStep("MOVEVER,\"%I\\A,B.DLL\",%S\\AB.DLL,2048,2,rh");
  EXPECT_EQ(step.command, FileCommand::moveVersion);
  EXPECT_EQ(step.source, "%I\\A,B.DLL");
  EXPECT_EQ(step.destination, "%S\\AB.DLL");
  EXPECT_EQ(step.size, 2048);
  EXPECT_EQ(step.disk, 2);
  EXPECT_EQ(step.attributes, kAttributeArchive | kAttributeReadOnly | kAttributeHidden);

  FileStep bare = ParseFileStep("APPEND,a,b");
  EXPECT_EQ(bare.size, 0);
  EXPECT_EQ(bare.disk, 0);
  EXPECT_EQ(bare.attributes, kAttributeArchive);
}

TEST(UserPromptTest, ParsesItsFourFields) {
  UserPrompt prompt = ParseUserPrompt("\"Your name, please:\",Registration,\"Smith, J\",20");
  EXPECT_EQ(prompt.question, "Your name, please:");
  EXPECT_EQ(prompt.caption, "Registration");
  EXPECT_EQ(prompt.proposed, "Smith, J");
  EXPECT_EQ(prompt.maxLength, 20);
  EXPECT_EQ(ParseUserPrompt("Q").maxLength, 0);
}

class ScriptFileTest : public ::testing::Test {
 protected:
  Script Load(std::string_view text) {
    WriteFile(file_, text);
    std::string error;
    auto script = Script::Load(file_, error);
    EXPECT_TRUE(script) << error;
    return *script;
  }
  TempFolder folder_;
  std::filesystem::path file_ = folder_ / "INSTALL.INF";
};

TEST_F(ScriptFileTest, ReadsTheMainSectionWithItsDefaults) {
  Script script = Load(
      "[main section]\n"
      "windowtitle=\"Brivanel Setup\"\n"
      "HeaderText=Brivanel\n"
      "FooterFontSize=14\n"
      "DirectoryPrompt=C:\\ONDRISE\n"
      "DiskPrompt1=Disk One\nDiskPrompt2=Disk Two\nDiskPrompt4=never read\n"
      "Variable1=%O\\BIN\n"
      "Section1=Files\nSection2=Extras\nSection3=Hidden\n"
      "[Files]\nDescription=Program files\n"
      "[Extras]\nDescription=Extras\nIsOptional=1\nIsDeselected=1\n"
      "[Hidden]\nIsOptional=0\nIsDeselected=1\n");
  MainSettings main = ReadMainSettings(script);
  EXPECT_EQ(main.windowTitle, "Brivanel Setup");
  EXPECT_EQ(main.headerText, "Brivanel");
  EXPECT_EQ(main.headerFontSize, 50);
  EXPECT_EQ(main.footerFontSize, 14);
  EXPECT_EQ(main.directoryPrompt, "C:\\ONDRISE");
  EXPECT_EQ(main.messageBoxTitle, "");
  EXPECT_EQ(main.diskPrompts, (std::vector<std::string>{"Disk One", "Disk Two"}));
  EXPECT_EQ(main.variables, (std::vector<std::string>{"%O\\BIN"}));
  ASSERT_EQ(main.sections.size(), 3u);
  EXPECT_EQ(main.sections[0].description, "Program files");
  EXPECT_FALSE(main.sections[0].optional);
  EXPECT_TRUE(main.sections[0].selected);
  EXPECT_TRUE(main.sections[1].optional);
  EXPECT_FALSE(main.sections[1].selected);
  EXPECT_FALSE(main.sections[2].optional);
  EXPECT_FALSE(main.sections[2].selected);
}

TEST_F(ScriptFileTest, NumberedKeysEndAtTheFirstGap) {
  Script script = Load(
      "[Main Section]\nSection1=A\nSection2=B\n"
      "[A]\nFile1=COPY,x,y,100\nFile2=COPY,x,z,250\nFile4=COPY,x,w,9999\n"
      "[B]\nFile1=\nFile2=COPY,x,y,100\n");
  MainSettings main = ReadMainSettings(script);
  EXPECT_EQ(script.Numbered("A", "File", ValueForm::fields).size(), 2u);
  EXPECT_EQ(script.Numbered("B", "File", ValueForm::fields).size(), 0u);
  EXPECT_EQ(SectionSize(script, main.sections[0]), 350);
  EXPECT_EQ(SectionSize(script, main.sections[1]), 0);
  main.sections[1].selected = false;
  EXPECT_EQ(SelectedSize(script, main.sections), 350);
}

// Sizes come from the script and may be any number: their sums stop at the largest size instead of
// overflowing, and a negative size counts as nothing.
TEST_F(ScriptFileTest, SizeSumsStopAtTheLargestSize) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  Script script = Load(
      "[Main Section]\nSection1=Huge\nSection2=Small\nSection3=Negative\n"
      "[Huge]\nFile1=COPY,x,y,8000000000000000000\nFile2=COPY,x,z,8000000000000000000\n"
      "[Small]\nFile1=COPY,x,y,100\n"
      "[Negative]\nFile1=COPY,x,y,-9000000000000000000\nFile2=COPY,x,z,-9000000000000000000\nFile3=COPY,x,w,5\n");
  MainSettings main = ReadMainSettings(script);
  ASSERT_EQ(main.sections.size(), 3u);
  EXPECT_EQ(SectionSize(script, main.sections[0]), kLargest);
  EXPECT_EQ(SectionSize(script, main.sections[2]), 5);
  EXPECT_EQ(SelectedSize(script, main.sections), kLargest);
  main.sections[0].selected = false;
  EXPECT_EQ(SelectedSize(script, main.sections), 105);
  EXPECT_EQ(ParseFileStep("COPY,x,y,-1").size, 0);

  struct Case {
    std::int64_t total;
    std::int64_t size;
    std::int64_t sum;
  };
  const Case cases[] = {
      {0, 0, 0},
      {100, 5, 105},
      {kLargest - 1, 1, kLargest},
      {kLargest - 1, 2, kLargest},
      {kLargest, kLargest, kLargest},
  };
  for (const Case& c : cases) EXPECT_EQ(AddSizes(c.total, c.size), c.sum) << c.total << " + " << c.size;
}

TEST_F(ScriptFileTest, ValuesAreCutAt255Characters) {
  Script script = Load("[Main Section]\nHeaderText=" + std::string(400, 'h') + "\n");
  EXPECT_EQ(script.String(kMainSection, "HeaderText").size(), 255u);
}

TEST_F(ScriptFileTest, FieldValuesKeepTheirQuotes) {
  Script script = Load("[S]\nFile1=\"COPY\",\"a,b\",\"c\"\nText=\"quoted\"\n");
  EXPECT_EQ(script.String("S", "File1", ValueForm::fields), "\"COPY\",\"a,b\",\"c\"");
  EXPECT_EQ(ParseFileStep(script.String("S", "File1", ValueForm::fields)).source, "a,b");
  EXPECT_EQ(script.String("S", "Text"), "quoted");
}

TEST_F(ScriptFileTest, AMissingScriptIsReportedByName) {
  std::string error;
  EXPECT_FALSE(Script::Load(folder_ / "NONE.INF", error));
  EXPECT_NE(error.find("NONE.INF"), std::string::npos) << error;
}

}  // namespace
