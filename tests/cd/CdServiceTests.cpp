// The CD service end to end: the board's CD file manager on a thread of its own posts commands and
// takes interrupts from the strobe log while the player's loop polls the driver, with images and
// streams built by mkcdi and mkmpeg. What the board receives is compared byte for byte with the
// image, read independently.
#include <algorithm>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "board/CdFileManager.h"
#include "board/Sha256.h"
#include "driver/CDUTILS.h"
#include "tests/cd/CdRig.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;
using board::CdStatus;
using cd_rig::Bytes;

// Collects what a transfer delivers.
struct Collected {
  // The raw bytes of every sector delivered, in order.
  Bytes bytes;
  board::Sha256 sha;
  // The sink returns false once the number of whole sectors collected reaches stopAfter. With
  // stopAfter 10, the 10th sector gives 10 < 10, which is false. The default of SIZE_MAX never
  // stops.
  board::CdSectorSink Sink(std::size_t stopAfter = SIZE_MAX) {
    return [this, stopAfter](std::span<const std::byte> sector) {
      const auto* data = reinterpret_cast<const std::uint8_t*>(sector.data());
      bytes.insert(bytes.end(), data, data + sector.size());
      sha.Update(sector);
      return bytes.size() / 2352 < stopAfter;
    };
  }
};

std::string ShaOf(const Bytes& bytes) {
  board::Sha256 sha;
  sha.Update(std::span<const std::uint8_t>(bytes));
  return board::DigestHex(sha.Finish());
}

// The end mark the host sets when a transfer ends at the end of the source: on the last whole
// sector of the last read (reads are 24 sectors from the start of the command), unless a sector of
// that read already ends a record or file.
void MarkLastRead(Bytes& sectors) {
  const std::size_t whole = sectors.size() / 2352;
  if (whole == 0) return;
  // first is the first sector of the last 24-sector read. For 50 sectors, (50 - 1) / 24 * 24 = 48,
  // so the last read is sectors 48–49.
  const std::size_t first = ((sectors.size() + 2351) / 2352 - 1) / 24 * 24;
  const std::span<const std::uint8_t> lastRead = std::span(sectors).subspan(first * 2352);
  if (AnyEndedRTFSector(lastRead, static_cast<std::uint32_t>(whole - first))) return;
  // The 0x80 bit goes into byte 18 and byte 22 of the last whole sector, which are the submode
  // bytes of both subheader copies.
  sectors[(whole - 1) * 2352 + 18] |= 0x80;
  sectors[(whole - 1) * 2352 + 22] |= 0x80;
}

class Service : public testing::Test {
 protected:
  void StartBoard(board::CdOptions options = cd_rig::FastOptions()) {
    // The tests call this after Select, so the board is started against a disc that is already
    // selected.
    board_ = std::make_unique<cd_rig::BoardSide>(rig, options);
  }
  board::CdFileManager& Fm() { return board_->Manager(); }
  // Runs a board command while the loop polls; the board's status.
  template <typename Command>
  CdStatus Run(Command command) {
    return rig.WhilePolling(std::move(command));
  }

  // Members are destroyed in reverse order, so board_ and its threads go before rig and its
  // window.
  cd_rig::DriverRig rig;
  testing_support::TempFolder temp;
  std::unique_ptr<cd_rig::BoardSide> board_;
};

class ServiceImages : public Service, public testing::WithParamInterface<cd_rig::ImageOptions> {
 protected:
  void SetUp() override {
    disc_ = cd_rig::WriteStandardFolder(temp / "disc");
    image_ = cd_rig::BuildImage(temp, "disc.cd", disc_, GetParam());
    // With the gap option the image starts with 150 extra sectors. Expected() skips them, and
    // blocks_ leaves them out.
    gap_ = GetParam().gap ? 150 : 0;
    ASSERT_EQ(rig.Select(image_), errNone);
    blocks_ = static_cast<std::uint32_t>(fs::file_size(image_) / 2352) - gap_;
    StartBoard();
  }
  Bytes Expected(std::uint32_t lbn, std::uint32_t count) {
    return cd_rig::ExpectedSectors(image_, GetParam().scramble, gap_, lbn, count);
  }

  cd_rig::StandardDisc disc_;
  fs::path image_;
  std::uint32_t gap_ = 0;
  std::uint32_t blocks_ = 0;  // blocks from 00:02:00 on
};

TEST_P(ServiceImages, ReadsDeliverTheImagesSectorsByteForByte) {
  struct Case {
    std::uint32_t lbn;
    std::uint32_t count;
  };
  // The cases cover single sectors, ranges spanning more than one 24-sector read, the last three
  // blocks exactly, and a range running 7 blocks past the end.
  const Case cases[] = {{0, 1}, {16, 1}, {0, 30}, {20, 50}, {blocks_ - 3, 3}, {blocks_ - 3, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE("lbn " + std::to_string(c.lbn) + " count " + std::to_string(c.count));
    Collected got;
    ASSERT_EQ(Run([&] { return Fm().Read(c.lbn, c.count, got.Sink()); }), CdStatus::ok);
    Bytes expected = Expected(c.lbn, c.count);
    // Only a request running past the end gets the end mark. Its expected bytes are already cut
    // back to the blocks that exist.
    if (c.lbn + c.count > blocks_) MarkLastRead(expected);
    EXPECT_EQ(got.bytes.size(), expected.size());
    EXPECT_TRUE(got.bytes == expected);
    EXPECT_EQ(board::DigestHex(got.sha.Finish()), ShaOf(expected));
    EXPECT_EQ(rig.firstError, 0);
  }
  // Bits 15 and 0 of word 0 must be clear once all reads are done.
  EXPECT_EQ(rig.Word(0x00) & 0x8001, 0) << "the board no longer wants service";
}

TEST_P(ServiceImages, APlayToTheEndStopsAtTheLastBlock) {
  // Each play runs to the end, starting from the first block, a middle block and the very last
  // block.
  for (std::uint32_t lbn : {0u, 30u, blocks_ - 1}) {
    SCOPED_TRACE(lbn);
    Collected got;
    ASSERT_EQ(Run([&] { return Fm().Play(lbn, std::nullopt, got.Sink()); }), CdStatus::ok)
        << rig.firstError << " " << testing::PrintToString(rig.TakeMessages());
    Bytes expected = Expected(lbn, blocks_ - lbn);
    MarkLastRead(expected);
    EXPECT_EQ(got.bytes.size(), std::size_t{blocks_ - lbn} * 2352);
    EXPECT_TRUE(got.bytes == expected);
  }
  Collected counted;
  // A counted play of 40 blocks from block 5 lies wholly inside the image.
  ASSERT_EQ(Run([&] { return Fm().Play(5, 40, counted.Sink()); }), CdStatus::ok)
      << rig.firstError << " " << testing::PrintToString(rig.TakeMessages());
  EXPECT_TRUE(counted.bytes == Expected(5, 40)) << "an explicit count ends without a mark";
}

TEST_P(ServiceImages, TheTableOfContentsMatchesTheFiles) {
  std::array<std::uint8_t, 510> toc{};
  ASSERT_EQ(Run([&] { return Fm().ReadToc(toc); }), CdStatus::ok);
  disc_reader::Image reader(disc_reader::ReadWholeFile(image_));
  // The reference image is descrambled first, so the table of contents is built from the same
  // bytes the board sees.
  if (GetParam().scramble) reader.Descramble();
  EXPECT_EQ(toc, disc_reader::TableOfContents(reader, gap_));
  EXPECT_EQ(toc[7], 3) << "tracks 2 and 3";
}

TEST_P(ServiceImages, TheBoardListsDirectoriesAndReadsFilesThroughCdCommands) {
  std::vector<board::CdDirEntry> root;
  ASSERT_EQ(Run([&] { return Fm().ListDirectory("/", root); }), CdStatus::ok);
  std::vector<std::string> names;
  for (const auto& entry : root) names.push_back(entry.name + (entry.directory ? "/" : ""));
  // The listing is sorted by name, and directories are shown with a trailing slash.
  EXPECT_EQ(names, (std::vector<std::string>{"A.DAT", "B.DAT", "MOVIE.rtf", "MUSIC/", "SUB/"}));

  std::vector<board::CdDirEntry> music;
  ASSERT_EQ(Run([&] { return Fm().ListDirectory("music", music); }), CdStatus::ok) << "names match without case";
  ASSERT_EQ(music.size(), 2u);
  EXPECT_EQ(music[0].name, "T1.DA");
  EXPECT_NE(music[0].attributes & 0x4000, 0) << "CD audio";

  std::vector<std::byte> data;
  ASSERT_EQ(Run([&] { return Fm().ReadFile("/SUB/C.DAT", data); }), CdStatus::ok);
  const Bytes expected = tool_run::Pattern(3000, 3);
  ASSERT_EQ(data.size(), expected.size());
  EXPECT_EQ(std::memcmp(data.data(), expected.data(), data.size()), 0);
  // A missing file and a missing directory both give notFound rather than a host error.
  EXPECT_EQ(Run([&] { return Fm().ReadFile("/SUB/NONE.DAT", data); }), CdStatus::notFound);
  EXPECT_EQ(Run([&] { return Fm().ListDirectory("/NOWHERE", music); }), CdStatus::notFound);
}

INSTANTIATE_TEST_SUITE_P(Images, ServiceImages,
                         testing::Values(cd_rig::ImageOptions{false, false}, cd_rig::ImageOptions{true, false},
                                         cd_rig::ImageOptions{false, true}, cd_rig::ImageOptions{true, true}),
                         [](const auto& test) {
                           // The suite names are Plain, Scrambled, PlainWithGap and
                           // ScrambledWithGap.
                           return std::string(test.param.scramble ? "Scrambled" : "Plain") +
                                  (test.param.gap ? "WithGap" : "");
                         });

TEST_F(Service, AnMpegPlayNumbersSectorsFromTheFirstPackAndMarksTheLastSend) {
  const fs::path stream = cd_rig::BuildStream(temp, "m.rtf", 100, 20);
  const Bytes bytes = disc_reader::ReadWholeFile(stream);
  const auto packs = disc_reader::SplitPacks(bytes);
  ASSERT_EQ(rig.Select(stream), errNone);
  StartBoard();
  struct Case {
    const char* name;
    std::uint32_t position;
    std::size_t first;
  };
  // fifth is the byte offset of packs[4] in the stream file.
  const std::uint32_t fifth = static_cast<std::uint32_t>(packs[4].data() - bytes.data());
  for (const Case& c : {Case{"from the start", 0, 0}, Case{"from the fifth pack", fifth, 4},
                        Case{"from inside the fifth pack", fifth - 1000, 4}}) {
    SCOPED_TRACE(c.name);
    Collected got;
    ASSERT_EQ(Run([&] { return Fm().MpegPlay(c.position, got.Sink()); }), CdStatus::ok);
    const std::size_t sectors = packs.size() - c.first;
    // The number of marked sectors is what remains modulo 6, or 6 when nothing remains. For
    // example, 116 remaining sectors give 116 % 6 = 2 marked.
    const Bytes expected = cd_rig::ExpectedRealTimeSectors(bytes, c.first, sectors % 6 == 0 ? 6 : sectors % 6);
    EXPECT_EQ(got.bytes.size(), expected.size());
    EXPECT_TRUE(got.bytes == expected);
  }
}

TEST_F(Service, AStopRequestEndsAPlayAndTheNextCommandIsServed) {
  testing_support::TempFolder folder;
  const cd_rig::StandardDisc disc = cd_rig::WriteStandardFolder(folder / "disc");
  const fs::path image = cd_rig::BuildImage(temp, "disc.cd", disc, {});
  ASSERT_EQ(rig.Select(image), errNone);
  StartBoard();
  Collected stopped;
  // The sink stops after 10 sectors, so the play ends as stopped with exactly 10 sectors
  // delivered.
  EXPECT_EQ(Run([&] { return Fm().Play(0, std::nullopt, stopped.Sink(10)); }), CdStatus::stopped);
  EXPECT_EQ(stopped.bytes.size(), 10u * 2352);
  EXPECT_FALSE(rig.Cd().playing);
  EXPECT_EQ(rig.Word(0x3C), 0);
  Collected next;
  ASSERT_EQ(Run([&] { return Fm().Read(40, 5, next.Sink()); }), CdStatus::ok);
  // After the stop, a plain read is served with the right bytes and no poll error.
  EXPECT_TRUE(next.bytes == cd_rig::ExpectedSectors(image, false, 0, 40, 5));
  EXPECT_EQ(rig.firstError, 0);
}

TEST_F(Service, SeekEjectAndASmallRing) {
  testing_support::TempFolder folder;
  const cd_rig::StandardDisc disc = cd_rig::WriteStandardFolder(folder / "disc");
  const fs::path image = cd_rig::BuildImage(temp, "disc.cd", disc, {});
  ASSERT_EQ(rig.Select(image), errNone);
  board::CdOptions options = cd_rig::FastOptions();
  // The ring holds just 24 sectors, which is one read, yet a 100-block read must still arrive
  // complete.
  options.ringSize = 24 * 2352;
  StartBoard(options);

  EXPECT_EQ(Run([&] { return Fm().Seek(30); }), CdStatus::ok);
  EXPECT_EQ(Fm().Counters().seekCompletions, 1u);
  EXPECT_EQ(rig.Word(0x3E), 0);

  Collected got;
  ASSERT_EQ(Run([&] { return Fm().Read(0, 100, got.Sink()); }), CdStatus::ok);
  EXPECT_TRUE(got.bytes == cd_rig::ExpectedSectors(image, false, 0, 0, 100)) << "a ring of one read still delivers all";

  EXPECT_EQ(Run([&] { return Fm().Eject(); }), CdStatus::ok);
  std::array<std::uint32_t, 5> results{};
  // After the eject, status 813 reports 1 in its first slot.
  ASSERT_EQ(rig.Status(813, results), errNone);
  EXPECT_EQ(results[0], 1u);
}

TEST_F(Service, TheHostsErrorsReachTheBoard) {
  testing_support::TempFolder folder;
  const cd_rig::StandardDisc disc = cd_rig::WriteStandardFolder(folder / "disc");
  const fs::path image = cd_rig::BuildImage(temp, "disc.cd", disc, {});
  Bytes broken = disc_reader::ReadWholeFile(image);
  broken[16 * 2352 + 172] = 0x7F;  // the path table lies far beyond the image
  testing_support::WriteBytes(temp / "broken.cd", broken);
  ASSERT_EQ(rig.Select(temp / "broken.cd"), errNone);
  StartBoard();
  std::array<std::uint8_t, 510> toc{};
  EXPECT_EQ(Run([&] { return Fm().ReadToc(toc); }), CdStatus::hostError);
  // The driver's first poll error is errRead. The result is sticky, so ClearResult runs before the
  // next command is tried.
  EXPECT_EQ(rig.firstError, errRead);
  std::vector<board::CdDirEntry> entries;
  rig.ClearResult();
  EXPECT_EQ(Run([&] { return Fm().ListDirectory("/", entries); }), CdStatus::badDisc);

  rig.ClearResult();
  // After control 713 there is no source, and ReadToc fails with errBadRefNum.
  ASSERT_EQ(rig.Control(713), errNone);
  rig.firstError = 0;
  EXPECT_EQ(Run([&] { return Fm().ReadToc(toc); }), CdStatus::hostError) << "no source";
  EXPECT_EQ(rig.firstError, errBadRefNum);

  // These calls run without the polling loop. The board refuses such out-of-range counts and
  // blocks itself, and still returns.
  EXPECT_EQ(Fm().Read(0, 2'000'000, [](auto) { return true; }), CdStatus::refused);
  EXPECT_EQ(Fm().Seek(500'000), CdStatus::refused);
}

TEST_F(Service, TheBoardsRealTimeClockDrivesTheDelivery) {
  testing_support::TempFolder folder;
  const cd_rig::StandardDisc disc = cd_rig::WriteStandardFolder(folder / "disc");
  const fs::path image = cd_rig::BuildImage(temp, "disc.cd", disc, {.scramble = true});
  ASSERT_EQ(rig.Select(image), errNone);
  board::CdOptions options = cd_rig::FastOptions();
  // With real-time ticks, the tick counter must advance while the board waits on the 36-block
  // read.
  options.ticks = board::CdTicks::realTime;
  StartBoard(options);
  Collected got;
  const std::uint32_t before = Fm().Ticks();
  ASSERT_EQ(Run([&] { return Fm().Read(0, 36, got.Sink()); }), CdStatus::ok);
  EXPECT_TRUE(got.bytes == cd_rig::ExpectedSectors(image, true, 0, 0, 36));
  EXPECT_GT(Fm().Ticks(), before) << "the clock ran while the board waited";
}

}  // namespace
