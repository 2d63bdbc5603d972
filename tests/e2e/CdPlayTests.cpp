#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "board/Sha256.h"
#include "platform/CdFormat.h"
#include "tests/e2e/HeadlessPlay.h"
#include "tools/cdimage/Sector.h"

namespace {

namespace fs = std::filesystem;

class CdPlay : public HeadlessPlay {
 protected:
  // A title folder: a data file, a real-time MPEG file and a CD audio file.
  void SetUp() override {
    dir.Write("title/README.TXT", "Welcome to the title\n");
    dir.Write("title/MUSIC.DA", std::string(2352 * 20, '\x11'));
    Run("mkmpeg", {"-o", dir / "title/INTRO.RTF", "--video-packs", "30", "--audio-packs", "10"});
  }

  std::string Image(const std::vector<std::string>& options) {
    const std::string image = dir / ("title" + std::to_string(images_++) + ".cd");
    std::vector<std::string> arguments = {"-o", image, "--audio", "MUSIC.DA"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(dir / "title");
    Run("mkcdi", arguments);
    return image;
  }

  // The SHA-256 of count raw sectors of an image from block lbn (counted from 00:02:00), as the
  // board must receive them: descrambled, and for a play that reaches the end of the disc with
  // the end-of-file bit set in the last sector's submode bytes.
  static std::string ExpectedHash(const std::string& image, std::uint32_t lbn, std::uint32_t count, bool gap,
                                  bool scrambled, bool markEnd = false) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>((lbn + (gap ? 150 : 0)) * 2352));
    board::Sha256 hash;
    for (std::uint32_t i = 0; i < count; ++i) {
      cdimage::RawSector sector{};
      in.read(reinterpret_cast<char*>(sector.data()), 2352);
      if (scrambled) platform::ScrambleSector(sector);
      if (markEnd && i + 1 == count) {
        sector[18] |= 0x80;
        sector[22] |= 0x80;
      }
      hash.Update(std::span<const std::uint8_t>(sector));
    }
    return board::DigestHex(hash.Finish());
  }

  int images_ = 0;
};

TEST_F(CdPlay, TheBoardReceivesTheImageSectorsByteForByte) {
  struct Case {
    std::vector<std::string> options;
    bool gap;
    bool scrambled;
  };
  const Case cases[] = {{{}, false, false},
                        {{"--scramble"}, false, true},
                        {{"--gap"}, true, false},
                        {{"--gap", "--scramble"}, true, true}};
  for (const Case& c : cases) {
    const std::string image = Image(c.options);
    const Outcome outcome = Play({"cdread 0 20", "cdread 16 3", "cdplay 17 5"}, {"--image", image});
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_TRUE(outcome.Has("sectors 20 sha256 " + ExpectedHash(image, 0, 20, c.gap, c.scrambled))) << outcome.output;
    EXPECT_TRUE(outcome.Has("sectors 3 sha256 " + ExpectedHash(image, 16, 3, c.gap, c.scrambled))) << outcome.output;
    EXPECT_TRUE(outcome.Has("sectors 5 sha256 " + ExpectedHash(image, 17, 5, c.gap, c.scrambled))) << outcome.output;
  }
}

TEST_F(CdPlay, TheTitlePlaysAndTheTableOfContentsListsTheAudioFile) {
  const std::string image = Image({});
  const Outcome outcome = Play({"cdtoc", "cddir /"}, {"--image", image});
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  for (const char* expected : {"title: table of contents", "title: disc label", "title: INTRO.RTF: played",
                               "title: MUSIC.DA: CD audio at block", "title: README.TXT: read, 21 bytes",
                               "00 A0 02 10 00", "00 A1 02 00 00", "  README.TXT"}) {
    EXPECT_TRUE(outcome.Has(expected)) << expected << "\n" << outcome.output;
  }
}

TEST_F(CdPlay, APlayToTheEndStopsAtTheLastSectorOfTheImage) {
  const std::string image = Image({});
  const auto sectors = static_cast<std::uint32_t>(fs::file_size(image) / 2352);
  ASSERT_GT(sectors, 30u);
  const std::uint32_t start = sectors - 30;
  const Outcome outcome =
      Play({"cdplay " + std::to_string(start) + " end", "cdplay " + std::to_string(sectors + 5) + " end"},
           {"--image", image});
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_TRUE(outcome.Has("sectors 30 sha256 " + ExpectedHash(image, start, 30, false, false, true))) << outcome.output;
  EXPECT_TRUE(outcome.Has("sectors 0 sha256 ")) << outcome.output;  // a play that starts past the end
}

TEST_F(CdPlay, FilesComeOffTheDiscOntoADiskDevice) {
  const std::string image = Image({});
  const Outcome outcome = Play({"cdcopy /cd/README.TXT /h0/copy.txt", "cdread 0 4 /h0/raw.bin"}, {"--image", image});
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(dir.Read("h0/COPY.TXT"), "Welcome to the title\n");
  std::ifstream in(image, std::ios::binary);
  std::string first(4 * 2352, '\0');
  in.read(first.data(), static_cast<std::streamsize>(first.size()));
  EXPECT_EQ(dir.Read("h0/RAW.BIN"), first);
}

TEST_F(CdPlay, AnImageMountedAsADriveReachesTheBoardThroughBothBackEnds) {
  const std::string image = Image({"--scramble"});
  for (const char* drive : {"scsi", "mscdex"}) {
    SCOPED_TRACE(drive);
    const Outcome outcome =
        Play({"cdread 0 20", "cdplay 17 5", "cdtoc"}, {"--drive", drive, "--drive-device", "image:" + image});
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_TRUE(outcome.Has("sectors 20 sha256 " + ExpectedHash(image, 0, 20, false, true))) << outcome.output;
    EXPECT_TRUE(outcome.Has("sectors 5 sha256 " + ExpectedHash(image, 17, 5, false, true))) << outcome.output;
    // The drive's own table: its data track 1 first, then the audio track 2.
    for (const char* expected :
         {"00 A0 01 20 00", "00 A1 02 00 00", "04 01 00 02 00", "title: MUSIC.DA: CD audio at block"}) {
      EXPECT_TRUE(outcome.Has(expected)) << expected << "\n" << outcome.output;
    }
  }
  const Outcome missing =
      Play({"cdread 0 1"}, {"--drive", "scsi", "--drive-device", "image:" + (dir / "none.cd").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(missing.Has("none.cd")) << missing.output;
}

// The same image on every path: a file reference, a virtual drive of the time and a current MMC
// drive behind either back end. The board receives the same sectors and tables of contents, and
// the CD audio track plays to its end with a final report. With --messages, the ASPI back end
// says once how it serves the drive.
TEST_F(CdPlay, EveryPathGivesTheBoardTheSameDiscAndItsAudio) {
  const std::string image = Image({});
  const Outcome title = Play({"cdtoc"}, {"--image", image});
  ASSERT_EQ(title.status, 0) << title.output;
  const std::string marker = "title: MUSIC.DA: CD audio at block ";
  const std::size_t at = title.output.find(marker);
  ASSERT_NE(at, std::string::npos) << title.output;
  const std::uint32_t music = static_cast<std::uint32_t>(std::stoul(title.output.substr(at + marker.size())));
  const std::vector<std::string> script = {"cdread 0 20", "cdtoc",
                                           "cdaudio " + std::to_string(music) + " " + std::to_string(music + 20)};
  const std::string sectors = "sectors 20 sha256 " + ExpectedHash(image, 0, 20, false, false);

  struct Path {
    std::vector<std::string> options;
    const char* drive;  // what the ASPI back end says of the drive, or null
  };
  const Path paths[] = {
      {{"--image", image}, nullptr},
      {{"--drive", "mscdex", "--drive-device", "image:" + image}, nullptr},
      {{"--drive", "scsi", "--drive-device", "image:" + image},
       "CDFM> ASPI drive KESTRUNE VIRTUAL CD-ROM: vendor block-size page, READ(6)"},
      {{"--drive", "mscdex", "--drive-device", "image-mmc:" + image}, nullptr},
      {{"--drive", "scsi", "--drive-device", "image-mmc:" + image},
       "CDFM> ASPI drive KESTRUNE MMC DVD-ROM: READ CD, MODE SELECT(10)"},
  };
  std::vector<std::string> driveTables;
  for (const Path& path : paths) {
    std::vector<std::string> options = path.options;
    options.push_back("--messages");
    SCOPED_TRACE(options.at(options.size() - 2));
    const Outcome outcome = Play(script, options);
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_TRUE(outcome.Has(sectors)) << outcome.output;
    EXPECT_TRUE(outcome.Has("audio ended ")) << outcome.output;
    EXPECT_EQ(outcome.output.find("Error #"), std::string::npos) << outcome.output;
    if (path.drive != nullptr) {
      const std::size_t first = outcome.output.find(path.drive);
      EXPECT_NE(first, std::string::npos) << outcome.output;
      EXPECT_EQ(outcome.output.find(path.drive, first + 1), std::string::npos) << "once\n" << outcome.output;
    }
    if (path.options[0] == "--drive") {
      // The table as received, from the cdtoc command's lines on.
      std::string table;
      for (const std::string& line : outcome.lines) {
        if (line.size() == 14 && line[2] == ' ' && line[5] == ' ') table += line + "\n";
      }
      driveTables.push_back(table);
    }
  }
  ASSERT_EQ(driveTables.size(), 4u);
  EXPECT_FALSE(driveTables[0].empty());
  for (const std::string& table : driveTables) EXPECT_EQ(table, driveTables[0]);
}

// A drive's sectors that a seek buffered reach the board exactly as the disc holds them: a read
// of fewer sectors than a piece gets just those, and a table of contents built in the buffer
// afterwards does not stand in for them.
TEST_F(CdPlay, ADriveServesWhatASeekBufferedAsTheDiscHoldsIt) {
  const std::string image = Image({});
  for (const char* drive : {"scsi", "mscdex"}) {
    SCOPED_TRACE(drive);
    const Outcome outcome = Play({"cdseek 0", "cdread 3 7", "cdseek 0", "cdtoc", "cdread 0 4"},
                                 {"--drive", drive, "--drive-device", "image:" + image});
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_TRUE(outcome.Has("sectors 7 sha256 " + ExpectedHash(image, 3, 7, false, false))) << outcome.output;
    EXPECT_TRUE(outcome.Has("sectors 4 sha256 " + ExpectedHash(image, 0, 4, false, false))) << outcome.output;
    EXPECT_FALSE(outcome.Has("Error #")) << outcome.output;
  }
}

// The title line counts the audio tracks of the table of contents: none, one, and more than nine
// (which a drive numbers in BCD after its data track).
TEST_F(CdPlay, TheTitleLineCountsTheAudioTracks) {
  dir.Write("quiet/README.TXT", "No music on this disc\n");
  Run("mkcdi", {"-o", dir / "quiet.cd", dir / "quiet"});
  std::vector<std::string> arguments = {"-o", dir / "many.cd"};
  for (int track = 0; track < 12; ++track) {
    const std::string name = "T" + std::to_string(track) + ".DA";
    dir.Write("many/" + name, std::string(2352 * 20, static_cast<char>('A' + track)));
    arguments.insert(arguments.end(), {"--audio", name});
  }
  arguments.push_back(dir / "many");
  Run("mkcdi", arguments);
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* count;
  };
  const Case cases[] = {
      {"an image without CD audio", {"--image", dir / "quiet.cd"}, ", 0 audio tracks\n"},
      {"an image with one audio file", {"--image", Image({})}, ", 1 audio track\n"},
      {"an image with twelve", {"--image", dir / "many.cd"}, ", 12 audio tracks\n"},
      {"a drive with twelve",
       {"--drive", "scsi", "--drive-device", "image:" + (dir / "many.cd").string()},
       ", 12 audio tracks\n"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Play({"cdtoc"}, c.options);
    ASSERT_EQ(outcome.status, 0) << c.what << "\n" << outcome.output;
    const std::size_t title = outcome.output.find("title: table of contents");
    ASSERT_NE(title, std::string::npos) << c.what << "\n" << outcome.output;
    const std::string line = outcome.output.substr(title, outcome.output.find('\n', title) - title + 1);
    EXPECT_TRUE(line.ends_with(c.count)) << c.what << ": " << line;
  }
}

// Sets the first block of the file `to` in its directory record to that of the file `from`. The
// image is unscrambled and the names stand nowhere else in it.
void NameTheSameFirstBlock(const std::string& image, const std::string& from, const std::string& to) {
  std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t source = bytes.find(from);
  const std::size_t target = bytes.find(to);
  ASSERT_NE(source, std::string::npos);
  ASSERT_NE(target, std::string::npos);
  // A directory record holds its name from byte 33 on and the file's first block at byte 6.
  file.seekp(static_cast<std::streamoff>(target - 33 + 6));
  file.write(bytes.data() + (source - 33 + 6), 4);
}

// An image through --image and the same image as a virtual drive give the board the same audio
// tracks, each file once however often the file structure names it. Their tables differ only as
// their builders do: the image's numbers tracks in binary from 2 and puts a track at its block plus
// the image's gap blocks (so 150 blocks early for an image without the gap), the drive's numbers
// them in BCD after its data track 1 and puts a track at its block plus 150.
TEST_F(CdPlay, AnImageAndItsVirtualDriveListTheSameAudioTracks) {
  dir.Write("songs/README.TXT", "Four files, one of them recorded twice\n");
  dir.Write("songs/ONE.DA", std::string(2352 * 10, '\x21'));
  dir.Write("songs/MORE/TWO.DA", std::string(2352 * 12, '\x22'));
  dir.Write("songs/MORE/THREE.DA", std::string(2352 * 14, '\x23'));
  dir.Write("songs/MORE/TWICE.DA", std::string(2352 * 16, '\x24'));
  for (const bool gap : {false, true}) {
    SCOPED_TRACE(gap ? "with the gap" : "without the gap");
    const std::string image = dir / (gap ? "songs-gap.cd" : "songs.cd");
    std::vector<std::string> arguments = {"-o",          image,     "--audio",       "ONE.DA",  "--audio",
                                          "MORE/TWO.DA", "--audio", "MORE/THREE.DA", "--audio", "MORE/TWICE.DA"};
    if (gap) arguments.push_back("--gap");
    arguments.push_back(dir / "songs");
    Run("mkcdi", arguments);
    NameTheSameFirstBlock(image, "TWO.DA", "TWICE.DA");

    const Outcome title = Play({"cdtoc"}, {"--image", image});
    ASSERT_EQ(title.status, 0) << title.output;
    const Outcome drive = Play({"cdtoc"}, {"--drive", "scsi", "--drive-device", "image:" + image});
    ASSERT_EQ(drive.status, 0) << drive.output;

    std::vector<std::uint32_t> fromImage = AudioTrackBlocks(title.lines);
    const std::vector<std::uint32_t> fromDrive = AudioTrackBlocks(drive.lines);
    EXPECT_EQ(fromImage.size(), 3u) << title.output;
    if (!gap) {
      for (std::uint32_t& block : fromImage) block += platform::kLeadInFrames;
    }
    EXPECT_EQ(fromImage, fromDrive) << title.output << drive.output;
  }
}

TEST_F(CdPlay, AnMpegStreamPlaysAsRealTimeSectors) {
  // In CD-RTOS mode: no CD-i title to play from a stream that is not a disc.
  const Outcome outcome = Play({"mpegplay 0"}, {"--image", dir / "title/INTRO.RTF", "--mode", "cdrtos"});
  ASSERT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_TRUE(outcome.Has("sectors 40 sha256 ")) << outcome.output;
}

}  // namespace
