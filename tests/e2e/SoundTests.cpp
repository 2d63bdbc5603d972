// CD audio heard: whole headless plays of a title with a CD audio file, its sound captured where
// it leaves the program, through SDL's disk audio driver (SDL_AUDIODRIVER=disk), which writes the
// samples the device takes to a file in real time. What the file holds is compared with the audio
// sectors of the disc image as the image file stores them: the played ranges in order, a pause as
// silence with the rest after it, a volume applied per channel, a stopped play cut short.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/e2e/HeadlessPlay.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSectorBytes = 2352;
constexpr std::size_t kSectorFrames = kSectorBytes / 4;
constexpr std::size_t kRate = 44100;

struct Frame {
  std::int16_t left;
  std::int16_t right;
  bool operator==(const Frame&) const = default;
  bool Silent() const { return left == 0 && right == 0; }
};

std::int16_t Little16(const char* bytes) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[0]) | static_cast<std::uint8_t>(bytes[1]) << 8));
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A level of the board's attenuation as a drive applies it, and a sample at that level.
int Level(int attenuation) { return 255 - 2 * std::min(attenuation, 127); }
std::int16_t AtLevel(std::int16_t sample, int level) { return static_cast<std::int16_t>(sample * level / 255); }

class Sound : public HeadlessPlay {
 protected:
  // A title whose CD audio file has no silent frame: frame i holds 1000 + i mod 20000 on the left
  // and its negative, seven times faster, on the right, so that silence in the capture is never
  // the music.
  void SetUp() override {
    std::string music;
    for (std::size_t i = 0; i < kMusicSectors * kSectorFrames; ++i) {
      const auto left = static_cast<std::int16_t>(1000 + i % 20000);
      const auto right = static_cast<std::int16_t>(-(1000 + i * 7 % 20000));
      for (std::int16_t sample : {left, right}) {
        music.push_back(static_cast<char>(sample & 0xFF));
        music.push_back(static_cast<char>((sample >> 8) & 0xFF));
      }
    }
    dir.Write("title/README.TXT", "A title with music\n");
    dir.Write("title/MUSIC.DA", music);
    Run("mkcdi", {"-o", Image(), "--audio", "MUSIC.DA", dir / "title"});
    environment.Set("SDL_AUDIODRIVER", "disk");
    environment.Set("SDL_DISKAUDIOFILE", Capture());
  }

  std::string Image() const { return dir / "title.cd"; }
  std::string Capture() const { return dir / "sound.raw"; }

  // The block of the audio file, from the title's play.
  static std::uint32_t MusicBlock(const Outcome& outcome) {
    const std::string marker = "title: MUSIC.DA: CD audio at block ";
    const std::size_t at = outcome.output.find(marker);
    if (at == std::string::npos) return 0;
    return static_cast<std::uint32_t>(std::stoul(outcome.output.substr(at + marker.size())));
  }

  // The frames of count sectors of the image file from block lbn (the image holds no gap), at
  // the levels of the two channels.
  std::vector<Frame> Expected(std::uint32_t lbn, std::uint32_t count, int left = 255, int right = 255) const {
    const std::string image = ReadAll(Image());
    std::vector<Frame> frames;
    for (std::size_t at = lbn * kSectorBytes; at < (lbn + count) * kSectorBytes && at + 4 <= image.size(); at += 4) {
      frames.push_back({AtLevel(Little16(&image[at]), left), AtLevel(Little16(&image[at + 2]), right)});
    }
    return frames;
  }

  // The capture as native 16-bit stereo frames (the device's format), each with its place.
  struct Heard {
    std::vector<Frame> frames;        // the frames that are not silent, in order
    std::vector<std::size_t> places;  // where each stands in the capture
  };
  Heard Listen() const {
    const std::string bytes = ReadAll(Capture());
    Heard heard;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      Frame frame{};
      std::memcpy(&frame.left, &bytes[at], 2);
      std::memcpy(&frame.right, &bytes[at + 2], 2);
      if (frame.Silent()) continue;
      heard.frames.push_back(frame);
      heard.places.push_back(at / 4);
    }
    return heard;
  }

  static constexpr std::uint32_t kMusicSectors = 1200;  // 16 s
};

// The longest silence among the first count frames heard: how long (in frames of the capture)
// and how many of the frames came before it.
struct Gap {
  std::size_t length = 0;
  std::size_t before = 0;
};
Gap LongestGap(const std::vector<std::size_t>& places, std::size_t count) {
  Gap longest;
  for (std::size_t i = 1; i < count; ++i) {
    if (places[i] - places[i - 1] - 1 > longest.length) longest = {places[i] - places[i - 1] - 1, i};
  }
  return longest;
}

TEST_F(Sound, WhatReachesTheSoundSystemIsTheImagesAudioSectors) {
  const Outcome title = Play({"cdtoc"}, {"--image", Image()});
  ASSERT_EQ(title.status, 0) << title.output;
  const std::uint32_t music = MusicBlock(title);
  ASSERT_GT(music, 0u) << title.output;
  const auto at = [&](std::uint32_t offset) { return std::to_string(music + offset); };

  // Four seconds paused after about one; one second at the attenuations 16 (left) and 64
  // (right); eight seconds stopped after about one, and half a second more after a pause of a
  // second. Each play from a part of the file of its own.
  const std::vector<std::string> script = {"cdaudiostart " + at(0) + " " + at(300),
                                           "sleep 1",
                                           "cdpause",
                                           "sleep 1",
                                           "cdcont",
                                           "cdaudiowait",
                                           "cdvolume 16 64",
                                           "cdaudio " + at(300) + " " + at(375),
                                           "cdvolume 0 0",
                                           "cdaudiostart " + at(400) + " " + at(1000),
                                           "sleep 1",
                                           "cdstop",
                                           "sleep 1",
                                           "cdaudio " + at(1100) + " " + at(1138)};
  const std::vector<Frame> paused = Expected(music, 300);
  const std::vector<Frame> attenuated = Expected(music + 300, 75, Level(16), Level(64));
  const std::vector<Frame> stopped = Expected(music + 400, 600);
  const std::vector<Frame> last = Expected(music + 1100, 38);
  ASSERT_EQ(paused.size(), 300 * kSectorFrames);

  struct Path {
    const char* name;
    std::vector<std::string> options;
  };
  const Path paths[] = {
      {"the driver's play of the image", {"--image", Image()}},
      {"a virtual drive of the time through ASPI", {"--drive", "scsi", "--drive-device", "image:" + Image()}},
      {"a current MMC drive through MSCDEX", {"--drive", "mscdex", "--drive-device", "image-mmc:" + Image()}},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    fs::remove(Capture());
    const Outcome outcome = Play(script, path.options);
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(outcome.output.find("No sound"), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("Error #"), std::string::npos) << outcome.output;

    const Heard heard = Listen();
    const std::size_t total = heard.frames.size();
    ASSERT_GE(total, paused.size() + attenuated.size() + last.size()) << outcome.output;
    auto part = [&](std::size_t from, std::size_t count) {
      return std::vector<Frame>(heard.frames.begin() + static_cast<std::ptrdiff_t>(from),
                                heard.frames.begin() + static_cast<std::ptrdiff_t>(from + count));
    };
    // The paused play whole and in order; the pause a silence of at least half its second, with
    // music before it and after it.
    EXPECT_TRUE(part(0, paused.size()) == paused);
    const Gap pause = LongestGap(heard.places, paused.size());
    EXPECT_GE(pause.length, kRate / 2);
    EXPECT_GE(pause.before, kRate / 10);
    EXPECT_GE(paused.size() - pause.before, kRate / 10);
    // The attenuated play, each channel at its level.
    EXPECT_TRUE(part(paused.size(), attenuated.size()) == attenuated);
    // The stopped play: its beginning only, then silence for the second before the last play.
    const std::size_t stoppedFrom = paused.size() + attenuated.size();
    const std::size_t stoppedCount = total - stoppedFrom - last.size();
    EXPECT_GT(stoppedCount, 0u);
    EXPECT_LT(stoppedCount, stopped.size()) << "the stop ended the play";
    EXPECT_TRUE(part(stoppedFrom, stoppedCount) ==
                std::vector<Frame>(stopped.begin(), stopped.begin() + static_cast<std::ptrdiff_t>(stoppedCount)));
    const std::size_t lastFrom = total - last.size();
    EXPECT_TRUE(part(lastFrom, last.size()) == last);
    EXPECT_GE(heard.places[lastFrom] - heard.places[lastFrom - 1], kRate / 2) << "silence after the stop";
  }
}

// Without sound the plays go on by the clock, and the player says once why nothing is heard.
TEST_F(Sound, WithoutASoundDeviceThePlayGoesOnAndThePlayerSaysWhyOnce) {
  const Outcome title = Play({"cdtoc"}, {"--image", Image(), "--no-sound"});
  ASSERT_EQ(title.status, 0) << title.output;
  const std::uint32_t music = MusicBlock(title);
  ASSERT_GT(music, 0u) << title.output;
  const std::vector<std::string> script = {"cdaudio " + std::to_string(music) + " " + std::to_string(music + 40),
                                           "cdaudio " + std::to_string(music + 40) + " " + std::to_string(music + 80)};
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* driver;  // SDL_AUDIODRIVER
    const char* said;
  };
  const Case cases[] = {
      {"turned off", {"--no-sound"}, "disk", ">>> No sound from CD audio: sound is turned off in the settings"},
      {"no sound system", {}, "no-such-driver", ">>> No sound from CD audio: no sound system: "},
      // SDL's dummy driver has one device without a name and refuses every name; its disk driver
      // would take the name for a file to write.
      {"no such device",
       {"--sound-device", "No Such Speakers"},
       "dummy",
       ">>> No sound from CD audio: the sound device \"No Such Speakers\" cannot be opened: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Capture());
    environment.Set("SDL_AUDIODRIVER", c.driver);
    std::vector<std::string> options = {"--image", Image()};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const Outcome outcome = Play(script, options);
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    const std::vector<std::string> lines = outcome.PlayerLines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(c.said); }), 1)
        << outcome.output;
    std::size_t ends = 0;
    for (std::size_t at = outcome.output.find("audio ended "); at != std::string::npos;
         at = outcome.output.find("audio ended ", at + 1)) {
      ++ends;
    }
    EXPECT_EQ(ends, 2u) << outcome.output;
    EXPECT_TRUE(Listen().frames.empty());
  }
}

}  // namespace
