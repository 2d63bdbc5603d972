// The sound deck against SDL's disk audio driver, a real output of the library that writes what
// the device takes to a file (here faster than real time): the frames of a play in order, at the
// deck's levels, its position following what the device has taken, a pause that holds both, a
// stop; the image sectors as the driver reads them from a file handle (descrambled); and the
// silent deck with its one notice when there is no sound.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "platform/DiscImage.h"
#include "platform/SoundDeck.h"
#include "platform/SoundOutput.h"
#include "tests/cd/DiscReader.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tools/cdimage/Sector.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Sector = std::array<std::uint8_t, platform::kRawSectorBytes>;

struct Frame {
  std::int16_t left;
  std::int16_t right;
  bool operator==(const Frame&) const = default;
};

// Sector s of the test's image: frame f holds s * 1000 + f + 1 on the left and its negative on the
// right, little-endian, so that no frame is silent and every one is told apart.
Sector MusicSector(std::uint32_t s) {
  Sector sector{};
  for (std::size_t f = 0; f < platform::kFramesPerSector; ++f) {
    const auto left = static_cast<std::int16_t>((s * 1000 + f + 1) % 30000 + 1);
    const auto right = static_cast<std::int16_t>(-left);
    sector[4 * f] = static_cast<std::uint8_t>(left & 0xFF);
    sector[4 * f + 1] = static_cast<std::uint8_t>((left >> 8) & 0xFF);
    sector[4 * f + 2] = static_cast<std::uint8_t>(right & 0xFF);
    sector[4 * f + 3] = static_cast<std::uint8_t>((right >> 8) & 0xFF);
  }
  return sector;
}

std::vector<Frame> Frames(std::uint32_t from, std::uint32_t to, int leftLevel = 255, int rightLevel = 255) {
  std::vector<Frame> frames;
  for (std::uint32_t s = from; s < to; ++s) {
    const Sector sector = MusicSector(s);
    for (std::size_t f = 0; f < platform::kFramesPerSector; ++f) {
      const auto left = static_cast<std::int16_t>(sector[4 * f] | sector[4 * f + 1] << 8);
      const auto right = static_cast<std::int16_t>(sector[4 * f + 2] | sector[4 * f + 3] << 8);
      frames.push_back(
          {static_cast<std::int16_t>(left * leftLevel / 255), static_cast<std::int16_t>(right * rightLevel / 255)});
    }
  }
  return frames;
}

class SoundDeckTest : public testing::Test {
 protected:
  void SetUp() override {
    environment.Set("SDL_AUDIODRIVER", "disk");
    environment.Set("SDL_DISKAUDIOFILE", Capture());
    // A 1024-frame buffer every 2 ms: about ten times real time.
    environment.Set("SDL_DISKAUDIODELAY", "2");
    platform::SetSoundSettings({});
    platform::TakeSoundNotice();
  }
  void TearDown() override { platform::SetSoundSettings({}); }

  std::string Capture() const { return dir.Path() / "sound.raw"; }

  // An image file of count sectors, stored scrambled or not; open as a host file handle.
  int WriteImage(std::uint32_t count, bool scrambled) {
    const fs::path file = dir.Path() / "music.cd";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::uint32_t s = 0; s < count; ++s) {
      cdimage::RawSector sector{};
      const Sector music = MusicSector(s);
      std::copy(music.begin(), music.end(), sector.begin());
      if (scrambled) {
        const auto& sequence = disc_reader::ScramblerSequence();
        for (std::size_t i = 0; i < sequence.size(); ++i) sector[12 + i] ^= sequence[i];
      }
      out.write(reinterpret_cast<const char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
    }
    out.close();
    handle_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    return handle_;
  }
  ~SoundDeckTest() override {
    if (handle_ >= 0) ::close(handle_);
  }

  std::shared_ptr<platform::ImageFileSectors> Sectors(std::uint32_t count, bool scrambled = false) {
    std::string error;
    auto reader = platform::RawImageReader::FromDescriptor(WriteImage(count, scrambled), "music.cd", error);
    EXPECT_TRUE(reader) << error;
    return reader ? platform::ImageFileSectors::Open(std::move(reader), scrambled) : nullptr;
  }

  // The frames the device has taken that are not silent.
  std::vector<Frame> Heard() const {
    std::ifstream in(Capture(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Frame> frames;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      Frame frame{};
      std::memcpy(&frame.left, &bytes[at], 2);
      std::memcpy(&frame.right, &bytes[at + 2], 2);
      if (frame.left != 0 || frame.right != 0) frames.push_back(frame);
    }
    return frames;
  }

  static bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  testing_support::TempFolder dir;
  testing_support::ScopedEnvironment environment;
  int handle_ = -1;
};

TEST_F(SoundDeckTest, TheFileSectorsAreTheImagesDescrambledAndBeyondItSilence) {
  for (bool scrambled : {false, true}) {
    SCOPED_TRACE(scrambled ? "scrambled" : "plain");
    const auto sectors = Sectors(5, scrambled);
    ASSERT_TRUE(sectors);
    ::close(handle_);
    handle_ = -1;
    EXPECT_EQ(sectors->LeadOut(), 5) << "a handle of its own: the caller's is closed";
    Sector sector{};
    for (std::uint32_t s = 0; s < 5; ++s) {
      ASSERT_TRUE(sectors->ReadSector(static_cast<std::int32_t>(s), sector));
      EXPECT_EQ(sector, MusicSector(s)) << s;
    }
    EXPECT_FALSE(sectors->ReadSector(5, sector));
    EXPECT_EQ(sector, Sector{});
  }
  std::string error;
  EXPECT_FALSE(platform::RawImageReader::FromDescriptor(-1, "gone.cd", error));
  EXPECT_NE(error.find("gone.cd"), std::string::npos) << error;
}

TEST_F(SoundDeckTest, APlayReachesTheDeviceInOrderAtItsLevelsAndThePositionFollowsIt) {
  const auto deck = platform::MakeSoundDeck(Sectors(100), nullptr);
  deck->SetVolume(255, 100);
  deck->Start(10, 70);
  EXPECT_LT(deck->Position(), 70);
  ASSERT_TRUE(WaitFor([&] { return deck->Position() == 70; }));
  // Nothing more once the play has ended; the last buffer written.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(deck->Position(), 70);
  EXPECT_TRUE(Heard() == Frames(10, 70, 255, 100));
  EXPECT_FALSE(platform::TakeSoundNotice());
}

TEST_F(SoundDeckTest, APauseHoldsTheSoundAndThePositionAndTheRestFollowsTheResume) {
  const auto deck = platform::MakeSoundDeck(Sectors(400), nullptr);
  deck->Start(0, 400);
  ASSERT_TRUE(WaitFor([&] { return deck->Position() >= 40; }));
  deck->Pause();
  const std::int32_t held = deck->Position();
  std::this_thread::sleep_for(30ms);  // the device's buffers in flight have gone out
  const std::size_t heard = Heard().size();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(deck->Position(), held);
  EXPECT_EQ(Heard().size(), heard) << "nothing while paused";
  EXPECT_LT(held, 400);
  deck->Resume();
  ASSERT_TRUE(WaitFor([&] { return deck->Position() == 400; }));
  std::this_thread::sleep_for(50ms);  // the last buffer written
  EXPECT_TRUE(Heard() == Frames(0, 400));
}

TEST_F(SoundDeckTest, AStopEndsThePlayWhereItStandsAndANewPlayBeginsAfresh) {
  const auto deck = platform::MakeSoundDeck(Sectors(800), nullptr);
  deck->Start(0, 800);
  ASSERT_TRUE(WaitFor([&] { return deck->Position() >= 20; }));
  deck->Stop();
  const std::int32_t stopped = deck->Position();
  std::this_thread::sleep_for(30ms);
  const std::size_t heard = Heard().size();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(deck->Position(), stopped);
  EXPECT_EQ(Heard().size(), heard);
  ASSERT_LT(stopped, 800);
  deck->Start(700, 720);
  ASSERT_TRUE(WaitFor([&] { return deck->Position() == 720; }));
  std::this_thread::sleep_for(50ms);
  std::vector<Frame> expected = Frames(0, 800);
  expected.resize(heard);
  const std::vector<Frame> again = Frames(700, 720);
  expected.insert(expected.end(), again.begin(), again.end());
  EXPECT_TRUE(Heard() == expected);
}

TEST_F(SoundDeckTest, WithoutSoundTheDeckPlaysSilentlyByItsClockAndSaysWhyOnce) {
  auto now = std::chrono::steady_clock::time_point(1000s);
  const platform::DriveClock clock = [&now] { return now; };
  struct Case {
    const char* name;
    platform::SoundSettings settings;
    const char* driver;
    const char* reason;
  };
  const Case cases[] = {
      {"off", {.enabled = false}, "disk", "sound is turned off in the settings"},
      {"no sound system", {}, "no-such-driver", "no sound system: "},
      // SDL's dummy driver has one device without a name and refuses every name; its disk driver
      // would take the name for a file to write.
      {"no such device", {.device = "Nowhere"}, "dummy", "the sound device \"Nowhere\" cannot be opened: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    environment.Set("SDL_AUDIODRIVER", c.driver);
    platform::SetSoundSettings(c.settings);
    const auto deck = platform::MakeSoundDeck(Sectors(2000), clock);
    deck->Start(100, 1000);
    now += 2s;
    EXPECT_EQ(deck->Position(), 250);
    deck->Pause();
    now += 5s;
    deck->Resume();
    now += 1s;
    EXPECT_EQ(deck->Position(), 325);
    deck->Start(100, 200);
    const std::optional<std::string> notice = platform::TakeSoundNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->starts_with(c.reason)) << *notice;
    EXPECT_FALSE(platform::TakeSoundNotice()) << "once";
    EXPECT_FALSE(fs::exists(Capture()) && !Heard().empty());
  }
}

}  // namespace
