// A hostile or broken board against the player in the test's own process: the board stand-in runs
// one of its hostile cases (cdiboard --hostile), the test checks what the host answered each step,
// how the play ended, that no host file changed unless the case wrote its own scratch file, and
// that the player then starts a new play that reads the disk and the disc correctly.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/InProcessPlay.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTargetSize = 25000;
// Bytes per sector of the disc image, the same value the fixture builds the image with, so 4
// sectors are 9408 bytes, the count the cd-late case reports.
constexpr std::size_t kSectorBytes = 2352;

// Letters a to z repeated: byte i is 'a' + i % 26, so bytes 0, 25 and 26 are 'a', 'z' and 'a'
// again, which lets any prefix's digest be computed here.
std::string TargetText() {
  std::string text;
  for (std::size_t i = 0; i < kTargetSize; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// "N bytes sha256 HEX", as the hostile board prints what it received.
std::string Digest(const std::string& bytes) {
  // For example, Digest(Head(100)) gives "100 bytes sha256 " followed by the hex hash of the first
  // 100 letters, so a board line matches only when both length and content agree.
  return std::to_string(bytes.size()) + " bytes sha256 " + InProcessPlay::Sha256Hex(bytes);
}

// The bytes a read from the start of TARGET.TXT should return; a count above 25000 gives the whole
// text.
std::string Head(std::size_t count) { return TargetText().substr(0, count); }

struct HostileCase {
  // Passed after --hostile, and with '-' turned into '_' it is used as the test's name.
  const char* name;
  bool disc = false;                 // the play has the disc image selected
  // Compared with the document's FailureCode; the default 0 is for cases whose play ends without a
  // failure.
  std::int16_t failure = 0;          // the code the play ends with
  bool dies = false;                 // the stand-in kills itself in the middle of a transfer
  std::vector<std::string> answers;  // each is found in the stand-in's lines
  // Each must appear within some line the player reported, as checked by PlayerSaid.
  std::vector<std::string> playerSays;
  // The file the case may write, and what it must then hold; empty: no file may change.
  std::string scratch;
  // Compared with the snapshot entry after its permission prefix, so it must match exactly, length
  // included.
  std::string scratchContent;
};

// 5000 bytes where byte i is (i * 7 + 3) mod 256, e.g. 3, 10, 17, and at i = 37 the value 262
// wraps to 6; disk-late's write must leave exactly these bytes in SCRATCH.DAT.
std::string LateWriteData() {
  std::string data(5000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(static_cast<std::uint8_t>(i * 7 + 3));
  return data;
}

// For example, ({"read path 64"}, "result 216") gives "read path 64: result 216".
std::vector<std::string> Refused(const std::vector<std::string>& steps, const std::string& answer) {
  std::vector<std::string> lines;
  for (const std::string& step : steps) lines.push_back(step + ": " + answer);
  return lines;
}

std::vector<HostileCase> Cases() {
  std::vector<HostileCase> cases;
  {
    // Each of the six addresses adds a read line and a write line, twelve in all, and an in-range
    // read of 3528 bytes must then still return the head of TARGET.TXT.
    HostileCase c{.name = "buffer-address"};
    for (const char* where : {"0x00000000 count 100", "0x008FEFFF count 100", "0x00903000 count 100",
                              "0x00902FFF count 1", "0xFFFFFFFF count 100", "0x00902400 count 3000"}) {
      c.answers.push_back(std::string("read at ") + where + ": result 225");
      c.answers.push_back(std::string("write at ") + where + ": result 225");
    }
    c.answers.push_back("read 3528 at 0x0090121C: result 0, " + Digest(Head(3528)));
    cases.push_back(c);
  }
  cases.push_back(
      {.name = "counts",
       .answers = {"read count 32769: result 225", "read count 4294967295: result 0", "write count 32769: result 225",
                   "write count 4294967295: result 225", "write count 100 moving 5000: result 225",
                   "write count 4000 with an empty first chunk: result 175", "seek to 0xFFFFFFFF: result 247",
                   "set size 0xFFFFFFFF: result 214", "set size 0: result 214", "get size: result 0 count 25000",
                   "directory entry of 31 bytes: result 225", "directory entry of 33 bytes: result 225",
                   "directory read count 4294967295: result 211"}});
  {
    HostileCase c{.name = "request-codes"};
    for (const char* code :
         {"0x0000", "0x0011", "0x0012", "0x0013", "0x0016", "0x00FF", "0x7FFF", "0x8000", "0xFFFF"}) {
      c.answers.push_back(std::string("code ") + code + ": result 4660 count 77 position 88");
    }
    cases.push_back(c);
  }
  {
    HostileCase c{.name = "fields"};
    // The path-number steps listed here all expect result 216; the slot, device and name steps
    // below expect result 215.
    c.answers = Refused({"read path 64", "read path 65535", "close path 64", "seek path 32768", "get size path 200",
                         "descriptor by number path 64"},
                        "result 216");
    for (const std::string& line :
         Refused({"open with data slot 16", "open with data slot 65535", "open with execution slot 16",
                  "open on device 6", "open on device 65535", "open a name without its end",
                  "open a name with a backslash", "create on device 65535", "create with data slot 99",
                  "delete with data slot 99", "make a directory on device 7", "change directory on device 9"},
                 "result 215")) {
      c.answers.push_back(line);
    }
    // This open succeeds, yet the snapshot comparison afterwards still requires every file in h0
    // to be unchanged.
    c.answers.push_back("open /h0/../../../TARGET.TXT: result 0");
    cases.push_back(c);
  }
  // Both unanswered transfers end in result 175, and the later read of 100 bytes must still return
  // the head of TARGET.TXT.
  cases.push_back({.name = "disk-silent",
                   .answers = {"read 5000, never answered: result 175", "write 5000, never answered: result 175",
                               "read 100 afterwards: result 0, " + Digest(Head(100))}});
  // Handshakes 10 ms late still complete, and the write lands in SCRATCH.DAT, the one file this
  // case may add.
  cases.push_back({.name = "disk-late",
                   .answers = {"read 5000, every handshake 10 ms late: result 0, " + Digest(Head(5000)),
                               "write 5000, every handshake 10 ms late: result 0 count 5000"},
                   .scratch = "SCRATCH.DAT",
                   .scratchContent = LateWriteData()});
  // Transfers whose chunks move after the reply end in 175; SCRATCH.DAT must then hold the 100
  // bytes of the later write.
  cases.push_back(
      {.name = "disk-late-ack",
       .answers = {"read 5000, chunks taken after the reply: result 175",
                   "read 5000 afterwards: result 0, " + Digest(Head(5000)),
                   "write 100, data sent after the reply: result 175", "write 100 afterwards: result 0 count 100"},
       .scratch = "SCRATCH.DAT",
       .scratchContent = std::string(100, 'B')});
  cases.push_back({.name = "die-in-write",
                   .dies = true,
                   .answers = {"write 20000: dying after the first chunk"},
                   .playerSays = {"RBFM> BlockMoveFromSRAM time out!"}});
  cases.push_back({.name = "die-in-read",
                   .dies = true,
                   .answers = {"read 20000: dying after the first chunk"},
                   .playerSays = {"RBFM> BlockMoveToSRAM time out or error!"}});
  cases.push_back({.name = "opcode",
                   .disc = true,
                   .failure = -50,
                   .answers = {"opcode 0x005A: requestDone 1, error interrupts 1, 0 bytes"}});
  cases.push_back({.name = "overrun",
                   .disc = true,
                   .failure = -25013,
                   .answers = {"second CD request: posted while the first was pending"}});
  cases.push_back(
      {.name = "cd-silent",
       .disc = true,
       .failure = -25015,
       .answers = {"read 4 sectors, no chunk acknowledged: chunks offered 1, requestDone 1, error interrupts 1"}});
  cases.push_back({.name = "cd-late",
                   .disc = true,
                   .answers = {"every chunk acknowledged 5 ms late: requestDone 1, error interrupts 0, 9408 bytes"}});
  cases.push_back(
      {.name = "cd-late-ack",
       .disc = true,
       .failure = -25015,
       .answers = {"first chunk acknowledged after the host's error interrupt: requestDone 1, error interrupts 1"}});
  cases.push_back({.name = "cd-fields",
                   .disc = true,
                   .answers = {"read 4 sectors into a ring of 0 bytes: chunks offered 0", "stop request: taken",
                               "read 1 sector at FF:FF:FF: requestDone 1, error interrupts 0, 0 bytes",
                               "read 1 sector afterwards: requestDone 1, error interrupts 0, "}});
  cases.push_back({.name = "die-in-cd-read",
                   .disc = true,
                   .failure = -25015,
                   .dies = true,
                   .answers = {"read 12 sectors: dying at the second chunk"}});
  return cases;
}

// Lets GoogleTest show a case by its name in failure messages.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class Hostile : public InProcessPlay, public ::testing::WithParamInterface<HostileCase> {
 protected:
  // InProcessPlay's constructor runs first and creates h0, so TARGET.TXT can be written into it
  // here.
  Hostile() { std::ofstream(H0() + "/TARGET.TXT", std::ios::binary) << TargetText(); }

  // For example, Sectors(4) is the first 9408 bytes of the image, whose digest a 4-sector disc
  // read must report.
  std::string Sectors(std::size_t count) const { return ReadAll(image).substr(0, count * kSectorBytes); }
};

TEST_P(Hostile, EndsWithItsResultCodesChangesNothingAndTheNextPlayWorks) {
  const HostileCase& c = GetParam();
  // Taken after the fixture wrote TARGET.TXT, so that file is part of what must stay unchanged.
  const std::map<std::string, std::string> before = Snapshot(H0());

  const Outcome outcome = Play({"--hostile", c.name}, c.disc);
  const std::string context = "board:\n" + outcome.BoardText() + "player:\n" + outcome.PlayerText();
  EXPECT_TRUE(outcome.started) << context;
  EXPECT_FALSE(outcome.hung) << context;
  EXPECT_TRUE(outcome.ended) << context;
  EXPECT_EQ(outcome.failure, c.failure) << context;
  for (const std::string& answer : c.answers) {
    EXPECT_TRUE(outcome.Has(std::string("hostile: ") + c.name + ": ")) << context;
    EXPECT_TRUE(outcome.Has(answer)) << "missing: " << answer << "\n" << context;
  }
  for (const std::string& text : c.playerSays)
    EXPECT_TRUE(outcome.PlayerSaid(text)) << "missing: " << text << "\n" << context;
  if (c.dies) {
    // Outcome reports a signal as its negated number, so a kill shows as -SIGKILL.
    EXPECT_EQ(outcome.boardStatus, -SIGKILL) << context;
  } else {
    EXPECT_TRUE(outcome.Has("hostile: done")) << context;
    EXPECT_EQ(outcome.boardStatus, 0) << context;
  }

  std::map<std::string, std::string> after = Snapshot(H0());
  if (!c.scratch.empty()) {
    ASSERT_TRUE(after.count(c.scratch)) << context;
    // Snapshot values are "permissions:content", and the permission digits hold no colon, so
    // everything after the first ':' is the file's content.
    const std::string written = after[c.scratch].substr(after[c.scratch].find(':') + 1);
    EXPECT_TRUE(written == c.scratchContent)
        << c.scratch << " holds " << written.size() << " bytes: " << written.substr(0, 200);
    // Dropping only the allowed file keeps every other entry in the comparison, so any other new,
    // missing or changed file still fails.
    after.erase(c.scratch);
  }
  EXPECT_TRUE(after == before) << context;

  // The player, with the same driver loaded, plays again: a disc read acknowledged late but in
  // time, then a copy through the disk service.
  const std::string script = dir.Write("next.txt", "copy /h0/TARGET.TXT /h0/COPY.TXT\n");
  const Outcome next = Play({"--hostile", "cd-late", "--script", script}, true);
  const std::string nextContext = "board:\n" + next.BoardText() + "player:\n" + next.PlayerText();
  EXPECT_TRUE(next.started) << nextContext;
  EXPECT_FALSE(next.hung) << nextContext;
  EXPECT_EQ(next.failure, 0) << nextContext;
  EXPECT_EQ(next.boardStatus, 0) << nextContext;
  // 4 sectors of 2352 bytes: the digest of the image's first 9408 bytes.
  EXPECT_TRUE(next.Has("requestDone 1, error interrupts 0, " + Digest(Sectors(4)))) << nextContext;
  // COPY.TXT is created after the second snapshot, so it does not affect that comparison.
  EXPECT_TRUE(ReadAll(H0() + "/COPY.TXT") == TargetText()) << nextContext;
}

// GoogleTest test names may not contain '-', so, for example, disk-late-ack becomes disk_late_ack.
INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& testInfo) {
                           std::string name;
                           for (const char* p = testInfo.param.name; *p != '\0'; ++p) name += *p == '-' ? '_' : *p;
                           return name;
                         });

}  // namespace
