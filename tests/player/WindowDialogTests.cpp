// The option dialogs on the real widgets: their controls and lists, OK with the settings it
// writes, and Cancel, which changes nothing.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include "platform/SoundOutput.h"
#include "player/core/Commands.h"
#include "tests/player/WindowRig.h"

namespace brivanel::player_test {
namespace {

// Finds a combo box by object name and records a failure when there is none.
QComboBox* Combo(QDialog* dialog, const char* name) {
  auto* combo = dialog->findChild<QComboBox*>(QString::fromLatin1(name));
  EXPECT_NE(combo, nullptr) << name;
  return combo;
}

QStringList Items(QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// Clicks the first push button with this exact text, or records a failure naming the dialog.
void Click(QDialog* dialog, const QString& text) {
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
    if (button->text() == text) {
      button->click();
      return;
    }
  }
  ADD_FAILURE() << "no button " << text.toStdString() << " in " << dialog->windowTitle().toStdString();
}

// Makes a dialog answer that types into one combo box and then clicks one button.
std::function<void(QDialog*)> Type(const char* combo, const QString& text, const QString& button) {
  return [combo, text, button](QDialog* dialog) {
    Combo(dialog, combo)->setEditText(text);
    Click(dialog, button);
  };
}

TEST(WindowDialogs, SpeedsStoreWhatIsTypedAsANumber) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  rig.Command(command::speeds);
  rig.Answer("dialog105", [](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Speeds");
    // Items are listed in text order, so 10 comes before 5.
    EXPECT_EQ(Items(Combo(dialog, "1012")), QStringList({"1", "10", "5", "75"}));
    EXPECT_EQ(Items(Combo(dialog, "1013")), QStringList({"10", "12", "14", "16", "20", "23", "25", "8"}));
    EXPECT_EQ(Combo(dialog, "1012")->currentText(), "75");
    EXPECT_EQ(Combo(dialog, "1013")->currentText(), "16");
    EXPECT_TRUE(Combo(dialog, "1012")->isEditable());
    // The typed 100 is not among the items, yet the combo box is editable and takes it.
    Type("1012", "100", "OK")(dialog);
  });
  rig.Do("100 stored", [&] {
    EXPECT_EQ(rig.Doc().PlaybackSpeed(), 100u);
    EXPECT_EQ(rig.Setting("PlaybackSpeed"), "100");
    // OK writes the CPU speed too, unchanged at 16.
    EXPECT_EQ(rig.Setting("CPUSpeed"), "16");
  });
  rig.Command(command::speeds);
  rig.Answer("dialog105", [](QDialog* dialog) {
    EXPECT_EQ(Combo(dialog, "1012")->currentText(), "100");
    // Leading blanks and trailing letters are dropped, so ' 25MHz' stores 25.
    Combo(dialog, "1013")->setEditText(" 25MHz");
    // A text with no leading number stores 0.
    Type("1012", "fast", "OK")(dialog);
  });
  rig.Do("fast is 0", [&] {
    EXPECT_EQ(rig.Doc().PlaybackSpeed(), 0u);
    EXPECT_EQ(rig.Setting("PlaybackSpeed"), "0");
    EXPECT_EQ(rig.Doc().CpuSpeed(), 25u);
    EXPECT_EQ(rig.Setting("CPUSpeed"), "25");
  });
  rig.Command(command::speeds);
  // Cancel must leave the 0 from before.
  rig.Answer("dialog105", Type("1012", "5", "Cancel"));
  rig.Do("cancel keeps 0", [&] {
    EXPECT_EQ(rig.Doc().PlaybackSpeed(), 0u);
    EXPECT_EQ(rig.Setting("PlaybackSpeed"), "0");
  });
  rig.RunSteps();
}

// The sound dialog lists the devices of the sound system (here SDL's disk driver, set up by the
// rig), writes "Sound" and "SoundDevice", and the plays from then on use them.
TEST(WindowDialogs, SoundIsTurnedOffAndItsDeviceChosen) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  rig.Command(command::sound);
  rig.Answer("dialog121", [](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Sound");
    auto* on = dialog->findChild<QCheckBox*>("1030");
    ASSERT_NE(on, nullptr);
    EXPECT_TRUE(on->isChecked());
    // The disk driver lists at least one device, yet none is chosen.
    EXPECT_FALSE(Items(Combo(dialog, "1031")).isEmpty()) << "the disk driver's output device";
    EXPECT_EQ(Combo(dialog, "1031")->currentText(), "");
    on->click();
    // Clearing the sound check box disables the device list.
    EXPECT_FALSE(Combo(dialog, "1031")->isEnabled());
    Click(dialog, "Cancel");
  });
  rig.Do("cancel", [&] {
    // Cancel writes no Sound setting and leaves sound enabled.
    EXPECT_EQ(rig.Setting("Sound"), "");
    EXPECT_TRUE(platform::CurrentSoundSettings().enabled);
  });
  rig.Command(command::sound);
  rig.Answer("dialog121", [](QDialog* dialog) {
    dialog->findChild<QCheckBox*>("1030")->click();
    Click(dialog, "OK");
  });
  rig.Do("off", [&] {
    EXPECT_EQ(rig.Setting("Sound"), "0");
    EXPECT_FALSE(rig.Doc().SoundOn());
    EXPECT_FALSE(platform::CurrentSoundSettings().enabled);
  });
  rig.Command(command::sound);
  rig.Answer("dialog121", [](QDialog* dialog) {
    auto* on = dialog->findChild<QCheckBox*>("1030");
    EXPECT_FALSE(on->isChecked());
    on->click();
    // The blanks around the device name are dropped before it is written.
    Type("1031", " Speakers ", "OK")(dialog);
  });
  rig.Do("on, with a device", [&] {
    EXPECT_EQ(rig.Setting("Sound"), "1");
    EXPECT_EQ(rig.Setting("SoundDevice"), "Speakers");
    EXPECT_EQ(platform::CurrentSoundSettings().device, "Speakers");
  });
  rig.RunSteps();
}

TEST(WindowDialogs, BaseAddressIsWrittenAsTyped) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  rig.Command(command::baseAddress);
  rig.Answer("dialog115", [](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Board Base Address");
    EXPECT_EQ(Items(Combo(dialog, "1021")),
              QStringList({"C000", "C400", "C800", "CC00", "D000", "D400", "D800", "DC00"}));
    EXPECT_EQ(Combo(dialog, "1021")->currentText(), "CC00");
    // Cancel must write no BaseAddress.
    Type("1021", "D000", "Cancel")(dialog);
  });
  rig.Do("cancel", [&] { EXPECT_EQ(rig.Setting("BaseAddress"), ""); });
  rig.Command(command::baseAddress);
  // An eight-character text in small letters.
  rig.Answer("dialog115", Type("1021", "d4000000", "OK"));
  // Only seven characters are kept, and small letters make the address -1, as ParseBaseAddress
  // does.
  rig.Do("cut to seven characters, small letters give -1", [&] {
    EXPECT_EQ(rig.Setting("BaseAddress"), "d400000");
    EXPECT_EQ(rig.Doc().BaseAddress(), -1);
    // The board keeps playing at its window until the player starts again.
    EXPECT_TRUE(rig.Doc().LoopRunning());
  });
  rig.Command(command::baseAddress);
  rig.Answer("dialog115", Type("1021", "D800", "OK"));
  rig.Do("D800", [&] {
    EXPECT_EQ(rig.Setting("BaseAddress"), "D800");
    EXPECT_EQ(rig.Doc().BaseAddress(), 0xD800);
  });
  rig.RunSteps();
}

TEST(WindowDialogs, DriveKindFromTheCheckedButton) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  rig.Command(command::cdromDrive);
  rig.Answer("dialog103", [](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "CD-ROM Drive");
    auto* scsi = dialog->findChild<QRadioButton*>("1006");
    auto* mscdex = dialog->findChild<QRadioButton*>("1008");
    ASSERT_TRUE(scsi && mscdex);
    EXPECT_EQ(scsi->text(), "SCSI CD-ROM Drive");
    EXPECT_EQ(mscdex->text(), "MSCDEX CD-ROM Drive");
    // SCSI is checked by default.
    EXPECT_TRUE(scsi->isChecked());
    mscdex->click();
    Click(dialog, "Cancel");
  });
  rig.Do("cancel", [&] { EXPECT_EQ(rig.Setting("Drive_ID"), ""); });
  rig.Command(command::cdromDrive);
  rig.Answer("dialog103", [](QDialog* dialog) {
    dialog->findChild<QRadioButton*>("1008")->click();
    Click(dialog, "OK");
  });
  rig.Do("MSCDEX", [&] {
    // The object name of the checked button is what gets written, 1008 for the MSCDEX button, and
    // the document takes the same value.
    EXPECT_EQ(rig.Setting("Drive_ID"), "1008");
    EXPECT_EQ(rig.Doc().DriveKind(), 1008);
  });
  // The drive name follows at the next mount in CD-i mode.
  rig.Command(command::mount);
  // In CD-i mode, mounting makes /cd the source path.
  rig.Do("mounted", [&] { EXPECT_EQ(rig.Doc().SourcePath(), "/cd"); });
  rig.RunSteps();
}

TEST(WindowDialogs, TerminalSettingsWriteTheFontWidthAndReconnect) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  rig.Command(command::terminalSettings);
  rig.Answer("dialog112", [](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Terminal Settings");
    EXPECT_EQ(Items(Combo(dialog, "1019")), QStringList({"12", "18", "24"}));
    EXPECT_EQ(Combo(dialog, "1019")->currentText(), "12");
    // The first port button is checked by default; clicking the second writes QVComPort 3.
    EXPECT_TRUE(dialog->findChild<QRadioButton*>("1016")->isChecked());
    dialog->findChild<QRadioButton*>("1017")->click();
    Type("1019", "18", "OK")(dialog);
  });
  rig.Do("18 by 12 on COM3", [&] {
    EXPECT_EQ(rig.Setting("QVFontHeight"), "18");
    // Height 18 gives width 12, and height 24 gives 16 further on.
    EXPECT_EQ(rig.Setting("QVFontWidth"), "12");
    EXPECT_EQ(rig.Setting("QVComPort"), "3");
    EXPECT_EQ(rig.View().CharacterWidth(), 12);
    // The screen was cleared and the terminal connected again, which resets the board.
    EXPECT_TRUE(rig.View().Connected());
  });
  // The reconnect resets the board, so the next dialog waits for the board's prompt.
  rig.WaitFor("the board's prompt after the reset", [&] { return rig.ScreenHas("$"); });
  rig.Command(command::terminalSettings);
  rig.Answer("dialog112", Type("1019", "24", "OK"));
  rig.Do("24 by 16", [&] {
    EXPECT_EQ(rig.Setting("QVFontWidth"), "16");
    EXPECT_EQ(rig.View().CharacterWidth(), 16);
  });
  rig.Command(command::terminalSettings);
  rig.Answer("dialog112", Type("1019", "12", "Cancel"));
  // Cancel keeps the 24 written before.
  rig.Do("cancel", [&] { EXPECT_EQ(rig.Setting("QVFontHeight"), "24"); });
  rig.RunSteps();
}

TEST(WindowDialogs, AboutShowsTheProductAndVersion) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  rig.Command(command::about);
  rig.Answer("dialog100", [](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "About Brivanel");
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
    // The labels are compared in the order findChildren gives them.
    EXPECT_EQ(texts, QStringList({"Stelvarin for Windows", "Version 2.2.1"}));
    Click(dialog, "OK");
  });
  rig.RunSteps();
}

// Answers a folder chooser by moving it to the folder and accepting, which chooses that folder.
std::function<void(QDialog*)> ChooseFolder(const std::filesystem::path& folder) {
  return [folder](QDialog* dialog) {
    auto* chooser = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(chooser, nullptr);
    chooser->setDirectory(QString::fromStdString(folder.string()));
    dialog->accept();
  };
}

TEST(WindowDialogs, DeviceFoldersInDosFormOnTheirDrive) {
  WindowRig rig;
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  rig.Command(command::folderH0);
  rig.Answer("folderChooser", [&](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "h0 Directory");
    // It starts in the folder h0 has now, "C:\QV\".
    EXPECT_EQ(qobject_cast<QFileDialog*>(dialog)->directory().absolutePath().toStdString(),
              std::filesystem::canonical(rig.DriveC() / "QV").string());
    // Choosing the root of drive C gives the DOS form C:\.
    ChooseFolder(rig.DriveC())(dialog);
  });
  rig.Do("the drive's root", [&] {
    EXPECT_EQ(rig.Setting("H0Path"), "C:\\");
    EXPECT_EQ(rig.Doc().Folder(0), "C:\\");
  });
  std::filesystem::create_directories(rig.DriveC() / "Media" / "Sub");
  rig.Command(command::folderDd);
  rig.Answer("folderChooser", ChooseFolder(rig.DriveC() / "Media" / "Sub"));
  // A folder on drive C is written with backslashes and a trailing backslash.
  rig.Do("a folder on C:", [&] { EXPECT_EQ(rig.Setting("DdPath"), "C:\\Media\\Sub\\"); });
  const std::filesystem::path outside = rig.Dir().Path() / "outside";
  std::filesystem::create_directories(outside);
  rig.Command(command::folderH1);
  rig.Answer("folderChooser", ChooseFolder(outside));
  // A folder outside drive C is written as its canonical host path with a trailing slash.
  rig.Do("a host folder",
         [&] { EXPECT_EQ(rig.Setting("H1Path"), std::filesystem::canonical(outside).string() + "/"); });
  rig.Command(command::folderH1);
  rig.Answer("folderChooser", [](QDialog* dialog) { dialog->reject(); });
  // Rejecting the chooser must keep the folder written before.
  rig.Do("cancel", [&] { EXPECT_EQ(rig.Setting("H1Path"), std::filesystem::canonical(outside).string() + "/"); });
  rig.RunSteps();
}

}  // namespace
}  // namespace brivanel::player_test
