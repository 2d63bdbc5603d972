// Program Manager's commands built from the script, and the desktop menu that carries them out.
#include <gtest/gtest.h>

#include "install/DesktopMenu.h"
#include "install/Macros.h"
#include "install/ProgramManager.h"
#include "platform/Spawn.h"
#include "tests/install/DesktopEntries.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace setup;
using testing_support::ReadFile;

TEST(HotKeyTest, AddsTheModifiersAndTheUpperCaseCharacter) {
  const struct {
    const char* field;
    const char* number;
  } cases[] = {
      {"^+A", "833"},  // 0x200 + 0x100 + 0x41
      {"^+a", "833"},  // letters count in upper case
      {"@x", "1112"},  // 0x400 + 0x58
      {"+", "256"},   {"^@+Z", "1882"}, {"1", "49"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HotKeyNumber(c.field), c.number) << c.field;
}

TEST(AddItemFormTest, TakesTheLongestFormWhoseDecidingFieldsAreSet) {
  const struct {
    const char* what;
    ItemFields fields;
    const char* text;
  } cases[] = {
      {"command only", {"APP.EXE"}, "[AddItem(APP.EXE)]"},
      {"name", {"APP.EXE", "App"}, "[AddItem(APP.EXE,App)]"},
      {"icon file without index", {"APP.EXE", "App", "APP.ICO"}, "[AddItem(APP.EXE,App)]"},
      {"icon file and index", {"APP.EXE", "App", "APP.ICO", "2"}, "[AddItem(APP.EXE,App,APP.ICO,2)]"},
      {"x without y", {"APP.EXE", "App", "APP.ICO", "2", "10"}, "[AddItem(APP.EXE,App,APP.ICO,2)]"},
      {"position", {"APP.EXE", "App", "", "", "10", "20"}, "[AddItem(APP.EXE,App,,,10,20)]"},
      {"working directory", {"APP.EXE", "", "", "", "", "", "C:\\APP"}, "[AddItem(APP.EXE,,,,,,C:\\APP)]"},
      {"hot key", {"APP.EXE", "App", "", "", "", "", "", "833"}, "[AddItem(APP.EXE,App,,,,,,833)]"},
      {"minimised", {"APP.EXE", "", "", "", "", "", "", "", "1"}, "[AddItem(APP.EXE,,,,,,,,1)]"},
      {"nothing", {}, "[AddItem()]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((ProgmanCommand{ProgmanVerb::addItem, AddItemArguments(c.fields)}.Text()), c.text) << c.what;
  }
}

class RecordingTarget : public ProgramManagerTarget {
 public:
  bool Start(std::string& error) override {
    error = "not reachable";
    return reachable;
  }
  void Execute(const ProgmanCommand& command) override { commands.push_back(command); }
  bool reachable = true;
  std::vector<ProgmanCommand> commands;
};

class ProgramManagerPhaseTest : public ::testing::Test {
 protected:
  std::vector<std::string> Run(std::string_view text, RecordingTarget& target) {
    testing_support::WriteFile(folder_ / "INSTALL.INF", text);
    std::string error;
    auto script = Script::Load(folder_ / "INSTALL.INF", error);
    EXPECT_TRUE(script) << error;
    main_ = ReadMainSettings(*script);
    MacroExpander macros;
    macros.directories.destination = "C:\\APP";
    ProgramManagerPhase phase(
        *script, main_.sections,
        [&macros](const std::string& value) {
          std::string expandError;
          return macros.Expand(value, expandError);
        },
        target, [this](const std::string& why) { cannotStart_ = why; });
    return phase.Run();
  }
  testing_support::TempFolder folder_;
  MainSettings main_;
  std::string cannotStart_;
};

TEST_F(ProgramManagerPhaseTest, SendsTheCommandsOfEachSelectedSection) {
  RecordingTarget target;
  std::vector<std::string> sent =
      Run("[Main Section]\nSection1=A\nSection2=B\nSection3=C\nSection4=D\n"
          "[A]\nDeleteGroup=Old %O\nAddGroup=Brivanel,%O\\BRIVANEL.GRP\n"
          "DeleteItem1=Readme\nAddItem1=%O\\BRIVANEL.EXE,\"Brivanel, the player\",%O\\B.ICO,0,,,%O,^+A\n"
          "AddItem2=%O\\CDIBOARD.EXE\n"
          "ReplaceItem1=Help,%O\\HELP.EXE,Help\n"
          "[B]\nAddItem1=%O\\ORPHAN.EXE\n"
          "[C]\nAddGroup=Tools\n"
          "[D]\nIsDeselected=1\nAddGroup=Never\n",
          target);
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "[DeleteGroup(Old C:\\APP)]",
                      "[CreateGroup(Brivanel,C:\\APP\\BRIVANEL.GRP)]",
                      "[ShowGroup(Brivanel,1)]",
                      "[DeleteItem(Readme)]",
                      "[AddItem(C:\\APP\\BRIVANEL.EXE,Brivanel, the player,C:\\APP\\B.ICO,0,,,C:\\APP,833)]",
                      "[AddItem(C:\\APP\\CDIBOARD.EXE)]",
                      "[ReplaceItem(Help)]",
                      "[AddItem(C:\\APP\\HELP.EXE,Help)]",
                      "[CreateGroup(Tools)]",
                      "[ShowGroup(Tools,1)]",
                      "[ExitProgman(1)]",
                  }));
  ASSERT_EQ(target.commands.size(), sent.size());
  EXPECT_EQ(target.commands[4].arguments[1], "Brivanel, the player");
  EXPECT_TRUE(main_.sections[0].madeGroup);
  EXPECT_FALSE(main_.sections[1].madeGroup);
}

TEST_F(ProgramManagerPhaseTest, ExitProgmanIsSentEvenWithoutGroups) {
  RecordingTarget target;
  EXPECT_EQ(Run("[Main Section]\n", target), (std::vector<std::string>{"[ExitProgman(1)]"}));
}

TEST_F(ProgramManagerPhaseTest, AnUnreachableTargetSkipsThePhase) {
  RecordingTarget target;
  target.reachable = false;
  EXPECT_TRUE(Run("[Main Section]\nSection1=A\n[A]\nAddGroup=G\n", target).empty());
  EXPECT_EQ(cannotStart_, "not reachable");
  EXPECT_TRUE(target.commands.empty());
}

class DesktopMenuTest : public ::testing::Test {
 protected:
  DesktopMenuTest()
      : menu_({folder_ / "applications", folder_ / "desktop-directories", folder_ / "merged"},
              [this](const std::string& note) { notes_.push_back(note); }) {
    environment_.Set("XDG_CONFIG_HOME", (folder_ / "config").string());
    environment_.Set("XDG_DATA_HOME", (folder_ / "data").string());
    testing_support::WriteFile(folder_ / "config" / "brivanel" / "BRIVANEL.INI",
                               "[Drives]\nC=" + (folder_ / "c").string() + "\n");
    std::string error;
    EXPECT_TRUE(menu_.Start(error)) << error;
  }

  void Send(ProgmanVerb verb, std::vector<std::string> arguments) {
    if (verb != ProgmanVerb::addItem) {
      menu_.Execute({verb, std::move(arguments), {}});
      return;
    }
    ItemFields fields;
    for (std::size_t i = 0; i < arguments.size() && i < fields.size(); ++i) fields[i] = arguments[i];
    menu_.Execute(AddItemCommand(fields));
  }

  // desktop-file-validate's verdict on file: empty when it passes.
  static std::string Validate(const fs::path& file) {
    std::string error;
    auto status = platform::RunQuietly("desktop-file-validate", {file.string()}, error);
    if (!status) return error;
    return *status == 0 ? std::string() : "desktop-file-validate rejects " + file.string() + "\n" + ReadFile(file);
  }

  testing_support::TempFolder folder_;
  testing_support::ScopedEnvironment environment_;
  std::vector<std::string> notes_;
  DesktopMenu menu_;
};

TEST_F(DesktopMenuTest, AGroupBecomesASubmenuAndItsItemsDesktopEntries) {
  Send(ProgmanVerb::createGroup, {"Brivanel & Co", "BRIVANEL.GRP"});
  Send(ProgmanVerb::showGroup, {"Brivanel & Co", "1"});
  Send(ProgmanVerb::addItem, {"C:\\ONDRISE\\brivanel --mode cdi", "Brivanel Player", "C:\\ONDRISE\\brivanel.png", "0",
                              "", "", "C:\\ONDRISE", "833"});
  Send(ProgmanVerb::addItem, {"\"/opt/my tools/run\" \"quoted arg\" 100% $HOME back\\slash", "Odd; Name\\Here"});
  Send(ProgmanVerb::addItem, {"C:\\ONDRISE\\cdiboard.exe"});

  fs::path directory = menu_.DirectoryFile("Brivanel & Co");
  fs::path menu = menu_.MenuFile("Brivanel & Co");
  fs::path player = menu_.ItemFile("Brivanel & Co", "Brivanel Player");
  fs::path odd = menu_.ItemFile("Brivanel & Co", "Odd; Name\\Here");
  fs::path board = menu_.ItemFile("Brivanel & Co", "cdiboard");
  EXPECT_EQ(directory.filename(), "kestrune-brivanel-co.directory");
  EXPECT_EQ(player.filename(), "kestrune-brivanel-co--brivanel-player.desktop");
  EXPECT_EQ(odd.filename(), "kestrune-brivanel-co--odd-name-here.desktop");
  for (const fs::path& file : {directory, player, odd, board}) {
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(Validate(file), "");
  }
  EXPECT_EQ(ReadFile(directory), "[Desktop Entry]\nType=Directory\nName=Brivanel & Co\n");
  std::string c = (folder_ / "c").string();
  EXPECT_EQ(ReadFile(player), "[Desktop Entry]\nType=Application\nName=Brivanel Player\nExec=" + c +
                                  "/ONDRISE/brivanel --mode cdi\nIcon=" + c + "/ONDRISE/brivanel.png\nPath=" + c +
                                  "/ONDRISE\nTerminal=false\nCategories=Utility;X-Kestrune-brivanel-co;\n");
  EXPECT_NE(ReadFile(odd).find(R"(Exec="/opt/my tools/run" "quoted arg" 100%% "\\$HOME" "back\\\\slash")"
                               "\n"),
            std::string::npos)
      << ReadFile(odd);
  EXPECT_NE(ReadFile(board).find("Name=cdiboard\n"), std::string::npos);
  std::string merged = ReadFile(menu);
  EXPECT_NE(merged.find("<Name>Brivanel &amp; Co</Name>"), std::string::npos) << merged;
  EXPECT_NE(merged.find("<Directory>kestrune-brivanel-co.directory</Directory>"), std::string::npos);
  EXPECT_NE(merged.find("<Category>X-Kestrune-brivanel-co</Category>"), std::string::npos);
}

TEST_F(DesktopMenuTest, DeleteAndReplaceActOnTheCurrentGroup) {
  Send(ProgmanVerb::createGroup, {"Tools"});
  Send(ProgmanVerb::addItem, {"/bin/true", "Keep"});
  Send(ProgmanVerb::addItem, {"/bin/true", "Drop"});
  Send(ProgmanVerb::addItem, {"/bin/true", "Swap"});
  Send(ProgmanVerb::createGroup, {"Other"});
  Send(ProgmanVerb::addItem, {"/bin/false", "Drop"});
  Send(ProgmanVerb::showGroup, {"Tools", "1"});
  Send(ProgmanVerb::deleteItem, {"Drop"});
  Send(ProgmanVerb::replaceItem, {"Swap"});
  Send(ProgmanVerb::addItem, {"/bin/echo", "Swapped"});
  EXPECT_TRUE(fs::exists(menu_.ItemFile("Tools", "Keep")));
  EXPECT_FALSE(fs::exists(menu_.ItemFile("Tools", "Drop")));
  EXPECT_FALSE(fs::exists(menu_.ItemFile("Tools", "Swap")));
  EXPECT_TRUE(fs::exists(menu_.ItemFile("Tools", "Swapped")));
  EXPECT_TRUE(fs::exists(menu_.ItemFile("Other", "Drop")));

  Send(ProgmanVerb::deleteGroup, {"TOOLS"});
  EXPECT_FALSE(fs::exists(menu_.DirectoryFile("Tools")));
  EXPECT_FALSE(fs::exists(menu_.MenuFile("Tools")));
  EXPECT_FALSE(fs::exists(menu_.ItemFile("Tools", "Keep")));
  EXPECT_FALSE(fs::exists(menu_.ItemFile("Tools", "Swapped")));
  EXPECT_TRUE(fs::exists(menu_.ItemFile("Other", "Drop")));
  // Items without a current group go nowhere.
  Send(ProgmanVerb::addItem, {"/bin/true", "Lost"});
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "applications"), fs::directory_iterator()), 1);
}

// Each written Exec line, split as a desktop splits it, names the program and the arguments the
// command line meant, wherever the program lies; a desktop launcher (GLib's gio) starts it so.
TEST_F(DesktopMenuTest, ExecLinesStartTheIntendedProgram) {
  Send(ProgmanVerb::createGroup, {"Tools"});
  const std::vector<std::string> arguments = {"--flag", "two words", "100%", "$HOME", "a\\b"};
  const char* folders[] = {"plain", "my dest", "quo\"te", "50% off", "it's (x) & $y; `z`"};
  int item = 0;
  for (const char* name : folders) {
    SCOPED_TRACE(name);
    fs::path folder = folder_ / name;
    test_desktop::WriteStartRecorder(folder / "run");
    std::string itemName = "Item " + std::to_string(++item);
    Send(ProgmanVerb::addItem,
         {folder.string() + "\\run --flag \"two words\" 100% $HOME a\\b", itemName, "", "", "", "", ""});
    fs::path entry = menu_.ItemFile("Tools", itemName);
    EXPECT_EQ(Validate(entry), "");
    auto exec = test_desktop::EntryValue(entry, "Exec");
    ASSERT_TRUE(exec);
    std::vector<std::string> words = test_desktop::SplitExec(*exec);
    ASSERT_FALSE(words.empty()) << *exec;
    EXPECT_EQ(words[0], (folder / "run").string()) << *exec;
    EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.end()), arguments) << *exec;

    // GLib looks the program up before it reads "%%" as '%', so it cannot start a program whose
    // path holds a '%'; the format itself is met all the same.
    if (std::string_view(name).find('%') != std::string_view::npos) continue;
    test_desktop::Run launch = test_desktop::RunProgram("gio", {"launch", entry.string()});
    EXPECT_EQ(launch.status, 0) << launch.output << ReadFile(entry);
    std::vector<std::string> started = test_desktop::RecordedStart(folder, std::chrono::seconds(30));
    ASSERT_FALSE(started.empty()) << ReadFile(entry);
    EXPECT_EQ(started[0], (folder / "run").string());
    EXPECT_EQ(std::vector<std::string>(started.begin() + 1, started.end()), arguments);
  }
  EXPECT_TRUE(notes_.empty()) << notes_.front();
}

TEST_F(DesktopMenuTest, FindsBareNamesAsProgramManagerDid) {
  test_desktop::WriteStartRecorder(folder_ / "work dir" / "tool");
  Send(ProgmanVerb::createGroup, {"Tools"});
  // A bare name is looked for in the working directory, then on PATH.
  Send(ProgmanVerb::addItem, {"tool -x", "In Folder", "", "", "", "", (folder_ / "work dir").string()});
  Send(ProgmanVerb::addItem, {"sh -c \"exit 0\"", "On Path"});
  // A quoted program keeps its blanks.
  Send(ProgmanVerb::addItem, {"  \"" + (folder_ / "work dir" / "tool").string() + "\"  one  ", "Quoted"});
  const struct {
    const char* item;
    std::vector<std::string> words;
  } cases[] = {
      {"In Folder", {(folder_ / "work dir" / "tool").string(), "-x"}},
      {"On Path", {"sh", "-c", "exit 0"}},
      {"Quoted", {(folder_ / "work dir" / "tool").string(), "one"}},
  };
  for (const auto& c : cases) {
    auto exec = test_desktop::EntryValue(menu_.ItemFile("Tools", c.item), "Exec");
    ASSERT_TRUE(exec) << c.item;
    EXPECT_EQ(test_desktop::SplitExec(*exec), c.words) << c.item;
  }
  EXPECT_TRUE(platform::FindProgram("sh"));
  EXPECT_TRUE(notes_.empty());
}

TEST_F(DesktopMenuTest, AnEmptyCommandIsLeftOutAndAnIconNeedsNoIndex) {
  Send(ProgmanVerb::createGroup, {"Tools"});
  Send(ProgmanVerb::addItem, {"   ", "Empty"});
  Send(ProgmanVerb::addItem, {"/bin/true", "Iconic", "C:\\ONDRISE\\ICON.PNG"});
  Send(ProgmanVerb::addItem, {"/nowhere/prog", "Missing"});
  EXPECT_FALSE(fs::exists(menu_.ItemFile("Tools", "Empty")));
  EXPECT_EQ(test_desktop::EntryValue(menu_.ItemFile("Tools", "Iconic"), "Icon"),
            (folder_ / "c" / "ONDRISE" / "ICON.PNG").string());
  EXPECT_EQ(test_desktop::EntryValue(menu_.ItemFile("Tools", "Missing"), "Exec"), "/nowhere/prog");
  ASSERT_EQ(notes_.size(), 2u);
  EXPECT_NE(notes_[0].find("\"Empty\""), std::string::npos) << notes_[0];
  EXPECT_NE(notes_[0].find("no command"), std::string::npos) << notes_[0];
  EXPECT_NE(notes_[1].find("/nowhere/prog"), std::string::npos) << notes_[1];
}

TEST(MenuSlugTest, KeepsLettersAndDigitsOnly) {
  EXPECT_EQ(MenuSlug("Brivanel 1.0 (CD-i)"), "brivanel-1-0-cd-i");
  EXPECT_EQ(MenuSlug("../../etc/passwd"), "etc-passwd");
  EXPECT_EQ(MenuSlug("***"), "x2a2a2a");
}

}  // namespace
