#include "board/HostileBoard.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "board/Sha256.h"
#include "board/WindowMap.h"
#include "platform/CdFormat.h"
#include "platform/Clock.h"
#include "platform/Signals.h"

namespace board {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kTarget = "TARGET.TXT";
constexpr const char* kScratch = "SCRATCH.DAT";
constexpr std::uint32_t kBoardBufferAddress = kBoardWindowAddress + kBoardBuffer;
constexpr std::uint32_t kWindowEndAddress = kBoardWindowAddress + platform::kWindowSize;

// The words of the disk service's double-buffered moves, at the board's own buffer.
constexpr std::uint32_t kMoveTotal = kDiskArea + kDiskXferRemaining;
constexpr std::uint32_t kFlagA = kDiskArea + kDiskXferFlagA;
constexpr std::uint32_t kCountA = kDiskArea + kDiskXferLengthA;
constexpr std::uint32_t kFlagB = kDiskArea + kDiskXferFlagB;
constexpr std::uint32_t kCountB = kDiskArea + kDiskXferLengthB;

constexpr std::uint16_t kReadCode = static_cast<std::uint16_t>(DiskCode::read);
constexpr std::uint16_t kWriteCode = static_cast<std::uint16_t>(DiskCode::write);
constexpr std::uint16_t kDirectoryMode = 0x81;

constexpr std::uint8_t kOpReadRaw = 0xB2;
constexpr std::uint8_t kOpPause = 0xD2;
constexpr std::uint8_t kOpMeaningless = 0x5A;
constexpr std::array<std::uint8_t, 3> kFirstBlock = {0x00, 0x02, 0x00};
constexpr std::array<std::uint8_t, 3> kNoBcdTime = {0xFF, 0xFF, 0xFF};
constexpr std::uint32_t kSectorBytes = platform::kRawSectorBytes;
constexpr std::uint32_t kRing = 2 * 24 * kSectorBytes;

// In time for the host: its waits last seconds (what their counts of reads took on the ISA bus).
constexpr std::chrono::milliseconds kLateDisk{10};
constexpr std::chrono::milliseconds kLateCd{5};
constexpr std::chrono::milliseconds kQuietWatch{500};
// Longer than the host waits for the buffer's release (5 s).
constexpr std::chrono::milliseconds kBufferHeld{6000};
constexpr int kOverrunAttempts = 5;

struct Named {
  HostileCase which;
  const char* name;
};

constexpr Named kNames[] = {
    {HostileCase::bufferAddress, "buffer-address"},
    {HostileCase::counts, "counts"},
    {HostileCase::requestCodes, "request-codes"},
    {HostileCase::fields, "fields"},
    {HostileCase::opcode, "opcode"},
    {HostileCase::overrun, "overrun"},
    {HostileCase::diskSilent, "disk-silent"},
    {HostileCase::diskLate, "disk-late"},
    {HostileCase::diskLateAck, "disk-late-ack"},
    {HostileCase::cdSilent, "cd-silent"},
    {HostileCase::cdLate, "cd-late"},
    {HostileCase::cdLateAck, "cd-late-ack"},
    {HostileCase::cdFields, "cd-fields"},
    {HostileCase::dieInWrite, "die-in-write"},
    {HostileCase::dieInRead, "die-in-read"},
    {HostileCase::dieInCdRead, "die-in-cd-read"},
};

std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string Hex16(std::uint16_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

std::string Digest(std::span<const std::byte> data) {
  Sha256 hash;
  hash.Update(data);
  return std::to_string(data.size()) + " bytes sha256 " + DigestHex(hash.Finish());
}

std::vector<std::byte> Filled(std::size_t count, char c) { return std::vector<std::byte>(count, std::byte(c)); }

Misbehaviour Late() {
  Misbehaviour late;
  late.mode = Misbehaviour::Mode::late;
  late.delay = kLateDisk;
  return late;
}

}  // namespace

struct HostileBoard::DiskPost {
  std::uint16_t code = 0;
  std::uint16_t result = 0;  // what the result word holds when the request is posted
  std::uint16_t path = 0;
  std::uint16_t mode = 0;
  std::uint32_t position = 0;
  std::uint32_t count = 0;
  std::uint32_t fdNumber = 0;
  std::uint32_t buffer = kBoardBufferAddress;
  std::uint16_t device = 0;
  std::uint16_t dataSlot = 0;
  std::uint16_t execSlot = 0;
  std::string name;
  bool terminated = true;      // the name ends with a zero inside its field
  bool clearHandshake = true;  // the move words and bufferBusy are cleared before the post
};

struct HostileBoard::Answer {
  bool replied = false;
  std::uint16_t result = 0;
  std::uint16_t path = 0;
  std::uint32_t position = 0;
  std::uint32_t count = 0;
  std::string Text() const { return replied ? "result " + std::to_string(result) : "no reply"; }
};

const char* HostileCaseName(HostileCase which) {
  for (const Named& named : kNames) {
    if (named.which == which) return named.name;
  }
  return "?";
}

std::optional<std::vector<HostileCase>> ParseHostileCases(const std::string& text, std::string& error) {
  std::vector<HostileCase> cases;
  std::string_view rest(text);
  while (!rest.empty() || cases.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    const auto found =
        std::find_if(std::begin(kNames), std::end(kNames), [&](const Named& n) { return name == n.name; });
    if (found == std::end(kNames)) {
      std::string known;
      for (const Named& n : kNames) known += std::string(known.empty() ? "" : ", ") + n.name;
      error = "unknown case '" + std::string(name) + "' (known: " + known + ")";
      return std::nullopt;
    }
    cases.push_back(found->which);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
    if (rest.empty()) {
      error = "a case name is missing after the last ','";
      return std::nullopt;
    }
  }
  return cases;
}

HostileBoard::HostileBoard(platform::WindowBus& bus, std::vector<HostileCase> cases, std::chrono::milliseconds timeout)
    : bus_(bus),
      cases_(std::move(cases)),
      timeout_(timeout),
      link_(bus, Misbehaviour{}, timeout),
      lateLink_(bus, Late(), timeout),
      files_(link_),
      lateFiles_(lateLink_) {}

void HostileBoard::OnInterrupt(std::uint16_t reason) {
  if (reason == kReasonComplete && bus_.ReadWord(kCdArea + kCdErrorFlag) != 0) {
    bus_.WriteWord(kCdArea + kCdErrorFlag, 0);
    ++errorInterrupts_;
  }
  if (reason == kReasonChunk && bus_.ReadWord(kCdArea + kCdChunkAck) == 0) ++chunksOffered_;
}

void HostileBoard::Run(Console& console, std::stop_token stop) {
  console_ = &console;
  running_ = true;
  for (HostileCase which : cases_) {
    if (stop.stop_requested()) break;
    current_ = HostileCaseName(which);
    console.Print(std::string("hostile: ") + current_ + ": start\n");
    const auto start = Clock::now();
    RunCase(which, stop);
    Say("done", "", start);
  }
  running_ = false;
  console.Print("hostile: done\n");
}

void HostileBoard::RunCase(HostileCase which, std::stop_token stop) {
  switch (which) {
    case HostileCase::bufferAddress: return BufferAddress(stop);
    case HostileCase::counts: return Counts(stop);
    case HostileCase::requestCodes: return RequestCodes(stop);
    case HostileCase::fields: return Fields(stop);
    case HostileCase::opcode: return Opcode(stop);
    case HostileCase::overrun: return Overrun(stop);
    case HostileCase::diskSilent: return DiskSilent(stop);
    case HostileCase::diskLate: return DiskLate(stop);
    case HostileCase::diskLateAck: return DiskLateAck(stop);
    case HostileCase::cdSilent: return CdSilent(stop);
    case HostileCase::cdLate: return CdLate(stop);
    case HostileCase::cdLateAck: return CdLateAck(stop);
    case HostileCase::cdFields: return CdFields(stop);
    case HostileCase::dieInWrite: return DieInWrite(stop);
    case HostileCase::dieInRead: return DieInRead(stop);
    case HostileCase::dieInCdRead: return DieInCdRead(stop);
  }
}

void HostileBoard::Say(const std::string& step, const std::string& answer, Clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
  std::string line = std::string("hostile: ") + current_ + ": " + step;
  if (!answer.empty()) line += ": " + answer;
  console_->Print(line + " (" + std::to_string(ms) + " ms)\n");
}

// --- Disk requests -----------------------------------------------------------------------------------

bool HostileBoard::WaitWord(std::uint32_t offset, bool nonZero, std::chrono::milliseconds limit, std::stop_token stop) {
  const auto deadline = Clock::now() + limit;
  for (std::uint32_t spins = 0;; ++spins) {
    if ((bus_.ReadWord(offset) != 0) == nonZero) return true;
    if (stop.stop_requested()) return false;
    if (spins < 100'000) {
      platform::CpuRelax();
      continue;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50us);
  }
}

void HostileBoard::Post(const DiskPost& post) {
  if (post.clearHandshake) {
    for (std::uint32_t word : {kFlagA, kCountA, kFlagB, kCountB, kDiskArea + kDiskBufferBusy}) bus_.WriteWord(word, 0);
  }
  bus_.WriteWord(kDiskArea + kDiskReplyReady, 0);
  bus_.WriteWord(kDiskArea + kDiskRequestCode, post.code);
  bus_.WriteWord(kDiskArea + kDiskResult, post.result);
  bus_.WriteWord(kDiskArea + kDiskPathNumber, post.path);
  bus_.WriteWord(kDiskArea + kDiskAccessMode, post.mode);
  bus_.WriteLong(kDiskArea + kDiskPosition, post.position);
  bus_.WriteLong(kDiskArea + kDiskCount, post.count);
  bus_.WriteLong(kDiskArea + kDiskFdNumber, post.fdNumber);
  bus_.WriteLong(kDiskArea + kDiskBufferAddress, post.buffer);
  bus_.WriteWord(kDiskArea + kDiskDeviceIndex, post.device);
  bus_.WriteWord(kDiskArea + kDiskDataDirSlot, post.dataSlot);
  bus_.WriteWord(kDiskArea + kDiskExecDirSlot, post.execSlot);
  std::vector<std::byte> name(kDiskNameSize, post.terminated ? std::byte{0} : std::byte{'N'});
  const std::size_t length =
      std::min<std::size_t>(post.name.size(), post.terminated ? kDiskNameSize - 1 : kDiskNameSize);
  std::transform(post.name.begin(), post.name.begin() + static_cast<std::ptrdiff_t>(length), name.begin(),
                 [](char c) { return std::byte(static_cast<unsigned char>(c)); });
  bus_.CopyIn(kDiskArea + kDiskName, name);
  bus_.WriteWord(kDiskArea + kDiskMailbox, kDiskNewRequest);
  bus_.RingDoorbell();
}

HostileBoard::Answer HostileBoard::AwaitReply(std::stop_token stop, bool release) {
  Answer answer;
  answer.replied = WaitWord(kDiskArea + kDiskReplyReady, true, timeout_, stop);
  if (answer.replied) {
    answer.result = bus_.ReadWord(kDiskArea + kDiskResult);
    answer.path = bus_.ReadWord(kDiskArea + kDiskPathNumber);
    answer.position = bus_.ReadLong(kDiskArea + kDiskPosition);
    answer.count = bus_.ReadLong(kDiskArea + kDiskCount);
  }
  if (release) bus_.WriteWord(kDiskArea + kDiskBufferBusy, 0);
  return answer;
}

HostileBoard::Answer HostileBoard::Raw(const DiskPost& post, std::stop_token stop) {
  Post(post);
  return AwaitReply(stop);
}

std::optional<std::uint16_t> HostileBoard::OpenTarget(std::uint16_t mode, std::stop_token stop) {
  DiskRequest open;
  open.code = static_cast<std::uint16_t>(DiskCode::open);
  open.accessMode = mode;
  open.name = kTarget;
  const auto start = Clock::now();
  const DiskReply reply = files_.Transact(open, stop);
  if (reply.ok()) return reply.pathNumber;
  Say(std::string("open ") + kTarget,
      reply.status == LinkStatus::done ? "result " + std::to_string(reply.result) : LinkStatusText(reply.status),
      start);
  return std::nullopt;
}

std::optional<std::uint16_t> HostileBoard::CreateScratch(std::stop_token stop) {
  DiskRequest create;
  create.code = static_cast<std::uint16_t>(DiskCode::create);
  create.accessMode = 3;
  create.name = kScratch;
  const auto start = Clock::now();
  const DiskReply created = files_.Transact(create, stop);
  if (created.ok()) return created.pathNumber;
  Say(std::string("create ") + kScratch, "result " + std::to_string(created.result), start);
  return std::nullopt;
}

void HostileBoard::Close(std::uint16_t path, std::stop_token stop) {
  DiskRequest close;
  close.code = static_cast<std::uint16_t>(DiskCode::close);
  close.pathNumber = path;
  files_.Transact(close, stop);
}

std::string HostileBoard::ReadDigest(DiskFileManager& files, std::uint16_t path, std::uint32_t count,
                                     std::stop_token stop) {
  DiskRequest read;
  read.code = kReadCode;
  read.pathNumber = path;
  read.count = count;
  const DiskReply reply = files.Transact(read, stop);
  if (reply.status != LinkStatus::done) return LinkStatusText(reply.status);
  return "result " + std::to_string(reply.result) + ", " + Digest(reply.data);
}

// One chunk in buffer A, as the board's side of a move to the host puts it there: the total, the
// count word, the bytes, then the flag.
void HostileBoard::SendChunk(std::uint32_t total, std::span<const std::byte> data, std::uint16_t countWord) {
  bus_.WriteLong(kMoveTotal, total);
  bus_.WriteWord(kCountA, countWord);
  bus_.CopyIn(kBoardBuffer, data);
  bus_.WriteWord(kFlagA, 1);
}

void HostileBoard::BufferAddress(std::stop_token stop) {
  const std::optional<std::uint16_t> path = OpenTarget(3, stop);
  if (!path) return;
  struct Bad {
    std::uint32_t address;
    std::uint32_t count;
  };
  // Below and past the window, its last byte, far away, and a move whose second half runs past it.
  const Bad bad[] = {{0x00000000, 100},        {kBoardWindowAddress - 1, 100},
                     {kWindowEndAddress, 100}, {kWindowEndAddress - 1, 1},
                     {0xFFFFFFFF, 100},        {kBoardWindowAddress + 0x3400, 3000}};
  for (const Bad& b : bad) {
    for (std::uint16_t code : {kReadCode, kWriteCode}) {
      DiskPost post;
      post.code = code;
      post.path = *path;
      post.count = b.count;
      post.buffer = b.address;
      const auto start = Clock::now();
      const Answer answer = Raw(post, stop);
      Say(std::string(code == kReadCode ? "read" : "write") + " at " + Hex32(b.address) + " count " +
              std::to_string(b.count),
          answer.Text(), start);
    }
  }
  const auto start = Clock::now();
  Say("read 3528 at " + Hex32(kBoardBufferAddress), ReadDigest(files_, *path, 3528, stop), start);
  Close(*path, stop);
}

void HostileBoard::Counts(std::stop_token stop) {
  const std::optional<std::uint16_t> path = OpenTarget(3, stop);
  if (!path) return;
  for (std::uint16_t code : {kReadCode, kWriteCode}) {
    for (std::uint32_t count : {32769u, 0xFFFFFFFFu}) {
      DiskPost post;
      post.code = code;
      post.path = *path;
      post.count = count;
      const auto start = Clock::now();
      Say(std::string(code == kReadCode ? "read" : "write") + " count " + std::to_string(count), Raw(post, stop).Text(),
          start);
    }
  }
  // Writes whose move does not match the request: more bytes announced than asked for, and a
  // first chunk that holds nothing while bytes remain.
  const std::vector<std::byte> chunk = Filled(kDoubleBufferChunk, 'X');
  struct Mismatch {
    std::uint32_t count;
    std::uint32_t total;
    std::uint16_t chunkCount;
    const char* step;
  };
  const Mismatch mismatches[] = {
      {100, 5000, static_cast<std::uint16_t>(kDoubleBufferChunk), "write count 100 moving 5000"},
      {4000, 4000, 0, "write count 4000 with an empty first chunk"}};
  for (const Mismatch& m : mismatches) {
    DiskPost post;
    post.code = kWriteCode;
    post.path = *path;
    post.count = m.count;
    const auto start = Clock::now();
    Post(post);
    if (WaitWord(kDiskArea + kDiskBufferBusy, true, timeout_, stop)) {
      SendChunk(m.total, std::span(chunk).first(m.chunkCount), m.chunkCount);
    }
    Say(m.step, AwaitReply(stop).Text(), start);
  }
  struct Simple {
    DiskCode code;
    std::uint32_t position;
    std::uint32_t count;
    const char* step;
  };
  const Simple simple[] = {{DiskCode::seek, 0xFFFFFFFF, 0, "seek to 0xFFFFFFFF"},
                           {DiskCode::setSize, 0, 0xFFFFFFFF, "set size 0xFFFFFFFF"},
                           {DiskCode::setSize, 0, 0, "set size 0"},
                           {DiskCode::getSize, 0, 0, "get size"}};
  for (const Simple& s : simple) {
    DiskPost post;
    post.code = static_cast<std::uint16_t>(s.code);
    post.path = *path;
    post.position = s.position;
    post.count = s.count;
    const auto start = Clock::now();
    const Answer answer = Raw(post, stop);
    Say(s.step, answer.Text() + (s.code == DiskCode::getSize ? " count " + std::to_string(answer.count) : ""), start);
  }
  Close(*path, stop);

  DiskRequest directory;
  directory.code = static_cast<std::uint16_t>(DiskCode::open);
  directory.accessMode = kDirectoryMode;
  directory.name = ".";
  const DiskReply opened = files_.Transact(directory, stop);
  if (!opened.ok()) return;
  for (std::uint32_t size : {31u, 33u}) {
    DiskPost post;
    post.code = kWriteCode;
    post.path = opened.pathNumber;
    post.count = size;
    const auto start = Clock::now();
    Post(post);
    const std::vector<std::byte> entry = Filled(size, 'E');
    if (WaitWord(kDiskArea + kDiskBufferBusy, true, timeout_, stop))
      SendChunk(size, entry, static_cast<std::uint16_t>(size));
    Say("directory entry of " + std::to_string(size) + " bytes", AwaitReply(stop).Text(), start);
  }
  DiskRequest all;
  all.code = kReadCode;
  all.pathNumber = opened.pathNumber;
  all.count = 0xFFFFFFFF;
  const auto start = Clock::now();
  const DiskReply listed = files_.Transact(all, stop);
  Say("directory read count 4294967295",
      "result " + std::to_string(listed.result) + " count " + std::to_string(listed.count), start);
  Close(opened.pathNumber, stop);
}

void HostileBoard::RequestCodes(std::stop_token stop) {
  for (std::uint16_t code : {0x0000, 0x0011, 0x0012, 0x0013, 0x0016, 0x00FF, 0x7FFF, 0x8000, 0xFFFF}) {
    DiskPost post;
    post.code = code;
    post.result = 0x1234;
    post.path = 5;
    post.position = 88;
    post.count = 77;
    post.name = kTarget;
    const auto start = Clock::now();
    const Answer answer = Raw(post, stop);
    Say("code " + Hex16(code),
        answer.Text() + " count " + std::to_string(answer.count) + " position " + std::to_string(answer.position),
        start);
  }
}

void HostileBoard::Fields(std::stop_token stop) {
  struct Field {
    DiskCode code;
    std::uint16_t path;
    std::uint16_t mode;
    std::uint16_t device;
    std::uint16_t dataSlot;
    std::uint16_t execSlot;
    std::string name;
    bool terminated;
    const char* step;
  };
  const std::string target = kTarget;
  const Field fields[] = {
      {DiskCode::read, 64, 0, 0, 0, 0, "", true, "read path 64"},
      {DiskCode::read, 0xFFFF, 0, 0, 0, 0, "", true, "read path 65535"},
      {DiskCode::close, 64, 0, 0, 0, 0, "", true, "close path 64"},
      {DiskCode::seek, 0x8000, 0, 0, 0, 0, "", true, "seek path 32768"},
      {DiskCode::getSize, 200, 0, 0, 0, 0, "", true, "get size path 200"},
      {DiskCode::fdByNumber, 64, 0, 0, 0, 0, "", true, "descriptor by number path 64"},
      {DiskCode::open, 0, 1, 0, 16, 0, target, true, "open with data slot 16"},
      {DiskCode::open, 0, 1, 0, 0xFFFF, 0, target, true, "open with data slot 65535"},
      {DiskCode::open, 0, 5, 0, 0, 16, target, true, "open with execution slot 16"},
      {DiskCode::open, 0, 1, 6, 0, 0, target, true, "open on device 6"},
      {DiskCode::open, 0, 1, 0xFFFF, 0, 0, target, true, "open on device 65535"},
      {DiskCode::open, 0, 1, 0, 0, 0, std::string(kDiskNameSize, 'N'), false, "open a name without its end"},
      {DiskCode::open, 0, 1, 0, 0, 0, "..\\" + target, true, "open a name with a backslash"},
      {DiskCode::create, 0, 3, 0xFFFF, 0, 0, "/h0/../../../ESCAPED", true, "create on device 65535"},
      {DiskCode::create, 0, 3, 0, 99, 0, "ESCAPED", true, "create with data slot 99"},
      {DiskCode::remove, 0, 0, 0, 99, 0, target, true, "delete with data slot 99"},
      {DiskCode::makeDirectory, 0, 0, 7, 0, 0, "NEWDIR", true, "make a directory on device 7"},
      {DiskCode::chd, 0, 0, 9, 0, 0, ".", true, "change directory on device 9"},
  };
  for (const Field& f : fields) {
    DiskPost post;
    post.code = static_cast<std::uint16_t>(f.code);
    post.path = f.path;
    post.mode = f.mode;
    post.device = f.device;
    post.dataSlot = f.dataSlot;
    post.execSlot = f.execSlot;
    post.name = f.name;
    post.terminated = f.terminated;
    post.count = 10;
    const auto start = Clock::now();
    Say(f.step, Raw(post, stop).Text(), start);
  }
  // Climbing above the device root ends at the root: the name finds the device's own file.
  DiskPost climb;
  climb.code = static_cast<std::uint16_t>(DiskCode::open);
  climb.mode = 1;
  climb.name = "/h0/../../../" + target;
  const auto start = Clock::now();
  const Answer answer = Raw(climb, stop);
  Say("open /h0/../../../" + target, answer.Text(), start);
  if (answer.replied && answer.result == 0) Close(answer.path, stop);
}

void HostileBoard::DiskSilent(std::stop_token stop) {
  const std::optional<std::uint16_t> path = OpenTarget(3, stop);
  if (!path) return;
  // Neither the read's chunks nor its reply are taken; then a write whose data never comes.
  for (std::uint16_t code : {kReadCode, kWriteCode}) {
    DiskPost post;
    post.code = code;
    post.path = *path;
    post.count = 5000;
    const auto start = Clock::now();
    Post(post);
    const Answer answer = AwaitReply(stop, false);
    Say(std::string(code == kReadCode ? "read" : "write") + " 5000, never answered", answer.Text(), start);
    // The host's wait for the buffer ends on its own; the board lets the buffer go only later.
    std::this_thread::sleep_for(kBufferHeld);
    bus_.WriteWord(kDiskArea + kDiskBufferBusy, 0);
  }
  const auto start = Clock::now();
  DiskRequest seek;
  seek.code = static_cast<std::uint16_t>(DiskCode::seek);
  seek.pathNumber = *path;
  files_.Transact(seek, stop);
  Say("read 100 afterwards", ReadDigest(files_, *path, 100, stop), start);
  Close(*path, stop);
}

void HostileBoard::DiskLate(std::stop_token stop) {
  const std::optional<std::uint16_t> path = OpenTarget(1, stop);
  if (!path) return;
  auto start = Clock::now();
  Say("read 5000, every handshake 10 ms late", ReadDigest(lateFiles_, *path, 5000, stop), start);
  Close(*path, stop);

  const std::optional<std::uint16_t> scratch = CreateScratch(stop);
  if (!scratch) return;
  std::vector<std::byte> data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte(static_cast<std::uint8_t>(i * 7 + 3));
  DiskRequest write;
  write.code = kWriteCode;
  write.pathNumber = *scratch;
  write.count = static_cast<std::uint32_t>(data.size());
  write.data = data;
  start = Clock::now();
  const DiskReply written = lateFiles_.Transact(write, stop);
  Say("write 5000, every handshake 10 ms late",
      "result " + std::to_string(written.result) + " count " + std::to_string(written.count) + ", " + Digest(data),
      start);
  Close(*scratch, stop);
}

void HostileBoard::DiskLateAck(std::stop_token stop) {
  const std::optional<std::uint16_t> path = OpenTarget(1, stop);
  if (!path) return;
  // A read whose chunks the board takes only after the host has given up on them.
  DiskPost read;
  read.code = kReadCode;
  read.path = *path;
  read.count = 5000;
  auto start = Clock::now();
  Post(read);
  const Answer late = AwaitReply(stop, false);
  for (auto [flag, count] : {std::pair{kFlagA, kCountA}, std::pair{kFlagB, kCountB}}) {
    if (bus_.ReadWord(flag) == 0) continue;
    bus_.WriteWord(flag, 0);
    bus_.WriteWord(count, 0);
  }
  bus_.WriteLong(kMoveTotal, 0xFFFFFFFF);
  bus_.WriteWord(kDiskArea + kDiskBufferBusy, 0);
  Say("read 5000, chunks taken after the reply", late.Text(), start);
  start = Clock::now();
  DiskRequest seek;
  seek.code = static_cast<std::uint16_t>(DiskCode::seek);
  seek.pathNumber = *path;
  files_.Transact(seek, stop);
  Say("read 5000 afterwards", ReadDigest(files_, *path, 5000, stop), start);
  Close(*path, stop);

  // A write whose data comes after the host has given up on it, then the next write, posted as
  // the board posts its requests, without clearing what the late chunk left in the move words.
  const std::optional<std::uint16_t> scratch = CreateScratch(stop);
  if (!scratch) return;
  const std::vector<std::byte> stale = Filled(100, 'A');
  const std::vector<std::byte> fresh = Filled(100, 'B');
  DiskPost write;
  write.code = kWriteCode;
  write.path = *scratch;
  write.count = 100;
  start = Clock::now();
  Post(write);
  const Answer given = AwaitReply(stop, false);
  SendChunk(100, stale, 100);
  bus_.WriteWord(kDiskArea + kDiskBufferBusy, 0);
  Say("write 100, data sent after the reply", given.Text(), start);
  write.clearHandshake = false;
  start = Clock::now();
  Post(write);
  if (WaitWord(kDiskArea + kDiskBufferBusy, true, timeout_, stop)) SendChunk(100, fresh, 100);
  const Answer next = AwaitReply(stop);
  Say("write 100 afterwards", next.Text() + " count " + std::to_string(next.count) + ", " + Digest(fresh), start);
  Close(*scratch, stop);
}

void HostileBoard::DieInWrite(std::stop_token stop) {
  const std::optional<std::uint16_t> path = OpenTarget(3, stop);
  if (!path) return;
  DiskPost write;
  write.code = kWriteCode;
  write.path = *path;
  write.count = 20000;
  const auto start = Clock::now();
  Post(write);
  if (!WaitWord(kDiskArea + kDiskBufferBusy, true, timeout_, stop)) {
    return Say("write 20000", "the host never asked for data", start);
  }
  SendChunk(20000, Filled(kDoubleBufferChunk, 'D'), static_cast<std::uint16_t>(kDoubleBufferChunk));
  WaitWord(kFlagA, false, timeout_, stop);
  Say("write 20000", "dying after the first chunk", start);
  platform::KillThisProcess();
}

void HostileBoard::DieInRead(std::stop_token stop) {
  const std::optional<std::uint16_t> path = OpenTarget(1, stop);
  if (!path) return;
  DiskPost read;
  read.code = kReadCode;
  read.path = *path;
  read.count = 20000;
  const auto start = Clock::now();
  Post(read);
  if (!WaitWord(kFlagA, true, timeout_, stop)) return Say("read 20000", "the host never sent a chunk", start);
  bus_.WriteWord(kFlagA, 0);
  bus_.WriteWord(kCountA, 0);
  Say("read 20000", "dying after the first chunk", start);
  platform::KillThisProcess();
}

// --- CD requests -------------------------------------------------------------------------------------

void HostileBoard::PostCd(std::uint8_t opcode, std::array<std::uint8_t, 3> address, std::uint32_t sectors,
                          std::uint32_t ringSize) {
  chunksOffered_ = 0;
  errorInterrupts_ = 0;
  cdData_.clear();
  std::array<std::byte, 16> packet{};
  packet[1] = std::byte{opcode};
  for (std::size_t i = 0; i < 3; ++i) packet[2 + i] = std::byte{address[i]};
  for (std::size_t i = 0; i < 4; ++i) packet[5 + i] = std::byte(static_cast<std::uint8_t>(sectors >> (24 - 8 * i)));
  bus_.WriteLong(kCdArea + kCdRingSize, ringSize);
  bus_.WriteWord(kCdArea + kCdSourceMode, 0);
  bus_.WriteWord(kCdArea + kCdErrorFlag, 0);
  bus_.WriteWord(kCdArea + kCdRequestDone, 0);
  bus_.WriteWord(kCdArea + kCdChunkAck, 1);
  bus_.CopyIn(kCdArea + kCdCommandPacket, packet);
  bus_.WriteWord(kCdArea + kCdServiceWord, kCdNewRequest | kCdServiceActive);
  bus_.RingDoorbell();
}

bool HostileBoard::WaitCd(std::stop_token stop, std::chrono::milliseconds limit,
                          const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (stop.stop_requested() || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

void HostileBoard::TakeCdChunk() {
  const std::uint32_t length = std::min<std::uint32_t>(bus_.ReadWord(kCdArea + kCdChunkLength), kAsyncChunk);
  const std::size_t at = cdData_.size();
  cdData_.resize(at + length);
  bus_.CopyOut(kDataBuffer, std::span(cdData_).subspan(at, length));
  if (chunksOffered_ > 0) --chunksOffered_;
  bus_.WriteWord(kCdArea + kCdChunkAck, 1);
}

void HostileBoard::EndCdCommand() { bus_.WriteWord(kCdArea + kCdServiceWord, 0); }

std::string HostileBoard::CdOutcome() {
  return "requestDone " + std::to_string(bus_.ReadWord(kCdArea + kCdRequestDone)) + ", error interrupts " +
         std::to_string(errorInterrupts_.load()) + ", " + Digest(cdData_);
}

void HostileBoard::Opcode(std::stop_token stop) {
  const auto start = Clock::now();
  PostCd(kOpMeaningless, kFirstBlock, 1, kRing);
  WaitCd(stop, timeout_, [&] { return errorInterrupts_ > 0; });
  Say("opcode " + Hex16(kOpMeaningless), CdOutcome(), start);
  EndCdCommand();
}

// The host serves a disk request before a CD request taken in the same poll, so a CD request
// posted together with a disk request stays pending while the disk request is served. The board
// holds the reply of each disk request (bufferBusy) until it has made its next move.
void HostileBoard::Overrun(std::stop_token stop) {
  DiskRequest directory;
  directory.code = static_cast<std::uint16_t>(DiskCode::open);
  directory.accessMode = kDirectoryMode;
  directory.name = ".";
  const DiskReply opened = files_.Transact(directory, stop);
  auto start = Clock::now();
  if (!opened.ok()) return Say("open .", "result " + std::to_string(opened.result), start);
  DiskPost read;
  read.code = kReadCode;
  read.path = opened.pathNumber;
  read.count = 32;
  DiskRequest rewind;
  rewind.code = static_cast<std::uint16_t>(DiskCode::seek);
  rewind.pathNumber = opened.pathNumber;
  for (int attempt = 1; attempt <= kOverrunAttempts && !stop.stop_requested(); ++attempt) {
    EndCdCommand();
    bus_.WriteWord(kCdArea + kCdRequestDone, 0);
    files_.Transact(rewind, stop);
    start = Clock::now();
    Post(read);
    if (!AwaitReply(stop, false).replied) return Say("directory read", "no reply", start);
    // The second disk request goes in first, so that a poll that sees the CD request sees it too.
    DiskPost next = read;
    next.clearHandshake = false;
    Post(next);
    PostCd(kOpPause, kFirstBlock, 0, kRing);
    bus_.WriteWord(kDiskArea + kDiskBufferBusy, 0);
    if (!AwaitReply(stop, false).replied) return Say("second directory read", "no reply", start);
    const bool taken = (bus_.ReadWord(kCdArea + kCdServiceWord) & kCdNewRequest) == 0;
    if (!taken || bus_.ReadWord(kCdArea + kCdRequestDone) != 0) {
      // The host took the CD request alone and served it at once: start again.
      bus_.WriteWord(kDiskArea + kDiskBufferBusy, 0);
      Say("attempt " + std::to_string(attempt), "the CD request was served before the next one could follow", start);
      WaitCd(stop, kQuietWatch, [&] { return bus_.ReadWord(kCdArea + kCdRequestDone) != 0; });
      continue;
    }
    bus_.WriteWord(kCdArea + kCdServiceWord, kCdNewRequest | kCdServiceActive);
    bus_.RingDoorbell();
    bus_.WriteWord(kDiskArea + kDiskBufferBusy, 0);
    Say("second CD request", "posted while the first was pending", start);
    const bool served = WaitCd(stop, kQuietWatch, [&] { return bus_.ReadWord(kCdArea + kCdRequestDone) != 0; });
    Say("first CD request", served ? "served" : "not served", start);
    return;
  }
}

void HostileBoard::CdSilent(std::stop_token stop) {
  const auto start = Clock::now();
  PostCd(kOpReadRaw, kFirstBlock, 4, kRing);
  WaitCd(stop, timeout_, [&] { return errorInterrupts_ > 0; });
  Say("read 4 sectors, no chunk acknowledged",
      "chunks offered " + std::to_string(chunksOffered_.load()) + ", " + CdOutcome(), start);
  EndCdCommand();
}

void HostileBoard::CdLate(std::stop_token stop) {
  const auto start = Clock::now();
  PostCd(kOpReadRaw, kFirstBlock, 4, kRing);
  WaitCd(stop, timeout_, [&] { return bus_.ReadWord(kCdArea + kCdRequestDone) != 0; });
  WaitCd(stop, timeout_, [&] {
    if (chunksOffered_ > 0) {
      std::this_thread::sleep_for(kLateCd);
      TakeCdChunk();
    }
    return errorInterrupts_ > 0 || (bus_.ReadLong(kCdArea + kCdBytesLeft) == 0 &&
                                    bus_.ReadWord(kCdArea + kCdDataActive) == 0 && cdData_.size() >= 4 * kSectorBytes);
  });
  Say("read 4 sectors, every chunk acknowledged 5 ms late", CdOutcome(), start);
  EndCdCommand();
}

void HostileBoard::CdLateAck(std::stop_token stop) {
  const auto start = Clock::now();
  PostCd(kOpReadRaw, kFirstBlock, 4, kRing);
  WaitCd(stop, timeout_, [&] { return chunksOffered_ > 0; });
  WaitCd(stop, timeout_, [&] { return errorInterrupts_ > 0; });
  TakeCdChunk();
  Say("read 4 sectors, first chunk acknowledged after the host's error interrupt", CdOutcome(), start);
  EndCdCommand();
}

void HostileBoard::CdFields(std::stop_token stop) {
  auto start = Clock::now();
  PostCd(kOpReadRaw, kFirstBlock, 4, 0);
  WaitCd(stop, timeout_, [&] { return bus_.ReadWord(kCdArea + kCdRequestDone) != 0; });
  WaitCd(stop, kQuietWatch, [&] { return chunksOffered_ > 0; });
  Say("read 4 sectors into a ring of 0 bytes", "chunks offered " + std::to_string(chunksOffered_.load()), start);
  start = Clock::now();
  bus_.WriteWord(kCdArea + kCdStopRequest, 1);
  const bool stopped = WaitCd(stop, timeout_, [&] { return bus_.ReadWord(kCdArea + kCdStopRequest) == 0; });
  Say("stop request", stopped ? "taken" : "not taken", start);
  EndCdCommand();

  start = Clock::now();
  PostCd(kOpReadRaw, kNoBcdTime, 1, kRing);
  WaitCd(stop, timeout_, [&] { return bus_.ReadWord(kCdArea + kCdRequestDone) != 0; });
  WaitCd(stop, timeout_, [&] {
    if (chunksOffered_ > 0) TakeCdChunk();
    return errorInterrupts_ > 0 ||
           (bus_.ReadLong(kCdArea + kCdBytesLeft) == 0 && bus_.ReadWord(kCdArea + kCdDataActive) == 0);
  });
  Say("read 1 sector at FF:FF:FF", CdOutcome(), start);
  EndCdCommand();

  start = Clock::now();
  PostCd(kOpReadRaw, kFirstBlock, 1, kRing);
  WaitCd(stop, timeout_, [&] { return bus_.ReadWord(kCdArea + kCdRequestDone) != 0; });
  WaitCd(stop, timeout_, [&] {
    if (chunksOffered_ > 0) TakeCdChunk();
    return errorInterrupts_ > 0 || (bus_.ReadLong(kCdArea + kCdBytesLeft) == 0 &&
                                    bus_.ReadWord(kCdArea + kCdDataActive) == 0 && cdData_.size() >= kSectorBytes);
  });
  Say("read 1 sector afterwards", CdOutcome(), start);
  EndCdCommand();
}

void HostileBoard::DieInCdRead(std::stop_token stop) {
  const auto start = Clock::now();
  PostCd(kOpReadRaw, kFirstBlock, 12, kRing);
  if (!WaitCd(stop, timeout_, [&] { return chunksOffered_ > 0; }))
    return Say("read 12 sectors", "no chunk came", start);
  TakeCdChunk();
  if (!WaitCd(stop, timeout_, [&] { return chunksOffered_ > 0; }))
    return Say("read 12 sectors", "no second chunk came", start);
  Say("read 12 sectors", "dying at the second chunk", start);
  platform::KillThisProcess();
}

}  // namespace board
