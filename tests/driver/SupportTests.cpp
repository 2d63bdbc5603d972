/*
 * Exercises the host-side support layer against a ModulesFolder fixture, whose dir member writes
 * and reads files in a folder that each test makes for itself. Most of this layer is driven by the
 * module list ROMLIST.TXT: the volume query counts its lines, the file query names each line by a
 * one-based index, and folder listing, loading and size lookups go through the listed names.
 * Further tests cover replacing system files by rename, the eight-byte configuration record in
 * SPRAM.BIN, and how date and time are packed.
 */
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/PCGLUE.h"
#include "driver/SUPPORT.h"
#include "tests/driver/ModulesFolder.h"

namespace {

using namespace kestrune;

// Reinterprets the bytes of a counted string without copying, so the pointer lives only as long as
// the string; each call site passes a temporary that lasts until its call returns.
const std::uint8_t* Name(const std::string& counted) { return reinterpret_cast<const std::uint8_t*>(counted.data()); }

TEST(ModuleList, CountsLineEndsBeforeTheFirstZeroByte) {
  struct Case {
    std::string list;
    std::int16_t result;
    std::uint16_t count;
  };
  // A line end is CR, LF or CRLF, and CRLF counts once, so "A", LF, "B", CR, "C", LF gives 3. Text
  // after the last line end is not counted, so "...C" gives 2. A list with no line end at all,
  // "AB", fails with errRead and a count of 0.
  const Case cases[] = {
      {"A\r\nB\r\nC\r\n", errNone, 3},   {"A\r\nB\r\nC", errNone, 2}, {"A\nB\rC\n", errNone, 3},
      {"A\r\nB\r\n\0C\r\n", errNone, 2}, {"AB", errRead, 0},
  };
  for (const Case& c : cases) {
    ModulesFolder modules;
    modules.dir.Write("ROMLIST.TXT", c.list);
    HVolumeParam pb{};
    pb.ioVRefNum = kModulesVolume;
    EXPECT_EQ(PBHGetVInfo(pb, false), c.result);
    EXPECT_EQ(pb.ioVNmFls, c.count);
  }
  // Without ROMLIST.TXT the query fails with errOpen.
  ModulesFolder empty;
  HVolumeParam pb{};
  pb.ioVRefNum = kModulesVolume;
  EXPECT_EQ(PBHGetVInfo(pb, false), errOpen);
}

TEST(ModuleList, NamesTheListedFilesAndTheirLengths) {
  ModulesFolder modules;
  modules.dir.Write("ROMLIST.TXT", "FIRST\r\nSECOND\r\nMISSING\r\n");
  modules.dir.Write("FIRST", "12345");
  modules.dir.Write("SECOND", "");
  std::uint8_t name[256] = {};
  HFileParam pb{};
  pb.ioNamePtr = name;
  pb.ioVRefNum = kModulesVolume;
  // Indexes start at 1 and follow the order of lines in the list.
  pb.ioFDirIndex = 1;
  EXPECT_EQ(PBHGetFInfo(pb, false), errNone);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "FIRST");
  EXPECT_EQ(pb.ioFlLgLen, 5u);
  // MISSING is listed but absent from disk, so the query fails with errOpen and clears the length
  // instead of keeping the 5 from the previous call.
  pb.ioFDirIndex = 3;
  EXPECT_EQ(PBHGetFInfo(pb, false), errOpen);
  EXPECT_EQ(pb.ioFlLgLen, 0u);
}

// A line that holds a path names the file of its last part in the modules folder, as the download
// opens it: the lookup reaches no file outside the folder and gives the length of the file that
// is then read.
TEST(ModuleList, ALineWithAPathNamesAFileOfTheModulesFolderOnly) {
  ModulesFolder modules;
  modules.dir.Write("mods/KERNEL", "kernel");
  modules.dir.Write("KERNEL", std::string(100, 'k'));
  modules.dir.Write("SECRET", std::string(77, 's'));
  modules.dir.Write("mods/ROMLIST.TXT", "..\\KERNEL\r\n..\\SECRET\r\n../SECRET\r\nKERNEL\\\r\nC:\\KERNEL\r\n");
  const std::string folder = (modules.dir.Path() / "mods").string() + "/";
  // Points the modules folder global at mods as a counted string: the length byte first, then the
  // path with a trailing slash. The length must fit in one byte, so the fixture path has to stay
  // under 256 bytes.
  gOndrOS9ModulesFolder[0] = static_cast<std::uint8_t>(folder.size());
  std::memcpy(gOndrOS9ModulesFolder + 1, folder.data(), folder.size());

  struct Case {
    std::string line;
    std::int16_t result;
    std::uint32_t length;
  };
  // Only the last part of each line is looked up, and only inside mods. "..\KERNEL" finds the
  // 6-byte mods/KERNEL, not the 100-byte KERNEL one level up, and both SECRET lines fail because
  // mods holds no SECRET.
  const Case cases[] = {
      {"..\\KERNEL", errNone, 6},  // the modules folder's KERNEL, not the one beside the folder
      {"..\\SECRET", errOpen, 0}, {"../SECRET", errOpen, 0},
      {"KERNEL\\", errOpen, 0},  // its last part is empty: the folder itself
      {"C:\\KERNEL", errNone, 6},
  };
  std::vector<FSSpec> entries(64);
  std::int16_t count = 64;
  // Every line gets an entry, including lines whose file cannot be found, so the count equals the
  // number of cases.
  ASSERT_EQ(ReadFolderContent(kModulesVolume, 0, gOndrOS9ModulesFolder, entries, count), errNone);
  ASSERT_EQ(count, static_cast<std::int16_t>(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].line);
    std::uint8_t name[256] = {};
    HFileParam pb{};
    pb.ioNamePtr = name;
    pb.ioVRefNum = kModulesVolume;
    pb.ioFDirIndex = static_cast<std::int16_t>(i + 1);
    EXPECT_EQ(PBHGetFInfo(pb, false), cases[i].result);
    // The name handed back is the line as written, not its resolved last part.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), cases[i].line);
    EXPECT_EQ(pb.ioFlLgLen, cases[i].length);
    // entries is zero-based while ioFDirIndex is one-based, and only resolved lines have a file to
    // measure.
    if (cases[i].result == errNone) {
      std::int32_t size = 0;
      EXPECT_EQ(GetFileSize(entries[i], size), errNone);
      EXPECT_EQ(static_cast<std::uint32_t>(size), cases[i].length);
    }
  }
}

TEST(SystemFiles, LoadOnlyWhatTheListNames) {
  ModulesFolder modules;
  modules.dir.Write("ROMLIST.TXT", "BOOTSTRP\r\nBIG\r\n");
  modules.dir.Write("BOOTSTRP", "boot");
  modules.dir.Write("BIG", std::string(100, 'x'));
  modules.dir.Write("UNLISTED", "hidden");
  std::array<std::byte, 64> buffer{};
  // size goes in as the capacity and comes back as the bytes read, so it is reset before each
  // call.
  std::int32_t size = buffer.size();
  EXPECT_EQ(LoadSystemFile(Name(Counted("BOOTSTRP")), gOndrOS9ModulesFolder, size, buffer), errNone);
  EXPECT_EQ(size, 4);
  size = buffer.size();
  // UNLISTED exists on disk, but a file the list does not name is not found.
  EXPECT_EQ(LoadSystemFile(Name(Counted("UNLISTED")), gOndrOS9ModulesFolder, size, buffer), errFileNotFound);
  size = buffer.size();
  EXPECT_EQ(LoadSystemFile(Name(Counted("BIG")), gOndrOS9ModulesFolder, size, buffer), errNoMemory);
  // The limit is the size passed in, not the buffer's size: with 0, the 4-byte BOOTSTRP no longer
  // fits.
  size = 0;
  EXPECT_EQ(LoadSystemFile(Name(Counted("BOOTSTRP")), gOndrOS9ModulesFolder, size, buffer), errNoMemory);
}

TEST(SystemFiles, CreateReplacesTheWholeFile) {
  ModulesFolder modules;
  // The old content is 100 bytes and the new is 11. Writing over the old file in place would leave
  // 'o' bytes after the new text, so an exact match shows the whole file was replaced.
  modules.dir.Write("NVRAM.BIN", std::string(100, 'o'));
  const std::string fresh = "new content";
  EXPECT_EQ(CreateSystemFile(Name(Counted("NVRAM.BIN")), 0, 0, gOndrOS9ModulesFolder, std::as_bytes(std::span(fresh))),
            errNone);
  EXPECT_EQ(modules.dir.Read("NVRAM.BIN"), fresh);
  EXPECT_FALSE(std::filesystem::exists(modules.dir / "NVRAM.BIN.NEW"));
}

TEST(SystemFiles, AFailedCreateKeepsTheOldFile) {
  ModulesFolder modules;
  const std::string old = modules.dir.Write("NVRAM.BIN", "old");
  // Makes the old file read-only for its owner, which this test expects to make the create fail.
  std::filesystem::permissions(old, std::filesystem::perms::owner_read);
  const std::string fresh = "new";
  EXPECT_NE(CreateSystemFile(Name(Counted("NVRAM.BIN")), 0, 0, gOndrOS9ModulesFolder, std::as_bytes(std::span(fresh))),
            errNone);
  EXPECT_EQ(modules.dir.Read("NVRAM.BIN"), "old");
  EXPECT_FALSE(std::filesystem::exists(modules.dir / "NVRAM.BIN.NEW"));
}

// The old file stands until the new one takes its place in one rename: a reader never finds the
// file missing, and a rename that would fail after a deletion cannot lose it. The case twin is a
// file the host layer takes for NVRAM.BIN as soon as NVRAM.BIN itself is gone.
TEST(SystemFiles, ReplacingNeverLeavesTheFileMissing) {
  ModulesFolder modules;
  modules.dir.Write("NVRAM.BIN", "old");
  modules.dir.Write("nvram.bin", "twin");
  // Set by the reader thread whenever it finds NVRAM.BIN absent; it is atomic because both threads
  // touch it.
  std::atomic<bool> missing{false};
  std::jthread reader([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (!std::filesystem::exists(modules.dir / "NVRAM.BIN")) missing = true;
    }
  });
  for (int round = 0; round < 200; ++round) {
    const std::string content = "round " + std::to_string(round);
    ASSERT_EQ(
        CreateSystemFile(Name(Counted("NVRAM.BIN")), 0, 0, gOndrOS9ModulesFolder, std::as_bytes(std::span(content))),
        errNone)
        << round;
    ASSERT_EQ(modules.dir.Read("NVRAM.BIN"), content);
  }
  // Stopping and joining before reading missing means no later check by the reader can be lost.
  reader.request_stop();
  reader.join();
  EXPECT_FALSE(missing.load());
  // The twin keeps its own content, so the replacement touched only the exact name.
  EXPECT_EQ(modules.dir.Read("nvram.bin"), "twin");
  EXPECT_FALSE(std::filesystem::exists(modules.dir / "NVRAM.BIN.NEW"));
}

TEST(Configuration, RecordLayoutAndSizes) {
  ModulesFolder modules;
  // The first two bytes of the record are written as zero whatever they hold: 9, 9 comes back as
  // 00 00 in the file, and the other six bytes are unchanged.
  std::uint8_t record[8] = {9, 9, 0x00, 0x02, 0x01, 0x20, 0x00, 0x01};
  EXPECT_EQ(WriteConfiguration(0, record), errNone);
  EXPECT_EQ(modules.dir.Read("SPRAM.BIN"), std::string("\x00\x00\x00\x02\x01\x20\x00\x01", 8));

  // A nine-byte file still reads, with read[3] taken from the fourth byte as 1. Seven bytes, or no
  // file at all, give errSlotPRAMRecord.
  modules.dir.Write("SPRAM.BIN", std::string("\x00\x00\x00\x01\x00\x00\x00\x01\xFF", 9));
  std::uint8_t read[8] = {};
  EXPECT_EQ(ReadConfiguration(0, read), errNone);
  EXPECT_EQ(read[3], 1);
  modules.dir.Write("SPRAM.BIN", std::string(7, '\0'));
  EXPECT_EQ(ReadConfiguration(0, read), errSlotPRAMRecord);
  std::filesystem::remove(modules.dir / "SPRAM.BIN");
  EXPECT_EQ(ReadConfiguration(0, read), errSlotPRAMRecord);
}

TEST(FolderContent, ListsEveryListedFileWithItsFullName) {
  ModulesFolder modules;
  modules.dir.Write("ROMLIST.TXT", "A\r\nGONE\r\nB\r\n");
  modules.dir.Write("A", "a");
  modules.dir.Write("B", "bb");
  std::vector<FSSpec> entries(64);
  std::int16_t count = 64;
  EXPECT_EQ(ReadFolderContent(kModulesVolume, 0, gOndrOS9ModulesFolder, entries, count), errNone);
  // GONE has no file but still counts, giving 3 for three lines.
  ASSERT_EQ(count, 3);
  const std::string folder(reinterpret_cast<const char*>(gOndrOS9ModulesFolder + 1), gOndrOS9ModulesFolder[0]);
  // Each entry names its file as a counted string made of the folder path plus the listed name.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(entries[2].name + 1), entries[2].name[0]), folder + "B");
  std::int32_t size = 0;
  EXPECT_EQ(GetFileSize(entries[2], size), errNone);
  EXPECT_EQ(size, 2);
  // count is also the capacity: asking for 2 of the 3 entries returns errNone and stops at 2.
  count = 2;
  EXPECT_EQ(ReadFolderContent(kModulesVolume, 0, gOndrOS9ModulesFolder, entries, count), errNone);
  EXPECT_EQ(count, 2);
}

TEST(DateAndTime, PackedAsTheBoardReadsThem) {
  std::uint32_t date = 0, time = 0;
  GetDateAndTime(date, time);
  // The date keeps the year in its upper 16 bits and the month in the byte below. The time keeps
  // the hour in its upper 16 bits and the minute in the byte below. The lowest byte of each is not
  // checked.
  EXPECT_GE(date >> 16, 2024u);
  EXPECT_GE((date >> 8) & 0xFF, 1u);
  EXPECT_LE((date >> 8) & 0xFF, 12u);
  EXPECT_LE(time >> 16, 23u);
  EXPECT_LE((time >> 8) & 0xFF, 59u);
}

}  // namespace
