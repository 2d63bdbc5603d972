#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/DOWNLOAD.h"
#include "driver/PCGLUE.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace kestrune;
namespace fs = std::filesystem;

struct Counted {
  explicit Counted(const std::string& text) {
    bytes[0] = static_cast<std::uint8_t>(text.size());
    std::memcpy(bytes + 1, text.data(), text.size());
  }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]); }
  std::uint8_t bytes[256] = {};
};

class HostLayer : public ::testing::Test {
 protected:
  HostLayer() : memory(4096), selector(platform::AllocSelector(memory)) {}
  ~HostLayer() override { platform::FreeSelector(selector); }
  FarPtr Buffer() const { return platform::MakeFarPtr(selector, 0); }
  std::string Bytes(std::size_t count) const {
    return std::string(reinterpret_cast<const char*>(memory.data()), count);
  }
  std::int16_t Open(const std::string& name, std::int8_t permission = 3) {
    Counted path(dir / name);
    std::int16_t handle = -1;
    EXPECT_EQ(RBFM_HOpenDF(0, 0, path.bytes, permission, handle), errNone) << name;
    return handle;
  }

  testing_support::TempFolder dir;
  std::vector<std::byte> memory;
  std::uint16_t selector;
};

TEST_F(HostLayer, CatalogueOfADirectoryAndItsEntries) {
  dir.Write("sub/b.txt", "bbbb");
  dir.Write("sub/a.txt", "a");
  fs::create_directories(dir.Path() / "sub/inner");
  fs::permissions(dir / "sub/b.txt", fs::perms::owner_read);

  Counted path(dir / "sub\\");
  CInfoPBRec pb{};
  pb.ioNamePtr = path.bytes;
  ASSERT_EQ(RBFM_PBGetCatInfo(pb, false), errNone);
  EXPECT_EQ(pb.ioDrNmFls, 3);
  EXPECT_EQ(pb.ioFlAttrib & 0x10, 0x10);

  std::vector<std::uint32_t> numbers;
  const char* expected[] = {"a.txt", "b.txt", "inner"};
  for (std::int16_t index = 1; index <= 3; ++index) {
    Counted name(dir / "sub");
    CInfoPBRec entry{};
    entry.ioNamePtr = name.bytes;
    entry.ioFDirIndex = index;
    ASSERT_EQ(RBFM_PBGetCatInfo(entry, false), errNone);
    EXPECT_EQ(name.Text(), expected[index - 1]);
    numbers.push_back(entry.ioDirID);
    if (index == 2) {
      EXPECT_EQ(entry.ioFlLgLen, 4u);
      EXPECT_EQ(entry.ioFlAttrib & 0x01, 0x01);
    }
    if (index == 3) {
      EXPECT_EQ(entry.ioFlAttrib & 0x10, 0x10);
    }
  }
  EXPECT_NE(numbers[0], numbers[1]);
  EXPECT_LE(numbers[0], 0xFFFFFFu);

  Counted file(dir / "sub/a.txt");
  CInfoPBRec onFile{};
  onFile.ioNamePtr = file.bytes;
  EXPECT_NE(RBFM_PBGetCatInfo(onFile, false), errNone);  // a file is not a listable directory
  Counted past(dir / "sub");
  CInfoPBRec beyond{};
  beyond.ioNamePtr = past.bytes;
  beyond.ioFDirIndex = 4;
  EXPECT_EQ(RBFM_PBGetCatInfo(beyond, false), errFileNotFound);
}

TEST_F(HostLayer, CreateOpenDeleteResults) {
  dir.Write("full/x", "x");
  fs::create_directories(dir.Path() / "empty");
  dir.Write("existing", "old content");
  const std::string locked = dir.Write("locked", "l");
  fs::permissions(locked, fs::perms::owner_read);

  EXPECT_EQ(RBFM_HCreate(0, 0, Counted(dir / "existing").bytes, 0, 0), errNone);
  EXPECT_EQ(dir.Read("existing"), "");
  EXPECT_EQ(RBFM_HCreate(0, 0, Counted(dir / "no/such/file").bytes, 0, 0), errDirNotFound);

  std::int16_t handle = -1;
  EXPECT_EQ(RBFM_HOpenDF(0, 0, Counted(dir / "missing").bytes, 1, handle), errFileNotFound);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(RBFM_HOpenDF(0, 0, Counted(dir / "locked").bytes, 3, handle), errWritePermission);

  struct Case {
    const char* name;
    std::int16_t result;
  };
  const Case deletions[] = {
      {"empty", errNone}, {"full", errFileBusy}, {"locked", errAccessDenied}, {"nothing", errDirNotFound}};
  for (const Case& c : deletions) EXPECT_EQ(RBFM_HDelete(0, 0, Counted(dir / c.name).bytes), c.result) << c.name;

  std::int32_t id = 0;
  EXPECT_EQ(RBFM_DirCreate(0, 0, Counted(dir / "made").bytes, id), errNone);
  EXPECT_TRUE(fs::is_directory(dir.Path() / "made"));
  EXPECT_EQ(RBFM_DirCreate(0, 0, Counted(dir / "made").bytes, id), errDuplicateName);
}

TEST_F(HostLayer, ReadsPlainAndByLine) {
  dir.Write("lines", "first\rsecond\rthird");
  const std::int16_t handle = Open("lines", 1);
  IOParamBlock pb{};
  pb.ioRefNum = handle;
  pb.ioBuffer = Buffer();
  pb.ioReqCount = 100;
  pb.ioPosMode = kLineMode;
  EXPECT_EQ(RBFM_PBRead(pb, false), errNone);
  EXPECT_EQ(pb.ioActCount, 6);
  EXPECT_EQ(Bytes(6), "first\r");
  pb.ioPosMode = 0;
  pb.ioReqCount = 100;
  EXPECT_EQ(RBFM_PBRead(pb, false), errEndOfFile);
  EXPECT_EQ(pb.ioActCount, 12);
  EXPECT_EQ(RBFM_FSClose(handle), errNone);
  EXPECT_EQ(RBFM_FSClose(handle), errClose);
}

TEST_F(HostLayer, WritesAndSizes) {
  dir.Write("data", "");
  const std::int16_t handle = Open("data");
  std::memcpy(memory.data(), "hello", 5);
  IOParamBlock pb{};
  pb.ioRefNum = handle;
  pb.ioBuffer = Buffer();
  pb.ioReqCount = 5;
  EXPECT_EQ(RBFM_PBWrite(pb, false), errNone);
  EXPECT_EQ(pb.ioActCount, 5);
  std::int32_t size = 0, position = 0;
  EXPECT_EQ(RBFM_GetEOF(handle, size), errNone);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(RBFM_SetEOF(handle, 100), errNone);
  EXPECT_EQ(RBFM_GetEOF(handle, size), errNone);
  EXPECT_EQ(size, 100);
  EXPECT_EQ(RBFM_GetFPos(handle, position), errNone);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(RBFM_SetEOF(handle, 0), errFileLocked);
  EXPECT_EQ(RBFM_SetFPos(handle, 1, 1000), errNone);
  EXPECT_EQ(RBFM_SetFPos(handle, 9, 0), errBeforeStart);
  EXPECT_EQ(RBFM_FSClose(handle), errNone);
  EXPECT_EQ(dir.Read("data").substr(0, 5), "hello");

  std::int32_t count = 10;
  const std::int16_t reader = Open("data", 1);
  EXPECT_EQ(SetFPos(reader, 1, 95), errNone);
  EXPECT_EQ(FSRead(reader, count, memory.data()), errRead);  // the end of the file comes first
  EXPECT_EQ(count, 5);
  FSClose(reader);
}

TEST_F(HostLayer, FarHeapBlocksAndForeignPointers) {
  const FarPtr block = NewPtrSysClear(1000);
  ASSERT_NE(block, 0u);
  std::byte* host = platform::ResolveFar(block, 1000);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host[999], std::byte{0});
  DisposePtr(Buffer());  // not from the heap: left alone
  EXPECT_NE(platform::ResolveFar(Buffer(), 1), nullptr);
  DisposePtr(block);
  EXPECT_EQ(platform::ResolveFar(block, 1), nullptr);
  EXPECT_EQ(NewPtr(70000), 0u);
}

TEST(PlaybackSpeed, TimerValues) {
  EXPECT_EQ(PlaybackSpeedTimer(16, 75), 0x0001DA73u);
  EXPECT_EQ(PlaybackSpeedTimer(16, 0), 0x0000FFFFu);
  EXPECT_EQ(PlaybackSpeedTimer(16, -3), 0x0000FFFFu);
  for (std::int32_t speed : {1, 5, 10, 150, 750}) {
    const std::uint32_t timer = PlaybackSpeedTimer(16, speed);
    EXPECT_LE(timer & 0xFFFF, 0xFFFFu);
    EXPECT_LE(timer >> 16, 7u) << speed;
  }
}

}  // namespace
