// The install program run unattended, as a scripted installation runs it: defaults for every
// question, progress on standard output, the exit status telling the outcome.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Process.h"
#include "tests/install/DesktopEntries.h"
#include "tests/install/SetupFixture.h"
#include "tests/support/TestWindow.h"
#include "tools/szdd/SzddWriter.h"

namespace {

using namespace test_setup;
using testing_support::ReadFile;
using testing_support::WriteBytes;
using testing_support::WriteFile;

class UnattendedTest : public SetupFixture {};

TEST_F(UnattendedTest, InstallsWithDefaultsAndShowsProgress) {
  WriteFile(Disk() / "A.TXT", "a");
  WriteFile(Disk() / "B.TXT", "b");
  WriteFile(Disk() / "OLD.TXT", "older");
  WriteFile(Dest() / "old.txt", "newer");
  fs::last_write_time(Disk() / "OLD.TXT", fs::file_time_type::clock::now() - std::chrono::hours(24));
  WriteScript(
      "[Main Section]\nWindowTitle=Unattended\nDirectoryPrompt=C:\\NOT USED\nSection1=S\nSection2=Extra\n"
      "UserPrompt1=Name?,Name,\"Smith, J\"\nExitRun=/bin/false\n"
      "[S]\nDirectory1=%O\nFile1=COPY,%I\\A.TXT,%O\\a.txt,100\nFile2=COPY,%I\\OLD.TXT,%O\\old.txt,100\n"
      "Ini1=U.INI,User,Name,%1\n"
      "[Extra]\nIsOptional=1\nIsDeselected=1\nDescription=Extras\nFile1=COPY,%I\\B.TXT,%O\\b.txt,100\n");
  std::string output;
  EXPECT_EQ(RunUnattended({"--script", (Disk() / "INSTALL.INF").string(), "--dest", Dest().string()}, output), 0)
      << output;
  EXPECT_NE(output.find("Destination: " + Dest().string() + "\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Option not selected: Extras (0 KB)\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Copying: " + Disk().string() + "\\A.TXT -> " + Dest().string() + "\\a.txt\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("\n50%\n"), std::string::npos) << output;
  EXPECT_NE(output.find("\n100%\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Overwrite Newer File: keeping"), std::string::npos) << output;
  EXPECT_NE(output.find("Not starting /bin/false in unattended mode"), std::string::npos) << output;
  EXPECT_NE(output.find("The setup process was successful!\n"), std::string::npos) << output;
  EXPECT_EQ(ReadFile(Dest() / "a.txt"), "a");
  EXPECT_EQ(ReadFile(Dest() / "old.txt"), "newer");
  EXPECT_FALSE(fs::exists(Dest() / "b.txt"));
  EXPECT_EQ(ReadFile(WindowsDir() / "U.INI"), "[User]\nName=Smith, J\n");
}

// SZDD streams as other compressors write them, built byte by byte: the 14-byte header, then
// flag bytes (a set bit a literal) and their items, and whatever such a tool leaves after the data.
std::vector<std::uint8_t> Stream(std::uint32_t length, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> stream = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 'A', 0};
  for (int shift = 0; shift < 32; shift += 8) stream.push_back(static_cast<std::uint8_t>(length >> shift));
  stream.insert(stream.end(), data.begin(), data.end());
  return stream;
}

// text as literals only, in groups of eight behind a flag byte of ones.
std::vector<std::uint8_t> Literals(std::string_view text) {
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i % 8 == 0)
      data.push_back(static_cast<std::uint8_t>(text.size() - i >= 8 ? 0xFF : (1u << (text.size() - i)) - 1));
    data.push_back(static_cast<std::uint8_t>(text[i]));
  }
  return data;
}

TEST_F(UnattendedTest, InstallsFilesFromOtherCompressorsWithoutAMessage) {
  auto padded = Literals("read me first");
  padded.insert(padded.end(), {0x00, 0x00, 0x00});  // padding after the data
  auto run = Literals("=");
  run.insert(run.begin() + 2, {0xF0, 0xFF});  // a match of 18 where 9 complete the length
  run[0] = 0x01;
  WriteBytes(Disk() / "README.TX_", Stream(13, padded));
  WriteBytes(Disk() / "RULE.TX_", Stream(10, run));
  WriteBytes(Disk() / "EXACT.TX_", Stream(5, Literals("exact")));
  WriteBytes(Disk() / "SHORT.TX_", Stream(9, Literals("short")));
  WriteScript(
      "[Main Section]\nDirectoryPrompt=@ROOT@/dest\nSection1=S\n[S]\nDirectory1=%O\n"
      "File1=COPYEXPAND,%I\\README.TX_,%O\\README.TXT,13\nFile2=COPYEXPAND,%I\\RULE.TX_,%O\\RULE.TXT,10\n"
      "File3=COPYEXPAND,%I\\EXACT.TX_,%O\\EXACT.TXT,5\n");
  std::string output;
  EXPECT_EQ(RunUnattended({"--script", (Disk() / "INSTALL.INF").string()}, output), 0) << output;
  EXPECT_EQ(ReadFile(Dest() / "README.TXT"), "read me first");
  EXPECT_EQ(ReadFile(Dest() / "RULE.TXT"), "==========");
  EXPECT_EQ(ReadFile(Dest() / "EXACT.TXT"), "exact");
  // One note for the installation, no message.
  const std::string note = "Expanded 2 compressed files (the first " + Disk().string() +
                           "\\README.TX_) to the length in the header; the data after it was left out\n";
  EXPECT_NE(output.find(note), std::string::npos) << output;
  EXPECT_EQ(output.find("left out"), output.rfind("left out")) << output;
  EXPECT_EQ(output.find("install:"), std::string::npos) << output;
  EXPECT_NE(output.find("The setup process was successful!"), std::string::npos) << output;

  // A stream that ends before its length is still refused.
  WriteScript(
      "[Main Section]\nDirectoryPrompt=@ROOT@/dest\nSection1=S\n[S]\nFile1=COPYEXPAND,%I\\SHORT.TX_,%O\\SHORT.TXT\n");
  EXPECT_EQ(RunUnattended({"--script", (Disk() / "INSTALL.INF").string()}, output), 1) << output;
  EXPECT_NE(output.find("Error writing " + Dest().string() + "\\SHORT.TXT"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(Dest() / "SHORT.TXT"));
}

// A file size limit (RLIMIT_FSIZE) fails a write with EFBIG as a full disk fails it with ENOSPC,
// and needs no privileges: the copy ends with message 11, and the file that was there stays.
TEST_F(UnattendedTest, AFullDiskGivesInsufficientSpace) {
  std::vector<std::uint8_t> big(300000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  WriteBytes(Disk() / "BIG.DAT", big);
  WriteBytes(Disk() / "BIG.DA_", szdd::Compress(big, 'T'));
  for (const char* command : {"COPY", "COPYEXPAND", "APPEND"}) {
    SCOPED_TRACE(command);
    fs::remove_all(Dest());
    WriteFile(Dest() / "big.dat", "previous version");
    fs::last_write_time(Dest() / "big.dat", fs::file_time_type::clock::now() - std::chrono::hours(48));
    std::string source = std::string_view(command) == "COPYEXPAND" ? "BIG.DA_" : "BIG.DAT";
    WriteScript("[Main Section]\nDirectoryPrompt=@ROOT@/dest\nSection1=S\n[S]\nFile1=" + std::string(command) +
                ",%I\\" + source + ",%O\\big.dat,300000\n");
    // bash counts the limit in units of 1,024 bytes.
    test_desktop::Run run = test_desktop::RunProgram(
        "/bin/bash", {"-c", "ulimit -f 64 && exec \"$0\" \"$@\"", testing_support::BuiltProgram("install"),
                      "--unattended", "--script", (Disk() / "INSTALL.INF").string()});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Insufficient space to write " + Dest().string() + "\\big.dat"), std::string::npos)
        << run.output;
    EXPECT_TRUE(ReadFile(Dest() / "big.dat") == "previous version") << fs::file_size(Dest() / "big.dat") << " bytes";
    EXPECT_FALSE(fs::exists(Dest() / "big.dat.setup-new"));
  }
}

// A destination with blanks, quotes and '%' gives menu entries whose Exec names the installed
// program and the script's arguments.
TEST_F(UnattendedTest, MenuEntriesStartTheInstalledProgram) {
  test_desktop::WriteStartRecorder(Disk() / "run.sh");
  const fs::path destination = Root() / "my \"apps\" 100% done";
  WriteScript(
      "[Main Section]\nDirectoryPrompt=C:\\APPS\nSection1=S\n[S]\nDirectory1=%O\nFile1=COPY,%I\\run.sh,%O\\run.sh\n"
      "AddGroup=Tools\nAddItem1=%O\\run.sh --flag 50%% $HOME,Runner,%O\\run.png\n"
      "AddItem2=sh -c true,Shell\nAddItem3= ,Nothing\n");
  std::string output;
  EXPECT_EQ(RunUnattended({"--script", (Disk() / "INSTALL.INF").string(), "--dest", destination.string()}, output), 0)
      << output;
  fs::path entry = Data() / "applications" / "kestrune-tools--runner.desktop";
  auto exec = test_desktop::EntryValue(entry, "Exec");
  ASSERT_TRUE(exec) << output;
  EXPECT_EQ(test_desktop::SplitExec(*exec),
            (std::vector<std::string>{(destination / "run.sh").string(), "--flag", "50%", "$HOME"}));
  EXPECT_EQ(test_desktop::EntryValue(entry, "Icon"), (destination / "run.png").string());
  EXPECT_EQ(test_desktop::EntryValue(entry, "Categories"), "Utility;X-Kestrune-tools;");
  // A bare name is the desktop's to find on PATH; an item without a command gets no entry.
  auto shell = test_desktop::EntryValue(Data() / "applications" / "kestrune-tools--shell.desktop", "Exec");
  ASSERT_TRUE(shell) << output;
  EXPECT_EQ(test_desktop::SplitExec(*shell), (std::vector<std::string>{"sh", "-c", "true"}));
  EXPECT_FALSE(fs::exists(Data() / "applications" / "kestrune-tools--nothing.desktop"));
  EXPECT_NE(output.find("The menu item \"Nothing\" of group \"Tools\" has no command"), std::string::npos) << output;
  EXPECT_EQ(output.find("install:"), std::string::npos) << output;
}

// An extension and its open command become a MIME type and its default application, which a
// desktop (GLib's gio here) then uses to open a file; other entries are reported once.
TEST_F(UnattendedTest, RegistersFileTypesWithTheDesktop) {
  test_desktop::WriteStartRecorder(Disk() / "open.sh");
  WriteScript(
      "[Main "
      "Section]\nDirectoryPrompt=@ROOT@/dest\nSection1=S\n[S]\nDirectory1=%O\nFile1=COPY,%I\\open.sh,%O\\open.sh\n"
      "Reg1=.kstfx,Kestrune.Effects\nReg2=Kestrune.Effects,Kestrune Effects\n"
      "Reg3=Kestrune.Effects\\shell\\open\\command,%O\\open.sh --open %%1\n"
      "Reg4=.TXT,txtfile\nReg5=txtfile\\shell\\open\\command,%O\\open.sh\n"
      "Reg6=Kestrune.Effects\\shell\\print\\command,%O\\open.sh --print %%1\n"
      "Reg7=Kestrune.Effects\\protocol\\StdFileEditing\\server,%O\\open.sh\n");
  std::string output;
  ASSERT_EQ(RunUnattended({"--script", (Disk() / "INSTALL.INF").string()}, output), 0) << output;
  EXPECT_NE(output.find("Registration entries not supported on this system, left out: "
                        "Kestrune.Effects\\shell\\print\\command, Kestrune.Effects\\protocol\\StdFileEditing\\server"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("not supported"), output.rfind("not supported")) << output;

  const std::string type = "application/x-kestrune-kestrune-effects";
  test_desktop::Run mime = test_desktop::RunProgram("gio", {"mime", type});
  EXPECT_NE(mime.output.find(type + "”: kestrune-open-kestrune-effects.desktop"), std::string::npos) << mime.output;
  // ".TXT" is known already: its own type gets the default application.
  mime = test_desktop::RunProgram("gio", {"mime", "text/plain"});
  EXPECT_NE(mime.output.find("text/plain”: kestrune-open-txtfile.desktop"), std::string::npos) << mime.output;

  WriteFile(Root() / "scene one.kstfx", "effects");
  test_desktop::Run info =
      test_desktop::RunProgram("gio", {"info", "-a", "standard::content-type", (Root() / "scene one.kstfx").string()});
  EXPECT_NE(info.output.find("standard::content-type: " + type), std::string::npos) << info.output;
  test_desktop::Run open = test_desktop::RunProgram("gio", {"open", (Root() / "scene one.kstfx").string()});
  EXPECT_EQ(open.status, 0) << open.output;
  EXPECT_EQ(test_desktop::RecordedStart(Dest(), std::chrono::seconds(30)),
            (std::vector<std::string>{(Dest() / "open.sh").string(), "--open", (Root() / "scene one.kstfx").string()}));
}

// Fonts: setup removes the fonts it installed itself and no others, and never replaces a font
// the user put in the font folder.
TEST_F(UnattendedTest, RemoveFontRemovesOnlyFontsSetupInstalled) {
  WriteFile(Disk() / "MINE.TTF", "setup's font");
  WriteFile(Disk() / "USER.TTF", "setup's font of the user's name");
  WriteFile(Data() / "fonts" / "USER.TTF", "the user's own font");
  WriteFile(Data() / "fonts" / "OTHER.TTF", "another font of the user's");
  WriteScript("[Main Section]\nSection1=S\n[S]\nAddFont1=%I\\MINE.TTF\nAddFont2=%I\\USER.TTF\n");
  std::string output;
  ASSERT_EQ(RunUnattended({"--script", (Disk() / "INSTALL.INF").string()}, output), 0) << output;
  EXPECT_EQ(ReadFile(Data() / "fonts" / "MINE.TTF"), "setup's font");
  EXPECT_EQ(ReadFile(Data() / "fonts" / "USER.TTF"), "the user's own font");
  EXPECT_NE(output.find((Data() / "fonts" / "USER.TTF").string() + " was not installed by setup"), std::string::npos)
      << output;

  WriteScript("[Main Section]\nSection1=S\n[S]\nRemoveFont1=MINE.TTF\nRemoveFont2=USER.TTF\nRemoveFont3=OTHER.TTF\n");
  ASSERT_EQ(RunUnattended({"--script", (Disk() / "INSTALL.INF").string()}, output), 0) << output;
  EXPECT_FALSE(fs::exists(Data() / "fonts" / "MINE.TTF"));
  EXPECT_EQ(ReadFile(Data() / "fonts" / "USER.TTF"), "the user's own font");
  EXPECT_EQ(ReadFile(Data() / "fonts" / "OTHER.TTF"), "another font of the user's");
}

// The directory check answers for the user who runs Setup: access(2) says what to expect, whatever
// the owner's permission bits say.
TEST_F(UnattendedTest, TheDirectoryCheckIsTheCallersAccess) {
  WriteFile(Disk() / "A.TXT", "a");
  for (mode_t mode : {0555, 0500, 0000, 0700}) {
    SCOPED_TRACE(mode);
    fs::remove_all(Dest());
    fs::create_directories(Dest() / "SUB");
    chmod((Dest() / "SUB").c_str(), mode);
    const bool accessible = access((Dest() / "SUB").c_str(), R_OK | W_OK | X_OK) == 0;
    WriteScript(
        "[Main Section]\nDirectoryPrompt=@ROOT@/dest\nSection1=S\n[S]\nDirectory1=%O\\SUB\n"
        "File1=COPY,%I\\A.TXT,%O\\SUB\\a.txt\n");
    std::string output;
    EXPECT_EQ(RunUnattended({"--script", (Disk() / "INSTALL.INF").string()}, output), accessible ? 0 : 1) << output;
    EXPECT_EQ(output.find("Cannot access directory " + Dest().string() + "\\SUB") != std::string::npos, !accessible)
        << output;
    chmod((Dest() / "SUB").c_str(), 0700);
    EXPECT_EQ(fs::exists(Dest() / "SUB" / "a.txt"), accessible);
  }
}

// XDG folders given as relative paths are ignored: the menu goes below $HOME, not below the
// folder the program happens to run in.
TEST_F(UnattendedTest, RelativeXdgFoldersAreIgnored) {
  fs::create_directories(Root() / "cwd");
  environment_.Set("XDG_DATA_HOME", "data");
  environment_.Set("XDG_CONFIG_HOME", "config");
  WriteScript("[Main Section]\nSection1=S\n[S]\nAddGroup=Tools\nAddItem1=/bin/true,True\nIni1=T.INI,S,K,V\n");
  test_desktop::Run run =
      test_desktop::RunProgram("/bin/bash", {"-c", "cd \"$0\" && exec \"$@\"", (Root() / "cwd").string(),
                                             testing_support::BuiltProgram("install"), "--unattended", "--script",
                                             (Disk() / "INSTALL.INF").string()});
  EXPECT_EQ(run.status, 0) << run.output;
  fs::path home = Root() / "home";
  EXPECT_TRUE(fs::exists(home / ".local" / "share" / "applications" / "kestrune-tools--true.desktop"));
  EXPECT_TRUE(fs::exists(home / ".config" / "menus" / "applications-merged" / "kestrune-tools.menu"));
  EXPECT_EQ(ReadFile(home / ".config" / "brivanel" / "T.INI"), "[S]\nK=V\n");
  EXPECT_TRUE(fs::is_empty(Root() / "cwd"));
}

TEST_F(UnattendedTest, TheDestinationGivenIsUsedEvenWithoutAPrompt) {
  WriteFile(Disk() / "A.TXT", "a");
  WriteScript("[Main Section]\nSection1=S\n[S]\nFile1=COPY,%I\\A.TXT,%O\\a.txt,1\n");
  fs::create_directories(Dest());
  std::string output;
  EXPECT_EQ(RunUnattended({"--script", (Disk() / "INSTALL.INF").string(), "--dest", Dest().string() + "/"}, output), 0)
      << output;
  EXPECT_EQ(output.find("Destination:"), std::string::npos) << output;
  EXPECT_EQ(ReadFile(Dest() / "a.txt"), "a");
}

TEST_F(UnattendedTest, FailuresEndWithStatusOneAndTheMessage) {
  const struct {
    const char* what;
    const char* script;
    const char* message;
  } cases[] = {
      {"missing file on a labelled disk",
       "[Main Section]\nDirectoryPrompt=@ROOT@/dest\nDiskPrompt1=Disk One\nSection1=S\n[S]\nDirectory1=%O\n"
       "File1=COPY,%I\\NONE.TXT,%O\\x,1,1\n",
       "Insert disk labeled 'Disk One'"},
      {"not enough space",
       "[Main Section]\nDirectoryPrompt=@ROOT@/dest\nSection1=S\n[S]\nFile1=COPY,a,b,900000000000000000000\n",
       "Insufficient Disk Space: Space Needed:"},
      {"destination on no drive", "[Main Section]\nDirectoryPrompt=Q:\\APP\n", "Invalid Drive"},
  };
  for (const auto& c : cases) {
    WriteScript(c.script);
    std::string output;
    EXPECT_EQ(RunUnattended({"--script", (Disk() / "INSTALL.INF").string()}, output), 1) << c.what << "\n" << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.what << "\n" << output;
    EXPECT_NE(output.find("The setup process is incomplete."), std::string::npos) << c.what;
  }
}

TEST_F(UnattendedTest, FindsTheScriptNextToTheProgram) {
  // A disk as it ships: the program, the library it needs, the script.
  fs::copy_file(testing_support::BuiltProgram("install"), Disk() / "install");
  fs::copy_file(fs::path(KESTRUNE_BIN_DIR) / ".." / "lib" / "libkplatform.so", Disk() / "libkplatform.so");
  WriteFile(Disk() / "A.TXT", "a");
  WriteScript(
      "[Main Section]\nDirectoryPrompt=@ROOT@/dest\nSection1=S\n[S]\nDirectory1=%O\nFile1=COPY,%I\\A.TXT,%O\\a.txt\n");
  fs::rename(Disk() / "INSTALL.INF", Disk() / "Install.Inf");
  platform::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start((Disk() / "install").string(), {"--unattended"}, true, error)) << error;
  std::string output;
  while (auto line = child.ReadLine(std::chrono::seconds(120))) output += *line + "\n";
  EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 0) << output;
  EXPECT_EQ(ReadFile(Dest() / "a.txt"), "a");
}

TEST_F(UnattendedTest, AMissingScriptIsNamed) {
  std::string output;
  EXPECT_EQ(RunUnattended({"--script", (Disk() / "NONE.INF").string()}, output), 1);
  EXPECT_NE(output.find((Disk() / "NONE.INF").string()), std::string::npos) << output;
}

TEST(InstallProgramTest, HelpAndBadOptions) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* text;
  } cases[] = {
      {{"--help"}, 0, "Usage: install [--unattended] [--dest DIR] [--script FILE]"},
      {{"--bogus"}, 2, "unknown option '--bogus'"},
      {{"--dest"}, 2, "--dest needs a value"},
  };
  for (const auto& c : cases) {
    platform::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start(testing_support::BuiltProgram("install"), c.arguments, true, error)) << error;
    std::string output;
    while (auto line = child.ReadLine(std::chrono::seconds(60))) output += *line + "\n";
    EXPECT_EQ(child.Wait(std::chrono::seconds(60)), c.status);
    EXPECT_NE(output.find(c.text), std::string::npos) << output;
  }
}

}  // namespace
