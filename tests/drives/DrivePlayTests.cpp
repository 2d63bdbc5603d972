// The board plays a disc from a PC drive: the same image through a file reference, through the
// MSCDEX back end and through the ASPI back end, each drive a virtual drive holding the image. The
// board's CD file manager on threads of its own, the player's loop polling the driver.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "board/CdFileManager.h"
#include "driver/CDUTILS.h"
#include "driver/PCDRIVES.h"
#include "tests/cd/CdRig.h"
#include "tests/drives/DriveRig.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
using board::CdStatus;
using drive_rig::Bytes;

class DrivePlay : public testing::TestWithParam<cd_rig::ImageOptions> {
 protected:
  void SetUp() override {
    InstallCdDriveCalls(&PCDriveCalls());
    disc_ = cd_rig::WriteStandardFolder(temp / "disc");
    image_ = cd_rig::BuildImage(temp, "disc.cd", disc_, GetParam());
    gap_ = GetParam().gap ? 150 : 0;
    blocks_ = static_cast<std::uint32_t>(fs::file_size(image_) / 2352) - gap_;
  }

  cd_rig::DriverRig rig;
  tool_run::TempFolder temp;
  drive_rig::VirtualDrives drives;
  cd_rig::StandardDisc disc_;
  fs::path image_;
  std::uint32_t gap_ = 0;
  std::uint32_t blocks_ = 0;
};

TEST_P(DrivePlay, TheBoardReceivesTheSameSectorsFromTheFileAndThroughBothBackEnds) {
  ASSERT_EQ(rig.Select(image_), errNone);
  cd_rig::BoardSide board(rig, cd_rig::FastOptions());
  Bytes fromFile;
  ASSERT_EQ(drive_rig::BoardRead(rig, board.Manager(), 0, blocks_, fromFile), CdStatus::ok);
  ASSERT_EQ(fromFile.size(), std::size_t{blocks_} * 2352);
  EXPECT_EQ(fromFile, cd_rig::ExpectedSectors(image_, GetParam().scramble, gap_, 0, blocks_));

  drives.Mscdex(image_);
  std::int16_t reference = 0;
  ASSERT_EQ(drive_rig::OpenDrive(false, reference), errNone);
  EXPECT_EQ(reference, kMscdexDriveRef);
  ASSERT_EQ(drive_rig::SelectDrive(rig, reference), errNone);
  EXPECT_EQ(rig.Cd().lastOKLBN, static_cast<std::int32_t>(blocks_) + 150 - 1) << "absolute, from the lead-out";
  Bytes throughMscdex;
  ASSERT_EQ(drive_rig::BoardRead(rig, board.Manager(), 0, blocks_, throughMscdex), CdStatus::ok);
  EXPECT_TRUE(throughMscdex == fromFile) << "MSCDEX";


  drives.Aspi(image_);
  ASSERT_EQ(drive_rig::OpenDrive(true, reference), errNone);
  EXPECT_EQ(reference, kAspiDriveRef);
  ASSERT_EQ(drive_rig::SelectDrive(rig, reference), errNone);
  Bytes throughAspi;
  ASSERT_EQ(drive_rig::BoardRead(rig, board.Manager(), 0, blocks_, throughAspi), CdStatus::ok);
  EXPECT_TRUE(throughAspi == fromFile) << "ASPI";
}

INSTANTIATE_TEST_SUITE_P(Images, DrivePlay,
                         testing::Values(cd_rig::ImageOptions{false, false}, cd_rig::ImageOptions{true, false},
                                         cd_rig::ImageOptions{false, true}, cd_rig::ImageOptions{true, true}),
                         [](const auto& param) {
                           return std::string(param.param.scramble ? "Scrambled" : "Plain") +
                                  (param.param.gap ? "WithGap" : "WithoutGap");
                         });

}  // namespace
