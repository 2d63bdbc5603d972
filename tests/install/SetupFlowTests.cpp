// The setup program with its real dialogs on the offscreen platform, against real files: the
// flow of the step dialogs, every kind of step, the questions and the failure messages.
#include <sys/stat.h>

#include <QImage>
#include <QListWidget>
#include <QRegularExpression>

#include <chrono>
#include <thread>

#include "install/gui/Dialogs.h"
#include "tests/install/DesktopEntries.h"
#include "tests/install/Executables.h"
#include "tests/install/SetupFixture.h"
#include "tools/szdd/SzddWriter.h"

namespace {

using namespace test_setup;
using namespace test_dialogs;
using testing_support::ReadBytes;
using testing_support::ReadFile;
using testing_support::WriteBytes;
using testing_support::WriteFile;

const QString kWelcome = "dialog107";
const QString kDestination = "dialog101";
const QString kOptions = "dialog105";
const QString kNoSpace = "dialog109";
const QString kPrompt = "dialog115";
const QString kProgress = "dialog104";
const QString kNewer = "dialog114";
const QString kHigher = "dialog116";
const QString kRead = "dialog111";
const QString kSuccess = "dialog110";
const QString kFailed = "dialog106";
const QString kRestart = "dialog113";
const QString kReboot = "dialog112";
const QString kBox = "QMessageBox";

// A script with one section of the given steps, installing into @ROOT@/dest.
std::string OneSection(std::string_view steps, std::string_view mainExtra = "") {
  return "[Main Section]\nWindowTitle=Test Setup\nMessageBoxTitle=Test Setup\nDirectoryPrompt=@ROOT@/dest\n" +
         std::string(mainExtra) + "Section1=Files\n\n[Files]\nDescription=Files\nDirectory1=%O\n" + std::string(steps) +
         "\n";
}

void SetTime(const fs::path& file, std::chrono::hours age) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

class SetupFlowTest : public SetupFixture {};

TEST_F(SetupFlowTest, InstallsEveryKindOfStep) {
  WriteFile(Disk() / "README.TXT", "read me\n");
  WriteBytes(Disk() / "PLAYER.EX_", szdd::Compress(std::vector<std::uint8_t>(5000, 'p'), 'E'));
  WriteFile(Disk() / "My, Notes.txt", "notes");
  WriteFile(Disk() / "MOVE.ME", "moved");
  WriteFile(Disk() / "MORE.TXT", " and more");
  WriteFile(Disk() / "FONT.TTF", "font bytes");
  WriteFile(Disk() / "INSTALL.TXT", "Thank you for installing.");
  WriteFile(Dest() / "OLD.TMP", "stale");
  WriteFile(Data() / "fonts" / "OLDFONT.FON", "old font");
  WriteScript(
      "[Main Section]\nWindowTitle=Test Setup\nMessageBoxTitle=Test Setup\nDirectoryPrompt=@ROOT@/dest\n"
      "ReadBoxTitle=About Test\nVariable1=%O\\sub\nUserPrompt1=\"Your name, please:\",Registration,\"Smith, J\",20\n"
      "Section1=Files\n\n"
      "[Files]\nDescription=Program files\n"
      "Directory1=%O\nDirectory2=%V[1]\n"
      "File1=COPYEXPAND,%I\\PLAYER.EX_,%O\\player.exe,5000,1,r\n"
      "File2=COPY,\"%I\\My, Notes.txt\",%V[1]\\notes.txt,5\n"
      "File3=MOVE,%I\\MOVE.ME,%O\\moved.txt,5\n"
      "File4=COPY,%I\\README.TXT,%O\\log.txt,8\n"
      "File5=APPEND,%I\\MORE.TXT,%O\\log.txt,9\n"
      "UnlinkFile1=%O\\OLD.TMP\n"
      "AddFont1=%I\\FONT.TTF\nRemoveFont1=%I\\OLDFONT.FON\n"
      "Reg1=.tst,TestFile\nReg2=TestFile\\shell\\open\\command,%O\\player.exe %%1\n"
      "Ini1=TEST.INI,Owner,Name,%1\nIni2=%O\\local.ini,Paths,Here,%O\n"
      "AddGroup=Test Group,TEST.GRP\nAddItem1=%O\\player.exe,Player,,,,,%O,^+A\n");
  driver_.When(kPrompt, {TypeAndClick("edit127", "Jones", "&Continue")});

  EXPECT_EQ(RunWithDialogs(), 0);

  EXPECT_EQ(driver_.Keys(), (QStringList{kWelcome, kDestination, kPrompt, kProgress, kRead, kSuccess}));
  EXPECT_EQ(driver_.First(kPrompt).title, "Registration");
  EXPECT_TRUE(driver_.First(kPrompt).text.contains("Smith, J"));
  EXPECT_EQ(driver_.First(kRead).title, "About Test");
  EXPECT_TRUE(driver_.First(kRead).text.contains("Thank you for installing."));

  EXPECT_EQ(ReadBytes(Dest() / "player.exe"), std::vector<std::uint8_t>(5000, 'p'));
  EXPECT_EQ(fs::status(Dest() / "player.exe").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(ReadFile(Dest() / "sub" / "notes.txt"), "notes");
  EXPECT_EQ(fs::last_write_time(Dest() / "sub" / "notes.txt"), fs::last_write_time(Disk() / "My, Notes.txt"));
  EXPECT_EQ(ReadFile(Dest() / "moved.txt"), "moved");
  EXPECT_FALSE(fs::exists(Disk() / "MOVE.ME"));
  EXPECT_EQ(ReadFile(Dest() / "log.txt"), "read me\n and more");
  EXPECT_FALSE(fs::exists(Dest() / "OLD.TMP"));
  EXPECT_EQ(ReadFile(Data() / "fonts" / "FONT.TTF"), "font bytes");
  // The user's own font stays: setup removes only fonts it installed itself.
  EXPECT_EQ(ReadFile(Data() / "fonts" / "OLDFONT.FON"), "old font");
  // The file type: a MIME type of its own for ".tst", opened by player.exe by default.
  EXPECT_NE(ReadFile(Data() / "mime" / "packages" / "kestrune-testfile.xml").find("<glob pattern=\"*.tst\"/>"),
            std::string::npos);
  EXPECT_NE(ReadFile(Config() / "mimeapps.list")
                .find("[Default Applications]\napplication/x-kestrune-testfile=kestrune-open-testfile.desktop;\n"),
            std::string::npos)
      << ReadFile(Config() / "mimeapps.list");
  auto exec = test_desktop::EntryValue(Data() / "applications" / "kestrune-open-testfile.desktop", "Exec");
  ASSERT_TRUE(exec);
  EXPECT_EQ(test_desktop::SplitExec(*exec), (std::vector<std::string>{(Dest() / "player.exe").string(), "%f"}));
  EXPECT_EQ(ReadFile(WindowsDir() / "TEST.INI"), "[Owner]\nName=Jones\n");
  EXPECT_EQ(ReadFile(Dest() / "local.ini"), "[Paths]\nHere=" + Dest().string() + "\n");
  EXPECT_EQ(ReadFile(Dest() / "PROGMAN.LOG"),
            "[CreateGroup(Test Group,TEST.GRP)]\n[ShowGroup(Test Group,1)]\n[AddItem(" + Dest().string() +
                "\\player.exe,Player,,,,," + Dest().string() + ",833)]\n[ExitProgman(1)]\n");
  EXPECT_TRUE(fs::exists(Data() / "applications" / "kestrune-test-group--player.desktop"));
}

TEST_F(SetupFlowTest, AScriptWithoutSectionsInstallsNothingAndSucceeds) {
  WriteScript("[Main Section]\nWindowTitle=Nothing\n");
  EXPECT_EQ(RunWithDialogs(), 0);
  // No destination prompt and no optional section: from the welcome dialog straight through the
  // space check; the read box is there (empty, with no text file) and then success.
  EXPECT_EQ(driver_.Keys(), (QStringList{kWelcome, kRead, kSuccess}));
  EXPECT_EQ(driver_.First(kRead).text, "");
}

TEST_F(SetupFlowTest, ExitInTheWelcomeDialogEndsWithFailure) {
  WriteFile(Disk() / "A.TXT", "a");
  WriteScript(OneSection("File1=COPY,%I\\A.TXT,%O\\A.TXT,1"));
  driver_.When(kWelcome, {Click("&Exit")});
  EXPECT_EQ(RunWithDialogs(), 1);
  EXPECT_EQ(driver_.Keys(), (QStringList{kWelcome, kFailed}));
  EXPECT_EQ(driver_.First(kFailed).title, "Setup Failed");
  EXPECT_FALSE(fs::exists(Dest()));
}

TEST_F(SetupFlowTest, ADestinationOnNoDriveKeepsTheDialog) {
  WriteFile(Disk() / "A.TXT", "a");
  WriteScript(OneSection("File1=COPY,%I\\A.TXT,%O\\A.TXT,1"));
  driver_.When(kDestination,
               {TypeAndClick("edit101", "Q:\\APP", "&Continue"), TypeAndClick("edit101", "c:\\app\\", "&Continue")});
  EXPECT_EQ(RunWithDialogs(), 0);
  EXPECT_EQ(driver_.Keys(), (QStringList{kWelcome, kDestination, kBox, kDestination, kProgress, kRead, kSuccess}));
  Shown box = driver_.Transcript()[2];
  EXPECT_EQ(box.title, "Invalid Drive");
  EXPECT_TRUE(box.text.contains("The drive you selected is not a valid drive"));
  // The edited path, normalised: upper case, no trailing backslash, on drive C:'s folder.
  EXPECT_EQ(ReadFile(DriveC() / "APP" / "A.TXT"), "a");
  EXPECT_EQ(driver_.First(kDestination).text.split('\n').last(), Dest().string().c_str());
}

TEST_F(SetupFlowTest, ADriveRootAsDestinationGivesTheDrive) {
  WriteFile(Disk() / "A.TXT", "a");
  WriteScript(
      "[Main Section]\nDirectoryPrompt=c:\\\nVariable1=%O\\PLACED\nSection1=S\n"
      "[S]\nDirectory1=%V[1]\nFile1=COPY,%I\\A.TXT,%V[1]\\A.TXT\nIni1=T.INI,S,O,%O|%o\n");
  EXPECT_EQ(RunWithDialogs(), 0);
  // The dialog shows the root with its backslash; %O is "C:".
  EXPECT_TRUE(driver_.First(kDestination).text.endsWith("C:\\"));
  EXPECT_EQ(ReadFile(DriveC() / "PLACED" / "A.TXT"), "a");
  EXPECT_EQ(ReadFile(WindowsDir() / "T.INI"), "[S]\nO=C:|C:\n");
}

TEST_F(SetupFlowTest, CopyOverANewerFileAnsweredNoKeepsItAndMoveStillDeletesTheSource) {
  WriteFile(Disk() / "COPY.TXT", "old copy");
  WriteFile(Disk() / "MOVE.TXT", "old move");
  WriteFile(Dest() / "copy.txt", "newer copy");
  WriteFile(Dest() / "move.txt", "newer move");
  SetTime(Disk() / "COPY.TXT", std::chrono::hours(48));
  SetTime(Disk() / "MOVE.TXT", std::chrono::hours(48));
  WriteScript(OneSection("File1=COPY,%I\\COPY.TXT,%O\\copy.txt,10\nFile2=MOVE,%I\\MOVE.TXT,%O\\move.txt,10"));
  EXPECT_EQ(RunWithDialogs(), 0);  // "&No" is the default button

  EXPECT_EQ(driver_.Count(kNewer), 2);
  Shown question = driver_.First(kNewer);
  EXPECT_EQ(question.title, "Overwrite Newer File");
  EXPECT_TRUE(question.text.contains((Dest().string() + "\\copy.txt").c_str()));
  EXPECT_TRUE(question.text.contains((Disk().string() + "\\COPY.TXT").c_str()));
  EXPECT_TRUE(question.text.contains(QRegularExpression("\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d(AM|PM)")));
  EXPECT_EQ(ReadFile(Dest() / "copy.txt"), "newer copy");
  EXPECT_EQ(ReadFile(Dest() / "move.txt"), "newer move");
  EXPECT_TRUE(fs::exists(Disk() / "COPY.TXT"));
  EXPECT_FALSE(fs::exists(Disk() / "MOVE.TXT"));
}

TEST_F(SetupFlowTest, CopyOverANewerFileAnsweredYesReplacesIt) {
  WriteFile(Disk() / "A.TXT", "older");
  WriteFile(Dest() / "a.txt", "newer");
  SetTime(Disk() / "A.TXT", std::chrono::hours(48));
  WriteScript(OneSection("File1=COPYEXPAND,%I\\A.TXT,%O\\a.txt,5"));
  driver_.When(kNewer, {Click("&Yes")});
  EXPECT_EQ(RunWithDialogs(), 0);
  EXPECT_EQ(ReadFile(Dest() / "a.txt"), "older");
  EXPECT_EQ(fs::last_write_time(Dest() / "a.txt"), fs::last_write_time(Disk() / "A.TXT"));
}

TEST_F(SetupFlowTest, VersionChecksAskOnlyAboutAHigherInstalledVersion) {
  using test_executables::MakeNe;
  using test_executables::MakePe;
  WriteBytes(Disk() / "LIB.DL_", szdd::Compress(MakeNe({1, 5, 0, 0}), 'L'));
  WriteBytes(Disk() / "NEW.DLL", MakePe({3, 0, 0, 0}));
  WriteBytes(Disk() / "PLAIN.DLL", MakePe({1, 0, 0, 0}));
  WriteBytes(Dest() / "lib.dll", MakePe({2, 0, 0, 0}));
  WriteBytes(Dest() / "new.dll", MakePe({2, 0, 0, 0}));
  WriteBytes(Dest() / "plain.dll", MakePe({2, 0, 0, 0}));
  SetTime(Dest() / "plain.dll", std::chrono::hours(48));
  WriteScript(
      OneSection("File1=COPYVER,%I\\LIB.DL_,%O\\lib.dll,10\n"      // installed 2.0 over 1.5: asked, No keeps it
                 "File2=MOVEVER,%I\\NEW.DLL,%O\\new.dll,10\n"      // 3.0 over 2.0: replaced without a question
                 "File3=COPY,%I\\PLAIN.DLL,%O\\plain.dll,10\n"));  // COPY compares dates only
  EXPECT_EQ(RunWithDialogs(), 0);

  EXPECT_EQ(driver_.Count(kHigher), 1);
  EXPECT_EQ(driver_.Count(kNewer), 0);
  Shown question = driver_.First(kHigher);
  EXPECT_EQ(question.title, "Overwrite Higher File Version");
  EXPECT_TRUE(question.text.contains("Version: 2.00.00.00"));
  EXPECT_TRUE(question.text.contains("Version: 1.05.00.00"));
  EXPECT_EQ(ReadBytes(Dest() / "lib.dll"), MakePe({2, 0, 0, 0}));
  EXPECT_EQ(ReadBytes(Dest() / "new.dll"), MakePe({3, 0, 0, 0}));
  EXPECT_FALSE(fs::exists(Disk() / "NEW.DLL"));
  EXPECT_EQ(ReadBytes(Dest() / "plain.dll"), MakePe({1, 0, 0, 0}));
}

TEST_F(SetupFlowTest, AHigherVersionAnsweredYesIsReplaced) {
  WriteBytes(Disk() / "LIB.DLL", test_executables::MakeNe({1, 0, 0, 0}));
  WriteBytes(Dest() / "lib.dll", test_executables::MakeNe({1, 0, 0, 1}));
  WriteScript(OneSection("File1=COPYVER,%I\\LIB.DLL,%O\\lib.dll,10"));
  driver_.When(kHigher, {Click("&Yes")});
  EXPECT_EQ(RunWithDialogs(), 0);
  EXPECT_EQ(ReadBytes(Dest() / "lib.dll"), test_executables::MakeNe({1, 0, 0, 0}));
}

TEST_F(SetupFlowTest, AMissingFileOnALabelledDiskIsAskedForUntilCancelled) {
  WriteScript(
      OneSection("File1=COPY,%I\\DISK2.DAT,%O\\disk2.dat,10,2", "DiskPrompt1=Setup Disk\nDiskPrompt2=Data Disk\n"));
  driver_.When(kBox, {Click("OK"), Click("Cancel")});
  EXPECT_EQ(RunWithDialogs(), 1);
  EXPECT_EQ(driver_.Count(kBox), 2);
  EXPECT_EQ(driver_.First(kBox).title, "Test Setup");
  EXPECT_TRUE(driver_.First(kBox).text.startsWith("Insert disk labeled 'Data Disk'"));
  EXPECT_EQ(driver_.Keys().last(), kFailed);
  EXPECT_FALSE(fs::exists(Dest() / "disk2.dat"));
}

TEST_F(SetupFlowTest, AFileThatAppearsAfterTheDiskPromptIsCopied) {
  WriteScript(OneSection("File1=COPY,%I\\LATE.DAT,%O\\late.dat,10,3"));
  driver_.When(kBox, {DoAndClick([this] { WriteFile(Disk() / "LATE.DAT", "arrived"); }, "OK")});
  EXPECT_EQ(RunWithDialogs(), 0);
  // Disk 3 has no "DiskPrompt3": message 18 names it.
  EXPECT_TRUE(driver_.First(kBox).text.startsWith("Insert disk labeled 'Disk #3'"));
  EXPECT_EQ(ReadFile(Dest() / "late.dat"), "arrived");
}

struct FailureCase {
  const char* what;
  std::string steps;
  std::function<void(const fs::path& root)> prepare;
  std::string message;  // with @ROOT@ for the temporary folder
};

TEST_F(SetupFlowTest, FailedStepsShowTheirMessageAndEndTheInstallation) {
  const FailureCase cases[] = {
      {"append to a missing file", "File1=APPEND,%I\\A.TXT,%O\\none.txt,1", nullptr,
       "Cannot append to @ROOT@/dest\\none.txt"},
      {"directory whose parent is missing", "Directory2=%O\\A\\B", nullptr,
       "Cannot create directory @ROOT@/dest\\A\\B"},
      // No one may create files in the process folder of procfs, not even root.
      {"directory not writable", "Directory2=/proc/self", nullptr, "Cannot access directory /proc/self"},
      {"missing file without disk", "File1=COPY,%I\\GONE.TXT,%O\\gone.txt,1", nullptr,
       "File @ROOT@/disk\\GONE.TXT is missing"},
      {"source that cannot be opened", "File1=COPY,%I\\FOLDER,%O\\folder,1",
       [](const fs::path& root) { fs::create_directories(root / "disk" / "FOLDER"); },
       "Could not open the file @ROOT@/disk\\FOLDER"},
      {"read-only destination", "File1=COPY,%I\\A.TXT,%O\\ro.txt,1",
       [](const fs::path& root) {
         WriteFile(root / "dest" / "ro.txt", "keep");
         SetTime(root / "dest" / "ro.txt", std::chrono::hours(48));
         chmod((root / "dest" / "ro.txt").c_str(), 0444);
       },
       "Cannot create @ROOT@/dest\\ro.txt"},
      {"destination folder missing", "File1=COPY,%I\\A.TXT,%O\\nowhere\\a.txt,1", nullptr,
       "Cannot create @ROOT@/dest\\nowhere\\a.txt"},
      {"damaged compressed file", "File1=COPYEXPAND,%I\\BAD.TX_,%O\\old.txt,1",
       [](const fs::path& root) {
         std::vector<std::uint8_t> packed = szdd::Compress(std::vector<std::uint8_t>(3000, 'x'), 'T');
         packed.resize(packed.size() / 2);
         WriteBytes(root / "disk" / "BAD.TX_", packed);
       },
       "Error writing @ROOT@/dest\\old.txt"},
      {"destination climbing out", "File1=COPY,%I\\A.TXT,%O\\..\\escaped.txt,1", nullptr,
       "Setup does not write to @ROOT@/dest\\..\\escaped.txt"},
      {"value expanding into itself", "File1=COPY,%I\\A.TXT,%V[1],1", nullptr, "%V[1] expands into itself"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Dest());
    fs::create_directories(Dest());
    WriteFile(Dest() / "old.txt", "previous version");
    WriteFile(Disk() / "A.TXT", "a");
    WriteFile(Disk() / "LATER.TXT", "later");
    if (c.prepare) c.prepare(Root());
    WriteScript(OneSection(c.steps + "\nFile2=COPY,%I\\LATER.TXT,%O\\later.txt,1", "Variable1=%V[1]\n"));
    driver_.Reset();
    const DialogDriver& driver = driver_;
    EXPECT_EQ(RunWithDialogs(), 1);
    EXPECT_EQ(driver.Keys().last(), kFailed);
    ASSERT_EQ(driver.Count(kBox), 1);
    EXPECT_TRUE(driver.First(kBox).text.contains(ReplaceAll(c.message, "@ROOT@", Root().string()).c_str()))
        << driver.First(kBox).text.toStdString();
    EXPECT_EQ(driver.First(kBox).title, "Test Setup");
    // Nothing after the failed step ran, and the file that was there is as it was.
    EXPECT_FALSE(fs::exists(Dest() / "later.txt"));
    EXPECT_EQ(ReadFile(Dest() / "old.txt"), "previous version");
    chmod((Dest() / "ro.txt").c_str(), 0600);
  }
}

TEST_F(SetupFlowTest, CancelInTheProgressDialogFailsBeforeTheNextFile) {
  WriteFile(Disk() / "A.TXT", "a");
  WriteFile(Disk() / "B.TXT", "b");
  WriteScript(OneSection("File1=COPY,%I\\A.TXT,%O\\a.txt,100\nFile2=COPY,%I\\B.TXT,%O\\b.txt,100"));
  driver_.When(kProgress, {Click("Cancel")});
  EXPECT_EQ(RunWithDialogs(), 1);
  EXPECT_EQ(driver_.Keys(), (QStringList{kWelcome, kDestination, kProgress, kFailed}));
  EXPECT_EQ(driver_.First(kProgress).title, "Processing Files");
  EXPECT_FALSE(fs::exists(Dest() / "a.txt"));
  EXPECT_FALSE(fs::exists(Dest() / "b.txt"));
}

TEST_F(SetupFlowTest, FileSizesOfZeroShowNoProgressDialog) {
  WriteFile(Disk() / "A.TXT", "a");
  WriteScript(OneSection("File1=COPY,%I\\A.TXT,%O\\a.txt"));
  EXPECT_EQ(RunWithDialogs(), 0);
  EXPECT_EQ(driver_.Count(kProgress), 0);
  EXPECT_EQ(ReadFile(Dest() / "a.txt"), "a");
}

// Selects the list entries whose flag is set, then clicks button.
Action Select(std::vector<bool> selection, QString button) {
  return [selection, button](QWidget* dialog) {
    auto* list = dialog->findChild<QListWidget*>("list114");
    ASSERT_TRUE(list);
    for (int i = 0; i < list->count(); ++i) list->item(i)->setSelected(selection[static_cast<std::size_t>(i)]);
    Click(button)(dialog);
  };
}

constexpr std::string_view kOptionScript =
    "[Main Section]\nDirectoryPrompt=@ROOT@/dest\nSection1=Core\nSection2=Docs\nSection3=Samples\nSection4=Never\n"
    "[Core]\nDescription=Core\nDirectory1=%O\nFile1=COPY,%I\\A.TXT,%O\\core.txt,3000\n"
    "[Docs]\nDescription=Documentation\nIsOptional=1\nFile1=COPY,%I\\A.TXT,%O\\docs.txt,12000\n"
    "[Samples]\nDescription=Samples\nIsOptional=1\nIsDeselected=1\nFile1=COPY,%I\\A.TXT,%O\\samples.txt,250000\n"
    "[Never]\nDescription=Never\nIsDeselected=1\nFile1=COPY,%I\\A.TXT,%O\\never.txt,1\n";

TEST_F(SetupFlowTest, TheOptionDialogChoosesTheSections) {
  WriteFile(Disk() / "A.TXT", "a");
  WriteScript(std::string(kOptionScript));
  driver_.When(kOptions, {Select({false, true}, "&Continue")});
  EXPECT_EQ(RunWithDialogs(), 0);
  Shown options = driver_.First(kOptions);
  EXPECT_EQ(options.title, "Option Selection");
  // Needed: Core (always) and Docs (selected at first) = 15,000 bytes; sizes in units of 1,000.
  EXPECT_TRUE(options.text.contains("15 KB")) << options.text.toStdString();
  EXPECT_TRUE(options.text.contains(QRegularExpression("\\d+ KB")));
  EXPECT_TRUE(fs::exists(Dest() / "core.txt"));
  EXPECT_FALSE(fs::exists(Dest() / "docs.txt"));
  EXPECT_TRUE(fs::exists(Dest() / "samples.txt"));
  EXPECT_FALSE(fs::exists(Dest() / "never.txt"));
}

TEST_F(SetupFlowTest, BackReturnsToTheDestinationDialog) {
  WriteFile(Disk() / "A.TXT", "a");
  WriteScript(std::string(kOptionScript));
  driver_.When(kOptions, {Click("&Back"), Click("&Continue")});
  EXPECT_EQ(RunWithDialogs(), 0);
  EXPECT_EQ(driver_.Keys().mid(0, 5), (QStringList{kWelcome, kDestination, kOptions, kDestination, kOptions}));
}

TEST_F(SetupFlowTest, NotEnoughSpaceFixReturnsToTheOptionsAndIgnoreInstallsAnyway) {
  WriteFile(Disk() / "A.TXT", "a");
  WriteScript(ReplaceAll(std::string(kOptionScript), "250000", "900000000000000000"));
  driver_.When(kOptions, {Select({false, true}, "&Continue")});
  driver_.When(kNoSpace, {Click("&Fix"), Click("&Ignore")});
  EXPECT_EQ(RunWithDialogs(), 0);
  EXPECT_EQ(driver_.Keys().mid(0, 6), (QStringList{kWelcome, kDestination, kOptions, kNoSpace, kOptions, kNoSpace}));
  EXPECT_EQ(driver_.First(kNoSpace).title, "Insufficient Disk Space");
  EXPECT_TRUE(driver_.First(kNoSpace).text.contains("900000000000003 KB"));
  EXPECT_TRUE(fs::exists(Dest() / "samples.txt"));
}

TEST_F(SetupFlowTest, ExitInAUserPromptEndsWithFailure) {
  WriteFile(Disk() / "A.TXT", "a");
  WriteScript(OneSection("File1=COPY,%I\\A.TXT,%O\\a.txt,1", "UserPrompt1=Serial number?,Serial,,8\n"));
  driver_.When(kPrompt, {Click("&Exit")});
  EXPECT_EQ(RunWithDialogs(), 1);
  EXPECT_EQ(driver_.Keys().last(), kFailed);
  EXPECT_FALSE(fs::exists(Dest() / "a.txt"));
}

TEST_F(SetupFlowTest, TheRestartOfferNeverRestartsAnything) {
  for (int prompt : {0, 1, 2}) {
    SCOPED_TRACE(prompt);
    WriteScript("[Main Section]\nRebootPrompt=" + std::to_string(prompt) + "\n");
    driver_.Reset();
    DialogDriver& driver = driver_;
    driver.When(kRestart, {Click("&Restart Windows")});
    driver.When(kReboot, {Click("&Reboot System")});
    EXPECT_EQ(RunWithDialogs(), 0);
    QStringList keys = driver.Keys();
    if (prompt == 0) {
      EXPECT_EQ(keys, (QStringList{kWelcome, kRead, kSuccess}));
    }
    if (prompt == 1) {
      // "Restart Windows" only says what to do.
      EXPECT_EQ(keys, (QStringList{kWelcome, kRead, kSuccess, kRestart, kBox}));
      EXPECT_EQ(driver.First(kRestart).title, "Restart Windows");
      EXPECT_TRUE(driver.First(kBox).text.contains("Log out and log in again"));
    }
    if (prompt == 2) {
      // Nor does "Reboot System".
      EXPECT_EQ(keys, (QStringList{kWelcome, kRead, kSuccess, kReboot, kBox}));
      EXPECT_TRUE(driver.First(kReboot).text.contains("Reboot system now?"));
      EXPECT_TRUE(driver.First(kBox).text.contains("Restart the computer when it suits you"));
    }
  }
}

TEST_F(SetupFlowTest, ExitRunStartsItsProgramWithoutAShell) {
  WriteScript(OneSection("", "ExitRun=/bin/cp %I/INSTALL.INF \"%O/copy of script; rm -rf x\"\n"));
  EXPECT_EQ(RunWithDialogs(), 0);
  fs::path copy = Dest() / "copy of script; rm -rf x";
  for (int i = 0; i < 500 && !fs::exists(copy); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(copy));
}

TEST_F(SetupFlowTest, ExitRunKeepsADestinationWithBlanksInOneArgument) {
  std::string script = OneSection("", "ExitRun=/bin/cp %I/INSTALL.INF %O/copy\n");
  script.replace(script.find("@ROOT@/dest"), 11, "@ROOT@/my dest");
  WriteScript(script);
  EXPECT_EQ(RunWithDialogs(), 0);
  const fs::path copy = Root() / "my dest" / "copy";
  for (int i = 0; i < 500 && !fs::exists(copy); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(copy));
}

TEST_F(SetupFlowTest, AProgramManagerThatCannotBeReachedIsOnlyAWarning) {
  WriteFile(Data() / "applications", "a file where the menu folder should be");
  WriteScript(OneSection("AddGroup=G\nAddItem1=/bin/true"));
  EXPECT_EQ(RunWithDialogs(), 0);
  EXPECT_EQ(driver_.Count(kBox), 1);
  EXPECT_EQ(driver_.First(kBox).text.split('\n').first(), "Cannot load Program Manager");
  EXPECT_EQ(ReadFile(Dest() / "PROGMAN.LOG"), "");
}

TEST(BackgroundWindowTest, PaintsTheGradientTextsAndBitmap) {
  EnsureApplication();
  testing_support::TempFolder folder;
  QImage bitmap(40, 20, QImage::Format_RGB32);
  bitmap.fill(QColor(255, 0, 0));
  ASSERT_TRUE(bitmap.save(QString::fromStdString((folder / "INSTALL.BMP").string()), "BMP"));
  setup::BackgroundLook look{"Setup", "Header", 50, "Footer", 20, folder / "INSTALL.BMP"};
  setup::gui::BackgroundWindow window(look);
  window.resize(640, 512);
  QImage image = window.grab().toImage();
  EXPECT_EQ(window.windowTitle(), "Setup");
  EXPECT_EQ(image.pixelColor(320, 0), QColor(0, 0, 255));
  EXPECT_EQ(image.pixelColor(320, 511), QColor(0, 0, 0));
  EXPECT_EQ(image.pixelColor(320, 256), QColor(0, 0, 127));
  EXPECT_EQ(image.pixelColor(10, 501), QColor(255, 0, 0));
  EXPECT_EQ(image.pixelColor(49, 482), QColor(255, 0, 0));
  int white = 0;
  for (int y = 10; y < 70; ++y) {
    for (int x = 10; x < 300; ++x) white += image.pixelColor(x, y) == QColor(255, 255, 255);
  }
  EXPECT_GT(white, 50);
}

TEST(PercentBarTest, IgnoresPercentagesOutsideTheRange) {
  EnsureApplication();
  setup::gui::PercentBar bar(nullptr);
  bar.resize(200, 20);
  bar.SetPercent(40);
  bar.SetPercent(101);
  bar.SetPercent(-1);
  EXPECT_EQ(bar.Percent(), 40);
  QImage image = bar.grab().toImage();
  // The left 40% is drawn inverted: dark where the rest is light.
  EXPECT_EQ(image.pixelColor(20, 3), QColor(0, 0, 0));
  EXPECT_EQ(image.pixelColor(180, 3), QColor(255, 255, 255));
}

}  // namespace
