// The window's error boxes on the real widgets: each names the file, folder or value at fault, and
// the failed action leaves the settings and the document as they were.
#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "player/core/Commands.h"
#include "tests/player/WindowRig.h"

namespace brivanel::player_test {
namespace {

// A folder under the test's own folder whose path is at least `length` characters long.
std::filesystem::path LongFolder(WindowRig& rig, std::size_t length) {
  // Starts at "long" under the test folder and appends the same segment until the path string
  // reaches `length`, so the result can overshoot by up to one segment: at least, not exactly, the
  // length asked for.
  std::filesystem::path folder = rig.Dir().Path() / "long";
  while (folder.string().size() < length) folder /= "a-folder-with-a-rather-long-name";
  // All missing segments are made at once; the folder must exist so a dialog can be pointed at it
  // and files written into it.
  std::filesystem::create_directories(folder);
  return folder;
}

// A short text file named `name` inside a folder of at least 90 characters, returned as an
// absolute path; the cases using it expect the open to be refused and the box to name this path.
std::string LongFile(WindowRig& rig, const std::string& name) {
  const std::filesystem::path file = LongFolder(rig, 90) / name;
  // Dir().Write takes a path relative to the test folder, so the absolute path is turned back into
  // a relative one before writing.
  rig.Dir().Write(std::filesystem::relative(file, rig.Dir().Path()).string(), "not much\n");
  return file.string();
}

// An answer for a file dialog: it types the whole path into the field with object name
// fileNameEdit and accepts; if the field is missing, the ASSERT leaves only this lambda, marking
// the test failed.
std::function<void(QDialog*)> ChooseFile(const std::string& path) {
  return [path](QDialog* dialog) {
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path));
    dialog->accept();
  };
}

// One parameter of the suite: the settings the rig starts with, the steps that provoke the error,
// the box's exact main text, and the checks that nothing changed.
struct ErrorCase {
  // Becomes the suffix of the test's name and the printed parameter, so it must be a valid, unique
  // name part for gtest.
  const char* name;
  Settings settings;
  // Adds the steps that make the action fail; returns what the box must name.
  std::function<std::string(WindowRig&)> act;
  // Compared whole with the box's main text; the named path is looked for in the informative text
  // instead.
  const char* text;
  // What must still hold after the box.
  std::function<void(WindowRig&)> unchanged;
};

// gtest finds this PrintTo by argument lookup and uses it for the parameter in failure output, so
// only the case name is printed instead of the struct's raw bytes.
void PrintTo(const ErrorCase& error, std::ostream* out) { *out << error.name; }

class WindowErrors : public testing::TestWithParam<ErrorCase> {};

// Nothing runs until RunSteps. The steps are queued in order: wait for the prompt, then what act
// queues, then the answer to the box, then the unchanged checks.
TEST_P(WindowErrors, TheBoxNamesWhatIsAtFault) {
  const ErrorCase& error = GetParam();
  WindowRig rig(error.settings);
  ASSERT_TRUE(rig.Start());
  rig.WaitFor("the board's prompt", [&] { return rig.ScreenHas("$"); });
  // act itself runs now, at queue time, so the files it makes exist before any step runs; only
  // what it queues on the rig happens later.
  const std::string named = error.act(rig);
  // The box is matched by its class, not an object name; this step waits until one is visible.
  rig.Answer("QMessageBox", [&](QDialog* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    EXPECT_EQ(box->windowTitle(), "Stelvarin for Windows");
    EXPECT_EQ(box->text().toStdString(), error.text);
    // A substring search, since the informative text may say more than the path; on failure the
    // whole text is shown.
    EXPECT_NE(box->informativeText().toStdString().find(named), std::string::npos)
        << box->informativeText().toStdString() << " does not name " << named;
    // Pressing Ok closes the modal box so that the following queued steps can run.
    box->button(QMessageBox::Ok)->click();
  });
  rig.Do("unchanged", [&] { error.unchanged(rig); });
  rig.RunSteps();
}

INSTANTIATE_TEST_SUITE_P(Boxes, WindowErrors,
                         testing::Values(ErrorCase{"FolderTooLong",
                                                   {},
                                                   [](WindowRig& rig) {
                                                     // The folder is made at least kFolderSize characters
                                                     // long.
                                                     const std::string folder = LongFolder(rig, kFolderSize).string();
                                                     rig.Command(command::folderH1);
                                                     // A folder chooser selects a directory, so it is
                                                     // driven by setting its directory and accepting
                                                     // rather than by typing a file name.
                                                     rig.Answer("folderChooser", [folder](QDialog* dialog) {
                                                       qobject_cast<QFileDialog*>(dialog)->setDirectory(
                                                           QString::fromStdString(folder));
                                                       dialog->accept();
                                                     });
                                                     return folder;
                                                   },
                                                   "Error: set RBFM path h1",
                                                   [](WindowRig& rig) { EXPECT_EQ(rig.Setting("H1Path"), ""); }},
                                         ErrorCase{"DiscImagePathTooLong",
                                                   {},
                                                   [](WindowRig& rig) {
                                                     const std::string image = LongFile(rig, "title.cd");
                                                     rig.Command(command::fileOpen);
                                                     rig.Answer("openDiscImage", ChooseFile(image));
                                                     return image;
                                                   },
                                                   "The disc image cannot be opened.",
                                                   [](WindowRig& rig) {
                                                     // No file is chosen after the failed open.
                                                     EXPECT_FALSE(rig.Doc().FileChosen());
                                                     // File Open stays enabled, so the user can try
                                                     // again.
                                                     EXPECT_TRUE(rig.Frame().Action(command::fileOpen)->isEnabled());
                                                   }},
                                         ErrorCase{"PreviewPathTooLong",
                                                   {{"SysMode", "0"}},
                                                   [](WindowRig& rig) {
                                                     const std::string clip = LongFile(rig, "clip.rtf");
                                                     rig.Command(command::previewMpeg);
                                                     rig.Answer("openPreviewFile", ChooseFile(clip));
                                                     return clip;
                                                   },
                                                   "The preview file cannot be opened.",
                                                   [](WindowRig& rig) {
                                                     // No MPEG dialog was left open and no play loop
                                                     // started.
                                                     EXPECT_EQ(rig.Frame().MpegDialog(), nullptr);
                                                     EXPECT_FALSE(rig.Doc().LoopRunning());
                                                   }},
                                         ErrorCase{"SettingsFileReadOnly",
                                                   {},
                                                   [](WindowRig& rig) {
                                                     // The settings file the rig writes, inside the
                                                     // test's own config folder.
                                                     const std::filesystem::path ini =
                                                         rig.Dir().Path() / "config" / "brivanel" / "BRIVANEL.INI";
                                                     // Done as a queued step, after the prompt has
                                                     // appeared, rather than at queue time before the
                                                     // window starts.
                                                     rig.Do("the settings file made read-only", [ini] {
                                                       // Setting a single permission bit replaces all
                                                       // others, leaving the file readable by its owner
                                                       // only.
                                                       std::filesystem::permissions(ini,
                                                                                    std::filesystem::perms::owner_read);
                                                     });
                                                     rig.Command(command::fmv);
                                                     return ini.string();
                                                   },
                                                   "The setting FMVSet was not saved.",
                                                   [](WindowRig& rig) {
                                                     // FMVSet was not written, yet the play loop keeps
                                                     // running after the failed save.
                                                     EXPECT_EQ(rig.Setting("FMVSet"), "");
                                                     EXPECT_TRUE(rig.Doc().LoopRunning());
                                                   }}),
                         [](const testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace brivanel::player_test
