// The board plays a disc from a PC drive: the same image through a file reference, and through the
// MSCDEX back end and the ASPI back end each on a virtual drive of the time and on a current MMC
// drive behind the kernel's interfaces, every drive holding the image. The board's CD file manager
// on threads of its own, the player's loop polling the driver.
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

struct Path {
  const char* name;
  bool aspi;
  bool mmc;
};
constexpr Path kPaths[] = {{"MSCDEX", false, false},
                           {"ASPI", true, false},
                           {"MSCDEX on a current drive", false, true},
                           {"ASPI on a current drive", true, true}};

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
  testing_support::TempFolder temp;
  drive_rig::VirtualDrives drives;
  // A drive holding the image on a path.
  void Use(const Path& path) {
    if (path.mmc) {
      drives.Mmc(path.aspi, image_);
    } else if (path.aspi) {
      drives.Aspi(image_);
    } else {
      drives.Mscdex(image_);
    }
  }

  cd_rig::StandardDisc disc_;
  fs::path image_;
  std::uint32_t gap_ = 0;
  std::uint32_t blocks_ = 0;
};

TEST_P(DrivePlay, TheBoardReceivesTheSameSectorsFromTheFileAndThroughEveryDrive) {
  ASSERT_EQ(rig.Select(image_), errNone);
  cd_rig::BoardSide board(rig, cd_rig::FastOptions());
  Bytes fromFile;
  ASSERT_EQ(drive_rig::BoardRead(rig, board.Manager(), 0, blocks_, fromFile), CdStatus::ok);
  ASSERT_EQ(fromFile.size(), std::size_t{blocks_} * 2352);
  EXPECT_EQ(fromFile, cd_rig::ExpectedSectors(image_, GetParam().scramble, gap_, 0, blocks_));

  for (const Path& path : kPaths) {
    SCOPED_TRACE(path.name);
    Use(path);
    std::int16_t reference = 0;
    ASSERT_EQ(drive_rig::OpenDrive(path.aspi, reference), errNone);
    EXPECT_EQ(reference, path.aspi ? kAspiDriveRef : kMscdexDriveRef);
    ASSERT_EQ(drive_rig::SelectDrive(rig, reference), errNone);
    EXPECT_EQ(rig.Cd().lastOKLBN, static_cast<std::int32_t>(blocks_) + 150 - 1) << "absolute, from the lead-out";
    Bytes throughDrive;
    ASSERT_EQ(drive_rig::BoardRead(rig, board.Manager(), 0, blocks_, throughDrive), CdStatus::ok);
    EXPECT_TRUE(throughDrive == fromFile);
  }
}

// A NEC drive hands raw sectors over without their sync; the back ends put it back. Audio sectors
// have no sync to lose, so only the data sectors before the first audio track are compared.
TEST_P(DrivePlay, NecDrivesGiveTheBoardTheSameDataSectors) {
  ASSERT_EQ(rig.Select(image_), errNone);
  cd_rig::BoardSide board(rig, cd_rig::FastOptions());
  for (const bool aspi : {false, true}) {
    SCOPED_TRACE(aspi ? "ASPI" : "MSCDEX");
    const auto drive = aspi ? drives.Aspi(image_, {.nec = true}) : drives.Mscdex(image_, {.nec = true});
    const auto dataBlocks = static_cast<std::uint32_t>(drive->Tracks().at(1).lba);
    std::int16_t reference = 0;
    ASSERT_EQ(drive_rig::OpenDrive(aspi, reference), errNone);
    ASSERT_EQ(drive_rig::SelectDrive(rig, reference), errNone);
    if (aspi) {
      EXPECT_EQ(rig.Cd().lastOKLBN, 332999 + 150 - 1) << "the fixed table of a NEC drive";
    }
    Bytes sectors;
    ASSERT_EQ(drive_rig::BoardRead(rig, board.Manager(), 0, dataBlocks, sectors), CdStatus::ok);
    EXPECT_TRUE(sectors == cd_rig::ExpectedSectors(image_, GetParam().scramble, gap_, 0, dataBlocks));
  }
}

// Block of a BCD minute, second and frame.
std::uint32_t BlockOf(const std::uint8_t* msf) {
  const auto bin = [](std::uint8_t bcd) { return static_cast<std::uint32_t>((bcd >> 4) * 10 + (bcd & 0x0F)); };
  return bin(msf[0]) * 4500 + bin(msf[1]) * 75 + bin(msf[2]);
}

TEST_P(DrivePlay, TheTablesOfContentsOfTheFileAndOfBothDrivesAgree) {
  ASSERT_EQ(rig.Select(image_), errNone);
  cd_rig::BoardSide board(rig, cd_rig::FastOptions());
  std::array<std::uint8_t, 510> fromFile{};
  ASSERT_EQ(drive_rig::BoardToc(rig, board.Manager(), fromFile), CdStatus::ok);

  std::array<std::array<std::uint8_t, 510>, std::size(kPaths)> fromDrives{};
  for (std::size_t i = 0; i < std::size(kPaths); ++i) {
    Use(kPaths[i]);
    std::int16_t reference = 0;
    ASSERT_EQ(drive_rig::OpenDrive(kPaths[i].aspi, reference), errNone);
    ASSERT_EQ(drive_rig::SelectDrive(rig, reference), errNone);
    ASSERT_EQ(drive_rig::BoardToc(rig, board.Manager(), fromDrives[i]), CdStatus::ok);
    EXPECT_EQ(fromDrives[i], fromDrives[0]) << kPaths[i].name << " and " << kPaths[0].name;
  }
  const std::array<std::uint8_t, 510>& fromDrive = fromDrives[0];

  // The image's table counts its times from the image's first sector (no gap added); a drive's
  // from the start of the disc.
  const std::uint32_t shift = 150 - gap_;
  const std::size_t audioTracks = disc_.audio.size();
  ASSERT_GT(audioTracks, 0u);
  // Entry 0: the image's builder writes first track 2 and disc type 0x10; a drive has its data
  // track 1 first and mixed tracks (0x20).
  EXPECT_EQ((Bytes{fromFile.begin(), fromFile.begin() + 5}), (Bytes{0x00, 0xA0, 0x02, 0x10, 0x00}));
  EXPECT_EQ((Bytes{fromDrive.begin(), fromDrive.begin() + 5}), (Bytes{0x00, 0xA0, 0x01, 0x20, 0x00}));
  // Entry 1: the last track, binary from the image, BCD from a drive: the same below ten.
  EXPECT_EQ(fromFile[5 + 1], 0xA1);
  EXPECT_EQ(fromDrive[5 + 1], 0xA1);
  EXPECT_EQ(fromFile[5 + 2], audioTracks + 1);
  EXPECT_EQ(fromDrive[5 + 2], audioTracks + 1);
  EXPECT_EQ(fromFile[5], 0x00);
  EXPECT_EQ(fromDrive[5], 0x00) << "audio tracks present";
  // Entry 2: the lead-out.
  EXPECT_EQ(fromDrive[10 + 1], 0xA2);
  EXPECT_EQ(BlockOf(&fromFile[10 + 2]) + shift, BlockOf(&fromDrive[10 + 2]));
  EXPECT_EQ(BlockOf(&fromDrive[10 + 2]), blocks_ + 150);
  // A drive lists its data track at 00:02:00, then the audio tracks where the image has them.
  EXPECT_EQ((Bytes{fromDrive.begin() + 15, fromDrive.begin() + 20}), (Bytes{0x04, 0x01, 0x00, 0x02, 0x00}));
  for (std::size_t i = 0; i < audioTracks; ++i) {
    const std::uint8_t* file = &fromFile[15 + 5 * i];
    const std::uint8_t* drive = &fromDrive[20 + 5 * i];
    EXPECT_EQ(file[0], 0x00);
    EXPECT_EQ(drive[0], 0x00);
    EXPECT_EQ(file[1], i + 2);
    EXPECT_EQ(drive[1], i + 2);
    EXPECT_EQ(BlockOf(file + 2) + shift, BlockOf(drive + 2)) << "audio track " << i + 2;
  }
  EXPECT_TRUE(std::all_of(fromFile.begin() + 15 + 5 * static_cast<std::ptrdiff_t>(audioTracks), fromFile.end(),
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(fromDrive.begin() + 20 + 5 * static_cast<std::ptrdiff_t>(audioTracks), fromDrive.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Images, DrivePlay,
                         testing::Values(cd_rig::ImageOptions{false, false}, cd_rig::ImageOptions{true, false},
                                         cd_rig::ImageOptions{false, true}, cd_rig::ImageOptions{true, true}),
                         [](const auto& param) {
                           return std::string(param.param.scramble ? "Scrambled" : "Plain") +
                                  (param.param.gap ? "WithGap" : "WithoutGap");
                         });

}  // namespace
