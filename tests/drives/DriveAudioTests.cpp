// CD audio of a PC drive through the CD service: the board's audio command starts the drive's own
// play (volume, stop address, start address), every poll reports the drive's position to the
// board, a pause holds it, the drive's end ends the play, and a drive that refuses every play is
// tried at twelve start addresses. Both back ends, each with a virtual drive of the time and with
// a current MMC drive behind the kernel's interfaces, on a clock of the test's; no stop of the
// service's spins a current drive's disc down, and after a play the disc ejects.
#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "driver/DRVRCDFM.h"
#include "driver/PCDRIVES.h"
#include "tests/drives/DriveRig.h"

namespace {

using namespace kestrune;
using cd_rig::At;
using cd_rig::Position;
using drive_rig::Bytes;

struct DriveKind {
  bool aspi;
  bool mmc;  // a current MMC drive, else a virtual drive of the time
};

class DriveAudio : public testing::TestWithParam<DriveKind> {
 protected:
  void SetUp() override { InstallCdDriveCalls(&PCDriveCalls()); }
  bool aspi() const { return GetParam().aspi; }
  bool mmc() const { return GetParam().mmc; }

  void Use(platform::ImageDriveOptions options = {}) {
    const std::filesystem::path image = drive_rig::SharedDiscs().longAudio;
    if (mmc()) {
      // The kernel's waits for a drive becoming ready pass on the drive's clock.
      mmc_ = drives.Mmc(aspi(), image, {.clock = clock.Function()},
                        {[this](std::chrono::milliseconds wait) { clock.Advance(wait); }});
    } else {
      options.clock = clock.Function();
      drive_ = aspi() ? drives.Aspi(image, std::move(options)) : drives.Mscdex(image, std::move(options));
    }
    ASSERT_EQ(drive_rig::OpenDrive(aspi(), reference_), errNone);
    ASSERT_EQ(drive_rig::SelectDrive(rig, reference_), errNone);
    track_ = drive_rig::FactsOf(image).audioTracks.at(0) + 150;
  }
  std::pair<std::uint8_t, std::uint8_t> Volume() {
    return mmc() ? std::make_pair(mmc_->Look().left, mmc_->Look().right) : drive_->Volume();
  }
  // Whether the drive plays: its own answer, asked directly.
  bool Busy() {
    if (!mmc()) return drive_->AudioBusy();
    const Bytes subChannel = {0x42, 0, 0, 0, 0, 0, 0, 0, 4, 0};
    Bytes reply(4);
    EXPECT_EQ(mmc_->Execute({subChannel, platform::ScsiDirection::fromDevice, reply}).status, platform::kScsiGood);
    return reply[1] == 0x11;
  }
  // The board's audio command from one absolute block to another.
  void PlayAudio(std::uint32_t startBlock, std::uint32_t endBlock, std::uint32_t volume = 0) {
    rig.SetLong(kCdAudioVolume, volume);
    cd_rig::PostAudioPlay(rig, startBlock, endBlock);
  }
  std::optional<Position> Poll() { return cd_rig::PollPosition(rig); }
  // The starting blocks of the plays the drive was asked for.
  std::vector<std::int32_t> PlayStarts() {
    std::vector<std::int32_t> starts;
    if (aspi()) {
      for (const auto& request : aspiLog.TakeCommands()) {
        const auto cdb = request.Cdb();
        if (cdb[0] == 0x45) starts.push_back((cdb[2] << 24) | (cdb[3] << 16) | (cdb[4] << 8) | cdb[5]);
      }
    } else {
      for (const auto& request : mscdexLog.Take()) {
        const Bytes& header = request.header;
        if (header[2] == 0x84)
          starts.push_back(header[14] | (header[15] << 8) | (header[16] << 16) | (header[17] << 24));
      }
    }
    return starts;
  }

  cd_rig::DriverRig rig;
  drive_rig::FakeClock clock;
  drive_rig::VirtualDrives drives;
  drive_rig::MscdexLog mscdexLog;
  drive_rig::AspiLog aspiLog;
  std::shared_ptr<platform::ImageCdromDrive> drive_;
  std::shared_ptr<platform::MmcDrive> mmc_;
  std::int16_t reference_ = 0;
  std::uint32_t track_ = 0;
};

TEST_P(DriveAudio, TheDrivePlaysPausesReportsItsPositionAndEnds) {
  Use();
  // Attenuations 0x10 (left, byte 0x40) and 0x20 (right, byte 0x42).
  PlayAudio(track_, track_ + 750, 0x10002000);
  EXPECT_EQ(Poll(), At(track_, 0x0200));
  EXPECT_TRUE(rig.Cd().audioPlaying);
  EXPECT_EQ(Volume(), std::make_pair(std::uint8_t{255 - 0x20}, std::uint8_t{255 - 0x40}));
  EXPECT_EQ(PlayStarts(), std::vector<std::int32_t>{static_cast<std::int32_t>(track_) - 150});
  EXPECT_EQ(gCDDAStopAddr, static_cast<std::int32_t>(track_) + 750 - 150) << "the drive's address of the end";

  clock.Advance(std::chrono::seconds(2));
  EXPECT_EQ(Poll(), At(track_ + 150, 0x0200));
  rig.Post(kOpPause, 0, 0);
  EXPECT_EQ(Poll(), At(track_ + 150, 0x0200));
  clock.Advance(std::chrono::seconds(5));
  EXPECT_EQ(Poll(), At(track_ + 150, 0x0200)) << "the position stands while paused";
  EXPECT_TRUE(rig.Cd().audioPlaying);
  rig.Post(kOpContinue, 0, 0);
  EXPECT_EQ(Poll(), At(track_ + 150, 0x0200));
  clock.Advance(std::chrono::seconds(6));
  EXPECT_EQ(Poll(), At(track_ + 600, 0x0200));
  clock.Advance(std::chrono::seconds(2));
  EXPECT_EQ(Poll(), At(track_ + 750, 0x8200)) << "the end, reported once";
  EXPECT_FALSE(rig.Cd().audioPlaying);
  EXPECT_FALSE(Poll().has_value());
  EXPECT_FALSE(Busy());
  // The player's close: the door unlocked, the disc out.
  EXPECT_EQ(_PCDRIVEALLOWREMOVAL(reference_), errNone);
  EXPECT_EQ(_PCDRIVEEJECT(reference_), errNone);
  if (mmc()) {
    EXPECT_TRUE(mmc_->Look().trayOpen);
    EXPECT_EQ(mmc_->Look().spinDowns, 0u) << "only the eject stopped the disc";
  } else {
    EXPECT_TRUE(drive_->Door().open);
  }
}

// A new command during a pause stops the audio, and so does the service after the end of every
// play; the disc goes on spinning, and the next read is served at once.
TEST_P(DriveAudio, StopsEndThePlayButLeaveTheDiscSpinning) {
  Use();
  PlayAudio(track_, track_ + 750);
  ASSERT_EQ(Poll(), At(track_, 0x0200));
  rig.Post(kOpPause, 0, 0);
  ASSERT_EQ(Poll(), At(track_, 0x0200));
  rig.Post(kOpSeekOrPlay, 150 + 16, 0);
  EXPECT_EQ(rig.Poll(), errNone);
  EXPECT_FALSE(rig.Cd().audioPlaying);
  EXPECT_FALSE(Busy());
  PlayAudio(track_, track_ + 75);
  ASSERT_EQ(Poll(), At(track_, 0x0200));
  clock.Advance(std::chrono::seconds(2));
  EXPECT_EQ(Poll(), At(track_ + 75, 0x8200));
  drive_rig::FarBuffer sectors(2 * 2352);
  ASSERT_EQ(_PCDRIVESETPOS(reference_, 16), errNone);
  const auto before = clock.Now();
  ASSERT_EQ(_PCDRIVEREAD(reference_, 2, sectors.Far()), errNone);
  EXPECT_EQ(clock.Now(), before) << "no wait for the disc to spin up";
  const Bytes expected = cd_rig::ExpectedSectors(drive_rig::SharedDiscs().longAudio, false, 0, 16, 2);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sectors.Bytes().begin()));
  if (mmc()) {
    EXPECT_EQ(mmc_->Look().spinDowns, 0u);
  }
}

TEST_P(DriveAudio, TheCleanUpStopsTheDrivesPlay) {
  Use();
  PlayAudio(track_, track_ + 1000);
  ASSERT_EQ(Poll(), At(track_, 0x0200));
  ASSERT_TRUE(Busy());
  CDFMCleanUp(rig.Cd());
  EXPECT_FALSE(rig.Cd().audioPlaying);
  EXPECT_FALSE(Busy());
}

// The virtual drive of the time can be told to refuse every play.
class RefusingDrive : public DriveAudio {};

TEST_P(RefusingDrive, ADriveThatRefusesEveryPlayIsTriedAtTwelveStartsAndTheCommandSucceeds) {
  Use({.failPlays = true});
  PlayAudio(track_, track_ + 750);
  EXPECT_EQ(rig.Poll(), errNone);
  EXPECT_FALSE(rig.Cd().audioPlaying);
  EXPECT_EQ(Poll(), std::nullopt) << "no audio reports";
  std::vector<std::int32_t> expected;
  for (std::int32_t i = 0; i < 12; ++i) expected.push_back(static_cast<std::int32_t>(track_) - 150 + 25 * i);
  EXPECT_EQ(PlayStarts(), expected);
}

TEST_P(DriveAudio, AnEndNotAfterTheStartFailsEveryAttemptWithoutAskingTheDrive) {
  Use();
  PlayAudio(track_ + 100, track_ + 100);
  EXPECT_EQ(rig.Poll(), errNone);
  EXPECT_FALSE(rig.Cd().audioPlaying);
  EXPECT_TRUE(PlayStarts().empty());
  EXPECT_FALSE(Busy());
}

std::string NameOf(const testing::TestParamInfo<DriveKind>& info) {
  return std::string(info.param.aspi ? "Aspi" : "Mscdex") + (info.param.mmc ? "OnMmc" : "");
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveAudio,
                         testing::Values(DriveKind{false, false}, DriveKind{true, false}, DriveKind{false, true},
                                         DriveKind{true, true}),
                         NameOf);
INSTANTIATE_TEST_SUITE_P(Drives, RefusingDrive, testing::Values(DriveKind{false, false}, DriveKind{true, false}),
                         NameOf);

}  // namespace
