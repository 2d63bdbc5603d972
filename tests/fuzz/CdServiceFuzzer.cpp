// The CD request service driven by a board that posts arbitrary commands and writes whatever it
// likes into the words of the CD request block it owns, between polls of the periodic action
// (ExecuteOS9Command). The sources are small ones built here with the project's own image builder:
// a plain image, a scrambled image that holds the gap (both with data, real-time and CD audio
// files), and an MPEG pack stream; or no source at all. An image may also stand for a PC drive
// (realDrive set, its last block as a drive counts it or any other), read through PBRead as a
// drive is: then seeks fill the read buffer and reads and plays are served from it. The board's
// interrupt side takes every chunk and acknowledges seeks. Whatever the board does:
//   - the driver writes no window byte outside the CD request block, the transfer buffer and the
//     interrupt word;
//   - the data pump's counts stay within the read buffer;
//   - a poll that takes no command sends the board no more than the bytesLeft it found (unless
//     the board wrote that word itself, or took a chunk only after the host had given up on it;
//     and not for MPEG streams, whose packs grow into whole sectors on the way and are counted in
//     the bytes they took in the source at the end of a read).
//
// Input: the board's first words and the source, then steps: post a command, write a board word,
// consume the ring, let time pass, or poll.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "driver/CDUTILS.h"
#include "driver/DRVRCDFM.h"
#include "driver/DRVRCTRL.h"
#include "driver/DRVRLIB.h"
#include "driver/PCCDDA.h"
#include "driver/PCGLUE.h"
#include "driver/WindowMap.h"
#include "platform/FarPtr.h"
#include "platform/HostFiles.h"
#include "platform/SoundOutput.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tools/cdimage/ImageBuilder.h"
#include "tools/cdimage/PackStream.h"

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSteps = 48;
constexpr std::uint32_t kDefaultRing = 2 * kReadBufferSize;

std::atomic<std::uint32_t> gSeconds{0};
std::chrono::steady_clock::time_point FakeNow() {
  return std::chrono::steady_clock::time_point(std::chrono::seconds(gSeconds.load()));
}

std::vector<std::uint8_t> Stream(std::uint32_t videoPacks, std::uint32_t audioPacks) {
  std::vector<std::uint8_t> stream;
  const std::vector<cdimage::PackKind> kinds = cdimage::InterleavedPackKinds(videoPacks, audioPacks);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const std::vector<std::uint8_t> pack =
        cdimage::MakeGeneratedPack(kinds[i], static_cast<std::uint32_t>(i), i == 0, i + 1 == kinds.size());
    stream.insert(stream.end(), pack.begin(), pack.end());
  }
  return stream;
}

class Rig {
 public:
  Rig() {
    const fs::path disc = scratch_ / "disc";
    fs::create_directories(disc / "SUB");
    fs::create_directories(disc / "MUSIC");
    fuzz::WriteFile(disc / "A.DAT", std::string(5000, 'a'));
    fuzz::WriteFile(disc / "SUB" / "B.DAT", std::string(3000, 'b'));
    fuzz::WriteFile(disc / "MOVIE.rtf", Stream(6, 2));
    fuzz::WriteFile(disc / "MUSIC" / "T1.DA", std::string(3 * kSectorSize, '1'));
    fuzz::WriteFile(disc / "MUSIC" / "T2.DA", std::string(2 * kSectorSize, '2'));
    for (const bool other : {false, true}) {
      cdimage::ImageOptions options;
      options.folder = disc;
      options.output = scratch_ / (other ? "other.cd" : "plain.cd");
      options.scramble = other;
      options.gap = other;
      options.audioFiles = {"MUSIC/T1.DA", "MUSIC/T2.DA"};
      cdimage::BuildImage(options);
      Open(options.output);
    }
    std::vector<std::uint8_t> stream(100, 0xEE);  // bytes before the first pack
    const std::vector<std::uint8_t> packs = Stream(30, 6);
    stream.insert(stream.end(), packs.begin(), packs.end());
    fuzz::WriteFile(scratch_ / "stream.mpg", stream);
    Open(scratch_ / "stream.mpg");
    sources_.push_back(kNoSource);

    recordFar_ = platform::FarAlloc(sizeof(DriverParams), true);
    record_ = platform::ResolveFarAs<DriverParams>(recordFar_);
    readBuffer_ = platform::FarAlloc(kReadBufferSize, true);
    descriptor_ = platform::FarAlloc(26, true);
    DriverParams& record = *record_;
    const FarPtr base = window_.Base();
    record.boardBase = base;
    const FarPtr queue = platform::FarAdd(recordFar_, offsetof(DriverParams, msgQueue));
    for (ServiceHeader* header : {&record.diskService.header, &record.cdService.header}) {
      header->boardBase = base;
      header->msgQueue = queue;
    }
    record.diskService.header.requestArea = platform::FarAdd(base, kDiskArea);
    record.cdService.header.requestArea = platform::FarAdd(base, kCdArea);
    record.cdService.readBufferSize = kReadBufferSize;
    record.cdService.readPB.ioRefNum = kNoSource;
    gParams = recordFar_;
    gIsOpen = 1;
    dce_.dCtlStorage = 1;
    FUZZ_CHECK(Control(700, readBuffer_) == errNone);
    fresh_ = record.cdService;
    platform::SetSoundSettings({.enabled = false});
    SetEmulatedAudioClock(FakeNow);
  }

  platform::WindowBus& Bus() { return window_.Bus(); }
  std::size_t Sources() const { return sources_.size(); }

  // The state every input starts from: a service that has played nothing, the source selected;
  // with a drive's last block (absolute), the source stands for a PC drive.
  void Reset(std::size_t source, bool diagnostics, std::optional<std::int32_t> driveLastBlock) {
    record_->cdService = fresh_;
    record_->lastResult = errNone;
    InitFIFOMessage(record_->msgQueue);
    std::memset(gPlayCDDAVars, 0, sizeof gPlayCDDAVars);
    gSeconds = 1000;
    Bus().ZeroWords(kCdArea, kBoardStatus - kCdArea);
    // Nothing of an earlier input carries over: the read buffer's bytes and the sources' positions.
    std::memset(platform::ResolveFar(readBuffer_, kReadBufferSize), 0, kReadBufferSize);
    for (const std::int16_t handle : sources_) {
      std::int64_t position = 0;
      if (handle < 0) continue;
      FUZZ_CHECK(platform::SeekFile(handle, 0, platform::SeekFrom::start, position) == platform::DosError::none);
    }
    FUZZ_CHECK(Control(739, diagnostics ? 1 : 0) == errNone);
    const std::int16_t reference = sources_[source];
    std::memcpy(platform::ResolveFar(descriptor_, 26) + 24, &reference, sizeof reference);
    FUZZ_CHECK(Control(705, descriptor_) == errNone);
    if (driveLastBlock && reference != kNoSource) {
      FUZZ_CHECK(Control(708, 1) == errNone);
      record_->cdService.lastOKLBN = *driveLastBlock;
    }
    taker_.Settle();
    taker_.TakeChunks();
  }

  // The image's last block as a drive counts it: its sectors from block 150 on.
  std::int32_t DriveLastBlock(std::size_t source) const {
    const std::int32_t sectors = source < imageSectors_.size() ? imageSectors_[source] : 0;
    return kGapBlocks + sectors - 1;
  }

  // Bytes the board took since the last call.
  std::size_t Received() {
    taker_.Settle();
    return taker_.TakeChunks().size();
  }

  // The service takes its source for an MPEG stream (never a drive's).
  bool MpegMode() { return Bus().ReadWord(kCdArea + kCdSourceMode) == 1 && record_->cdService.realDrive == 0; }

  // A command is posted and not yet served: the poller takes it from the service word and serves
  // it at a later poll.
  bool CommandWaiting() {
    return (Bus().ReadWord(kCdArea) & kCdNewRequest) != 0 || record_->cdService.header.requestPending != 0;
  }

  // One poll; its result (the sticky result is cleared, so that the next poll serves again).
  std::int16_t Poll() {
    const std::int16_t result = ExecuteOS9Command(*record_);
    if (result != errNone) record_->lastResult = errNone;
    const CdService& cd = record_->cdService;
    FUZZ_CHECK(cd.bufferBytes >= 0 && cd.bufferBytes <= static_cast<std::int32_t>(kReadBufferSize));
    FUZZ_CHECK(cd.carryBytes >= 0 && cd.carryBytes <= static_cast<std::int32_t>(kReadBufferSize));
    FUZZ_CHECK(cd.sendLeft >= 0 && cd.sendLeft <= static_cast<std::int32_t>(kReadBufferSize));
    FUZZ_CHECK(cd.packsLeft >= 0);
    return result;
  }

  void End() {
    StopPreviousPlay(nullptr, record_->cdService);
    record_->cdService.realDrive = 0;
    taker_.Settle();
    taker_.TakeChunks();
  }

  std::vector<std::byte> Snapshot() { return window_.Snapshot(); }

 private:
  void Open(const fs::path& file) {
    int handle = -1;
    FUZZ_CHECK(platform::OpenFile(file.string(), platform::OpenAccess::read, handle) == platform::DosError::none);
    sources_.push_back(static_cast<std::int16_t>(handle));
    imageSectors_.push_back(static_cast<std::int32_t>(fs::file_size(file) / kSectorSize));
  }

  std::int16_t Control(std::uint16_t code, std::uint32_t argument) {
    ParamBlock pb{};
    pb.csCode = code;
    SetCsParam(pb, 0, argument);
    return _DRVRCONTROL(&pb, &dce_);
  }

  fuzz::Scratch scratch_{"cd"};
  fuzz::Window window_;
  fuzz::InterruptTaker taker_{window_.Bus()};
  std::vector<std::int16_t> sources_;
  std::vector<std::int32_t> imageSectors_;
  FarPtr recordFar_ = 0;
  DriverParams* record_ = nullptr;
  FarPtr readBuffer_ = 0;
  FarPtr descriptor_ = 0;
  DeviceControlEntry dce_{};
  CdService fresh_{};
};

// A block number as BCD minute, second and frame: mostly one on or near the small discs here.
std::array<std::uint8_t, 3> Address(FuzzedDataProvider& input) {
  if (input.ConsumeBool())
    return {input.ConsumeIntegral<std::uint8_t>(), input.ConsumeIntegral<std::uint8_t>(),
            input.ConsumeIntegral<std::uint8_t>()};
  std::uint32_t address = input.ConsumeIntegralInRange<std::uint32_t>(0, 260);
  BlksToTime(address);
  return {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address)};
}

std::uint32_t Count(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0: return input.ConsumeIntegralInRange<std::uint32_t>(0, 60);
    case 1: return kCountToEnd;
    case 2: return 0;
    default: return input.ConsumeIntegral<std::uint32_t>();
  }
}

void PostCommand(Rig& rig, FuzzedDataProvider& input) {
  static constexpr std::uint8_t kOpcodes[] = {kOpSeekOrPlay, kOpReadRaw,  kOpReadToc, kOpPlayAudio,
                                              kOpPause,      kOpContinue, kOpEject};
  std::array<std::uint8_t, 16> packet{};
  packet[0] = input.ConsumeIntegral<std::uint8_t>();
  packet[1] = input.ConsumeBool() ? input.PickValueInArray(kOpcodes) : input.ConsumeIntegral<std::uint8_t>();
  const auto address = Address(input);
  std::copy(address.begin(), address.end(), packet.begin() + 2);
  const std::uint32_t count = Count(input);
  for (std::size_t i = 0; i < 4; ++i) packet[5 + i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
  packet[9] = input.ConsumeIntegral<std::uint8_t>();
  for (std::size_t i = 10; i < 16; i += 2) packet[i + 1] = input.ConsumeIntegralInRange<std::uint8_t>(0, 2);
  platform::WindowBus& bus = rig.Bus();
  bus.CopyIn(kCdArea + kCdCommandPacket, std::as_bytes(std::span(packet)));
  bus.WriteWord(kCdArea + kCdSeekAck, input.ConsumeBool() ? 1 : 0);
  bus.WriteWord(kCdArea + kCdRequestDone, 0);
  bus.WriteWord(kCdArea, static_cast<std::uint16_t>(bus.ReadWord(kCdArea) | kCdNewRequest | kCdServiceActive));
}

// One of the words the board writes, or any word of the block. True when it wrote into bytesLeft.
bool WriteBoardWord(Rig& rig, FuzzedDataProvider& input) {
  struct Word {
    std::uint32_t offset;
    bool isLong;
  };
  static constexpr Word kWords[] = {{kCdServiceWord, false},      {kCdRingSize, true},       {kCdBytesTotal, true},
                                    {kCdStopAudioRequest, false}, {kCdStopRequest, false},   {kCdEventWord, true},
                                    {kCdIrqSkipped, false},       {kCdFmvDmaAborted, false}, {kCdSourceMode, false},
                                    {kCdMpegPhysPos, true},       {kCdHostFlags, false},     {kCdAudioVolume, true},
                                    {kCdBoardTicks, true}};
  platform::WindowBus& bus = rig.Bus();
  if (input.ConsumeBool()) {
    const Word word = input.PickValueInArray(kWords);
    if (word.isLong) {
      bus.WriteLong(kCdArea + word.offset, input.ConsumeIntegral<std::uint32_t>());
    } else {
      bus.WriteWord(kCdArea + word.offset, input.ConsumeIntegral<std::uint16_t>());
    }
    return false;
  }
  const std::uint32_t offset = 2 * input.ConsumeIntegralInRange<std::uint32_t>(0, kCdBlockSize / 2 - 1);
  bus.WriteWord(kCdArea + offset, input.ConsumeIntegral<std::uint16_t>());
  return offset == kCdBytesLeft || offset == kCdBytesLeft + 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  FuzzedDataProvider input(data, size);
  const std::size_t source = input.ConsumeIntegralInRange<std::size_t>(0, rig.Sources() - 1);
  const bool diagnostics = input.ConsumeBool();
  std::optional<std::int32_t> driveLastBlock;
  if (input.ConsumeBool()) {
    driveLastBlock =
        input.ConsumeBool() ? rig.DriveLastBlock(source) : input.ConsumeIntegralInRange<std::int32_t>(0, 420);
  }
  rig.Reset(source, diagnostics, driveLastBlock);
  platform::WindowBus& bus = rig.Bus();
  bus.WriteLong(kCdArea + kCdRingSize, input.ConsumeBool() ? kDefaultRing : input.ConsumeIntegral<std::uint32_t>());
  bus.WriteWord(kCdArea + kCdSourceMode, input.ConsumeIntegralInRange<std::uint16_t>(0, 2));
  bus.WriteLong(kCdArea + kCdMpegPhysPos, input.ConsumeBool() ? 0 : input.ConsumeIntegral<std::uint32_t>());
  const std::vector<std::byte> before = rig.Snapshot();

  std::uint32_t ticks = 0;
  bool boardWroteBytesLeft = false;
  // A chunk the interrupt side took too late (its thread kept off the processor past the host's
  // wait) counts towards a later poll.
  bool chunkTakenLate = false;
  bool mpegMode = false;
  for (std::size_t step = 0; step < kMaxSteps && input.remaining_bytes() > 0; ++step) {
    switch (input.ConsumeIntegralInRange(0, 4)) {
      case 0: PostCommand(rig, input); break;
      case 1: boardWroteBytesLeft |= WriteBoardWord(rig, input); break;
      case 2: bus.WriteLong(kCdArea + kCdBytesTotal, bus.ReadLong(kCdArea + kCdBytesLeft)); break;
      case 3:
        ticks += input.ConsumeIntegral<std::uint8_t>();
        bus.WriteLong(kCdArea + kCdBoardTicks, ticks);
        gSeconds += input.ConsumeIntegralInRange<std::uint32_t>(0, 3);
        break;
      default:
        for (int polls = input.ConsumeIntegralInRange(1, 32); polls > 0; --polls) {
          const bool commandPosted = rig.CommandWaiting();
          mpegMode |= rig.MpegMode();
          const auto bytesLeft = static_cast<std::int32_t>(bus.ReadLong(kCdArea + kCdBytesLeft));
          rig.Received();
          chunkTakenLate |= rig.Poll() == errNoTransferAck;
          const std::size_t sent = rig.Received();
          if (!commandPosted && !boardWroteBytesLeft && !chunkTakenLate && !mpegMode) {
            FUZZ_CHECK(sent <= static_cast<std::size_t>(std::max(bytesLeft, 0)));
          }
          ticks += 2;
          bus.WriteLong(kCdArea + kCdBoardTicks, ticks);
        }
        break;
    }
  }
  rig.End();
  const fuzz::Range allowed[] = {{kCdArea, kCdBlockSize}, {kDataBuffer, kAsyncChunk}, {kInterruptBoard, 2}};
  FUZZ_CHECK(!fuzz::ChangedOutside(before, rig.Snapshot(), allowed));
  return 0;
}
