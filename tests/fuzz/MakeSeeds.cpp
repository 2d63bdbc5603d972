// Writes the seed corpora of the two request services (tests/fuzz/corpus/disk_service and
// cd_service): short sessions a board really holds, encoded as the targets read their input.
//
//   fuzz_make_seeds CORPUS-FOLDER     (tests/fuzz/corpus; the folders must exist)
//
// The layouts follow DiskServiceFuzzer.cpp and CdServiceFuzzer.cpp; a change of either needs a new
// run of this program.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "board/DiskFileManager.h"
#include "driver/DOWNLOAD.h"
#include "driver/DRVRCDFM.h"
#include "driver/Kestrune.h"
#include "tests/fuzz/SeedWriter.h"

namespace {

namespace fs = std::filesystem;
using board::DiskCode;
using fuzz::SeedWriter;
using namespace kestrune;

// Access modes for a request's mode field. kDirectory is kRead with bit 7 set, 0x01 | 0x80, and
// kUpdateDirectory below is kUpdate with the same bit.
constexpr std::uint16_t kRead = 0x01;
constexpr std::uint16_t kUpdate = 0x03;
constexpr std::uint16_t kDirectory = 0x81;

// A failed write ends the program with status 1. Because the corpus folders must already exist, a
// missing folder stops the run at its first seed.
void Save(const fs::path& file, const SeedWriter& seed) {
  const std::vector<std::uint8_t> bytes = seed.Input();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    std::exit(1);
  }
}

// ---------------------------------------------------------------------------------------------
// The disk service: one request after another, each its fields in block order.

struct Disk {
  // The fields are in the order the session tables list them. For example, {DiskCode::read, 0, 0,
  // 0, 12} sets path 0, mode 0, position 0 and count 12. Fields left out stay 0 or empty.
  DiskCode code;
  std::uint16_t path = 0;
  std::uint16_t mode = 0;
  std::uint32_t position = 0;
  std::uint32_t count = 0;
  std::uint16_t device = 0;
  std::uint16_t slot = 0;
  std::string name;
  // The payload is used only for write and writeLine requests; Put ignores it for every other
  // code.
  std::string data;
};

// A number the target reads as "mostly small": the small form.
template <typename T>
void Small(SeedWriter& seed, T value, T small) {
  // true selects the small form, which is followed by the value within [0, small]. For example, a
  // code is written in [0, 22] and a position in [0, 50000].
  seed.Bool(true);
  seed.InRange<T>(value, 0, small);
}

// Put writes one request's choices in the order the disk target consumes them. Every request
// starts with the diagnostics flag, and only writes add a length and a payload after the name.
void Put(SeedWriter& seed, const Disk& request) {
  seed.Bool(false);  // no diagnostics
  // The enum's underlying number goes into the code field, which the target reads as at most 22 in
  // its small form.
  Small<std::uint16_t>(seed, static_cast<std::uint16_t>(request.code), 22);
  Small<std::uint16_t>(seed, request.path, kPathRecords + 1);
  seed.Integral<std::uint16_t>(request.mode);
  Small<std::uint32_t>(seed, request.position, 50000);
  Small<std::uint32_t>(seed, request.count, 4 * kDoubleBufferChunk);
  // Descriptor number 0 and transfer choice 0 are fixed for every seed, so the sessions vary only
  // in the fields below.
  seed.Integral<std::uint32_t>(0);  // descriptor number
  seed.InRange<int>(0, 0, 2);       // the board's own transfer buffer
  Small<std::uint16_t>(seed, request.device, kDeviceRoots + 1);
  // The same slot value fills both of the next two fields.
  Small<std::uint16_t>(seed, request.slot, kProcessRecords + 1);
  Small<std::uint16_t>(seed, request.slot, kProcessRecords + 1);
  seed.Integral<std::uint8_t>(0);  // a name with its terminating zero
  // The name goes in with 180 as the length bound the target reads with.
  seed.String(request.name, 180);
  // The length comes from the payload itself, and at most its first 64 bytes are stored. For
  // example, "eleven byte" gives length 11 and 11 bytes, and a directory entry gives length 32 and
  // 32 bytes.
  if (request.code == DiskCode::write || request.code == DiskCode::writeLine) {
    const auto length = static_cast<std::uint16_t>(request.data.size());
    Small<std::uint16_t>(seed, length, 4 * kDoubleBufferChunk);
    seed.Bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(request.data.data()), std::min<std::size_t>(length, 64)));
  }
}

// A 32-byte directory entry: the name, bit 7 on its last character.
std::string Entry(const std::string& name) {
  // Callers pass names of 1 to 32 characters so that the entry stays 32 bytes. For "KEEP.TXT",
  // bytes 0 to 7 hold the name, with byte 7 ('T') ORed with 0x80, and bytes 8 to 31 stay zero.
  std::string entry(32, '\0');
  entry.replace(0, name.size(), name);
  entry[name.size() - 1] = static_cast<char>(entry[name.size() - 1] | 0x80);
  return entry;
}

// This is kUpdate, 0x03, with bit 7 set.
constexpr std::uint16_t kUpdateDirectory = 0x83;

// A session with the target's set-up: which roots lose their separator, and a TRANS.TXT of its own.
struct Session {
  const char* name;
  std::vector<Disk> requests;
  // The low bits say which roots lose their separator. Bit 0x40 is added at write time when the
  // session has a table of its own.
  std::uint8_t setup = 0;
  std::string table;
};

void DiskSeeds(const fs::path& folder) {
  // Thirty-two zero bytes, written over an entry to mark it deleted.
  const std::string deleted(32, '\0');
  const std::vector<Session> sessions = {
      {"read-file",
       {{DiskCode::open, 0, kRead, 0, 0, 0, 0, "README.TXT"},
        {DiskCode::read, 0, 0, 0, 12},
        {DiskCode::readLine, 0, 0, 0, 40},
        {DiskCode::getPosition, 0},
        {DiskCode::getEof, 0},
        {DiskCode::close, 0}}},
      {"write-file",
       {{DiskCode::create, 0, kUpdate, 0, 0, 1, 0, "NEW.TXT"},
        {DiskCode::write, 0, 0, 0, 11, 0, 0, "", "eleven byte"},
        {DiskCode::writeLine, 0, 0, 0, 6, 0, 0, "", "line\r"},
        {DiskCode::getSize, 0},
        {DiskCode::seek, 0, 0, 4},
        {DiskCode::setSize, 0, 0, 0, 3},
        {DiskCode::close, 0}}},
      {"long-names",
       {{DiskCode::open, 0, kRead, 0, 0, 0, 0, "LONGFILENAME.TXT"},
        {DiskCode::seek, 0, 0, 1000},
        {DiskCode::read, 0, 0, 0, 4000},
        {DiskCode::close, 0},
        {DiskCode::chd, 0, 0, 0, 0, 0, 1, "SUBDIRECTORY"},
        {DiskCode::open, 0, kRead, 0, 0, 0, 1, "INNER.DAT"},
        {DiskCode::fdOfPath, 0},
        {DiskCode::close, 0}}},
      {"directories",
       {{DiskCode::open, 0, kDirectory, 0, 0, 0, 0, "."},
        {DiskCode::read, 0, 0, 0, 64},
        {DiskCode::close, 0},
        {DiskCode::makeDirectory, 0, kUpdate, 0, 0, 2, 0, "FRESH"},
        {DiskCode::chd, 0, 0, 0, 0, 2, 2, "FRESH"},
        {DiskCode::create, 0, kUpdate, 0, 0, 2, 2, "INSIDE.TXT"},
        {DiskCode::close, 0},
        {DiskCode::remove, 0, 0, 0, 0, 2, 2, "INSIDE.TXT"}}},
      {"refusals",
       {{DiskCode::open, 0, kUpdate, 0, 0, 0, 0, "LOCKED.TXT"},
        {DiskCode::remove, 0, 0, 0, 0, 0, 0, "LOCKED.TXT"},
        {DiskCode::open, 0, kRead, 0, 0, 0, 0, "../../outside/KEEP.TXT"},
        {DiskCode::open, 0, kRead, 0, 0, 1, 0, "DATA.BIN"},
        {DiskCode::setAttributes, 0, 0, 0, 0},
        {DiskCode::read, 5, 0, 0, 10},
        {DiskCode::close, 0},
        {DiskCode::close, 0}}},
      // A name written in place over an entry, marked deleted, then appended in dd: the move
      // that would bring a file in from outside.
      {"in-place-name",
       {{DiskCode::open, 0, kUpdateDirectory, 0, 0, 0, 0, "."},
        {DiskCode::seek, 0, 0, 2 * 32},
        {DiskCode::write, 0, 0, 0, 32, 0, 0, "", Entry("../../../outside/KEEP.TXT")},
        {DiskCode::seek, 0, 0, 2 * 32},
        {DiskCode::write, 0, 0, 0, 32, 0, 0, "", deleted},
        {DiskCode::open, 0, kUpdateDirectory, 0, 0, 1, 0, "."},
        {DiskCode::seek, 1, 0, 3 * 32},
        {DiskCode::write, 1, 0, 0, 32, 0, 0, "", Entry("KEEP.TXT")}}},
      // A real move across devices: h0's long name goes out under its short host name.
      {"move-across-devices",
       {{DiskCode::open, 0, kUpdateDirectory, 0, 0, 0, 0, "."},
        {DiskCode::read, 0, 0, 0, 6 * 32},
        {DiskCode::seek, 0, 0, 3 * 32},
        {DiskCode::write, 0, 0, 0, 32, 0, 0, "", deleted},
        {DiskCode::open, 0, kUpdateDirectory, 0, 0, 1, 0, "."},
        {DiskCode::seek, 1, 0, 3 * 32},
        {DiskCode::write, 1, 0, 0, 32, 0, 0, "", Entry("LONGFILENAME.TXT")},
        {DiskCode::open, 0, kDirectory, 0, 0, 2, 0, "/h1"}}},
      // Names that climb: a translation table that splices paths, roots without separators.
      {"table-with-paths",
       {{DiskCode::open, 0, kRead, 0, 0, 0, 0, "qq/KEEP.TXT"},
        {DiskCode::create, 0, kUpdate, 0, 0, 0, 0, "qq"},
        {DiskCode::makeDirectory, 0, 0, 0, 0, 0, 0, "QQ/new"}},
       0,
       "QQ=Q/../../../outside\r\nSUBDIRECTORY=SUBDIR~1\r\n"},
      {"roots-without-separators",
       {{DiskCode::create, 0, kUpdate, 0, 0, 0, 0, "x"},
        {DiskCode::close, 0},
        {DiskCode::makeDirectory, 0, 0, 0, 0, 1, 0, "d"},
        {DiskCode::create, 0, kUpdate, 0, 0, 1, 0, "d/../y"},
        {DiskCode::chd, 0, 0, 0, 0, 3, 1, ".."},
        {DiskCode::create, 0, kUpdate, 0, 0, 3, 1, "z"},
        {DiskCode::open, 0, kDirectory, 0, 0, 4, 0, "/h0/.."}},
       0x3F},
      {"long-translation",
       {{DiskCode::makeDirectory, 0, 0, 0, 0, 0, 0, "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a"},
        {DiskCode::create, 0, kUpdate, 0, 0, 0, 0, std::string(29, 'A') + "/a/a/a/a/a/a/a/a/a/a/a/a/a/a"}},
       0,
       "A=AAAAAAAAAAAAA\r\n"},
      {"links-and-backslashes",
       {{DiskCode::open, 0, kRead, 0, 0, 0, 0, "ABS/KEEP.TXT"},
        {DiskCode::open, 0, kUpdate, 0, 0, 1, 0, "UP/KEEP.TXT"},
        {DiskCode::remove, 0, 0, 0, 0, 0, 0, "ABS"},
        {DiskCode::open, 0, kDirectory, 0, 0, 0, 0, "."},
        {DiskCode::read, 0, 0, 0, 8 * 32},
        {DiskCode::open, 0, kUpdateDirectory, 0, 0, 1, 0, "."},
        {DiskCode::seek, 1, 0, 3 * 32},
        {DiskCode::write, 1, 0, 0, 32, 0, 0, "", deleted}}},
  };
  for (const Session& session : sessions) {
    SeedWriter seed;
    // The first input byte carries the set-up. "roots-without-separators" gives 0x3F because it
    // has no table, and "table-with-paths" gives 0 | 0x40 = 0x40, after which its table follows
    // with a bound of 160.
    seed.Integral<std::uint8_t>(static_cast<std::uint8_t>(session.setup | (session.table.empty() ? 0 : 0x40)));
    if (!session.table.empty()) seed.String(session.table, 160);
    // The requests follow the set-up byte and table back to back, each one written by Put, with no
    // count in front of them.
    for (const Disk& request : session.requests) Put(seed, request);
    Save(folder / session.name, seed);
  }
}

// ---------------------------------------------------------------------------------------------
// The CD service: the start of a session, then commands, time and polls.

enum Source { kPlain, kScrambled, kStream, kNone, kSources };

// asDrive: the image stands for a PC drive whose last block is the image's last.
void Start(SeedWriter& seed, Source source, std::uint16_t mode, bool asDrive = false) {
  // The source is written as an index within [0, 3], so kNone is 3 and kSources itself is never
  // chosen.
  seed.InRange<std::size_t>(source, 0, kSources - 1);
  seed.Bool(false);  // no diagnostics
  seed.Bool(asDrive);
  // The extra true is written only for a drive. A plain image writes asDrive false and goes
  // straight on to the ring choice.
  if (asDrive) seed.Bool(true);
  seed.Bool(true);  // the usual ring
  seed.InRange<std::uint16_t>(mode, 0, 2);
  seed.Bool(true);  // MPEG position 0
}

// Command writes one command action's choices. The action selectors the helpers write are 0 for a
// command, 2 for taking the ring, 3 for time and 4 for polls.
void Command(SeedWriter& seed, std::uint8_t opcode, std::uint32_t block, std::uint32_t count) {
  static constexpr std::uint8_t kOpcodes[] = {kOpSeekOrPlay, kOpReadRaw,  kOpReadToc, kOpPlayAudio,
                                              kOpPause,      kOpContinue, kOpEject};
  seed.InRange<int>(0, 0, 4);
  seed.Integral<std::uint8_t>(0);
  seed.Bool(true);
  // The opcode is written as its index in kOpcodes. For example, kOpReadToc is index 2 of 7.
  seed.Pick(
      static_cast<std::size_t>(std::find(std::begin(kOpcodes), std::end(kOpcodes), opcode) - std::begin(kOpcodes)),
      std::size(kOpcodes));
  seed.Bool(false);
  // Block numbers fall within [0, 260]. For example, kBlock0 + 23 gives 173.
  seed.InRange<std::uint32_t>(block, 0, 260);
  // A count to the end is choice 1 of [0, 3] and writes no number. Any other count is choice 0,
  // followed by the count within [0, 60].
  if (count == kCountToEnd) {
    seed.InRange<int>(1, 0, 3);
  } else {
    seed.InRange<int>(0, 0, 3);
    seed.InRange<std::uint32_t>(count, 0, 60);
  }
  seed.Integral<std::uint8_t>(0);
  // All three selectors take their first option, 0 of [0, 2].
  for (int selector = 0; selector < 3; ++selector) seed.InRange<std::uint8_t>(0, 0, 2);
  seed.Bool(false);  // seek not yet acknowledged
}

void Polls(SeedWriter& seed, int count) {
  // Selector 4, then the number of polls within [1, 32].
  seed.InRange<int>(4, 0, 4);
  seed.InRange<int>(count, 1, 32);
}

// Selector 3, then a tick byte and whole seconds within [0, 3].
void Time(SeedWriter& seed, std::uint8_t ticks, std::uint32_t seconds) {
  seed.InRange<int>(3, 0, 4);
  seed.Integral<std::uint8_t>(ticks);
  seed.InRange<std::uint32_t>(seconds, 0, 3);
}

// Selector 2 alone. It needs no further choices.
void TakeRing(SeedWriter& seed) { seed.InRange<int>(2, 0, 4); }

void CdSeeds(const fs::path& folder) {
  // 150 blocks at 75 blocks to the second.
  constexpr std::uint32_t kBlock0 = 150;  // 00:02:00
  {
    SeedWriter seed;
    Start(seed, kPlain, 0);
    Command(seed, kOpReadToc, 0, 0);
    Polls(seed, 8);
    // Reads 4 blocks from block 166, that is kBlock0 + 16. The ring is taken between two rounds of
    // polls so the transfer can go on.
    Command(seed, kOpReadRaw, kBlock0 + 16, 4);
    Polls(seed, 16);
    TakeRing(seed);
    Polls(seed, 16);
    Save(folder / "toc-and-label", seed);
  }
  {
    SeedWriter seed;
    Start(seed, kScrambled, 0);
    Command(seed, kOpSeekOrPlay, kBlock0, kCountToEnd);
    // A play to the end keeps filling the ring, so each round polls, lets 10 ticks and 1 second
    // pass and then takes the ring.
    for (int round = 0; round < 6; ++round) {
      Polls(seed, 32);
      Time(seed, 10, 1);
      TakeRing(seed);
    }
    Save(folder / "play-scrambled", seed);
  }
  {
    SeedWriter seed;
    Start(seed, kPlain, 0);
    Command(seed, kOpReadToc, 0, 0);
    Polls(seed, 4);
    Command(seed, kOpPlayAudio, kBlock0 + 40, 0);
    Polls(seed, 4);
    Time(seed, 50, 2);
    Command(seed, kOpPause, 0, 0);
    Polls(seed, 4);
    Command(seed, kOpContinue, 0, 0);
    Time(seed, 50, 3);
    Polls(seed, 4);
    Save(folder / "audio", seed);
  }
  {
    SeedWriter seed;
    // The stream source uses mode 1 of [0, 2]. The other sessions use mode 0.
    Start(seed, kStream, 1);
    Command(seed, kOpSeekOrPlay, kBlock0, kCountToEnd);
    for (int round = 0; round < 4; ++round) {
      Polls(seed, 32);
      Time(seed, 10, 1);
      TakeRing(seed);
    }
    Save(folder / "mpeg-stream", seed);
  }
  {
    // A drive: a seek fills the buffer, reads are served from it, a table of contents overwrites it.
    SeedWriter seed;
    Start(seed, kPlain, 0, true);
    Command(seed, kOpSeekOrPlay, kBlock0 + 2, 0);
    Polls(seed, 2);
    Command(seed, kOpReadRaw, kBlock0 + 4, 7);
    Polls(seed, 8);
    TakeRing(seed);
    Command(seed, kOpReadToc, 0, 0);
    Polls(seed, 4);
    // A seek of 13 blocks from kBlock0 + 5 comes after the table of contents, which has
    // overwritten the drive's buffer.
    Command(seed, kOpSeekOrPlay, kBlock0 + 5, 13);
    Polls(seed, 16);
    Save(folder / "drive-buffer", seed);
  }
  {
    SeedWriter seed;
    Start(seed, kPlain, 0, true);
    // A seek with count 0 is followed by a play to the end three blocks further on, at kBlock0 +
    // 23.
    Command(seed, kOpSeekOrPlay, kBlock0 + 20, 0);
    Polls(seed, 2);
    Command(seed, kOpSeekOrPlay, kBlock0 + 23, kCountToEnd);
    for (int round = 0; round < 4; ++round) {
      Polls(seed, 32);
      Time(seed, 10, 1);
      TakeRing(seed);
    }
    Save(folder / "drive-play-to-end", seed);
  }
  {
    SeedWriter seed;
    // With no disc, each command still goes through the same command, poll and eject sequence.
    Start(seed, kNone, 0);
    Command(seed, kOpReadToc, 0, 0);
    Polls(seed, 4);
    Command(seed, kOpSeekOrPlay, kBlock0, 10);
    Polls(seed, 4);
    Command(seed, kOpEject, 0, 0);
    Polls(seed, 4);
    Save(folder / "no-disc", seed);
  }
}

}  // namespace

// Any argument count other than one folder ends the program with status 2. Otherwise the disk
// corpus is written before the CD corpus, and a failed write ends the program inside Save.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS-FOLDER\n");
    return 2;
  }
  const fs::path corpus = argv[1];
  DiskSeeds(corpus / "disk_service");
  CdSeeds(corpus / "cd_service");
  return 0;
}
