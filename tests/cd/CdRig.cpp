/*
 * Builds the fixtures for the CD service tests and drives the driver from the test's side. Helpers
 * write a standard folder, run mkcdi and mkmpeg, and compute the exact sector bytes a board should
 * receive so the tests can compare them. DriverRig owns a named window, a mapped board, a driver
 * record and a read buffer, wires them into the driver's globals, and sends control/status calls
 * or posts board commands by hand. Polling always runs on PlayerThread, a single worker at a
 * raised nice value. The fake audio clock and wall-clock steps are process-wide; UseHostAudioClock
 * undoes both.
 */
#include "tests/cd/CdRig.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>

#include "driver/DRVRCTRL.h"
#include "driver/DRVRLIB.h"
#include "driver/PCCDDA.h"
#include "driver/PCGLUE.h"
#include "platform/HostFiles.h"
#include "platform/SoundOutput.h"

namespace cd_rig {

namespace fs = std::filesystem;

// The data files get different Pattern seeds, so a sector read from the wrong file cannot match by
// accident. The two .DA files are whole multiples of 2352 bytes (10 and 5 sectors).
StandardDisc WriteStandardFolder(const fs::path& where) {
  StandardDisc disc;
  disc.folder = where;
  testing_support::WriteBytes(where / "A.DAT", tool_run::Pattern(5000, 1));
  testing_support::WriteBytes(where / "B.DAT", tool_run::Pattern(40000, 2));
  testing_support::WriteBytes(where / "SUB" / "C.DAT", tool_run::Pattern(3000, 3));
  testing_support::WriteBytes(where / "MUSIC" / "T1.DA", tool_run::Pattern(10 * 2352, 4));
  testing_support::WriteBytes(where / "MUSIC" / "T2.DA", tool_run::Pattern(5 * 2352, 5));
  const tool_run::Outcome movie =
      tool_run::RunTool("mkmpeg", {"-o", (where / "MOVIE.rtf").string(), "--video-packs", "20", "--audio-packs", "4"});
  EXPECT_EQ(movie.status, 0) << movie.output;
  disc.audio = {"MUSIC/T1.DA", "MUSIC/T2.DA"};
  return disc;
}

// Each flag is added only when its option is set, and every audio name becomes an --audio pair.
// The source folder goes last.
fs::path BuildImage(const testing_support::TempFolder& temp, const std::string& name, const StandardDisc& disc,
                    ImageOptions options) {
  const fs::path image = temp / name;
  std::vector<std::string> arguments{"-o", image.string(), "--quiet"};
  if (options.scramble) arguments.push_back("--scramble");
  if (options.gap) arguments.push_back("--gap");
  for (const std::string& audio : disc.audio) {
    arguments.push_back("--audio");
    arguments.push_back(audio);
  }
  arguments.push_back(disc.folder.string());
  const tool_run::Outcome outcome = tool_run::RunTool("mkcdi", arguments);
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  return image;
}

fs::path BuildStream(const testing_support::TempFolder& temp, const std::string& name, unsigned videoPacks,
                     unsigned audioPacks) {
  const fs::path stream = temp / name;
  const tool_run::Outcome outcome =
      tool_run::RunTool("mkmpeg", {"-o", stream.string(), "--video-packs", std::to_string(videoPacks), "--audio-packs",
                                   std::to_string(audioPacks)});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  return stream;
}

Bytes ExpectedSectors(const fs::path& image, bool scrambled, std::uint32_t gap, std::uint32_t lbn,
                      std::uint32_t count) {
  // Both ends are clamped to the file size, so a range running past the image is cut short rather
  // than failing. For example, with lbn 2 and gap 150, copying starts at byte 152 * 2352 = 357504.
  const Bytes all = disc_reader::ReadWholeFile(image);
  const std::size_t from = std::min(all.size(), std::size_t{lbn + gap} * 2352);
  const std::size_t to = std::min(all.size(), from + std::size_t{count} * 2352);
  Bytes sectors(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to));
  // Only bytes from offset 12 of each 2352-byte sector are XORed with the scrambler sequence. The
  // inner bound also stops at the buffer's end, so a cut-short last sector is handled.
  if (scrambled) {
    const auto& sequence = disc_reader::ScramblerSequence();
    for (std::size_t at = 0; at < sectors.size(); at += 2352) {
      for (std::size_t i = 0; i < sequence.size() && at + 12 + i < sectors.size(); ++i)
        sectors[at + 12 + i] ^= sequence[i];
    }
  }
  return sectors;
}

std::array<std::uint8_t, 3> BcdOf(std::uint32_t absoluteBlock) { return disc_reader::BcdAddress(absoluteBlock); }

std::ostream& operator<<(std::ostream& out, const Position& p) {
  return out << std::hex << p.minSec << ":" << p.frame << " reason " << p.reason;
}

Position At(std::uint32_t absoluteBlock, std::uint16_t reason) {
  const auto bcd = BcdOf(absoluteBlock);
  // The first two BCD bytes form minSec. The third goes in the high byte of frame with a zero low
  // byte, matching how the service reports it.
  return {static_cast<std::uint16_t>(bcd[0] << 8 | bcd[1]), static_cast<std::uint16_t>(bcd[2] << 8), reason};
}

void PostAudioPlay(DriverRig& rig, std::uint32_t startBlock, std::uint32_t endBlock) {
  // The tick count is written and the command posted before the end address is copied in.
  rig.SetLong(kestrune::kCdBoardTicks, 100);
  rig.Post(kestrune::kOpPlayAudio, startBlock, 0);
  const auto end = BcdOf(endBlock);
  rig.Bus().CopyIn(0x2015, std::as_bytes(std::span(end)));
}

std::optional<Position> PollPosition(DriverRig& rig) {
  // The interrupt strobe count taken before the poll is compared afterwards. No change means no
  // position was reported, and more than one is flagged as a failure.
  const std::uint32_t before = rig.Bus().StrobeCount(platform::Strobe::interrupt);
  EXPECT_EQ(rig.Poll(), errNone);
  if (rig.Bus().StrobeCount(platform::Strobe::interrupt) == before) return std::nullopt;
  EXPECT_EQ(rig.Bus().StrobeCount(platform::Strobe::interrupt), before + 1) << "one interrupt a poll";
  // The words at 0x08, 0x0A and 0x06 of the CD area hold minSec, frame and reason.
  return Position{rig.Word(0x08), rig.Word(0x0A), rig.Word(0x06)};
}

Bytes ExpectedRealTimeSectors(std::span<const std::uint8_t> stream, std::size_t first, std::size_t lastMarked) {
  const auto packs = disc_reader::SplitPacks(stream);
  Bytes sectors;
  for (std::size_t k = first; k < packs.size(); ++k) {
    const bool video = packs[k].size() == 2324;
    // A pack is marked when it is among the last lastMarked packs of the whole stream. With 10
    // packs and lastMarked 2, k = 8 gives 10 - 8 = 2 <= 2, so packs 8 and 9 are marked.
    const bool marked = packs.size() - k <= lastMarked;
    // A pack of 2324 bytes is treated as video and any other size as audio. Marked sectors also OR
    // in 0x81.
    const std::uint8_t submode = static_cast<std::uint8_t>((video ? 0x62 : 0x64) | (marked ? 0x81 : 0));
    Bytes sector(2352, 0);
    // Byte 0 and byte 11 stay zero and bytes 1–10 are 0xFF, forming the 12-byte sync field ahead
    // of the header.
    std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
    // The header address is the BCD of the pack index k itself, then byte 15 is set to 2.
    const auto address = BcdOf(static_cast<std::uint32_t>(k));
    std::copy(address.begin(), address.end(), sector.begin() + 12);
    sector[15] = 2;
    // The same four subheader bytes are written twice, at 16 and at 20. The pack's payload then
    // starts at byte 24.
    for (std::size_t copy : {16u, 20u}) {
      sector[copy] = 1;
      sector[copy + 1] = 1;
      sector[copy + 2] = submode;
      sector[copy + 3] = 0x0F;
    }
    std::copy(packs[k].begin(), packs[k].end(), sector.begin() + 24);
    sectors.insert(sectors.end(), sector.begin(), sector.end());
  }
  return sectors;
}

// --- The driver ---------------------------------------------------------------------------------

namespace {

// The name combines the process id, a per-process counter and a random word. Two rigs in one
// process, or a later process reusing the same pid, therefore get different names.
std::string UniqueWindowName() {
  static std::atomic<int> counter{0};
  std::random_device random;
  char name[64];
  std::snprintf(name, sizeof name, "/kestrune-cd-%d-%d-%08x", static_cast<int>(getpid()), counter++, random());
  return name;
}

}  // namespace

DriverRig::DriverRig() : windowName_(UniqueWindowName()), settings_(windowName_) {
  // The board's threads, started from this one, answer before the player's thread: a negative nice
  // value where the process may set one (as root), the player's thread at +10 in any case.
  savedNice_ = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  // The return value is ignored: without the privilege to lower nice, the thread keeps its old
  // priority. The player thread is still lowered to +10 in either case.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -5);
  std::string error;
  window_ = platform::WindowLease::Named(windowName_, error);
  EXPECT_TRUE(window_) << "cannot attach " << windowName_ << ": " << error;
  std::uint16_t slot = 0;
  // The board is mapped after the window lease, and the far allocations below come after the
  // mapping. The destructor releases them in the reverse order.
  EXPECT_EQ(kestrune::MapBoard(base_, slot), errNone);
  recordFar_ = platform::FarAlloc(sizeof(DriverParams), true);
  record_ = platform::ResolveFarAs<DriverParams>(recordFar_);
  EXPECT_NE(record_, nullptr);
  readBufferFar_ = platform::FarAlloc(kReadBufferSize, true);
  readBuffer_ = {reinterpret_cast<std::uint8_t*>(platform::ResolveFar(readBufferFar_, kReadBufferSize)),
                 kReadBufferSize};

  DriverParams& record = *record_;
  record.boardBase = base_;
  // Both service headers point at the single message queue embedded in the record, which is the
  // queue that TakeMessages drains.
  const FarPtr queue = platform::FarAdd(recordFar_, offsetof(DriverParams, msgQueue));
  for (ServiceHeader* header : {&record.diskService.header, &record.cdService.header}) {
    header->boardBase = base_;
    header->msgQueue = queue;
  }
  record.diskService.header.requestArea = platform::FarAdd(base_, kestrune::kDiskArea);
  record.cdService.header.requestArea = platform::FarAdd(base_, kestrune::kCdArea);
  record.ucmLink.boardBase = base_;
  record.ucmLink.area = platform::FarAdd(base_, kestrune::kUcmArea);
  record.cdService.readBufferSize = kReadBufferSize;
  // The read parameter block starts with kNoSource, so no file is selected until Select runs
  // control 705.
  record.cdService.readPB.ioRefNum = kNoSource;
  SetLong(kestrune::kCdAudioVolume, 0x08080808);

  // The globals and the control entry's storage are set before the first Control call below.
  // Control 700 receives the read buffer's far pointer, and control 739 receives 1.
  gParams = recordFar_;
  gIsOpen = 1;
  dce_.dCtlStorage = 1;
  EXPECT_EQ(Control(700, {readBufferFar_, 0}), errNone);
  EXPECT_EQ(Control(739, {1}), errNone);
}

// Teardown reverses construction. The selected file is closed, the globals cleared, the far blocks
// freed and the board unmapped. The lease is dropped before its named object is removed, and the
// saved nice value is restored last.
DriverRig::~DriverRig() {
  if (handle_ >= 0) platform::CloseFile(handle_);
  gIsOpen = 0;
  gParams = 0;
  platform::FarFree(readBufferFar_);
  platform::FarFree(recordFar_);
  kestrune::UnmapBoard(base_);
  window_ = platform::WindowLease();
  platform::RemoveWindowObject(windowName_);
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), savedNice_);
}

std::int16_t DriverRig::Control(std::uint16_t code, std::array<std::uint32_t, 5> args) {
  ParamBlock pb{};
  pb.csCode = code;
  // All five csParam slots are written, so unused arguments go in as zero.
  for (int i = 0; i < 5; ++i) kestrune::SetCsParam(pb, i, args[static_cast<std::size_t>(i)]);
  return _DRVRCONTROL(&pb, &dce_);
}

std::int16_t DriverRig::Status(std::uint16_t code, std::array<std::uint32_t, 5>& results) {
  ParamBlock pb{};
  pb.csCode = code;
  const std::int16_t result = _DRVRSTATUS(&pb, &dce_);
  // All five slots are copied back whatever the result, so callers see the parameter block even
  // when the call fails.
  for (int i = 0; i < 5; ++i) results[static_cast<std::size_t>(i)] = kestrune::GetCsParam(pb, i);
  return result;
}

std::int16_t DriverRig::Select(const fs::path& file) {
  // Any earlier file is closed first, so the rig holds at most one open handle.
  if (handle_ >= 0) platform::CloseFile(handle_);
  handle_ = -1;
  EXPECT_EQ(platform::OpenFile(file.string(), platform::OpenAccess::read, handle_), platform::DosError::none) << file;
  const FarPtr descriptor = platform::FarAlloc(26, true);
  const auto reference = static_cast<std::int16_t>(handle_);
  // The 26-byte descriptor is zeroed and carries only the 16-bit file reference, at offset 24. It
  // is freed as soon as control 705 returns.
  std::memcpy(platform::ResolveFar(descriptor, 26) + 24, &reference, 2);
  const std::int16_t result = Control(705, {descriptor});
  platform::FarFree(descriptor);
  return result;
}

std::int16_t DriverRig::PollHere() { return kestrune::ExecuteOS9Command(*record_); }

std::int16_t DriverRig::Poll() {
  std::int16_t result = 0;
  // Run blocks until PollHere has finished on the player thread, so the result is set before it is
  // returned.
  poller_.Run([&] { result = PollHere(); });
  return result;
}

PlayerThread::PlayerThread() {
  thread_ = std::thread([this] {
    // Raising one's own nice value needs no privilege; only this thread is affected.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    std::unique_lock lock(mutex_);
    for (;;) {
      // The wait wakes on quit or pending work. quit_ is tested first, so work not yet taken when
      // the rig shuts down is never run.
      changed_.wait(lock, [&] { return quit_ || static_cast<bool>(work_); });
      if (quit_) return;
      std::function<void()> work = std::move(work_);
      work_ = nullptr;
      // The lock is released while the work runs, so Begin and End on other threads are not
      // blocked for its duration.
      lock.unlock();
      work();
      lock.lock();
      // busy_ is cleared only after the work returns, and the notify wakes any End waiting on it.
      busy_ = false;
      changed_.notify_all();
    }
  });
}

PlayerThread::~PlayerThread() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PlayerThread::Begin(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  work_ = std::move(work);
  busy_ = true;
  changed_.notify_all();
}

// If no work is in progress, End returns at once.
void PlayerThread::End() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !busy_; });
}

std::vector<std::string> DriverRig::TakeMessages() {
  std::vector<std::string> texts;
  MsgQueue& queue = record_->msgQueue;
  // Slots are read starting at readIndex and wrap modulo kMessageSlots until count reaches zero.
  while (queue.count > 0) {
    texts.emplace_back(queue.texts[queue.readIndex]);
    queue.readIndex = static_cast<std::int16_t>((queue.readIndex + 1) % kMessageSlots);
    --queue.count;
  }
  return texts;
}

void DriverRig::Post(std::uint8_t opcode, std::uint32_t absoluteBlock, std::uint32_t count,
                     std::array<std::uint16_t, 3> selectors) {
  std::array<std::uint8_t, 16> packet{};
  // Layout: byte 0 is zero, byte 1 the opcode, bytes 2–4 the BCD address and bytes 5–8 the count,
  // big-endian. Byte 9 is zero and bytes 10–15 hold three big-endian selectors. A count of 40
  // gives bytes 5–8 = 00 00 00 28.
  packet[1] = opcode;
  const auto address = BcdOf(absoluteBlock);
  std::copy(address.begin(), address.end(), packet.begin() + 2);
  for (int i = 0; i < 4; ++i)
    packet[5 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
  for (std::size_t i = 0; i < 3; ++i) {
    packet[10 + 2 * i] = static_cast<std::uint8_t>(selectors[i] >> 8);
    packet[11 + 2 * i] = static_cast<std::uint8_t>(selectors[i]);
  }
  PostRaw(packet);
}

void DriverRig::PostRaw(const std::array<std::uint8_t, 16>& packet) {
  // The packet is in place and the done word cleared before the service flags are raised. The
  // driver therefore never sees a new request with a stale packet.
  Bus().CopyIn(kestrune::kCdArea + kestrune::kCdCommandPacket, std::as_bytes(std::span(packet)));
  SetWord(kestrune::kCdRequestDone, 0);
  SetWord(kestrune::kCdServiceWord, static_cast<std::uint16_t>(Word(kestrune::kCdServiceWord) |
                                                               kestrune::kCdNewRequest | kestrune::kCdServiceActive));
}

BoardSide::BoardSide(DriverRig& rig, board::CdOptions options)
    : manager_(rig.Bus(), options), interrupts_(rig.Bus(), manager_) {}

board::CdOptions FastOptions() {
  board::CdOptions options;
  options.ticks = board::CdTicks::freeRunning;
  options.timeout = std::chrono::milliseconds(5000);
  return options;
}

namespace {
std::atomic<std::int64_t> gFakeSeconds{0};
std::atomic<std::int64_t> gWallClockStep{0};
std::chrono::steady_clock::time_point FakeNow() {
  // The fake time is that many seconds after the steady clock's epoch, and it moves only when
  // AdvanceFakeAudioClock is called.
  return std::chrono::steady_clock::time_point(std::chrono::seconds(gFakeSeconds.load()));
}
}  // namespace

void UseFakeAudioClock(std::uint32_t seconds) {
  gFakeSeconds = seconds;
  platform::SetSoundSettings({.enabled = false});
  kestrune::SetEmulatedAudioClock(FakeNow);
}
void AdvanceFakeAudioClock(std::uint32_t seconds) { gFakeSeconds += seconds; }
void UseHostAudioClock() {
  kestrune::SetEmulatedAudioClock(nullptr);
  platform::SetSoundSettings({});
  // exchange returns the sum of all StepWallClock steps and resets it to zero, so the host is
  // stepped back by exactly that amount. After steps of 30 and 5, the host is stepped by -35.
  kestrune::StepHostTimeOfDay(-gWallClockStep.exchange(0));
}
void StepWallClock(std::int64_t seconds) {
  gWallClockStep += seconds;
  kestrune::StepHostTimeOfDay(seconds);
}

}  // namespace cd_rig
