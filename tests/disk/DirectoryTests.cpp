/*
 * Tests how the disk service presents host folders as directory files. Listings opened in the
 * directory modes are read and sought as a run of 32-byte entries. Entry numbers resolve back to
 * descriptors, entry writes move or rename host files, and device 0 applies name translation.
 * Entries decodes raw listing bytes, and the Directories fixture's List opens, reads to the end
 * and closes in one call. OpenCounter watches a host folder with inotify to count how often the
 * service opens it.
 */
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "driver/DRVRLIB.h"
#include "tests/disk/DiskService.h"

namespace {

using board::DiskCode;
namespace fs = std::filesystem;

// Access modes passed to Open for a directory: the first reads listings, the second writes entries
// (deletes, appends and renames).
constexpr std::uint16_t kReadDirectory = 0x81;
constexpr std::uint16_t kUpdateDirectory = 0x83;

// One decoded directory entry: its name and the 24-bit number held in the entry's last three
// bytes.
struct Entry {
  std::string name;
  std::uint32_t number;
};

// Splits a listing into 32-byte entries and ignores a trailing partial record. The name takes up
// to 29 bytes and stops at a zero byte, or after the byte whose top bit is set, with that bit
// stripped: "moved.tx" followed by 't'|0x80 decodes to "moved.txt". Bytes 29..31 form the number
// big-endian, so 0x01 0x02 0x03 gives 0x010203.
std::vector<Entry> Entries(const std::vector<std::byte>& data) {
  std::vector<Entry> entries;
  for (std::size_t at = 0; at + 32 <= data.size(); at += 32) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(data.data() + at);
    Entry entry;
    for (int i = 0; i < 29 && raw[i] != 0; ++i) {
      entry.name += static_cast<char>(raw[i] & 0x7F);
      if ((raw[i] & 0x80) != 0) break;
    }
    entry.number = (std::uint32_t{raw[29]} << 16) | (std::uint32_t{raw[30]} << 8) | raw[31];
    entries.push_back(entry);
  }
  return entries;
}

class Directories : public DiskServiceTest {
 protected:
  void SetUp() override { StartPolling(); }

  // Reads a whole listing in 64-byte steps and keeps the bytes of every reply, the last one
  // included. It stops at the first nonzero result, which must be 211, and closes the path before
  // decoding so that no test keeps a path open.
  std::vector<Entry> List(const std::string& name, std::uint16_t device = 0) {
    board::DiskReply opened = Open(name, kReadDirectory, device);
    EXPECT_TRUE(opened.ok()) << name << ": " << opened.result;
    std::vector<std::byte> all;
    for (;;) {
      board::DiskReply read = Read(opened.pathNumber, 64);
      all.insert(all.end(), read.data.begin(), read.data.end());
      if (read.result != 0) {
        EXPECT_EQ(read.result, 211);
        break;
      }
    }
    Close(opened.pathNumber);
    return Entries(all);
  }
};

// ".." and "." come first, then the entries sorted by name with files and folders mixed. "inner"
// follows "b.txt" though it was made last, so there are five entries here.
TEST_F(Directories, ListingsStartWithTheParentAndTheDirectoryItself) {
  Folders().Write("dev0/sub/b.txt", "bb");
  Folders().Write("dev0/sub/a.txt", "a");
  fs::create_directories(Root(0) + "/sub/inner");
  const std::vector<Entry> entries = List("sub");
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].name, "..");
  EXPECT_EQ(entries[1].name, ".");
  EXPECT_EQ(entries[2].name, "a.txt");
  EXPECT_EQ(entries[3].name, "b.txt");
  EXPECT_EQ(entries[4].name, "inner");
  EXPECT_NE(entries[2].number, entries[3].number);

  const std::vector<Entry> root = List(".");
  ASSERT_GE(root.size(), 2u);
  EXPECT_EQ(root[0].number, root[1].number);  // at the device root, ".." is the root itself
}

// "two" lists as "..", ".", "x" and "y": 4 entries, 128 bytes. A read may stop inside an entry (40
// bytes), and seeking to 96 lands on entry 3, "y". The read at 128 answers 211. From 100, a
// 100-byte read gets the remaining 28 bytes together with 211 and leaves the position at 128,
// while getSize on a directory answers 201.
TEST_F(Directories, ReadsComeInEntriesAndEndWith211) {
  Folders().Write("dev0/two/x", "");
  Folders().Write("dev0/two/y", "");
  board::DiskReply opened = Open("two", kReadDirectory);
  ASSERT_TRUE(opened.ok());
  board::DiskReply first = Read(opened.pathNumber, 40);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.data.size(), 40u);
  EXPECT_TRUE(Seek(opened.pathNumber, 96).ok());
  board::DiskReply last = Read(opened.pathNumber, 32);
  EXPECT_EQ(last.result, 0);
  EXPECT_EQ(Entries(last.data)[0].name, "y");
  EXPECT_EQ(Read(opened.pathNumber, 32).result, 211);
  EXPECT_TRUE(Seek(opened.pathNumber, 100).ok());
  board::DiskReply tail = Read(opened.pathNumber, 100);
  EXPECT_EQ(tail.result, 211);
  EXPECT_EQ(tail.data.size(), 28u);
  EXPECT_EQ(Simple(DiskCode::getPosition, opened.pathNumber).position, 128u);
  EXPECT_EQ(Simple(DiskCode::getSize, opened.pathNumber).result, 201);
  Close(opened.pathNumber);
}

TEST_F(Directories, FileDescriptorsCarryAttributesSizesAndTimes) {
  const std::string writable = Folders().Write("dev0/fd/writable.bin", std::string(1234, 'w'));
  const std::string locked = Folders().Write("dev0/fd/locked.bin", "l");
  fs::permissions(locked, fs::perms::owner_read);
  // Builds a local time for mktime, where tm_isdst -1 lets mktime choose daylight saving itself.
  // The resulting stamp's fields must come back in the descriptor, and utimensat sets both the
  // access and the modification time to it.
  struct tm when {};
  when.tm_year = 1996 - 1900;
  when.tm_mon = 4;
  when.tm_mday = 17;
  when.tm_hour = 13;
  when.tm_min = 45;
  when.tm_isdst = -1;
  const std::time_t stamp = std::mktime(&when);
  const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
  utimensat(AT_FDCWD, writable.c_str(), times, 0);

  board::DiskReply opened = Open("fd", kReadDirectory);
  ASSERT_TRUE(opened.ok());
  // Sorted, the four entries are "..", ".", "locked.bin" and "writable.bin".
  const std::vector<Entry> entries = Entries(Read(opened.pathNumber, 4 * 32).data);
  ASSERT_EQ(entries.size(), 4u);
  struct Case {
    std::size_t entry;
    std::uint8_t attributes;
    std::uint32_t size;
  };
  // Each case gives the attribute byte and the 4-byte size the descriptor must hold. "." reports
  // size 2, the two files it holds, as in the later test where a subdirectory's size counts its
  // entries besides ".." and ".".
  for (const Case& c : {Case{1, 0xAD, 2}, Case{2, 0x09, 1}, Case{3, 0x1B, 1234}}) {
    board::DiskRequest request;
    request.code = static_cast<std::uint16_t>(DiskCode::fdByNumber);
    request.pathNumber = opened.pathNumber;
    request.fdNumber = entries[c.entry].number;
    board::DiskReply fd = Send(request);
    ASSERT_TRUE(fd.ok()) << entries[c.entry].name;
    ASSERT_EQ(fd.data.size(), 16u);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(fd.data.data());
    EXPECT_EQ(raw[0], c.attributes) << entries[c.entry].name;
    EXPECT_EQ(kestrune::MakeLongFrom4Bytes(raw + 9), c.size) << entries[c.entry].name;
    EXPECT_EQ(raw[8], 1);
    if (c.entry == 3) {
      // Bytes 3..7 hold year since 1900, month from 1, day, hour and minute: 1996 gives 96, and
      // tm_mon 4 gives 5.
      const std::uint8_t expected[] = {96, 5, 17, 13, 45};
      EXPECT_EQ(std::vector<std::uint8_t>(raw + 3, raw + 8), std::vector<std::uint8_t>(expected, expected + 5));
    }
  }
  board::DiskRequest unknown;
  unknown.code = static_cast<std::uint16_t>(DiskCode::fdByNumber);
  unknown.pathNumber = opened.pathNumber;
  // A number that no entry has must fail with 216.
  unknown.fdNumber = 0x00FFFFFE;
  EXPECT_EQ(Send(unknown).result, 216);
  Close(opened.pathNumber);

  // An open file's own descriptor starts with the same attribute byte as its directory entry (case
  // 3).
  board::DiskReply file = Open("fd/writable.bin", 1);
  board::DiskReply fd = Simple(DiskCode::fdOfPath, file.pathNumber);
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(std::to_integer<std::uint8_t>(fd.data[0]), 0x1B);
  Close(file.pathNumber);
}

// Moving takes two writes on directory paths. A zeroed entry in the source marks moved.txt as
// pending, and an entry appended at the target's end names it there. Only after both does the host
// file show up in its new folder.
TEST_F(Directories, RenamingMovesAFileBetweenDirectories) {
  Folders().Write("dev0/from/moved.txt", "payload");
  Folders().Write("dev0/from/stays.txt", "");
  fs::create_directories(Root(0) + "/to");

  board::DiskReply source = Open("from", kUpdateDirectory);
  ASSERT_TRUE(source.ok());
  EXPECT_TRUE(Seek(source.pathNumber, 2 * 32).ok());  // entry 2: moved.txt
  // Entry 2 of "from" is moved.txt, because ".." and "." come first.
  board::DiskReply deleted = Write(source.pathNumber, std::string(32, '\0'));
  EXPECT_TRUE(deleted.ok()) << deleted.result;
  EXPECT_EQ(Write(source.pathNumber, std::string(32, '\0')).result, 225);  // a second pending move

  board::DiskReply target = Open("to", kUpdateDirectory);
  ASSERT_TRUE(target.ok());
  EXPECT_TRUE(Seek(target.pathNumber, 2 * 32).ok());  // the end of an empty directory
  // The last character of a name carries the top bit, so 't'|0x80 ends "moved.txt" without a zero
  // byte.
  std::string entry(32, '\0');
  entry.replace(0, 8, "moved.tx");
  entry[8] = static_cast<char>('t' | 0x80);
  board::DiskReply appended = Write(target.pathNumber, entry);
  EXPECT_TRUE(appended.ok()) << appended.result << " status " << static_cast<int>(appended.status);
  Close(source.pathNumber);
  Close(target.pathNumber);

  EXPECT_FALSE(fs::exists(Root(0) + "/from/moved.txt"));
  EXPECT_EQ(Folders().Read("dev0/to/moved.txt"), "payload");

  board::DiskReply again = Open("to", kUpdateDirectory);
  EXPECT_TRUE(Seek(again.pathNumber, 3 * 32).ok());
  EXPECT_EQ(Write(again.pathNumber, entry).result, 225);  // an append without a deleted entry
  Close(again.pathNumber);
}

// Overwriting an entry with a new name changes what later reads of the open listing return, but
// the host file keeps its name.
TEST_F(Directories, AnEntryWrittenInPlaceChangesOnlyTheImage) {
  Folders().Write("dev0/inplace/name.txt", "");
  board::DiskReply opened = Open("inplace", kUpdateDirectory);
  Seek(opened.pathNumber, 2 * 32);
  std::string entry(32, '\0');
  entry.replace(0, 3, "new");
  // replace wrote "new"; this overwrites its 'w' with the marked final character.
  entry[2] = static_cast<char>('w' | 0x80);
  EXPECT_TRUE(Write(opened.pathNumber, entry).ok());
  Seek(opened.pathNumber, 2 * 32);
  EXPECT_EQ(Entries(Read(opened.pathNumber, 32).data)[0].name, "new");
  Close(opened.pathNumber);
  EXPECT_TRUE(fs::exists(Root(0) + "/inplace/name.txt"));
}

// A second makeDirectory of the same name answers 218, and one whose parent is missing answers
// 216. 664 files plus ".." and "." make 666 entries, which still open; one more file makes the
// open itself fail with 237.
TEST_F(Directories, MakeDirectoryAndTheSizeLimitOfAnImage) {
  EXPECT_TRUE(ByName(DiskCode::makeDirectory, "made").ok());
  EXPECT_TRUE(fs::is_directory(Root(0) + "/made"));
  EXPECT_EQ(ByName(DiskCode::makeDirectory, "made").result, 218);
  EXPECT_EQ(ByName(DiskCode::makeDirectory, "no/parent").result, 216);

  for (int i = 0; i < 664; ++i) Folders().Write("dev0/many/f" + std::to_string(i), "");
  EXPECT_EQ(List("many").size(), 666u);
  Folders().Write("dev0/many/one-more", "");
  EXPECT_EQ(Open("many", kReadDirectory).result, 237);
}

// Counts the times a folder is opened for reading (each listing opens it once), as the kernel
// reports them. Closes are watched too: the kernel merges an event into an identical one still
// unread, and an open followed by a close never is.
class OpenCounter {
 public:
  // Either the inotify descriptor or the watch may fail. Watching reports this, and callers assert
  // it before trusting the counts.
  explicit OpenCounter(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    watch_ = inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
  }
  ~OpenCounter() { close(fd_); }
  bool Watching() const { return fd_ >= 0 && watch_ >= 0; }
  // Drains every event queued so far. The descriptor is non-blocking, so read returns -1 once the
  // queue is empty, which ends the loop. Events vary in length, so each step skips the header plus
  // its name bytes.
  int Opens() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len == 0 && (event->mask & IN_OPEN) != 0) ++opens;  // the folder itself, not an entry
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opens;
  }

 private:
  int fd_;
  int watch_ = -1;
};

// 200 files, "inner", ".." and "." give 203 entries. The folder must be opened once for the whole
// listing, even though List reads it in many 64-byte steps.
TEST_F(Directories, AFolderIsListedOncePerOpen) {
  for (int i = 0; i < 200; ++i) Folders().Write("dev0/wide/f" + std::to_string(i), std::string(i, 'x'));
  fs::create_directories(Root(0) + "/wide/inner");
  OpenCounter counter(Root(0) + "/wide");
  ASSERT_TRUE(counter.Watching());
  const std::vector<Entry> entries = List("wide");
  EXPECT_EQ(entries.size(), 203u);
  // One listing of the folder and none per entry (the parent and the subfolder are listed once
  // each, but they are other folders).
  EXPECT_EQ(counter.Opens(), 1);
}

TEST_F(Directories, EveryEntryOfADirectoryHasItsOwnNumber) {
  // More subdirectories than an 8-bit number can tell apart, each with its own entry count.
  constexpr int kFolders = 300;
  // Folder d(1000+i) gets i % 5 files, so d1007 holds 2.
  for (int i = 0; i < kFolders; ++i) {
    fs::create_directories(Root(0) + "/tree/d" + std::to_string(1000 + i));
    for (int j = 0; j < i % 5; ++j)
      Folders().Write("dev0/tree/d" + std::to_string(1000 + i) + "/f" + std::to_string(j), "");
  }
  Folders().Write("dev0/tree/file.txt", "12345");
  board::DiskReply opened = Open("tree", kReadDirectory);
  ASSERT_TRUE(opened.ok()) << opened.result;
  std::vector<std::byte> all;
  // Reads in 4096-byte steps until a reply carries no data, whatever its result.
  for (board::DiskReply read; (read = Read(opened.pathNumber, 4096)).data.size() > 0;) {
    all.insert(all.end(), read.data.begin(), read.data.end());
  }
  const std::vector<Entry> entries = Entries(all);
  // 300 folders, file.txt, ".." and ".".
  ASSERT_EQ(entries.size(), kFolders + 3u);
  std::set<std::uint32_t> numbers;
  for (const Entry& entry : entries) numbers.insert(entry.number);
  EXPECT_EQ(numbers.size(), entries.size());
  // Get-FD-by-number answers each entry's own descriptor: a subdirectory's size is its count.
  for (std::size_t i = 2; i < entries.size(); ++i) {
    board::DiskRequest request;
    request.code = static_cast<std::uint16_t>(DiskCode::fdByNumber);
    request.pathNumber = opened.pathNumber;
    request.fdNumber = entries[i].number;
    board::DiskReply fd = Send(request);
    ASSERT_TRUE(fd.ok()) << entries[i].name;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(fd.data.data());
    // file.txt holds 5 bytes. For "d1007", substr(1) is "1007", which gives (1007-1000) % 5 = 2.
    const std::uint32_t expected = entries[i].name == "file.txt"
                                       ? 5u
                                       : static_cast<std::uint32_t>((std::stoi(entries[i].name.substr(1)) - 1000) % 5);
    EXPECT_EQ(kestrune::MakeLongFrom4Bytes(raw + 9), expected) << entries[i].name;
  }
  Close(opened.pathNumber);

  // A directory's "." is the number its entry has in its parent, and its ".." its parent's ".".
  const std::vector<Entry> inner = List("tree/d1007");
  const std::vector<Entry> top = List(".");
  auto numberOf = [](const std::vector<Entry>& listing, const std::string& name) {
    for (const Entry& entry : listing) {
      if (entry.name == name) return entry.number;
    }
    // A missing name gives all ones, which no 24-bit entry number can equal.
    return 0xFFFFFFFFu;
  };
  EXPECT_EQ(inner[1].number, numberOf(entries, "d1007"));
  EXPECT_EQ(inner[0].number, entries[1].number);
  EXPECT_EQ(entries[0].number, top[1].number);
  EXPECT_EQ(entries[1].number, numberOf(top, "tree"));
}

// A host name holding backslashes is dropped, and the names around it still list in order.
TEST_F(Directories, AHostNameHoldingABackslashIsLeftOutOfTheListing) {
  Folders().Write("dev0/odd/a.txt", "");
  Folders().Write("dev0/odd/b\\..\\c", "");
  Folders().Write("dev0/odd/c.txt", "");
  Folders().Write("dev0/odd/d.txt", "");
  const std::vector<Entry> entries = List("odd");
  std::vector<std::string> names;
  for (const Entry& entry : entries) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"..", ".", "a.txt", "c.txt", "d.txt"}));
}

// The table is loaded with polling stopped and polling restarts afterwards; it maps the long name
// to the host file CDI_APPL. On device 0 the lowercase long name opens that file. Device 1 knows
// only the host name. Listings show the long name on device 0 and the host name on device 1.
TEST_F(Directories, TranslationAppliesOnDeviceZeroOnly) {
  StopPolling();
  ASSERT_EQ(Translate("CDI_APPLICATION=CDI_APPL\r\n"), 0);
  StartPolling();
  Folders().Write("dev0/CDI_APPL", "zero");
  Folders().Write("dev1/CDI_APPL", "one");
  board::DiskReply zero = Open("cdi_application", 1, 0);
  ASSERT_TRUE(zero.ok()) << zero.result;
  EXPECT_EQ(Text(Read(zero.pathNumber, 10).data), "zero");
  Close(zero.pathNumber);
  EXPECT_EQ(Open("cdi_application", 1, 1).result, 216);
  EXPECT_TRUE(Open("CDI_APPL", 1, 1).ok());

  const std::vector<Entry> listed = List(".", 0);
  bool foundLong = false;
  for (const Entry& entry : listed) foundLong = foundLong || entry.name == "CDI_APPLICATION";
  EXPECT_TRUE(foundLong);
  const std::vector<Entry> plain = List(".", 1);
  bool foundShort = false;
  for (const Entry& entry : plain) foundShort = foundShort || entry.name == "CDI_APPL";
  EXPECT_TRUE(foundShort);
}

}  // namespace
