// Titles from cue sheets with their track files, played against the board stand-in: the board
// receives what it receives from the same disc as one raw image, and a virtual drive of a cue
// sheet lists the tracks where the cue sheet puts them.
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/CdFormat.h"
#include "tests/e2e/HeadlessPlay.h"
#include "tests/support/TestWindow.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t kSector = 2352;

class CuePlay : public HeadlessPlay {
 protected:
  // A title folder: a data file, a real-time MPEG file and a CD audio file; its raw image.
  void SetUp() override {
    dir.Write("title/README.TXT", "Welcome to the title\n");
    std::string music(kSector * 40, '\0');
    for (std::size_t i = 0; i < music.size(); ++i) music[i] = static_cast<char>(i * 7 + i / 2352);
    dir.Write("title/MUSIC.DA", music);
    Run("mkmpeg", {"-o", dir / "title/INTRO.RTF", "--video-packs", "30", "--audio-packs", "10"});
    raw_ = dir / "title.cd";
    Run("mkcdi", {"-o", raw_, "--audio", "MUSIC.DA", dir / "title"});
    const Outcome toc = Play({"cdtoc"}, {"--image", raw_});
    const std::string marker = "title: MUSIC.DA: CD audio at block ";
    const std::size_t at = toc.output.find(marker);
    ASSERT_NE(at, std::string::npos) << toc.output;
    music_ = static_cast<std::uint32_t>(std::stoul(toc.output.substr(at + marker.size())));
  }

  void Run(const std::string& program, const std::vector<std::string>& arguments) {
    platform::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start(testing_support::BuiltProgram(program), arguments, true, error)) << error;
    std::string output;
    while (auto line = child.ReadLine(60s)) output += *line + "\n";
    ASSERT_EQ(child.Wait(60s), 0) << output;
  }

  // What reached the board: the sums of the sectors read and the table of contents as received.
  static std::string Received(const Outcome& outcome) {
    std::string received;
    for (const std::string& line : outcome.lines) {
      if (line.starts_with("sectors ") || (line.size() == 14 && line[2] == ' ' && line[5] == ' '))
        received += line + "\n";
    }
    return received;
  }

  std::vector<std::string> Script() const {
    return {"cdread 0 20", "cdread " + std::to_string(music_ - 3) + " 6", "cdtoc",
            "cdaudio " + std::to_string(music_) + " " + std::to_string(music_ + 20)};
  }

  std::string RawBytes(std::size_t firstSector, std::size_t endSector) const {
    std::ifstream in(raw_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.substr(firstSector * kSector, (endSector - firstSector) * kSector);
  }

  std::size_t RawSectors() const { return fs::file_size(raw_) / kSector; }

  std::string raw_;
  std::uint32_t music_ = 0;
};

// mkcdi --cue writes the same title as a cue sheet with a data track file and an audio track
// file. The board receives the same sectors and table of contents from both; a virtual drive of
// the cue sheet lists the audio track at the cue sheet's position, and its audio plays.
TEST_F(CuePlay, ARawImageAndItsCueFormGiveTheBoardTheSameDisc) {
  const std::string cue = dir / "cue/TITLE.cue";
  fs::create_directories(dir / "cue");
  Run("mkcdi", {"--cue", "-o", cue, "--audio", "MUSIC.DA", dir / "title"});
  EXPECT_EQ(dir.Read("cue/TITLE (Track 01).bin"), RawBytes(0, music_));
  EXPECT_EQ(dir.Read("cue/TITLE (Track 02).bin"), RawBytes(music_, RawSectors()));

  const Outcome fromRaw = Play(Script(), {"--image", raw_});
  const Outcome fromCue = Play(Script(), {"--image", cue, "--messages"});
  ASSERT_EQ(fromRaw.status, 0) << fromRaw.output;
  ASSERT_EQ(fromCue.status, 0) << fromCue.output;
  EXPECT_FALSE(Received(fromRaw).empty());
  EXPECT_EQ(Received(fromCue), Received(fromRaw)) << fromCue.output;
  EXPECT_TRUE(fromCue.Has("audio ended ")) << fromCue.output;
  EXPECT_FALSE(fromCue.Has("CDFM> audio track")) << "they agree\n" << fromCue.output;

  const Outcome drive = Play({"cdtoc", "cdaudio " + std::to_string(music_) + " " + std::to_string(music_ + 20)},
                             {"--drive", "scsi", "--drive-device", "image:" + cue});
  ASSERT_EQ(drive.status, 0) << drive.output;
  EXPECT_EQ(AudioTrackBlocks(drive.lines), std::vector<std::uint32_t>{music_ + platform::kLeadInFrames})
      << drive.output;
  EXPECT_TRUE(drive.Has("audio ended ")) << drive.output;
}

// A cue sheet as another authoring tool writes one: REM lines, CRLF line ends, quoted names with
// spaces in another case than the files', two files, each track's pregap as INDEX 00 in its file.
// Where the cue sheet puts the audio track's index 1 elsewhere than the disc's file structure, the
// board keeps the table built from the file structure and the player says so once; the virtual
// drive lists the cue sheet's position.
TEST_F(CuePlay, ACueSheetOfAnotherToolPlays) {
  const std::uint32_t pregap = 10;
  dir.Write("other/Data Track (1).bin", std::string(150 * kSector, '\0') + RawBytes(0, music_ - pregap));
  dir.Write("other/Audio Track (2).bin", RawBytes(music_ - pregap, RawSectors()));
  for (const std::uint32_t late : {0u, 5u}) {
    SCOPED_TRACE(late == 0 ? "as the file structure" : "five blocks late");
    const std::string cue = (dir / "other/Title.cue").string();
    dir.Write("other/Title.cue",
              "REM GENRE \"Interactive\"\r\nREM COMMENT \"Hand-made\"\r\nTITLE \"The Title\"\r\n"
              "FILE \"DATA TRACK (1).BIN\" BINARY\r\n  TRACK 01 MODE2/2352\r\n"
              "    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n"
              "FILE \"audio track (2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    FLAGS DCP\r\n"
              "    INDEX 00 00:00:00\r\n    INDEX 01 00:00:" +
                  std::to_string(pregap + late) + "\r\n");
    const Outcome fromRaw = Play(Script(), {"--image", raw_});
    const Outcome fromCue = Play(Script(), {"--image", cue, "--messages"});
    ASSERT_EQ(fromCue.status, 0) << fromCue.output;
    EXPECT_EQ(Received(fromCue), Received(fromRaw)) << fromCue.output;
    EXPECT_TRUE(fromCue.Has("audio ended ")) << fromCue.output;
    const std::string note = "CDFM> audio track 2: cue sheet block " + std::to_string(music_ + late) +
                             ", file structure block " + std::to_string(music_);
    const std::size_t first = fromCue.output.find(note);
    if (late == 0) {
      EXPECT_EQ(fromCue.output.find("CDFM> audio track"), std::string::npos) << fromCue.output;
    } else {
      EXPECT_NE(first, std::string::npos) << fromCue.output;
      EXPECT_EQ(fromCue.output.find(note, first + 1), std::string::npos) << "once\n" << fromCue.output;
    }

    // The audio track's FLAGS DCP sets a control bit of its own: the drive still plays it as audio.
    const Outcome drive = Play(
        {"cdread 0 20", "cdtoc", "cdaudio " + std::to_string(music_ + late) + " " + std::to_string(music_ + late + 20)},
        {"--drive", "mscdex", "--drive-device", "image:" + cue});
    ASSERT_EQ(drive.status, 0) << drive.output;
    EXPECT_EQ(AudioTrackBlocks(drive.lines), std::vector<std::uint32_t>{music_ + late + platform::kLeadInFrames})
        << drive.output;
    EXPECT_TRUE(drive.Has("audio ended ")) << drive.output;
  }
}

TEST_F(CuePlay, ABrokenCueSheetIsRefusedNamingItsLine) {
  dir.Write("broken/Title.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--image", dir / "broken/Title.cue"},
        std::vector<std::string>{"--drive", "scsi", "--drive-device",
                                 "image:" + (dir / "broken/Title.cue").string()}}) {
    const Outcome outcome = Play({"cdread 0 1"}, options);
    EXPECT_EQ(outcome.status, 2) << outcome.output;
    EXPECT_TRUE(outcome.Has("Title.cue line 1: the track file gone.bin is not in")) << outcome.output;
  }
}

}  // namespace
