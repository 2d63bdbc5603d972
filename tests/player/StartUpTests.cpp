// The player's one start-up: the command line, and every option started through it by the headless
// player and by the window (on the offscreen platform), with the real driver and board stand-in.
// Both front ends must come out of the start-up with the same play for every option.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/ModulesFolder.h"
#include "platform/DriveDevices.h"
#include "player/core/Document.h"
#include "player/core/StartUp.h"
#include "player/headless/HeadlessPlayer.h"
#include "tests/player/WindowRig.h"

namespace brivanel::player_test {
namespace {

namespace fs = std::filesystem;

// One command line to parse: the arguments, a check run on a successful parse, and the exact error
// text expected when the line is refused.
struct ParseCase {
  std::string name;
  std::vector<std::string> args;
  std::function<void(const CommandLine&)> check;
  std::string error;  // when the command line is refused
};

TEST(CommandLine, EveryOptionIsReadAndEveryFaultNamed) {
  const ParseCase cases[] = {
      {"no arguments", {}, [](const CommandLine& line) { EXPECT_EQ(line.play, PlayOptions{}); }, ""},
      {"headless", {"--headless"}, [](const CommandLine& line) { EXPECT_TRUE(line.headless); }, ""},
      {"help", {"--help", "--bogus"}, [](const CommandLine& line) { EXPECT_TRUE(line.help); }, ""},
      {"image", {"--image", "a.cd"}, [](const CommandLine& line) { EXPECT_EQ(line.play.image, "a.cd"); }, ""},
      {"image as argument", {"a.cd"}, [](const CommandLine& line) { EXPECT_EQ(line.play.image, "a.cd"); }, ""},
      {"drive", {"--drive", "mscdex"}, [](const CommandLine& line) { EXPECT_EQ(line.play.drive, "mscdex"); }, ""},
      {"drive device",
       {"--drive-device", "/dev/sr1"},
       [](const CommandLine& line) { EXPECT_EQ(line.play.driveDevice, "/dev/sr1"); },
       ""},
      {"modules", {"--modules", "m"}, [](const CommandLine& line) { EXPECT_EQ(line.play.modules, "m"); }, ""},
      {"device folders",
       {"--h0", "a", "--dd", "b", "--h1", "c"},
       [](const CommandLine& line) {
         EXPECT_EQ(line.play.h0, "a");
         EXPECT_EQ(line.play.dd, "b");
         EXPECT_EQ(line.play.h1, "c");
       },
       ""},
      {"mode", {"--mode", "cdrtos"}, [](const CommandLine& line) { EXPECT_EQ(line.play.mode, "cdrtos"); }, ""},
      {"messages", {"--messages"}, [](const CommandLine& line) { EXPECT_TRUE(line.play.messages); }, ""},
      {"no sound", {"--no-sound"}, [](const CommandLine& line) { EXPECT_TRUE(line.play.noSound); }, ""},
      {"sound device",
       {"--sound-device", "pulse"},
       [](const CommandLine& line) { EXPECT_EQ(line.play.soundDevice, "pulse"); },
       ""},
      {"script", {"--script", "s.txt"}, [](const CommandLine& line) { EXPECT_EQ(line.play.script, "s.txt"); }, ""},
      {"screenshot",
       {"--screenshot", "w.png"},
       [](const CommandLine& line) { EXPECT_EQ(line.screenshot, "w.png"); },
       ""},
      {"no value", {"--h0"}, nullptr, "--h0 needs a value"},
      {"unknown", {"--bogus"}, nullptr, "unknown option '--bogus' (try --help)"},
      {"two images", {"a.cd", "b.cd"}, nullptr, "more than one disc image given ('b.cd') (try --help)"},
  };
  // Each case starts from a fresh CommandLine, so nothing read by one case carries into the next.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLine line;
    std::string error;
    const bool parsed = ParseCommandLine(c.args, line, error);
    // The parse succeeds exactly when the case expects no error, and on success the error text
    // must also stay empty.
    EXPECT_EQ(parsed, c.error.empty());
    EXPECT_EQ(error, c.error);
    // Refused cases carry a null check, and a check is only run when the parse succeeded.
    if (parsed && c.check) c.check(line);
  }
}

// What a front end came out of the start-up with: the document it plays with and what the start-up
// handed the driver and the drive interface.
struct Play {
  // Each field is compared by the defaulted operator==, so any new field takes part in the
  // headless-versus-window comparison.
  std::uint32_t systemMode = 0;
  std::uint16_t driveKind = 0;
  std::string sourcePath;
  bool fileChosen = false;
  std::string modeText;
  std::string h0, dd, h1;
  bool showMessages = false;
  bool soundOn = false;
  std::string soundDevice;
  // Read from the process-wide drive devices, not from the document.
  std::string mscdexDevice, scsiDevice;
  std::string modulesFolder;
  std::optional<std::string> script;
  bool boardStarted = false;

  // Memberwise comparison of every field, used to require that both front ends start the same
  // play.
  bool operator==(const Play&) const = default;
};

// The braced list fills Play in its field order, so the three Folder indexes give h0, dd and h1 in
// that order.
Play PlayOf(const StartUp& startUp, const CBrivanelDoc& document) {
  // A process-wide value: StartBoth clears it between the two starts so the window's values cannot
  // be left over from the headless start.
  const platform::DriveDevices devices = platform::CurrentDriveDevices();
  return {document.SystemMode(),
          document.DriveKind(),
          document.SourcePath(),
          document.FileChosen(),
          document.ModeText(),
          document.Folder(0),
          document.Folder(1),
          document.Folder(2),
          document.ShowMessages(),
          document.SoundOn(),
          document.SoundDevice(),
          devices.mscdex,
          devices.scsi,
          startUp.ModulesFolder(),
          startUp.Options().script,
          startUp.Board().Started()};
}

// Lets gtest print both Plays when they differ; an absent script prints as empty.
std::ostream& operator<<(std::ostream& out, const Play& play) {
  return out << "mode " << play.systemMode << " '" << play.modeText << "', drive " << play.driveKind << ", source '"
             << play.sourcePath << "' chosen " << play.fileChosen << ", h0 '" << play.h0 << "' dd '" << play.dd
             << "' h1 '" << play.h1 << "', messages " << play.showMessages << ", sound " << play.soundOn << " '"
             << play.soundDevice << "', devices '" << play.mscdexDevice << "' '" << play.scsiDevice << "', modules '"
             << play.modulesFolder << "', script '" << play.script.value_or("") << "', board " << play.boardStarted;
}

// The headless player's start-up, then the window's, in the same folders and on the same board
// window; each lets its board go before the next starts.
struct BothPlays {
  Play headless;
  Play window;
};

BothPlays StartBoth(WindowRig& rig, const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  // A refused line still runs both starts with whatever was parsed, so the failure shows up here
  // and in the comparison.
  EXPECT_TRUE(ParseCommandLine(args, line, error)) << error;
  BothPlays plays;
  {
    // Kept in its own block so the headless player is destroyed before the window starts.
    HeadlessPlayer headless;
    // Zero is the headless player's result for a start that went through.
    EXPECT_EQ(headless.Start(line.play, LoadAppSettings()), 0);
    plays.headless = PlayOf(headless.Started(), headless.Document());
  }
  // Clears the devices the headless start set, so the window's devices come only from its own
  // start.
  platform::SetDriveDevices({});
  EXPECT_TRUE(rig.Start(line.play));
  plays.window = PlayOf(rig.App().Started(), rig.Doc());
  return plays;
}

// One option case: settings for the rig, arguments built from the case's own folder, and a check
// on the resulting Play.
struct OptionCase {
  std::string name;
  Settings settings;
  // The folder is only known once the rig exists, so the arguments are made from it per case.
  std::function<std::vector<std::string>(const fs::path& dir)> args;
  std::function<void(const fs::path& dir, const Play&)> check;
};

// Folders given on the command line are expected back with a trailing slash.
std::string Folder(const fs::path& path) { return path.string() + "/"; }

TEST(StartUp, EveryOptionStartsTheSamePlayWithAndWithoutTheWindow) {
  const OptionCase cases[] = {
      {"no options",
       {},
       [](const fs::path&) { return std::vector<std::string>{}; },
       [](const fs::path&, const Play& play) {
         EXPECT_EQ(play.systemMode, 1u);
         EXPECT_EQ(play.modeText, "Play CD-i disc");
         EXPECT_EQ(play.mscdexDevice, platform::kDefaultDriveDevice);
         EXPECT_EQ(play.modulesFolder, "C:\\ONDRISE\\OS9DRV\\");
         EXPECT_TRUE(play.boardStarted);
       }},
      {"--image",
       {},
       [](const fs::path& dir) {
         // A path converts implicitly to std::string only where that is its native string type, as
         // on POSIX.
         return std::vector<std::string>{"--image", dir / "title.cd"};
       },
       [](const fs::path& dir, const Play& play) {
         EXPECT_EQ(play.sourcePath, (dir / "title.cd").string());
         EXPECT_TRUE(play.fileChosen);
       }},
      {"the image as argument",
       {},
       [](const fs::path& dir) { return std::vector<std::string>{dir / "title.cd"}; },
       [](const fs::path& dir, const Play& play) {
         EXPECT_EQ(play.sourcePath, (dir / "title.cd").string());
         EXPECT_TRUE(play.fileChosen);
       }},
      {"--drive",
       {},
       [](const fs::path&) {
         return std::vector<std::string>{"--drive", "mscdex"};
       },
       [](const fs::path&, const Play& play) { EXPECT_EQ(play.driveKind, kDriveMscdex); }},
      {"--drive-device with a device",
       {},
       [](const fs::path&) {
         return std::vector<std::string>{"--drive-device", "/dev/sr7"};
       },
       [](const fs::path&, const Play& play) {
         // One --drive-device value sets both the MSCDEX and the SCSI device.
         EXPECT_EQ(play.mscdexDevice, "/dev/sr7");
         EXPECT_EQ(play.scsiDevice, "/dev/sr7");
       }},
      {"--drive-device with a disc image",
       {},
       [](const fs::path& dir) {
         // The image: prefix followed by a file path makes the disc image the SCSI device.
         return std::vector<std::string>{"--drive", "scsi", "--drive-device", "image:" + (dir / "title.cd").string()};
       },
       [](const fs::path& dir, const Play& play) {
         EXPECT_EQ(play.driveKind, kDriveScsi);
         EXPECT_EQ(play.scsiDevice, "image:" + (dir / "title.cd").string());
         EXPECT_EQ(play.mscdexDevice, play.scsiDevice);
       }},
      {"--modules",
       {},
       [](const fs::path& dir) {
         return std::vector<std::string>{"--modules", dir / "modules"};
       },
       [](const fs::path& dir, const Play& play) { EXPECT_EQ(play.modulesFolder, Folder(dir / "modules")); }},
      {"--h0, --dd, --h1",
       {},
       [](const fs::path& dir) {
         return std::vector<std::string>{"--h0", dir / "h0", "--dd", dir / "dd", "--h1", dir / "h1"};
       },
       [](const fs::path& dir, const Play& play) {
         EXPECT_EQ(play.h0, Folder(dir / "h0"));
         EXPECT_EQ(play.dd, Folder(dir / "dd"));
         EXPECT_EQ(play.h1, Folder(dir / "h1"));
       }},
      {"--mode preview",
       {},
       [](const fs::path&) {
         return std::vector<std::string>{"--mode", "preview"};
       },
       [](const fs::path&, const Play& play) {
         EXPECT_EQ(play.systemMode, 0u);
         EXPECT_EQ(play.modeText, "Preview");
       }},
      {"--mode cdrtos",
       {},
       [](const fs::path&) {
         return std::vector<std::string>{"--mode", "cdrtos"};
       },
       [](const fs::path&, const Play& play) {
         EXPECT_EQ(play.systemMode, 2u);
         EXPECT_EQ(play.modeText, "CD-RTOS");
       }},
      {"--mode cdi over the settings file's",
       {{"SysMode", "2"}},
       [](const fs::path&) {
         return std::vector<std::string>{"--mode", "cdi"};
       },
       [](const fs::path&, const Play& play) {
         EXPECT_EQ(play.systemMode, 1u);
         EXPECT_EQ(play.modeText, "Play CD-i disc");
       }},
      // The mode text is the document's: a system mode it has no text for leaves it empty.
      {"a system mode without a text",
       {{"SysMode", "5"}},
       [](const fs::path&) { return std::vector<std::string>{}; },
       [](const fs::path&, const Play& play) {
         EXPECT_EQ(play.systemMode, 5u);
         EXPECT_EQ(play.modeText, "");
       }},
      {"--messages",
       {},
       [](const fs::path&) { return std::vector<std::string>{"--messages"}; },
       [](const fs::path&, const Play& play) { EXPECT_TRUE(play.showMessages); }},
      {"--no-sound",
       {},
       [](const fs::path&) { return std::vector<std::string>{"--no-sound"}; },
       [](const fs::path&, const Play& play) { EXPECT_FALSE(play.soundOn); }},
      {"--sound-device",
       {},
       [](const fs::path&) {
         return std::vector<std::string>{"--sound-device", "hdmi"};
       },
       [](const fs::path&, const Play& play) {
         // Naming a sound device leaves sound on.
         EXPECT_TRUE(play.soundOn);
         EXPECT_EQ(play.soundDevice, "hdmi");
       }},
      {"--script",
       {},
       [](const fs::path& dir) {
         return std::vector<std::string>{"--script", dir / "script.txt"};
       },
       [](const fs::path& dir, const Play& play) {
         EXPECT_EQ(play.script, (dir / "script.txt").string());
         // A script does not keep the board from starting.
         EXPECT_TRUE(play.boardStarted);
       }},
  };
  // Each case gets a fresh rig, so settings, folders and files never leak into the next case.
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    WindowRig rig(c.settings);
    const fs::path dir = rig.Dir().Path();
    // A disc image of twenty blocks of 2352 zero bytes, 47040 bytes in all.
    rig.Dir().Write("title.cd", std::string(2352 * 20, '\0'));
    rig.Dir().Write("script.txt", "ticks\n");
    // The device folders exist before either start, for the cases that pass them with --h0, --dd
    // and --h1.
    for (const char* folder : {"h0", "dd", "h1"}) fs::create_directories(dir / folder);
    std::string error;
    // An empty modules folder is enough for the --modules case to start.
    ASSERT_TRUE(board::WriteModulesFolder(dir / "modules", {}, error)) << error;
    const BothPlays plays = StartBoth(rig, c.args(dir));
    EXPECT_EQ(plays.headless, plays.window);
    // The check runs on the headless play alone; the line above has already required the window's
    // to be equal.
    c.check(dir, plays.headless);
  }
}

// Answers the message box of a start-up that failed, keeping its texts.
class FailureBox {
 public:
  // Must be made before the start it answers: a modal message box runs its own event loop, in
  // which this 20 ms timer keeps firing until a box shows.
  FailureBox() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(WindowRig::VisibleDialog(QStringLiteral("QMessageBox")));
      if (box == nullptr) return;
      // Text and informative text are joined with one space, which is why the expected box text is
      // a sentence followed by the detail.
      text_ = (box->text() + " " + box->informativeText()).toStdString();
      // Accepting closes the box so the failed start can return.
      box->accept();
    });
    timer_.start();
  }
  const std::string& Text() const { return text_; }

 private:
  QTimer timer_;
  std::string text_;
};

// The settings file's base address names the board window: one that is not a sixteen-bit segment
// starts no play, with or without the window.
TEST(StartUp, ABaseAddressThatIsNoSegmentStartsNoPlay) {
  // A text that is not hexadecimal, one above sixteen bits, and one with a sign.
  for (const char* address : {"ZZ", "10000", "-CC00"}) {
    SCOPED_TRACE(address);
    WindowRig rig(Settings{{"BaseAddress", address}});
    const std::string named = std::string("the board base address '") + address + "' is not a hexadecimal segment";
    // The shared start-up on its own must fail at the window step and leave the board unstarted.
    StartUp startUp;
    StartFailure failure;
    EXPECT_FALSE(startUp.Start({}, LoadAppSettings(), failure));
    EXPECT_EQ(failure.step, StartStep::window);
    EXPECT_EQ(failure.detail, named);
    EXPECT_FALSE(startUp.Board().Started());

    HeadlessPlayer headless;
    testing::internal::CaptureStderr();
    // A failed start gives the headless player the result 1, and its message goes to stderr with a
    // prefix and a closing clause.
    EXPECT_EQ(headless.Start({}, LoadAppSettings()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "brivanel: " + named + "; not starting a play\n");

    FailureBox box;
    // The window's start must also fail, after its message box has been answered.
    EXPECT_FALSE(rig.Start());
    EXPECT_EQ(box.Text(), "No play is started. " + named);
  }
}

// A value the start-up refuses is refused before anything starts, by both front ends alike.
TEST(StartUp, ARefusedOptionStartsNothing) {
  WindowRig rig;
  // A drive kind outside scsi and mscdex.
  const PlayOptions refused{.drive = "ide"};
  StartUp startUp;
  StartFailure failure;
  EXPECT_FALSE(startUp.Start(refused, LoadAppSettings(), failure));
  // Refused at the options step, before the window step is reached.
  EXPECT_EQ(failure.step, StartStep::options);
  EXPECT_EQ(failure.detail, "--drive: 'ide' is not one of scsi, mscdex");
  EXPECT_FALSE(startUp.Board().Started());

  HeadlessPlayer headless;
  testing::internal::CaptureStderr();
  // A refused option gives 2, unlike the 1 of a start that failed, and the message has no closing
  // clause.
  EXPECT_EQ(headless.Start(refused, LoadAppSettings()), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "brivanel: " + failure.detail + "\n");

  FailureBox box;
  EXPECT_FALSE(rig.Start(refused));
  // The window names the command line rather than the play.
  EXPECT_EQ(box.Text(), "The command line cannot be used. " + failure.detail);
}

}  // namespace
}  // namespace brivanel::player_test
