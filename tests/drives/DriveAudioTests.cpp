// CD audio of a PC drive through the CD service: the board's audio command starts the drive's own
// play (volume, stop address, start address), every poll reports the drive's position to the
// board, a pause holds it, the drive's end ends the play, and a drive that refuses every play is
// tried at twelve start addresses. Both back ends, each with a virtual drive on a clock of the
// test's.
#include <optional>

#include <gtest/gtest.h>

#include "driver/DRVRCDFM.h"
#include "driver/PCDRIVES.h"
#include "tests/drives/DriveRig.h"

namespace {

using namespace kestrune;
using cd_rig::At;
using cd_rig::Position;
using drive_rig::Bytes;

class DriveAudio : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { InstallCdDriveCalls(&PCDriveCalls()); }
  bool aspi() const { return GetParam(); }

  void Use(platform::ImageDriveOptions options) {
    options.clock = clock.Function();
    drive_ = aspi() ? drives.Aspi(drive_rig::SharedDiscs().longAudio, std::move(options))
                    : drives.Mscdex(drive_rig::SharedDiscs().longAudio, std::move(options));
    std::int16_t reference = 0;
    ASSERT_EQ(drive_rig::OpenDrive(aspi(), reference), errNone);
    ASSERT_EQ(drive_rig::SelectDrive(rig, reference), errNone);
    track_ = static_cast<std::uint32_t>(drive_->Tracks().at(1).lba) + 150;
  }
  // The board's audio command from one absolute block to another.
  void PlayAudio(std::uint32_t startBlock, std::uint32_t endBlock, std::uint32_t volume = 0) {
    rig.SetLong(kCdAudioVolume, volume);
    rig.SetLong(kCdBoardTicks, 100);
    rig.Post(kOpPlayAudio, startBlock, 0);
    const auto end = cd_rig::BcdOf(endBlock);
    rig.Bus().CopyIn(0x2015, std::as_bytes(std::span(end)));
  }
  // One poll and the position it reported, if it interrupted the board.
  std::optional<Position> Poll() {
    const std::uint32_t before = rig.Bus().StrobeCount(platform::Strobe::interrupt);
    EXPECT_EQ(rig.Poll(), errNone);
    if (rig.Bus().StrobeCount(platform::Strobe::interrupt) == before) return std::nullopt;
    EXPECT_EQ(rig.Bus().StrobeCount(platform::Strobe::interrupt), before + 1) << "one interrupt a poll";
    return Position{rig.Word(0x08), rig.Word(0x0A), rig.Word(0x06)};
  }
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
        if (header[2] == 0x84) starts.push_back(header[14] | (header[15] << 8) | (header[16] << 16) | (header[17] << 24));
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
  std::uint32_t track_ = 0;
};

TEST_P(DriveAudio, TheDrivePlaysPausesReportsItsPositionAndEnds) {
  Use({});
  // Attenuations 0x10 (left, byte 0x40) and 0x20 (right, byte 0x42).
  PlayAudio(track_, track_ + 750, 0x10002000);
  EXPECT_EQ(Poll(), At(track_, 0x0200));
  EXPECT_TRUE(rig.Cd().audioPlaying);
  EXPECT_EQ(drive_->Volume(), std::make_pair(std::uint8_t{255 - 0x20}, std::uint8_t{255 - 0x40}));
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
  EXPECT_FALSE(drive_->AudioBusy());
}

TEST_P(DriveAudio, TheCleanUpStopsTheDrivesPlay) {
  Use({});
  PlayAudio(track_, track_ + 1000);
  ASSERT_EQ(Poll(), At(track_, 0x0200));
  ASSERT_TRUE(drive_->AudioBusy());
  CDFMCleanUp(rig.Cd());
  EXPECT_FALSE(rig.Cd().audioPlaying);
  EXPECT_FALSE(drive_->AudioBusy());
}

TEST_P(DriveAudio, ADriveThatRefusesEveryPlayIsTriedAtTwelveStartsAndTheCommandSucceeds) {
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
  Use({});
  PlayAudio(track_ + 100, track_ + 100);
  EXPECT_EQ(rig.Poll(), errNone);
  EXPECT_FALSE(rig.Cd().audioPlaying);
  EXPECT_TRUE(PlayStarts().empty());
  EXPECT_FALSE(drive_->AudioBusy());
}

INSTANTIATE_TEST_SUITE_P(BackEnds, DriveAudio, testing::Values(false, true),
                         [](const auto& param) { return param.param ? "Aspi" : "Mscdex"; });

}  // namespace
