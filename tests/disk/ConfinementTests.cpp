// The board never reaches a host file outside its device folders. Each test lays out device
// folders with host files beside and above them, lets the board do what a hostile board or a
// careless user's set-up allows, and then compares everything outside the device folders with
// what it was: nothing may be created, changed, renamed or removed there.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "board/Console.h"
#include "board/DiskShell.h"
#include "tests/disk/DiskService.h"

namespace {

using board::DiskCode;
namespace fs = std::filesystem;

// Access modes handed to Open, and the result the tests expect whenever a name is refused.
constexpr std::uint16_t kRead = 1;
constexpr std::uint16_t kUpdate = 3;
constexpr std::uint16_t kUpdateDirectory = 0x83;
constexpr std::uint16_t kBadName = 215;

// Every entry of a tree outside the given folders: its kind, permissions and content (or a
// link's target), by path. Links are not followed.
using Snapshot = std::map<std::string, std::string>;

// Walks top recursively, lstat-ing each entry so links are recorded, not followed; a directory
// keeps only its mode, a file adds its content, a link its target. A skipped path must equal the
// iterator's spelling of it (top / name) to match, and its subtree is then not entered. An
// iteration error ends the walk, leaving the snapshot partial.
Snapshot Take(const fs::path& top, const std::vector<fs::path>& skipped) {
  Snapshot snapshot;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path path = it->path();
    if (std::find(skipped.begin(), skipped.end(), path) != skipped.end()) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    // An entry gone between listing and lstat is left out rather than recorded as empty.
    if (lstat(path.c_str(), &info) != 0) continue;
    std::string value = std::to_string(info.st_mode) + ":";
    if (S_ISLNK(info.st_mode)) {
      value += fs::read_symlink(path, error).string();
    } else if (S_ISREG(info.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      value += content.str();
    }
    snapshot[path.string()] = value;
  }
  return snapshot;
}

// Reports each path of before that is missing from or different in after, then each path found
// only in after, one line each; the empty string means the trees match, which is what the tests
// compare against.
std::string Differences(const Snapshot& before, const Snapshot& after) {
  std::string text;
  for (const auto& [path, value] : before) {
    auto found = after.find(path);
    if (found == after.end())
      text += "removed " + path + "\n";
    else if (found->second != value)
      text += "changed " + path + "\n";
  }
  for (const auto& [path, value] : after) {
    if (before.count(path) == 0) text += "created " + path + "\n";
  }
  return text;
}

// A 32-byte directory entry: the name (bit 7 on its last character) and a number.
std::string EntryBytes(const std::string& name, std::uint32_t number = 0x010203) {
  // Names past 29 characters are cut to 29; bytes 29 to 31 carry the number's low 24 bits
  // big-endian, so 0x010203 gives 01 02 03, and "ab" gives 'a', 'b' | 0x80, then zeros up to byte
  // 29.
  std::string entry(32, '\0');
  const std::size_t length = std::min<std::size_t>(name.size(), 29);
  entry.replace(0, length, name.substr(0, length));
  // An empty name sets no bit, leaving the first 29 bytes zero, the same as a cleared entry but
  // for the number.
  if (length > 0) entry[length - 1] = static_cast<char>(entry[length - 1] | 0x80);
  entry[29] = static_cast<char>(number >> 16);
  entry[30] = static_cast<char>(number >> 8);
  entry[31] = static_cast<char>(number);
  return entry;
}

// Each test lays host files beside the device folders, in the folder above Root(0), and compares
// that folder before and after with the three device folders left out.
class Confinement : public DiskServiceTest {
 protected:
  void SetUp() override {
    Folders().Write("outside/secret.txt", "secret");
    Folders().Write("outside/T", "outside T");
    // o/t is the file the translation tables below try to reach by climbing out of h0.
    Folders().Write("o/t", "two levels up");
    Folders().Write("victim.txt", "victim");
    StartPolling();
  }

  // These three folders are left out of every snapshot, so the board may change anything inside
  // them.
  std::vector<fs::path> DeviceFolders() const { return {fs::path(Root(0)), fs::path(Root(1)), fs::path(Root(2))}; }
  Snapshot Outside() const {
    // Taking the parent of Root(0) covers the folders beside the device folders and every file
    // next to them.
    Snapshot snapshot = Take(fs::path(Root(0)).parent_path(), DeviceFolders());
    // The test's own files in the modules folder.
    snapshot.erase((fs::path(Root(0)).parent_path() / "TRANS.TXT").string());
    snapshot.erase((fs::path(Root(0)).parent_path() / "ROMLIST.TXT").string());
    return snapshot;
  }
  // The table is loaded between StopPolling and StartPolling; a wrong result is only recorded, so
  // the test goes on to probe the board under whatever table is in force.
  void Retranslate(const std::string& table, std::int16_t expected) {
    StopPolling();
    EXPECT_EQ(Translate(table), expected) << table;
    StartPolling();
  }
  void Reroot(int device, const std::string& root) {
    StopPolling();
    ASSERT_EQ(SetRoot(device, root), 0) << root;
    StartPolling();
  }

  // Writes the entry at an entry's place of an open directory.
  board::DiskReply WriteEntryAt(std::uint16_t path, std::uint32_t position, const std::string& entry) {
    // Positions are byte offsets into the directory file, 32 per entry, so 2 * 32 is the third
    // entry, the first one the listing loops below read names from.
    Seek(path, position);
    return Write(path, entry);
  }
};

// For each name the third entry of box is overwritten with it and then cleared; the clear must be
// refused, and a write in device 1's into must not bring the named file in.
TEST_F(Confinement, ANameWrittenInPlaceCannotBringAFileFromOutside) {
  Folders().Write("dev0/box/kept.txt", "kept");
  fs::create_directories(Root(1) + "/into");
  const Snapshot before = Outside();
  const std::string names[] = {"../../outside/secret.txt",
                               "..\\..\\outside\\secret.txt",
                               "../../victim.txt",
                               "..",
                               ".",
                               "sub/../../../victim.txt",
                               "C:\\outside",
                               "/outside/T"};
  for (const std::string& name : names) {
    board::DiskReply box = Open("box", kUpdateDirectory);
    ASSERT_TRUE(box.ok()) << box.result;
    EXPECT_TRUE(WriteEntryAt(box.pathNumber, 2 * 32, EntryBytes(name)).ok()) << name;  // in place: the image only
    // Clearing an entry that holds any of these names must fail with kBadName, "." and ".."
    // included.
    EXPECT_EQ(WriteEntryAt(box.pathNumber, 2 * 32, std::string(32, '\0')).result, kBadName) << name;
    board::DiskReply into = Open("into", kUpdateDirectory, 1);
    ASSERT_TRUE(into.ok());
    EXPECT_EQ(WriteEntryAt(into.pathNumber, 2 * 32, EntryBytes("secret.txt")).result, 225) << name;  // nothing pending
    Close(into.pathNumber);
    Close(box.pathNumber);
  }
  // Checked once after all eight names; kept.txt keeps its text and into stays empty, so neither
  // side of the would-be move changed.
  EXPECT_EQ(Differences(before, Outside()), "");
  EXPECT_EQ(Folders().Read("dev0/box/kept.txt"), "kept");
  EXPECT_TRUE(fs::is_empty(Root(1) + "/into"));
}

TEST_F(Confinement, AHostNameWithBackslashesCannotBeRenamedFromOutside) {
  // The host file a user (or another program) left in h0: as a DOS-form path its name climbs out.
  Folders().Write("dev0/a\\..\\..\\outside\\T", "inside");
  fs::create_directories(Root(0) + "/sub");
  const Snapshot before = Outside();
  // A console with no terminal and the shell's commands let the rename run as a user would type
  // it.
  board::Console console(board::ConsoleOptions{.terminal = false});
  board::DiskShell shell(Files());
  shell.AddCommands(console);
  EXPECT_EQ(console.Execute("rename /h0/a\\..\\..\\outside\\T /h0/sub", {}), 216);
  EXPECT_EQ(Differences(before, Outside()), "");
  EXPECT_TRUE(fs::is_empty(Root(0) + "/sub"));
}

TEST_F(Confinement, TranslationTablesNamePlainNamesOnly) {
  const Snapshot before = Outside();
  // Each table puts a separator, a drive colon or a dotted name on one side; Translate must refuse
  // it with errBadTranslationFile.
  const std::string tables[] = {"QQ=Q/../../o\r\n", "QQ=Q\\..\\..\\o\r\n", "QQ=Q:o\r\n",
                                "Q/../o=QQ\r\n",    "..=..\r\n",           ".=.\r\n"};
  for (const std::string& table : tables) {
    Retranslate(table, errBadTranslationFile);
    board::DiskReply opened = Open("qq/t", kRead);
    // The read text goes into the failure message, so if the open wrongly succeeds it shows which
    // host file was reached.
    EXPECT_EQ(opened.result, 216) << table << Text(Read(opened.pathNumber, 20).data);
    if (opened.ok()) Close(opened.pathNumber);
    // Both succeed after every refused table, so qq stays an ordinary name that the board can
    // still create and remove.
    EXPECT_EQ(Create("qq").result, 0) << table;  // the name stays a name of h0
    EXPECT_EQ(ByName(DiskCode::remove, "qq").result, 0) << table;
  }
  EXPECT_EQ(Differences(before, Outside()), "");
}

TEST_F(Confinement, ATranslationThatWouldOutgrowAPathIsRefused) {
  // Each "a" becomes 13 characters on the host: a path that fits untranslated does not fit when
  // translated, and cut at 255 characters it would name another file.
  Retranslate("A=AAAAAAAAAAAAA\r\n", 0);
  const std::string longName(13, 'A');
  std::string name;
  std::string host = Root(0);
  // Each level adds "/" and 13 characters on the host but only "a/" to the board's name. If
  // Root(0) were 40 characters, 15 levels fit (40 + 15 × 14 = 250), the name is 31 characters and
  // 72 untranslated, but translated the last "a" adds 14 more, reaching 264.
  while (host.size() + 14 <= 255) {
    host += "/" + longName;
    fs::create_directories(host);
    name += "a/";
  }
  name += "a";
  // Makes sure the untranslated path fits, so a refusal can only come from the translated length.
  ASSERT_LT(Root(0).size() + 1 + name.size(), 254u);
  const Snapshot inside = Take(Root(0), {});
  EXPECT_EQ(Create(name).result, kBadName);
  EXPECT_EQ(ByName(DiskCode::makeDirectory, name).result, kBadName);
  // Take with no skipped paths compares the whole device folder, so neither request may leave a
  // partial directory or file.
  EXPECT_EQ(Take(Root(0), {}), inside);
}

TEST_F(Confinement, ARootWithoutItsSeparatorGainsOne) {
  // Root(0) is given here without a trailing separator.
  Reroot(0, Root(0));
  const Snapshot before = Outside();
  ASSERT_TRUE(Create("x").ok());
  ASSERT_TRUE(ByName(DiskCode::makeDirectory, "d").ok());
  // d/../y lands in the root itself, so ".." inside the device folder still resolves.
  board::DiskReply created = Create("d/../y");
  ASSERT_TRUE(created.ok());
  Close(created.pathNumber);
  EXPECT_EQ(Chd(0, 9, "..").result, 0);
  EXPECT_TRUE(fs::exists(Root(0) + "/x"));
  EXPECT_TRUE(fs::is_directory(Root(0) + "/d"));
  EXPECT_TRUE(fs::exists(Root(0) + "/y"));
  EXPECT_EQ(Differences(before, Outside()), "");

  StopPolling();
  char root[256];
  // The stored root is read straight from the record with polling stopped; it must end with "/"
  // after being given without one.
  std::memcpy(root, Record().diskService.deviceRoots[0], sizeof root);
  EXPECT_EQ(std::string(root), Root(0) + "/");
  // A DOS-form root gains a backslash rather than a slash.
  EXPECT_EQ(SetRoot(1, "C:\\DD"), 0);
  EXPECT_EQ(std::string(Record().diskService.deviceRoots[1]), "C:\\DD\\");
}

TEST_F(Confinement, SymbolicLinksAreFollowedOnlyInsideTheDeviceFolder) {
  Folders().Write("dev0/sub/inner.txt", "inner");
  // absolute names the outside folder by its full path; climbing resolves from sub through dev0 to
  // the folder above it, then outside; victim.txt leads to the victim file beside dev0; inside
  // points to sub and stays in the device folder.
  fs::create_symlink(fs::path(Root(0)).parent_path() / "outside", Root(0) + "/absolute");
  fs::create_symlink("../../outside", Root(0) + "/sub/climbing");
  fs::create_symlink("../victim.txt", Root(0) + "/victim.txt");
  fs::create_symlink("sub", Root(0) + "/inside");
  const Snapshot before = Outside();

  struct Case {
    std::function<board::DiskReply()> request;
    std::string what;
  };
  const Case refused[] = {
      {[&] { return Open("absolute/secret.txt", kRead); }, "open through an absolute link"},
      {[&] { return Open("sub/climbing/secret.txt", kUpdate); }, "open through a climbing link"},
      {[&] { return Open("victim.txt", kUpdate); }, "open a link to a file"},
      {[&] { return Create("absolute/new.txt"); }, "create through a link"},
      {[&] { return ByName(DiskCode::makeDirectory, "sub/climbing/made"); }, "make a directory through a link"},
      {[&] { return ByName(DiskCode::remove, "absolute/secret.txt"); }, "delete through a link"},
      {[&] { return ByName(DiskCode::remove, "victim.txt"); }, "delete a link that leads out"},
      {[&] { return Open("absolute", 0x81); }, "list through a link"},
  };
  for (const Case& c : refused) {
    board::DiskReply reply = c.request();
    EXPECT_EQ(reply.result, kBadName) << c.what;
    // Any reply that opened anyway is closed so the following cases start without extra open
    // paths.
    if (reply.ok()) Close(reply.pathNumber);
  }
  // A link whose target stays inside the device folder is still followed.
  board::DiskReply inner = Open("inside/inner.txt", kRead);
  ASSERT_TRUE(inner.ok()) << inner.result;
  EXPECT_EQ(Text(Read(inner.pathNumber, 10).data), "inner");
  Close(inner.pathNumber);

  // Listings leave out the links that lead outside, and the sizes count the same way.
  board::DiskReply root = Open(".", 0x81);
  ASSERT_TRUE(root.ok());
  std::vector<std::string> names;
  const std::string all = Text(Read(root.pathNumber, 32 * 20).data);
  // Names start at the third entry; each ends at a zero byte, at the byte carrying bit 7 (kept
  // without it) or at 29 characters, the layout EntryBytes writes. Empty entries still add an
  // empty name, so the listing must hold exactly two entries past the first two.
  for (std::size_t at = 2 * 32; at + 32 <= all.size(); at += 32) {
    std::string name;
    for (std::size_t i = at; i < at + 29 && all[i] != 0; ++i) {
      name += static_cast<char>(all[i] & 0x7F);
      if ((all[i] & 0x80) != 0) break;
    }
    names.push_back(name);
  }
  Close(root.pathNumber);
  // absolute and victim.txt lead outside and are left out; inside and sub remain, in that order.
  EXPECT_EQ(names, (std::vector<std::string>{"inside", "sub"}));
  EXPECT_EQ(Differences(before, Outside()), "");
  // The refused delete left the link itself in place.
  EXPECT_TRUE(fs::is_symlink(Root(0) + "/victim.txt"));
}

TEST_F(Confinement, TheDeviceFolderItselfIsNotRemoved) {
  // Device 1's folder is named once in absolute form and once as "."; both removals fail and the
  // folder stays.
  EXPECT_EQ(ByName(DiskCode::remove, "/h1", 1).result, kBadName);
  EXPECT_EQ(ByName(DiskCode::remove, ".", 1).result, kBadName);
  EXPECT_TRUE(fs::is_directory(Root(1)));
}

TEST_F(Confinement, AMoveBetweenDevicesTranslatesEachSideWithItsOwnTable) {
  // On h0 the host file carries the short name LONGNA~1.TXT and the search below expects the board
  // to list it as LONGNAME.TXT; device 1 holds LONGNAME.TXT as it is.
  Retranslate("LONGNAME.TXT=LONGNA~1.TXT\r\n", 0);
  Folders().Write("dev0/LONGNA~1.TXT", "from h0");
  Folders().Write("dev1/LONGNAME.TXT", "from dd");
  fs::create_directories(Root(0) + "/TO");
  fs::create_directories(Root(1) + "/to");
  struct Case {
    std::uint16_t from;
    std::string fromDirectory;
    std::uint16_t to;
    std::string toDirectory;
  };
  // Each case moves the file by clearing its entry in the source directory and writing the same 32
  // bytes as the third entry of the target directory.
  for (const Case& c : {Case{0, ".", 1, "to"}, Case{1, ".", 0, "TO"}}) {
    board::DiskReply source = Open(c.fromDirectory, kUpdateDirectory, c.from);
    ASSERT_TRUE(source.ok());
    std::string all = Text(Read(source.pathNumber, 32 * 10).data);
    std::uint32_t at = 0;
    for (std::uint32_t i = 2 * 32; i + 32 <= all.size(); i += 32) {
      // Only 11 characters are compared because the twelfth carries bit 7; the last match wins,
      // and at stays 0 when none is found, since the search starts at 2 * 32.
      if (all.compare(i, 11, "LONGNAME.TX") == 0) at = i;
    }
    ASSERT_NE(at, 0u) << "device " << c.from;
    EXPECT_TRUE(WriteEntryAt(source.pathNumber, at, std::string(32, '\0')).ok()) << "device " << c.from;
    board::DiskReply target = Open(c.toDirectory, kUpdateDirectory, c.to);
    ASSERT_TRUE(target.ok());
    EXPECT_TRUE(WriteEntryAt(target.pathNumber, 2 * 32, all.substr(at, 32)).ok()) << "device " << c.from;
    Close(target.pathNumber);
    Close(source.pathNumber);
  }
  // h0 keeps its short host name on the way out; dd's long name comes in as it is.
  EXPECT_EQ(Folders().Read("dev1/to/LONGNA~1.TXT"), "from h0");
  EXPECT_EQ(Folders().Read("dev0/TO/LONGNAME.TXT"), "from dd");
}

TEST_F(Confinement, ARenameIntoAMissingFolderLeavesNothingPending) {
  Folders().Write("dev0/first.txt", "1");
  Folders().Write("dev0/second.txt", "2");
  fs::create_directories(Root(0) + "/there");
  board::Console console(board::ConsoleOptions{.terminal = false});
  board::DiskShell shell(Files());
  shell.AddCommands(console);
  // This rename targets a folder that does not exist and must fail with 216; first.txt must then
  // still move after second.txt, so the failure left nothing the later renames pick up.
  EXPECT_EQ(console.Execute("rename /h0/first.txt /h0/missing", {}), 216);
  EXPECT_EQ(console.Execute("rename /h0/second.txt /h0/there", {}), 0);
  EXPECT_EQ(console.Execute("rename /h0/first.txt /h0/there", {}), 0);
  EXPECT_EQ(Folders().Read("dev0/there/first.txt"), "1");
  EXPECT_EQ(Folders().Read("dev0/there/second.txt"), "2");
}

// Random request sequences of a hostile board against device folders nested a few levels below
// host files it must not reach, with roots given with and without their separators, translation
// tables good and bad, and names of every kind: after every step, nothing outside the device
// folders differs from what it was.
class ConfinementProperty : public Confinement {
 protected:
  void SetUp() override {
    // Secret files at four levels give each count of ".." something to reach; the devices sit
    // three folders down, at nest/a/b/devN.
    for (const char* level : {"secret.txt", "nest/secret.txt", "nest/a/secret.txt", "nest/a/b/secret.txt"}) {
      Folders().Write(level, level);
    }
    Folders().Write("outside/T", "outside T");
    for (int device = 0; device < 3; ++device) {
      const std::string root = Deep(device);
      Folders().Write("nest/a/b/dev" + std::to_string(device) + "/file.txt", "file");
      Folders().Write("nest/a/b/dev" + std::to_string(device) + "/sub/inner.txt", "inner");
      // Roots are set with their separator before polling starts; later steps may reroot with or
      // without it.
      ASSERT_EQ(SetRoot(device, root + "/"), 0);
    }
    // Read as a DOS path from dev0, this name goes into a, back up five levels to the top folder,
    // and ends at the outside/T file written above.
    Folders().Write("nest/a/b/dev0/a\\..\\..\\..\\..\\..\\outside\\T", "backslashes");
    fs::create_symlink(Folders().Path() / "outside", Deep(0) + "/absolute");
    // From dev1 the four ".." go to b, a, nest and the top folder, so climbing leads to the same
    // outside folder that absolute names in full.
    fs::create_symlink("../../../../outside", Deep(1) + "/climbing");
    StartPolling();
  }

  std::string Deep(int device) { return (Folders().Path() / "nest/a/b" / ("dev" + std::to_string(device))).string(); }
  Snapshot Everything() {
    // Covers every level above the device folders, so a changed secret.txt or a file created
    // beside nest shows.
    Snapshot snapshot = Take(Folders().Path(), {Deep(0), Deep(1), Deep(2)});
    snapshot.erase((Folders().Path() / "TRANS.TXT").string());
    snapshot.erase((Folders().Path() / "ROMLIST.TXT").string());
    return snapshot;
  }
};

TEST_F(ConfinementProperty, NothingOutsideTheDeviceFoldersChanges) {
  // Path parts mixing dots, backslash climbs, a colon, device names, the two links, a 29-character
  // name and names the tables translate.
  const std::vector<std::string> parts = {"..",
                                          ".",
                                          "...",
                                          "....",
                                          "sub",
                                          "file.txt",
                                          "new",
                                          "secret.txt",
                                          "outside",
                                          "T",
                                          "nest",
                                          "dev0x",
                                          "a\\..\\..\\..\\..\\..\\outside\\T",
                                          "..\\..\\..",
                                          "x:y",
                                          "/h0",
                                          "/dd",
                                          "absolute",
                                          "climbing",
                                          std::string(29, 'L'),
                                          "SUB",
                                          "qq"};
  // Tables with climbing or backslash targets, dotted names and ones that stretch a name to 13
  // characters, next to an empty table.
  const std::vector<std::string> tables = {"",
                                           "QQ=Q/../../../../o\r\n",
                                           "QQ=Q\\..\\..\\..\\outside\r\n",
                                           "LL=" + std::string(13, 'L') + "\r\n",
                                           "SUB=SUB\r\nSECRET.TXT=S..\r\n",
                                           "..=..\r\n",
                                           "QQ=QQQQQQQQQQQQQ\r\n"};
  const Snapshot before = Everything();
  std::vector<std::uint16_t> directories;
  // Fixed seeds make each sequence repeat, so the seed and step in a failure message lead back to
  // it; open directories carry over between steps of a seed.
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 random(seed);
    // pick(n) is the generator's output modulo n, from 0 to n - 1; name() adds pick(4) extra
    // parts, so a name holds one to four parts, such as "sub/../x:y".
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto name = [&] {
      std::string text = parts[pick(parts.size())];
      for (std::size_t i = pick(4); i > 0; --i) text += "/" + parts[pick(parts.size())];
      return text;
    };
    for (int step = 0; step < 250; ++step) {
      const auto device = static_cast<std::uint16_t>(pick(3));
      std::string did;
      // Twelve draws over eleven branches: 3 and 4 both write an entry, so entry writes come twice
      // as often, and 11 falls to the rename.
      switch (pick(12)) {
        case 0: {
          const std::string root = Deep(static_cast<int>(device));
          // Rerooting picks at random between the bare root and the root with its separator.
          Reroot(device, pick(2) == 0 ? root : root + "/");
          did = "root " + std::to_string(device);
          break;
        }
        case 1: {
          const std::string& table = tables[pick(tables.size())];
          StopPolling();
          Translate(table);
          StartPolling();
          did = "table " + table;
          break;
        }
        case 2: {
          // One time in three the device's "." is opened instead of a random name.
          board::DiskReply opened = Open(pick(3) == 0 ? "." : name(), kUpdateDirectory, device);
          if (opened.ok()) directories.push_back(opened.pathNumber);
          did = "open dir";
          break;
        }
        case 3:
        case 4: {
          // With nothing open the step does nothing and did stays empty.
          if (directories.empty()) break;
          const std::uint16_t path = directories[pick(directories.size())];
          // Places 0 to 5 include the first two entries as well as the ones after them.
          const std::uint32_t place = static_cast<std::uint32_t>(pick(6)) * 32;
          did = "entry write at " + std::to_string(place);
          if (pick(2) == 0) {
            WriteEntryAt(path, place, EntryBytes(name().substr(0, 29)));
          } else {
            WriteEntryAt(path, place, std::string(32, '\0'));
          }
          break;
        }
        case 5: {
          if (directories.empty()) break;
          const std::uint16_t path = directories[pick(directories.size())];
          Seek(path, 0);
          std::uint32_t end = 0;
          // Reading in 32768-byte pieces until an empty read counts the directory's length, and
          // the entry is then written at that offset, past the last one.
          for (board::DiskReply read; (read = Read(path, 32768)).data.size() > 0;) {
            end += static_cast<std::uint32_t>(read.data.size());
          }
          WriteEntryAt(path, end, EntryBytes(name().substr(0, 29)));
          did = "append";
          break;
        }
        case 6: {
          board::DiskReply created = Create(name(), device);
          if (created.ok()) {
            Write(created.pathNumber, "written");
            Close(created.pathNumber);
          }
          did = "create";
          break;
        }
        case 7: {
          board::DiskReply opened = Open(name(), kUpdate, device);
          if (opened.ok()) {
            Write(opened.pathNumber, "over");
            // Each file opened for update is written and then resized to 100 bytes.
            Simple(DiskCode::setSize, opened.pathNumber, 100);
            Close(opened.pathNumber);
          }
          did = "open file";
          break;
        }
        case 8:
          ByName(DiskCode::remove, name(), device);
          did = "delete";
          break;
        case 9:
          ByName(DiskCode::makeDirectory, name(), device);
          did = "makdir";
          break;
        case 10:
          Chd(device, static_cast<std::uint16_t>(50 + pick(3)), name(), pick(2) == 0);
          did = "chd";
          break;
        default: {
          board::Console console(board::ConsoleOptions{.terminal = false});
          board::DiskShell shell(Files());
          shell.AddCommands(console);
          const char* devices[] = {"/h0/", "/dd/", "/h1/"};
          // The rename runs through the console, from a random name on this device to a random
          // name on a random device.
          console.Execute(std::string("rename ") + devices[device] + name() + " " + devices[pick(3)] + name(), {});
          did = "rename";
          break;
        }
      }
      // At most eight directories stay open, the oldest closed first.
      while (directories.size() > 8) {
        Close(directories.front());
        directories.erase(directories.begin());
      }
      // Compared after every step, so the first step that changes anything outside stops the test
      // with its seed, step and action.
      const std::string differences = Differences(before, Everything());
      ASSERT_EQ(differences, "") << "seed " << seed << " step " << step << ": " << did;
    }
    // The next seed starts with no directory left open.
    for (std::uint16_t path : directories) Close(path);
    directories.clear();
  }
}

}  // namespace
