// The media previews on the real widgets, in Preview mode with the board stand-in's preview
// program: an MPEG file played to its end through the CD service, the speed buttons, and image and
// audio files read by the board from /h1/ through the disk service.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "driver/WindowMap.h"
#include "platform/Process.h"
#include "player/core/Commands.h"
#include "player/core/PreviewPanel.h"
#include "player/core/ResultCodes.h"
#include "player/gui/PreviewDialogs.h"
#include "tests/player/WindowRig.h"
#include "tests/support/TestWindow.h"

namespace brivanel::player_test {
namespace {

// Address of the speed-step word: the preview parameter block plus the speed-step offset.
constexpr std::uint32_t kSpeedStep = kestrune::kPreviewParams + kestrune::kPreviewSpeedStep;

// Runs a program built with the tests and waits up to 60 seconds; anything but a 0 from Wait
// fails. The ASSERTs return only from this helper, not from the calling test.
void RunTool(const std::string& name, const std::vector<std::string>& arguments) {
  platform::ChildProcess tool;
  std::string error;
  ASSERT_TRUE(tool.Start(testing_support::BuiltProgram(name), arguments, true, error)) << error;
  ASSERT_EQ(tool.Wait(std::chrono::seconds(60)), 0) << name;
}

// The media folder is made first, so the tool has a folder to write the file into.
std::string MakeMpeg(testing_support::TempFolder& dir, int seconds) {
  const std::string file = dir / "media/clip.rtf";
  std::filesystem::create_directories(dir.Path() / "media");
  RunTool("mkmpeg", {"-o", file, "--seconds", std::to_string(seconds)});
  return file;
}

// A CD-i IFF file of a type with one chunk of payload.
std::string MakeIff(testing_support::TempFolder& dir, const std::string& name, const std::string& type,
                    std::size_t payload) {
  // IMAG files get an IHDR chunk and any other type an AHDR chunk.
  const std::string chunk = type == "IMAG" ? "IHDR" : "AHDR";
  std::string body = type + chunk;
  // The chunk's size as four big-endian bytes; for a payload of 1000 that is 00 00 03 E8.
  for (int shift = 24; shift >= 0; shift -= 8) body += static_cast<char>(payload >> shift);
  body += std::string(payload, '\x5A');
  std::string file = "FORM";
  // The FORM size covers the body: 4 + 4 + 4 + payload, so 1000 bytes of payload give 1012, and
  // the whole file is 8 + 1012 = 1020 bytes.
  for (int shift = 24; shift >= 0; shift -= 8) file += static_cast<char>(body.size() >> shift);
  return dir.Write("media/" + name, file + body);
}

// An answer for a file dialog that types the path into fileNameEdit and accepts.
std::function<void(QDialog*)> ChooseFile(const std::string& path) {
  return [path](QDialog* dialog) {
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path));
    dialog->accept();
  };
}

// False while the dialog does not exist, so it can serve as a wait condition before the dialog
// opens or after it closes.
bool Enabled(MpegPreviewDialog* dialog, int id) { return dialog != nullptr && dialog->Button(id)->isEnabled(); }

// All eight buttons are checked: those listed must be enabled and all the others disabled.
void ExpectButtons(MpegPreviewDialog* dialog, std::initializer_list<int> enabled, const std::string& when) {
  for (int id : {mpeg_button::rew, mpeg_button::pause, mpeg_button::ff, mpeg_button::slow, mpeg_button::frz,
                 mpeg_button::next, mpeg_button::stop, mpeg_button::play}) {
    const bool expected = std::find(enabled.begin(), enabled.end(), id) != enabled.end();
    EXPECT_EQ(dialog->Button(id)->isEnabled(), expected) << when << ": button " << id;
  }
}

// Preview mode, the board started and its console shown.
void StartInPreviewMode(WindowRig& rig) {
  // These calls queue nothing except the two waits below; Start itself runs at once.
  ASSERT_TRUE(rig.Start());
  rig.WaitFor("the board's prompt", [&] { return rig.ScreenHas("$"); });
  rig.Do("no play without a file", [&] { EXPECT_FALSE(rig.Doc().LoopRunning()); });
}

TEST(WindowPreview, AnMpegFilePlaysToItsEnd) {
  // SysMode 0 selects Preview mode.
  WindowRig rig(Settings{{"SysMode", "0"}});
  // A two-second clip, short enough to be played through to its end.
  const std::string clip = MakeMpeg(rig.Dir(), 2);
  StartInPreviewMode(rig);
  rig.Command(command::previewMpeg);
  rig.Answer("openPreviewFile", [&](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "MPEG Files");
    ChooseFile(clip)(dialog);
  });
  rig.Do("the dialog", [&] {
    MpegPreviewDialog* dialog = rig.Frame().MpegDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Preview MPEG File");
    // The label with object name 1022 shows the bare file name, without its folder.
    EXPECT_EQ(dialog->findChild<QLabel*>("1022")->text(), "clip.rtf");
    ExpectButtons(dialog, {mpeg_button::next, mpeg_button::play, mpeg_button::slow}, "opened");
    EXPECT_EQ(rig.Doc().ModeText(), "Preview " + clip);
    // A reference of 0 or more means the file is open; the stop step below expects -1 once it is
    // closed.
    EXPECT_GE(rig.Doc().SourceReference(), 0);
    dialog->Button(mpeg_button::play)->click();
    ExpectButtons(dialog, {mpeg_button::slow, mpeg_button::stop}, "play pressed");
  });
  // Pause becomes enabled only after the play has been polled, so this waits for that instead of a
  // fixed time.
  rig.WaitFor("the first poll of the play", [&] { return Enabled(rig.Frame().MpegDialog(), mpeg_button::pause); });
  rig.Do("playing", [&] {
    MpegPreviewDialog* dialog = rig.Frame().MpegDialog();
    EXPECT_TRUE(rig.Doc().LoopRunning());
    EXPECT_EQ(dialog->RateText(), "30 fps");
    EXPECT_EQ(dialog->SizeText(), "384*240");
  });
  // The play loop ends by itself when the clip runs out.
  rig.WaitFor("the end of the file", [&] { return !rig.Doc().LoopRunning(); });
  rig.Do("ended", [&] {
    MpegPreviewDialog* dialog = rig.Frame().MpegDialog();
    ASSERT_NE(dialog, nullptr);
    ExpectButtons(dialog, {mpeg_button::stop}, "ended");
    const std::string counter = dialog->CounterText().toStdString();
    // Either one or two seconds, depending on when the last poll fell relative to the end of the
    // clip.
    EXPECT_TRUE(counter == "00:00:01" || counter == "00:00:02") << counter;
    EXPECT_TRUE(rig.ScreenHas(">>> Preview: size: 384*240, rate: 30 fps, time: " + counter));
    // The end of the file is a normal end: no error line, the driver still open.
    EXPECT_FALSE(rig.Doc().Ended()) << "the play ended with " << rig.Doc().FailureCode() << " "
                                    << ResultCodeText(rig.Doc().FailureCode());
  });
  // 150 sectors over two seconds is 75 sectors per second.
  rig.WaitFor("the board's report",
              [&] { return rig.ScreenHas("preview: /cd@ played to its end: 150 sectors, 00:00:02"); });
  rig.Do("stop", [&] { rig.Frame().MpegDialog()->Button(mpeg_button::stop)->click(); });
  rig.WaitFor("the dialog closed", [&] { return rig.Frame().MpegDialog() == nullptr; });
  rig.Do("the file is closed", [&] {
    EXPECT_EQ(rig.Doc().SourceReference(), -1);
    EXPECT_FALSE(rig.Doc().LoopRunning());
  });
  rig.RunSteps();
}

// A 30-second clip leaves time for all eleven presses before the play ends.
TEST(WindowPreview, FastForwardAndRewindDoubleTheirStep) {
  WindowRig rig(Settings{{"SysMode", "0"}});
  const std::string clip = MakeMpeg(rig.Dir(), 30);
  StartInPreviewMode(rig);
  rig.Command(command::previewMpeg);
  rig.Answer("openPreviewFile", ChooseFile(clip));
  rig.Do("play", [&] { rig.Frame().MpegDialog()->Button(mpeg_button::play)->click(); });
  // Each FF press doubles the step, from 2 up to 256, where it stays: the last two presses both
  // expect 256.
  for (std::uint16_t expected : {2, 4, 8, 16, 32, 64, 128, 256, 256}) {
    // Each press waits until FF is enabled again, that is, until the board has taken the previous
    // command.
    rig.Then(
        "FF for " + std::to_string(expected), [&] { return Enabled(rig.Frame().MpegDialog(), mpeg_button::ff); },
        [&rig, expected] {
          MpegPreviewDialog* dialog = rig.Frame().MpegDialog();
          dialog->Button(mpeg_button::ff)->click();
          // Read back right after the click, so the click writes the word before it returns.
          EXPECT_EQ(rig.BoardWindow().ReadWord(kSpeedStep), expected);
          // The stepping buttons wait for the board to take the command.
          for (int id : {mpeg_button::ff, mpeg_button::frz, mpeg_button::next, mpeg_button::pause, mpeg_button::rew,
                         mpeg_button::slow}) {
            EXPECT_FALSE(dialog->Button(id)->isEnabled()) << id;
          }
          EXPECT_TRUE(dialog->Button(mpeg_button::stop)->isEnabled());
        });
  }
  rig.Then(
      "Rew", [&] { return Enabled(rig.Frame().MpegDialog(), mpeg_button::rew); },
      [&] {
        rig.Frame().MpegDialog()->Button(mpeg_button::rew)->click();
        // The word is read unsigned, so it is cast to int16_t to see the -256 of rewinding at the
        // top speed.
        EXPECT_EQ(static_cast<std::int16_t>(rig.BoardWindow().ReadWord(kSpeedStep)), -256);
      });
  rig.Then(
      "Stop", [&] { return Enabled(rig.Frame().MpegDialog(), mpeg_button::stop); },
      [&] { rig.Frame().MpegDialog()->Button(mpeg_button::stop)->click(); });
  rig.WaitFor("the play stopped", [&] { return rig.Frame().MpegDialog() == nullptr && !rig.Doc().LoopRunning(); });
  rig.RunSteps();
}

TEST(WindowPreview, TheBoardReadsAnImageFromH1) {
  WindowRig rig(Settings{{"SysMode", "0"}});
  // 1000 bytes of payload make a 1020-byte file, the size the board reports.
  const std::string picture = MakeIff(rig.Dir(), "PIC.D", "IMAG", 1000);
  StartInPreviewMode(rig);
  rig.Command(command::previewImage);
  rig.Answer("openPreviewFile", [&](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "CD-i IFF Image");
    ChooseFile(picture)(dialog);
  });
  rig.Do("the dialog", [&] {
    FilePreviewDialog* dialog = rig.Frame().FileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Preview Video");
    EXPECT_EQ(dialog->findChild<QLabel*>("1028")->text(), "PIC.D");
    // Folder 2 is the file's own folder with a trailing slash; the board sees it as /h1/, so PIC.D
    // becomes /h1/PIC.D.
    EXPECT_EQ(rig.Doc().Folder(2), (rig.Dir().Path() / "media").string() + "/");
    EXPECT_EQ(rig.Doc().BoardFilePath(), "/h1/PIC.D");
    dialog->StartButton()->click();
    // Start disables itself once pressed.
    EXPECT_FALSE(dialog->StartButton()->isEnabled());
  });
  rig.WaitFor("the board's report",
              [&] { return rig.ScreenHas("preview: image /h1/PIC.D, 1020 bytes, shown in 384*240"); });
  rig.Do("done", [&] {
    EXPECT_TRUE(rig.Doc().LoopRunning());
    // The button with object name 1 closes the dialog.
    rig.Frame().FileDialog()->findChild<QPushButton*>("1")->click();
  });
  rig.WaitFor("the dialog closed", [&] { return rig.Frame().FileDialog() == nullptr && !rig.Doc().LoopRunning(); });
  rig.Do("closed", [&] { EXPECT_EQ(rig.Doc().SourceReference(), -1); });
  rig.RunSteps();
}

TEST(WindowPreview, TheBoardPlaysAudioFromH1AndRefusesAFileOfAnotherKind) {
  WindowRig rig(Settings{{"SysMode", "0"}});
  const std::string sound = MakeIff(rig.Dir(), "TUNE.BS", "AUDI", 3780);
  // An image file given to the audio preview, which the board must refuse.
  const std::string notAudio = MakeIff(rig.Dir(), "PIC.CS", "IMAG", 10);
  StartInPreviewMode(rig);
  // Both files go through the same queued steps; only the expected report differs.
  for (const std::string& file : {sound, notAudio}) {
    rig.Command(command::previewAudio);
    // file is copied into the answer, since the loop variable is gone by the time the step runs;
    // report is copied into its wait for the same reason.
    rig.Answer("openPreviewFile", [&, file](QDialog* dialog) {
      EXPECT_EQ(dialog->windowTitle(), "CD-i IFF Audio Files");
      ChooseFile(file)(dialog);
    });
    rig.Do("play", [&] {
      FilePreviewDialog* dialog = rig.Frame().FileDialog();
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->windowTitle(), "Preview Audio");
      dialog->StartButton()->click();
    });
    const std::string report = file == sound ? "preview: audio /h1/TUNE.BS played to its end"
                                             : "preview: audio /h1/PIC.CS is no CD-i IFF file of this kind";
    rig.WaitFor(report, [&rig, report] { return rig.ScreenHas(report); });
    rig.Do("done", [&] { rig.Frame().FileDialog()->findChild<QPushButton*>("1")->click(); });
    // Each round waits for the dialog to close and the loop to stop, so the next command starts
    // from the same state.
    rig.WaitFor("the dialog closed", [&] { return rig.Frame().FileDialog() == nullptr && !rig.Doc().LoopRunning(); });
  }
  rig.RunSteps();
}

}  // namespace
}  // namespace brivanel::player_test
