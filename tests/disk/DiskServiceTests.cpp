/*
 * Tests file requests through the rig with polling running. It covers large round trips, behaviour
 * at and past the end, carriage-return lines, sizes and positions, and create and delete rules. It
 * also covers the 64-entry path table, per-process directories, bad buffers, names, paths, slots
 * and devices, unknown codes, a write the host rejects, and read-only files. The Diagnosed fixture
 * starts polling itself, so that diagnostics can be switched on first and messages read after
 * polling stops.
 */
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <random>

#include "tests/disk/DiskService.h"

namespace {

using board::DiskCode;
namespace fs = std::filesystem;

// Access modes for Open; Create uses 3 as well.
constexpr std::uint16_t kRead = 1;
constexpr std::uint16_t kWrite = 2;
constexpr std::uint16_t kUpdate = 3;

// Seeded mt19937 bytes, the same for a given size and seed, so a failed comparison repeats
// exactly.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  std::mt19937 random(seed);
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

class Files : public DiskServiceTest {
 protected:
  void SetUp() override { StartPolling(); }
};

// One megabyte goes in and out in 32 chunks of 32768 bytes, and reading stops at the 211 that
// follows the last data.
TEST_F(Files, AMegabyteGoesInAndComesBackUnchanged) {
  const std::string data = Pattern(1 << 20, 7);
  board::DiskReply created = Create("big.bin");
  ASSERT_TRUE(created.ok()) << created.result;
  for (std::size_t at = 0; at < data.size(); at += 32768) {
    board::DiskReply written = Write(created.pathNumber, data.substr(at, 32768));
    ASSERT_TRUE(written.ok()) << written.result;
    EXPECT_EQ(written.count, 32768u);
  }
  EXPECT_TRUE(Close(created.pathNumber).ok());
  EXPECT_EQ(Folders().Read("dev0/big.bin"), data);

  board::DiskReply opened = Open("big.bin", kRead);
  ASSERT_TRUE(opened.ok());
  std::string back;
  for (;;) {
    board::DiskReply read = Read(opened.pathNumber, 32768);
    if (read.result == 211) break;
    ASSERT_TRUE(read.ok()) << read.result;
    back += Text(read.data);
  }
  EXPECT_EQ(back, data);
  EXPECT_TRUE(Close(opened.pathNumber).ok());
}

// From 6 in a 10-byte file, a read returns the 4 bytes left with result 0. A plain read at the end
// then gives 211, while a line read there gives 0 with no bytes. 32769, one more than the megabyte
// test's chunk, is refused with 225 away from the end, but at the end 211 comes first. Closing
// twice gives 216.
TEST_F(Files, ReadsAtAndAcrossTheEnd) {
  Folders().Write("dev0/ten.txt", "0123456789");
  board::DiskReply opened = Open("ten.txt", kRead);
  ASSERT_TRUE(opened.ok());
  const std::uint16_t path = opened.pathNumber;
  EXPECT_TRUE(Seek(path, 6).ok());
  board::DiskReply across = Read(path, 100);
  EXPECT_EQ(across.result, 0);
  EXPECT_EQ(Text(across.data), "6789");
  EXPECT_EQ(Read(path, 1).result, 211);
  EXPECT_EQ(Read(path, 1, true).result, 0);  // a line read at the end answers 0 ...
  EXPECT_EQ(Read(path, 1, true).count, 0u);  // ... with count 0
  EXPECT_TRUE(Seek(path, 1000).ok());        // seeking beyond the end succeeds
  EXPECT_EQ(Simple(DiskCode::getEof, path).result, 211);
  EXPECT_EQ(Read(path, 32769).result, 211);  // at the end the size is not even looked at
  EXPECT_TRUE(Seek(path, 0).ok());
  EXPECT_EQ(Read(path, 32769).result, 225);
  EXPECT_TRUE(Close(path).ok());
  EXPECT_EQ(Close(path).result, 216);
}

// A line write stops after the first carriage return, so only "first\r" of the first call is
// written. Text without a carriage return is written whole, and line reads return up to and
// including the carriage return.
TEST_F(Files, LinesAreReadAndWrittenUpToTheCarriageReturn) {
  board::DiskReply created = Create("lines.txt");
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(Write(created.pathNumber, "first\rsecond\r", true).count, 6u);
  EXPECT_EQ(Write(created.pathNumber, "no return", true).count, 9u);
  EXPECT_TRUE(Close(created.pathNumber).ok());
  EXPECT_EQ(Folders().Read("dev0/lines.txt"), "first\rno return");

  board::DiskReply opened = Open("lines.txt", kRead);
  EXPECT_EQ(Text(Read(opened.pathNumber, 100, true).data), "first\r");
  EXPECT_EQ(Text(Read(opened.pathNumber, 100, true).data), "no return");
  Close(opened.pathNumber);
}

// setSize grows the file to 5000 bytes and keeps the first 100. A size of 0 is refused with 214,
// and getEof succeeds at position 0.
TEST_F(Files, SizesPositionsAndAttributes) {
  Folders().Write("dev0/sized.bin", std::string(100, 'x'));
  board::DiskReply opened = Open("sized.bin", kUpdate);
  const std::uint16_t path = opened.pathNumber;
  EXPECT_TRUE(Seek(path, 40).ok());
  board::DiskReply size = Simple(DiskCode::getSize, path);
  EXPECT_EQ(size.count, 100u);
  EXPECT_EQ(Simple(DiskCode::getPosition, path).position, 40u);  // getting the size left the position
  EXPECT_TRUE(Simple(DiskCode::setSize, path, 5000).ok());
  EXPECT_EQ(Simple(DiskCode::getPosition, path).position, 0u);  // setting it moved it to 0
  EXPECT_EQ(Simple(DiskCode::getSize, path).count, 5000u);
  EXPECT_EQ(Simple(DiskCode::setSize, path, 0).result, 214);
  EXPECT_TRUE(Simple(DiskCode::setAttributes, path).ok());
  EXPECT_TRUE(Simple(DiskCode::getEof, path).ok());
  Close(path);
  EXPECT_EQ(fs::file_size(Root(0) + "/sized.bin"), 5000u);
  EXPECT_EQ(Folders().Read("dev0/sized.bin").substr(0, 100), std::string(100, 'x'));
}

TEST_F(Files, CreateEmptiesAnExistingFileAndDeleteFollowsItsRules) {
  Folders().Write("dev0/old.txt", "old content");
  board::DiskReply created = Create("old.txt");
  ASSERT_TRUE(created.ok());
  Close(created.pathNumber);
  EXPECT_EQ(Folders().Read("dev0/old.txt"), "");

  const std::string locked = Folders().Write("dev0/locked.txt", "keep");
  fs::permissions(locked, fs::perms::owner_read);
  Folders().Write("dev0/full/inner.txt", "x");
  fs::create_directories(Root(0) + "/empty");
  struct Case {
    std::string name;
    std::uint16_t result;
  };
  // Delete results: a read-only file gives 214, a non-empty folder 238, and a missing name 216. An
  // empty folder and a plain file are removed, while the refused ones stay on disk.
  const Case cases[] = {{"locked.txt", 214}, {"full", 238}, {"empty", 0}, {"missing", 216}, {"old.txt", 0}};
  for (const Case& c : cases) EXPECT_EQ(ByName(DiskCode::remove, c.name).result, c.result) << c.name;
  EXPECT_EQ(Folders().Read("dev0/locked.txt"), "keep");
  EXPECT_TRUE(fs::exists(Root(0) + "/full/inner.txt"));
  EXPECT_FALSE(fs::exists(Root(0) + "/empty"));
}

// The refused open must not keep a path, so the next create gets path 0.
TEST_F(Files, OpeningADirectoryAsAFileIsRefusedAndLeavesThePathFree) {
  fs::create_directories(Root(0) + "/folder");
  EXPECT_EQ(Open("folder", kRead).result, 214);
  board::DiskReply first = Create("a.txt");
  EXPECT_EQ(first.pathNumber, 0);
  Close(first.pathNumber);
}

// 64 opens of one file succeed and the 65th answers 200. Closing them all frees the table again.
TEST_F(Files, SixtyFourPathsAndNoMore) {
  Folders().Write("dev0/shared.txt", "x");
  std::vector<std::uint16_t> paths;
  for (int i = 0; i < 64; ++i) {
    board::DiskReply opened = Open("shared.txt", kRead);
    ASSERT_TRUE(opened.ok()) << i;
    paths.push_back(opened.pathNumber);
  }
  EXPECT_EQ(Open("shared.txt", kRead).result, 200);
  for (std::uint16_t path : paths) EXPECT_TRUE(Close(path).ok());
  EXPECT_TRUE(Open("shared.txt", kRead).ok());
}

// Chd with exec sets both the data and the execution directory of process 42 to one slot, and a
// Chd on device 1 for the same process keeps using it. Opens then choose the directory by access
// bit 0x04 and the slot.
TEST_F(Files, ProcessDirectoriesResolveRelativeNames) {
  Folders().Write("dev0/cmds/tool", "tool");
  Folders().Write("dev1/data/file.txt", "data");
  board::DiskReply exec = Chd(0, 42, "/h0/cmds", true);
  ASSERT_TRUE(exec.ok());
  EXPECT_EQ(exec.dataDirSlot, exec.execDirSlot);
  const std::uint16_t slot = exec.dataDirSlot;
  ASSERT_TRUE(Chd(1, 42, "data").ok());

  board::DiskRequest request;
  request.code = static_cast<std::uint16_t>(DiskCode::open);
  request.accessMode = kRead | 0x04;  // execution directory
  request.execDirSlot = slot;
  request.name = "tool";
  board::DiskReply tool = Send(request);
  ASSERT_TRUE(tool.ok()) << tool.result;
  EXPECT_EQ(Text(Read(tool.pathNumber, 10).data), "tool");
  Close(tool.pathNumber);

  request.accessMode = kRead;
  request.deviceIndex = 1;
  request.dataDirSlot = slot;
  request.name = "file.txt";
  board::DiskReply file = Send(request);
  ASSERT_TRUE(file.ok()) << file.result;
  EXPECT_EQ(Text(Read(file.pathNumber, 10).data), "data");
  Close(file.pathNumber);

  // With process 42 these make 16 processes, so the 17th answers 200.
  for (std::uint16_t pid = 100; pid < 115; ++pid) EXPECT_TRUE(Chd(0, pid, ".").ok());
  EXPECT_EQ(Chd(0, 200, ".").result, 200);         // the 17th process
  EXPECT_TRUE(Chd(0, 42, "nowhere/at/all").ok());  // not checked until used
}

TEST_F(Files, AChangeOfDirectoryThatFailsLeavesTheDirectoryWhereItWas) {
  Folders().Write("dev0/sub/here.txt", "here");
  Folders().Write("dev0/here.txt", "root");
  ASSERT_TRUE(Chd(0, 7, "sub").ok());
  EXPECT_EQ(Chd(0, 7, "a/./b").result, 215);
  EXPECT_EQ(Chd(0, 7, "//h0").result, 215);
  board::DiskRequest request;
  request.code = static_cast<std::uint16_t>(DiskCode::open);
  request.accessMode = kRead;
  // Chd to "." returns the process's slot without moving it.
  request.dataDirSlot = Chd(0, 7, ".").dataDirSlot;
  request.name = "here.txt";
  board::DiskReply opened = Send(request);
  ASSERT_TRUE(opened.ok()) << opened.result;
  EXPECT_EQ(Text(Read(opened.pathNumber, 10).data), "here");
  Close(opened.pathNumber);
}

TEST_F(Files, ANegativeReadCountReadsNothing) {
  Folders().Write("dev0/some.txt", "0123456789");
  board::DiskReply opened = Open("some.txt", kRead);
  ASSERT_TRUE(opened.ok());
  // Counts with the top bit set act as negative and, like 0, read nothing with result 0 in both
  // read kinds.
  for (std::uint32_t count : {0x80000000u, 0xFFFFFFFFu, 0u}) {
    for (bool line : {false, true}) {
      board::DiskReply read = Read(opened.pathNumber, count, line);
      EXPECT_EQ(read.result, 0) << count << " line " << line;
      EXPECT_EQ(read.count, 0u) << count << " line " << line;
    }
  }
  EXPECT_EQ(Text(Read(opened.pathNumber, 4).data), "0123");  // the position did not move
  Close(opened.pathNumber);
}

TEST_F(Files, TheBoardIsNotTrusted) {
  Folders().Write("dev0/file.txt", "0123456789");
  board::DiskReply opened = Open("file.txt", kRead);
  ASSERT_TRUE(opened.ok());

  board::DiskRequest read;
  read.code = static_cast<std::uint16_t>(DiskCode::read);
  read.pathNumber = opened.pathNumber;
  read.count = 10;
  read.bufferAddress = 0x8FF000 + 0x3FF8;  // 10 bytes do not fit before the window's end
  EXPECT_EQ(Send(read).result, 225);
  // An address outside the window is refused as well.
  read.bufferAddress = 0x100;
  EXPECT_EQ(Send(read).result, 225);

  board::DiskRequest write;
  write.code = static_cast<std::uint16_t>(DiskCode::write);
  write.pathNumber = opened.pathNumber;
  write.count = 5000;
  write.bufferAddress = 0x8FF000 + 0x3800;  // two halves do not fit
  EXPECT_EQ(Send(write).result, 225);

  board::DiskRequest unterminated;
  unterminated.code = static_cast<std::uint16_t>(DiskCode::open);
  unterminated.accessMode = kRead;
  // 174 raw name bytes with no terminator answer 215.
  unterminated.name = std::string(174, 'x');
  unterminated.rawName = true;
  EXPECT_EQ(Send(unterminated).result, 215);

  struct Case {
    board::DiskRequest request;
    std::uint16_t result;
  };
  // Path 64 is one past the 64-entry table and answers 216. Slot 16 and device 6 answer 215. A
  // name climbing above the root answers 216 and opens nothing.
  board::DiskRequest badPath;
  badPath.code = static_cast<std::uint16_t>(DiskCode::read);
  badPath.pathNumber = 64;
  badPath.count = 1;
  board::DiskRequest badSlot;
  badSlot.code = static_cast<std::uint16_t>(DiskCode::open);
  badSlot.accessMode = kRead;
  badSlot.dataDirSlot = 16;
  badSlot.name = "file.txt";
  board::DiskRequest badDevice = badSlot;
  badDevice.dataDirSlot = 0;
  badDevice.deviceIndex = 6;
  board::DiskRequest escape = badDevice;
  escape.deviceIndex = 0;
  escape.name = "../../../../etc/passwd";
  for (const Case& c : {Case{badPath, 216}, Case{badSlot, 215}, Case{badDevice, 215}, Case{escape, 216}}) {
    EXPECT_EQ(Send(c.request).result, c.result) << c.request.name << " " << c.request.pathNumber;
  }
  Close(opened.pathNumber);
}

// Codes the service does not handle come back with status done, result 0 and the path number as
// sent.
TEST_F(Files, UnknownCodesComeBackUnchanged) {
  for (std::uint16_t code : {0, 17, 18, 19, 22, 999}) {
    board::DiskRequest request;
    request.code = code;
    request.pathNumber = 7;
    board::DiskReply reply = Send(request);
    EXPECT_EQ(reply.status, board::LinkStatus::done);
    EXPECT_EQ(reply.result, 0);
    EXPECT_EQ(reply.pathNumber, 7);
  }
}

TEST_F(Files, AWriteThatDoesNotFitLeavesTheFileAsItWas) {
  Folders().Write("dev0/data.bin", std::string(1000, 'a'));
  board::DiskReply opened = Open("data.bin", kUpdate);
  ASSERT_TRUE(Seek(opened.pathNumber, 500).ok());
  // Lowers the host file-size limit to 4096, so a write of 8000 bytes from 500, ending at 8500,
  // fails. SIGXFSZ is ignored so the failing write returns an error instead of ending the process.
  // Both settings are restored before the checks.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 4096;
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  board::DiskReply written = Write(opened.pathNumber, std::string(8000, 'b'));
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  // The failure answers 248 with count 0, and the file keeps its original 1000 bytes.
  EXPECT_EQ(written.result, 248);
  EXPECT_EQ(written.count, 0u);
  Close(opened.pathNumber);
  EXPECT_EQ(Folders().Read("dev0/data.bin"), std::string(1000, 'a'));
}

// Write and update opens of a read-only file give 164, and create cannot empty it (216), while a
// read open still works.
TEST_F(Files, ReadOnlyFilesCannotBeOpenedForWriting) {
  const std::string locked = Folders().Write("dev0/locked.txt", "keep");
  fs::permissions(locked, fs::perms::owner_read);
  EXPECT_EQ(Open("locked.txt", kWrite).result, 164);
  EXPECT_EQ(Open("locked.txt", kUpdate).result, 164);
  board::DiskReply reading = Open("locked.txt", kRead);
  EXPECT_TRUE(reading.ok());
  EXPECT_EQ(Create("locked.txt").result, 216);
  Close(reading.pathNumber);
  EXPECT_EQ(Folders().Read("dev0/locked.txt"), "keep");
}

class Diagnosed : public DiskServiceTest {};

// Diagnostics go on before polling starts, and messages are taken only after polling stops.
TEST_F(Diagnosed, EveryRequestDescribesItself) {
  Diagnostics(true);
  StartPolling();
  Folders().Write("dev0/a.txt", "abc");
  board::DiskReply opened = Open("a.txt", kRead);
  Read(opened.pathNumber, 2);
  Seek(opened.pathNumber, 1);
  Close(opened.pathNumber);
  ByName(DiskCode::remove, "missing");
  Chd(0, 5, "sub");
  StopPolling();
  const std::vector<std::string> messages = Messages();
  const std::vector<std::string> expected = {
      "RBFM> Open ('a.txt', path=0, attr=0001)\n", "RBFM> Read (path=0, count=2)\n",
      "RBFM> Seek (path=0, offset=1)\n",           "RBFM> Close (path=0)\n",
      "RBFM> Delete ('missing'): err=216\n",       "RBFM> Chd 'sub' => '" + Root(0) + "/sub\\' (pid=5)\n",
  };
  ASSERT_EQ(messages.size(), expected.size());
  // Each expected message is cut to 79 characters before comparing, so the long Chd line holding
  // the root path still matches.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(messages[i], expected[i].substr(0, 79));
}

// With diagnostics off, even a failing request queues nothing.
TEST_F(Diagnosed, NothingIsQueuedWhileDiagnosticsAreOff) {
  StartPolling();
  ByName(DiskCode::remove, "missing");
  StopPolling();
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
