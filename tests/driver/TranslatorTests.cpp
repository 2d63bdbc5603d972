/*
 * Tests the name translator, which loads a table of long and short names from TRANS.TXT in the
 * modules folder and rewrites counted names and paths in place. The fixture gives each test a
 * buffer of kTranslatorBufferSize, reached through a selector made over it, and a zeroed
 * TranslatorState. Load writes the list and the file and then runs InitTranslator; after that,
 * Short, Long and ShortPath convert text through the loaded state.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/TRANSLAT.h"
#include "tests/driver/ModulesFolder.h"

namespace {

using namespace kestrune;

class Translator : public ::testing::Test {
 protected:
  // The selector is made over buffer and freed in the destructor, which runs before buffer itself
  // is destroyed.
  Translator() : buffer(kTranslatorBufferSize), selector(platform::AllocSelector(buffer)) {}
  ~Translator() override { platform::FreeSelector(selector); }

  std::int16_t Load(const std::string& text) {
    modules.dir.Write("ROMLIST.TXT", "TRANS.TXT\r\n");
    modules.dir.Write("TRANS.TXT", text);
    return InitTranslator(state, platform::MakeFarPtr(selector, 0), kTranslatorBufferSize);
  }
  std::string Short(const std::string& name) { return Apply(name, TranslatorMakeShortName); }
  std::string Long(const std::string& name) { return Apply(name, TranslatorMakeLongName); }
  std::string ShortPath(const std::string& path) {
    return Apply(path, [](const TranslatorState& s, std::uint8_t* p) { TranslatorMakeShortPath(s, p); });
  }

  template <typename Function>
  std::string Apply(const std::string& text, Function function) {
    // Names are passed as counted strings, so the text must stay within the 255 bytes one length
    // byte can state.
    std::uint8_t counted[256];
    counted[0] = static_cast<std::uint8_t>(text.size());
    std::memcpy(counted + 1, text.data(), text.size());
    function(state, counted);
    return std::string(reinterpret_cast<char*>(counted + 1), counted[0]);
  }

  ModulesFolder modules;
  // Declared before selector because members are initialized in declaration order and the selector
  // is built from this buffer.
  std::vector<std::byte> buffer;
  std::uint16_t selector;
  TranslatorState state{};
};

TEST_F(Translator, ChecksTheFileLineByLine) {
  struct Case {
    std::string text;
    std::int16_t result;
  };
  // Long names take at most 31 characters and short names at most 13, and the two names of an
  // entry must start with the same character. Entries are grouped by first character, the groups
  // appear in ascending order, and each group appears only once.
  const Case cases[] = {
      {"ALONGNAME=ALONG.TXT\r\n", errNone},
      {"ALONGNAME=ALONG.TXT", errNone},  // last line without a line end
      {std::string(31, 'A') + "=A\r\n", errNone},
      {std::string(32, 'A') + "=A\r\n", errBadTranslationFile},  // long name of 32 characters
      {"ANAME=" + std::string(13, 'A') + "\r\n", errNone},
      {"ANAME=" + std::string(14, 'A') + "\r\n", errBadTranslationFile},
      {"ANAME=BNAME\r\n", errBadTranslationFile},           // first characters differ
      {"BNAME=B1\r\nANAME=A1\r\n", errBadTranslationFile},  // groups out of order
      {"ANAME=A1\r\nAOTHER=A2\r\nBNAME=B1\r\n", errNone},
      {"ANAME=A1\r\nBNAME=B1\r\nAOTHER=A2\r\n", errBadTranslationFile},
      {"\r\n\r\nANAME=A1\n\n\rBNAME=B1\r\n", errNone},
      {"ANAME", errNone},  // unfinished entry dropped
  };
  for (const Case& c : cases) EXPECT_EQ(Load(c.text), c.result) << c.text;
}

TEST_F(Translator, NoFileOrNoBufferMeansNoTranslation) {
  modules.dir.Write("ROMLIST.TXT", "OTHER\r\n");
  // With no TRANS.TXT in the list the load succeeds, and names pass through unchanged.
  EXPECT_EQ(InitTranslator(state, platform::MakeFarPtr(selector, 0), kTranslatorBufferSize), errNone);
  EXPECT_EQ(Short("ALONGNAME"), "ALONGNAME");
  EXPECT_EQ(InitTranslator(state, 0, 0), errNone);
  // The buffer size is checked even with no file to load: 1000 bytes is refused, while a null
  // pointer with size 0 is accepted.
  EXPECT_EQ(InitTranslator(state, platform::MakeFarPtr(selector, 0), 1000), errNoMemory);
}

TEST_F(Translator, TranslatesNamesBothWays) {
  ASSERT_EQ(Load("CDI_APPLICATION=CDI_APPL\r\nCMDS_DIRECTORY=CMDS\r\nVERYLONGNAME.DAT=VERYLONG.DAT\r\n"), errNone);
  EXPECT_EQ(Short("CDI_APPLICATION"), "CDI_APPL");
  EXPECT_EQ(Short("CMDS_DIRECTORY"), "CMDS");
  EXPECT_EQ(Short("cdi_application"), "cdi_application");  // names are compared byte for byte
  EXPECT_EQ(Short("UNKNOWN"), "UNKNOWN");
  EXPECT_EQ(Long("VERYLONG.DAT"), "VERYLONGNAME.DAT");
  EXPECT_EQ(Long("CMDS"), "CMDS_DIRECTORY");
}

TEST_F(Translator, PathsAreUpperCasedAndTranslatedComponentByComponent) {
  ASSERT_EQ(Load("CDI_APPLICATION=CDI_APPL\r\nCMDS_DIRECTORY=CMDS\r\n"), errNone);
  // The whole path is upper-cased first, so mixed-case components still match the upper-case
  // table; a drive prefix and a trailing backslash pass through.
  EXPECT_EQ(ShortPath("C:\\os9\\h0\\cmds_directory\\Cdi_Application\\file"), "C:\\OS9\\H0\\CMDS\\CDI_APPL\\FILE");
  EXPECT_EQ(ShortPath("\\cmds_directory\\"), "\\CMDS\\");
  TranslatorState empty{};
  // A zeroed state holds no table, and then the path comes back untouched, without even being
  // upper-cased.
  std::swap(state, empty);
  EXPECT_EQ(ShortPath("C:\\os9\\cmds_directory"), "C:\\os9\\cmds_directory");
}

}  // namespace
