// Disc sources on the real widgets: Open and Eject of a disc image built with mkcdi.
#include <QFileDialog>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "platform/HostFiles.h"
#include "platform/Process.h"
#include "player/core/Commands.h"
#include "tests/player/WindowRig.h"
#include "tests/support/TestWindow.h"

namespace brivanel::player_test {
namespace {

std::string MakeImage(testing_support::TempFolder& dir) {
  dir.Write("disc/README.TXT", "a file on the disc\n");
  const std::string image = dir / "title.cd";
  platform::ChildProcess mkcdi;
  std::string error;
  EXPECT_TRUE(mkcdi.Start(testing_support::BuiltProgram("mkcdi"), {"-o", image, "--quiet", dir / "disc"}, true, error))
      << error;
  EXPECT_EQ(mkcdi.Wait(std::chrono::seconds(60)), 0);
  return image;
}

// Types the path into the chooser's file name box and presses OK.
std::function<void(QDialog*)> ChooseFile(const std::string& path) {
  return [path](QDialog* dialog) {
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path));
    dialog->accept();
  };
}

TEST(WindowSources, OpenAndEjectADiscImage) {
  WindowRig rig(Settings{{"ShowDebug", "1"}});
  const std::string image = MakeImage(rig.Dir());
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  std::size_t openFiles = 0;
  rig.Do("count open files", [&] { openFiles = platform::OpenFileCount(); });
  rig.Command(command::fileOpen);
  rig.Answer("openDiscImage", [&](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Disc Image File");
    EXPECT_EQ(qobject_cast<QFileDialog*>(dialog)->nameFilters(),
              QStringList({"Disc Image Files (*.cd;*.cue) (*.cd *.cue)", "All Files (*.*) (*)"}));
    ChooseFile(image)(dialog);
  });
  rig.Do("mounted", [&] {
    CBrivanelDoc& doc = rig.Doc();
    EXPECT_TRUE(doc.FileChosen());
    EXPECT_EQ(doc.SourcePath(), image);
    EXPECT_GE(doc.SourceReference(), 0);
    EXPECT_EQ(doc.ModeText(), "Preview " + image);
    EXPECT_EQ(platform::OpenFileCount(), openFiles + 1);
    EXPECT_FALSE(rig.Frame().Action(command::fileOpen)->isEnabled());
    EXPECT_FALSE(rig.Frame().Action(command::mount)->isEnabled());
    EXPECT_TRUE(rig.ScreenHas(">>> TestDiscReady: no"));
    EXPECT_TRUE(rig.ScreenHas(">>> OpenCDI error: 0"));
  });
  rig.Command(command::eject);
  rig.Do("ejected", [&] {
    CBrivanelDoc& doc = rig.Doc();
    EXPECT_FALSE(doc.FileChosen());
    EXPECT_EQ(doc.SourcePath(), "");
    EXPECT_EQ(doc.SourceReference(), -1);
    EXPECT_EQ(platform::OpenFileCount(), openFiles);
    EXPECT_TRUE(rig.Frame().Action(command::fileOpen)->isEnabled());
  });
  // The chooser opens again where the last image was.
  rig.Command(command::fileOpen);
  rig.Answer("openDiscImage", [&](QDialog* dialog) {
    EXPECT_EQ(qobject_cast<QFileDialog*>(dialog)->directory().absolutePath().toStdString(),
              std::filesystem::path(image).parent_path().string());
    dialog->reject();
  });
  rig.Do("cancel mounts nothing", [&] { EXPECT_FALSE(rig.Doc().FileChosen()); });
  rig.RunSteps();
}

TEST(WindowSources, MountingAgainLeavesNothingOpen) {
  WindowRig rig;
  const std::string image = MakeImage(rig.Dir());
  ASSERT_TRUE(rig.Start());
  rig.WaitForPlay();
  std::size_t openFiles = 0;
  rig.Command(command::fileOpen);
  rig.Answer("openDiscImage", ChooseFile(image));
  rig.Do("mount the image again", [&] {
    openFiles = platform::OpenFileCount();
    rig.Doc().MountSource();
    rig.Doc().MountSource();
    EXPECT_EQ(platform::OpenFileCount(), openFiles);
    EXPECT_GE(rig.Doc().SourceReference(), 0);
  });
  rig.RunSteps();
}

}  // namespace
}  // namespace brivanel::player_test
