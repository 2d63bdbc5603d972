// Cue sheets with their track files, read as one disc: the errors a user meets, the disc positions
// of tracks, indexes and gaps, the bytes of every kind of track, and the choice of a reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/CdFormat.h"
#include "platform/CueSheet.h"
#include "platform/DiscReader.h"
#include "tests/support/TempFolder.h"

namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
// Bytes in one raw sector, the unit that every disc offset in these tests is counted in.
constexpr std::size_t kSector = 2352;

// count raw mode 2 sectors as a disc holds them from block first on: sync, header with the
// block's address, then bytes that tell the sectors apart.
Bytes DataSectors(std::int32_t first, std::int32_t count) {
  Bytes bytes(static_cast<std::size_t>(count) * kSector);
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint8_t* sector = bytes.data() + static_cast<std::size_t>(i) * kSector;
    const std::uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::copy(std::begin(sync), std::end(sync), sector);
    // The header holds the block number plus 150, written in BCD as minutes (4500 blocks), seconds
    // (75 blocks) and blocks. For example, block 20 gives 170, which is bytes 0x00 0x02 0x20, the
    // header that the gap test expects.
    const std::int32_t block = first + i + 150;
    const auto bcd = [](int v) { return static_cast<std::uint8_t>((v / 10) * 16 + v % 10); };
    sector[12] = bcd(block / 4500);
    sector[13] = bcd(block / 75 % 60);
    sector[14] = bcd(block % 75);
    // Byte 15 is the mode byte, 2 here. The rest varies with both the offset and the sector index,
    // so neighbouring sectors differ.
    sector[15] = 2;
    for (std::size_t b = 16; b < kSector; ++b)
      sector[b] = static_cast<std::uint8_t>(b * 7 + static_cast<std::size_t>(i));
  }
  return bytes;
}

Bytes AudioSectors(std::int32_t count, std::uint8_t seed) {
  Bytes bytes(static_cast<std::size_t>(count) * kSector);
  // b * 13 alone would repeat every 256 bytes; the b / 997 term shifts it, and the seed tells one
  // track's file from another's.
  for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<std::uint8_t>(seed + b * 13 + b / 997);
  return bytes;
}

Bytes Swapped(Bytes bytes) {
  // Swaps each pair of bytes, the layout a MOTOROLA file uses; a trailing odd byte stays where it
  // is.
  for (std::size_t b = 0; b + 1 < bytes.size(); b += 2) std::swap(bytes[b], bytes[b + 1]);
  return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class CueSheet : public ::testing::Test {
 protected:
  // Writes the cue text into the test's folder under the given name and opens it as a disc; on
  // failure the result is null and error holds the message.
  std::shared_ptr<platform::DiscReader> Open(const std::string& cue, std::string& error,
                                             const char* name = "DISC.CUE") {
    dir.Write(name, cue);
    return platform::OpenDiscReader((dir / name).string(), error);
  }

  static Bytes ReadAll(const platform::DiscReader& reader) {
    // Reads the whole disc from offset 0 in one call and checks that the reader fills the full
    // Size() it reports.
    Bytes bytes(static_cast<std::size_t>(reader.Size()));
    std::size_t got = 0;
    EXPECT_TRUE(reader.Read(0, bytes, got));
    EXPECT_EQ(got, bytes.size());
    return bytes;
  }

  testing_support::TempFolder dir;
};

TEST_F(CueSheet, ErrorsNameTheLineAndTheReason) {
  testing_support::WriteBytes(dir / "data.bin", DataSectors(0, 20));
  testing_support::WriteBytes(dir / "short.bin", DataSectors(0, 3));
  struct Case {
    const char* what;
    std::string cue;
    const char* expected;
  };
  const Case cases[] = {
      {"a missing track file", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
       "line 1: the track file gone.bin is not in"},
      {"a short track file",
       "FILE \"data.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"short.bin\" BINARY\nTRACK 02 "
       "AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:00:05\n",
       "line 7: the track file short.bin (7056 bytes) is too short: it ends before index 1 of track 2 at 00:00:05"},
      {"an unknown mode", "FILE \"data.bin\" BINARY\nTRACK 01 MODE3/2352\nINDEX 01 00:00:00\n",
       "line 2: unknown track mode MODE3/2352"},
      {"overlapping indexes", "FILE \"data.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 00 00:00:10\nINDEX 01 00:00:05\n",
       "line 4: index 01 at 00:00:05 overlaps index 00 at 00:00:10"},
      {"a track before the one before it",
       "FILE \"data.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nINDEX 02 00:00:08\nTRACK 02 AUDIO\nINDEX 01 "
       "00:00:05\n",
       "line 6: track 2 starts at 00:00:05, before track 1 at 00:00:08"},
      {"track numbers going back",
       "FILE \"data.bin\" BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\nTRACK 01 AUDIO\nINDEX 01 00:00:05\n",
       "line 4: track 1 follows track 2"},
      {"a track without index 1", "FILE \"data.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 00 00:00:00\n",
       "line 2: track 1 has no INDEX 01"},
      {"an unclosed quote", "FILE \"data.bin BINARY\n", "line 1: a quoted name is not closed"},
      {"a track before any file", "REM made by hand\nTRACK 01 AUDIO\n", "line 2: TRACK before any FILE"},
      {"a time that is none", "FILE data.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:60:00\n",
       "line 3: the time 00:60:00 is not mm:ss:ff"},
      {"an unknown command", "FILE data.bin BINARY\nTRACK 01 AUDIO\nSPEED 2\n", "line 3: unknown command SPEED"},
      {"a file type not read", "FILE \"song.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
       "line 1: the file type WAVE is not supported (only BINARY and MOTOROLA)"},
      {"an absolute name", "FILE \"/etc/passwd\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
       "line 1: the track file /etc/passwd is named by an absolute path"},
      {"a name that climbs out", "FILE \"../outside/data.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
       "line 1: the track file ../outside/data.bin lies outside the cue sheet's folder"},
      {"a drive letter", "FILE \"C:\\\\DISC\\\\data.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
       "line 1: the track file C:\\\\DISC\\\\data.bin is named by an absolute path"},
      {"no file at all", "REM nothing\r\nTITLE \"Nothing\"\r\n", "line 3: the cue sheet names no FILE"},
      {"an unknown flag", "FILE data.bin BINARY\nTRACK 01 AUDIO\nFLAGS DCP LOUD\n", "line 3: unknown flag LOUD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    // Every case must yield no reader at all.
    EXPECT_FALSE(Open(c.cue, error));
    // Each expected message must follow the cue file's name and a space, and is matched as a
    // substring.
    EXPECT_THAT(error, HasSubstr("DISC.CUE " + std::string(c.expected)));
  }
}

// Two files in the style of a dump: a data track, an audio track whose file holds its pregap
// (INDEX 00), a byte-swapped audio track with a pregap and a postgap that no file holds.
TEST_F(CueSheet, TracksOfSeveralFilesAreOneDiscWithTheirGaps) {
  const Bytes data = DataSectors(0, 20);
  const Bytes first = AudioSectors(12, 1);
  const Bytes second = AudioSectors(6, 2);
  // The names on disk differ in case from those in the cue sheet, so the reader has to find track
  // files without regard to case.
  testing_support::WriteBytes(dir / "Data Track.bin", data);
  testing_support::WriteBytes(dir / "Song One.BIN", first);
  testing_support::WriteBytes(dir / "song two.raw", Swapped(second));
  std::string error;
  const auto reader = Open(
      "REM GENRE Test\r\nCATALOG 0000000000000\r\nPERFORMER \"Someone\"\r\nFILE \"data track.bin\" BINARY\r\n"
      "  TRACK 01 MODE2/2352\r\n    TITLE \"Data\"\r\n    INDEX 01 00:00:00\r\n"
      "FILE \"SONG ONE.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    FLAGS PRE DCP\r\n    ISRC XX0000000000\r\n"
      "    INDEX 00 00:00:00\r\n    INDEX 01 00:00:02\r\n"
      "FILE \"song two.raw\" MOTOROLA\r\n  TRACK 03 AUDIO\r\n    PREGAP 00:00:03\r\n    INDEX 01 00:00:00\r\n"
      "    POSTGAP 00:00:01\r\n",
      error);
  ASSERT_TRUE(reader) << error;
  const std::vector<platform::CdTrack>& tracks = reader->OwnTracks();
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].lba, 0);
  EXPECT_EQ(tracks[0].control, 0x04);
  // Track 2's file starts at block 20 with INDEX 00 at 0 and INDEX 01 at 00:00:02, so the track
  // starts at 20 + 2 = 22. Its FLAGS PRE DCP give control 0x03, while the data track has 0x04.
  EXPECT_EQ(tracks[1].lba, 22);
  EXPECT_EQ(tracks[1].control, 0x03);
  // Track 3's 3-block PREGAP lies in no file, so it follows the 12 blocks of Song One. The
  // lead-out then adds track 3's 6 blocks and the 1-block POSTGAP.
  EXPECT_EQ(tracks[2].lba, 20 + 12 + 3);
  EXPECT_EQ(tracks[2].control, 0x00);
  EXPECT_EQ(reader->OwnLeadOut(), 20 + 12 + 3 + 6 + 1);
  // Gaps that no file holds read as zero bytes for audio, and the MOTOROLA file reads back in its
  // unswapped order.
  EXPECT_EQ(ReadAll(*reader), Join({data, first, Bytes(3 * kSector), second, Bytes(kSector)}));

  // A read that begins inside a sector and crosses from one file into the next.
  Bytes part(3000);
  std::size_t got = 0;
  // The read starts 100 bytes into block 19, the last data sector. The first 2252 bytes therefore
  // come from data and the remaining 748 from the start of Song One.
  ASSERT_TRUE(reader->Read(19 * kSector + 100, part, got));
  EXPECT_EQ(got, part.size());
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + kSector - 100, data.begin() + 19 * kSector + 100));
  EXPECT_TRUE(std::equal(part.begin() + kSector - 100, part.end(), first.begin()));
  // A read that runs past the end still succeeds, but it reports only the 10 bytes left before
  // Size().
  ASSERT_TRUE(reader->Read(reader->Size() - 10, part, got));
  EXPECT_EQ(got, 10u);
}

// The first track's pregap in its file (00:00:00 to 00:02:00) lies before block 0: the disc
// begins at index 1, as a drive reads it.
TEST_F(CueSheet, AFirstTrackPregapInItsFileLiesBeforeBlockZero) {
  const Bytes data = DataSectors(0, 20);
  // 150 blocks of zeros precede the data, matching INDEX 01 at 00:02:00 (2 seconds of 75 blocks
  // each).
  testing_support::WriteBytes(dir / "disc.bin", Join({Bytes(150 * kSector), data}));
  std::string error;
  const auto reader = Open("FILE disc.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n", error);
  ASSERT_TRUE(reader) << error;
  // Only the 20 blocks from index 1 on count; the pregap neither adds blocks nor appears in the
  // read.
  EXPECT_EQ(reader->OwnLeadOut(), 20);
  EXPECT_EQ(ReadAll(*reader), data);
}

// Tracks of user data only get their sync and header back (and mode 1 its EDC and parity); a
// data pregap that no file holds is an empty sector of the track's mode and of its address.
TEST_F(CueSheet, CookedTracksAreRebuiltAndDataGapsAreEmptySectors) {
  const Bytes data = DataSectors(0, 20);
  Bytes formless;
  // Strips the 16 bytes of sync and header from each sector, leaving the 2336-byte form of the
  // same sectors.
  for (std::size_t s = 0; s < 20; ++s)
    formless.insert(formless.end(), data.begin() + s * kSector + 16, data.begin() + (s + 1) * kSector);
  testing_support::WriteBytes(dir / "formless.bin", formless);
  Bytes user(2048 * 4);
  for (std::size_t b = 0; b < user.size(); ++b) user[b] = static_cast<std::uint8_t>(b ^ (b >> 8));
  testing_support::WriteBytes(dir / "cooked.iso", user);
  std::string error;
  // Track 2 has a 2-block PREGAP that no file holds, then 4 sectors of user data, so the disc is
  // 20 + 2 + 4 blocks long.
  const auto reader = Open(
      "FILE formless.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n"
      "FILE cooked.iso BINARY\nTRACK 02 MODE1/2048\nPREGAP 00:00:02\nINDEX 01 00:00:00\n",
      error);
  ASSERT_TRUE(reader) << error;
  const Bytes disc = ReadAll(*reader);
  ASSERT_EQ(disc.size(), (20 + 2 + 4) * kSector);
  // The rebuilt sync and headers must equal those DataSectors wrote, so the reader has to derive
  // each header from the sector's block.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), disc.begin()));

  // Block 20 is the first gap block: an empty sector in mode 1, the mode of track 2, with all 2048
  // user bytes zero.
  const Bytes gap(disc.begin() + 20 * kSector, disc.begin() + 21 * kSector);
  EXPECT_TRUE(platform::HasSectorSync(gap));
  EXPECT_EQ(Bytes(gap.begin() + 12, gap.begin() + 16), (Bytes{0x00, 0x02, 0x20, 0x01}));  // block 20 + 150
  EXPECT_EQ(Bytes(gap.begin() + 16, gap.begin() + 2064), Bytes(2048));

  const Bytes sector(disc.begin() + 22 * kSector, disc.begin() + 23 * kSector);
  EXPECT_TRUE(platform::HasSectorSync(sector));
  // Block 22 plus 150 is 172, giving header bytes 0x00 0x02 0x22 and mode 1, followed by the first
  // 2048 bytes of cooked.iso.
  EXPECT_EQ(Bytes(sector.begin() + 12, sector.begin() + 16), (Bytes{0x00, 0x02, 0x22, 0x01}));
  EXPECT_TRUE(std::equal(user.begin(), user.begin() + 2048, sector.begin() + 16));
  // The EDC: CRC-32 of bytes 0..2063 with the polynomial of ECMA-130, bit by bit.
  std::uint32_t crc = 0;
  for (std::size_t b = 0; b < 2064; ++b) {
    crc ^= sector[b];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xD8018001u : 0u);
  }
  // The four EDC bytes are stored least significant first. Eight zero bytes follow, then parity
  // that must not be all zeros.
  EXPECT_EQ(sector[2064] | sector[2065] << 8 | sector[2066] << 16 | static_cast<std::uint32_t>(sector[2067]) << 24,
            crc);
  EXPECT_EQ(Bytes(sector.begin() + 2068, sector.begin() + 2076), Bytes(8));
  EXPECT_NE(Bytes(sector.begin() + 2076, sector.end()), Bytes(kSector - 2076)) << "the parity is written";
}

TEST_F(CueSheet, TheReaderIsChosenByContentAndName) {
  testing_support::WriteBytes(dir / "disc.bin", DataSectors(0, 20));
  // raw.cue holds sectors, not cue text, to show that a cue suffix alone does not make a file a
  // cue sheet.
  testing_support::WriteBytes(dir / "raw.cue", DataSectors(0, 20));
  std::string error;
  // sheet.txt has no cue suffix, yet its text makes it a cue sheet with one track.
  const auto byContent =
      Open("REM a cue sheet without its suffix\nFILE disc.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", error,
           "sheet.txt");
  ASSERT_TRUE(byContent) << error;
  EXPECT_EQ(byContent->OwnTracks().size(), 1u);
  const auto raw = platform::OpenDiscReader((dir / "disc.bin").string(), error);
  ASSERT_TRUE(raw) << error;
  // A raw image reports no tracks of its own.
  EXPECT_TRUE(raw->OwnTracks().empty());
  const auto rawNamedCue = platform::OpenDiscReader((dir / "raw.cue").string(), error);
  ASSERT_TRUE(rawNamedCue) << error;
  EXPECT_TRUE(rawNamedCue->OwnTracks().empty()) << "raw sectors are a raw image, whatever the name";
  // Both raw readers must give the same bytes, since both files hold the same sectors.
  EXPECT_EQ(ReadAll(*rawNamedCue), ReadAll(*raw));
}

}  // namespace
