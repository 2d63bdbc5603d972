// DOWNLOAD: board start, module download and block moves.
//
// The double-buffered moves hand chunks over through two buffers of 1764 bytes: the sender fills
// a buffer, writes its count and then its flag; the receiver takes the data, clears the flag and
// then the count, which frees the buffer. Every wait is a busy read of a window word, bounded by the
// time its count of reads took on the board's ISA bus (WaitForBoard) and ended early by the board's
// abort word.
#include "driver/DOWNLOAD.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "driver/DRVRLIB.h"
#include "driver/PCGLUE.h"
#include "driver/SUPPORT.h"
#include "driver/WindowMap.h"
#include "platform/Clock.h"

namespace kestrune {
namespace {

enum class WaitEnd { done, aborted, timedOut };

// How a bounded wait ended: the condition was met, the board's abort word went non-zero, or the
// read budget ran out.
template <typename Condition>
WaitEnd WaitForHalf(Condition done, FarPtr abortWord) {
  // Each poll tests the condition first and reads the abort word only when the condition is not
  // yet met. A condition and an abort seen in the same poll therefore count as done.
  bool aborted = false;
  const bool ended = WaitForBoard(kMoveWaitReads, [&] {
    if (done()) return true;
    aborted = WordRead16(abortWord) != 0;
    return aborted;
  });
  // The timeout is tested first. When the budget runs out, that outcome wins over an abort seen on
  // an earlier poll, because WaitForBoard reports only whether the lambda ever returned true.
  return !ended ? WaitEnd::timedOut : aborted ? WaitEnd::aborted : WaitEnd::done;
}

// The three words of one half of a double-buffered move, picked out of DoubleBufferWords by Half.
struct BufferWords {
  FarPtr buffer;
  FarPtr flag;
  FarPtr count;
};

// Only 0 selects half A; any other value selects B. The callers toggle which with ^= 1, so it is
// always 0 or 1.
BufferWords Half(const DoubleBufferWords& words, int which) {
  return which == 0 ? BufferWords{words.bufferA, words.flagA, words.countA}
                    : BufferWords{words.bufferB, words.flagB, words.countB};
}

}  // namespace

// The second buffer starts kDoubleBufferChunk bytes after the first. Every handshake word is an
// offset into the disk request block, and the request's result word serves as the abort word, so
// any non-zero result ends a wait.
DoubleBufferWords DiskTransferWords(FarPtr diskArea, FarPtr buffer) {
  using platform::FarAdd;
  return {buffer,
          FarAdd(buffer, kDoubleBufferChunk),
          FarAdd(diskArea, kDiskXferRemaining),
          FarAdd(diskArea, kDiskXferFlagA),
          FarAdd(diskArea, kDiskXferLengthA),
          FarAdd(diskArea, kDiskXferFlagB),
          FarAdd(diskArea, kDiskXferLengthB),
          FarAdd(diskArea, kDiskResult)};
}

// The total is written before any chunk so the receiver knows the length. For an empty source no
// chunk is sent: half A is handed over with count 0 and flag 1, so the board still sees one
// handover.
std::int16_t BlockMoveToSRAM(std::span<const std::byte> source, const DoubleBufferWords& words) {
  const auto total = static_cast<std::uint32_t>(source.size());
  LongWrite16(total, words.total);
  if (total == 0) {
    WordWrite16(0, words.countA);
    WordWrite16(1, words.flagA);
  }
  bool filled[2] = {false, false};
  bool aborted = false;
  std::uint32_t sent = 0;
  // Each half is waited on only after it has been used once. For total 4000: A takes 1764, B takes
  // 1764, then the sender waits for A's count to clear, and A takes the last 472.
  for (int which = 0; sent < total && !aborted; which ^= 1) {
    BufferWords half = Half(words, which);
    if (filled[which]) {
      // The receiver clears the count last, so a zero count means it has finished with this
      // buffer's data.
      WaitEnd end = WaitForHalf([&] { return WordRead16(half.count) == 0; }, words.abort);
      if (end == WaitEnd::timedOut) return errNoTransferAck;
      // After an abort the closing wait at the end sees the same abort word at once. An aborted
      // move therefore returns errNone unless that wait times out.
      if (end == WaitEnd::aborted) {
        aborted = true;
        break;
      }
    }
    std::uint32_t n = std::min(total - sent, kDoubleBufferChunk);
    // Count first, then data, then the flag last. A receiver that sees the flag set finds the
    // count and the data already in place.
    WordWrite16(static_cast<std::uint16_t>(n), half.count);
    BufferWrite16(source.subspan(sent, n), half.buffer);
    WordWrite16(1, half.flag);
    filled[which] = true;
    sent += n;
  }
  // The board marks the whole move as received by writing 0xFFFFFFFF over the total word.
  WaitEnd end = WaitForHalf([&] { return LongRead16(words.total) == 0xFFFFFFFF; }, words.abort);
  return end == WaitEnd::timedOut ? errNoTransferAck : errNone;
}

// Reads the halves alternately, starting with A. The total is read only once, after the first flag
// appears, and it bounds every later chunk. A total larger than destination is refused before any
// data is copied.
std::int16_t BlockMoveFromSRAM(std::span<std::byte> destination, std::uint32_t& count, const DoubleBufferWords& words) {
  count = 0;
  std::uint32_t remaining = 0;
  bool first = true;
  int which = 0;
  do {
    BufferWords half = Half(words, which);
    WaitEnd end = WaitForHalf([&] { return WordRead16(half.flag) != 0; }, words.abort);
    if (end == WaitEnd::timedOut) return errNoTransferAck;
    if (first) {
      remaining = LongRead16(words.total);
      first = false;
      if (remaining > destination.size()) {
        // The flag is cleared even on refusal, which releases the board's first chunk before
        // returning.
        WordWrite16(0, half.flag);
        return errBadParam;
      }
    }
    // Flag first, count last, matching the sender's order. Clearing the count is what frees the
    // buffer for the sender.
    WordWrite16(0, half.flag);
    // The chunk is cut to what remains, so count never exceeds the total checked above. For total
    // 2000 with both counts at 1764: A gives 1764, then B gives 236.
    std::uint32_t n = std::min<std::uint32_t>({WordRead16(half.count), kDoubleBufferChunk, remaining});
    BufferRead16(half.buffer, destination.subspan(count, n));
    count += n;
    remaining -= n;
    WordWrite16(0, half.count);
    // A board that aborts, or hands over an empty chunk while bytes remain, ends the move with
    // what it has sent so far; waiting on would never end.
    if (end == WaitEnd::aborted) break;
    if (n == 0 && remaining != 0) return errNoTransferAck;
    which ^= 1;
  } while (remaining != 0);
  return errNone;
}

// One buffer and one interrupt per chunk of up to kAsyncChunk bytes. An empty source writes only
// the total, raises no interrupt and returns errNone.
std::int16_t BlockMoveToSRAMAsync(std::span<const std::byte> source, const AsyncMoveWords& words) {
  const auto total = static_cast<std::uint32_t>(source.size());
  LongWrite16(total, words.total);
  for (std::uint32_t sent = 0; sent < total;) {
    std::uint32_t n = std::min(total - sent, kAsyncChunk);
    WordWrite16(static_cast<std::uint16_t>(n), words.chunkLength);
    BufferWrite16(source.subspan(sent, n), words.buffer);
    WordWrite16(words.reason, words.reasonWord);
    // The acknowledge word is zeroed before the interrupt is raised. HasOS9GotTransIRQ, which
    // watches this word, then starts from zero for every chunk.
    WordWrite16(0, words.acknowledgeWord);
    SendIT2OS9(words.boardBase);
    if (!HasOS9GotTransIRQ(words.acknowledgeWord)) return errNoTransferAck;
    sent += n;
  }
  return errNone;
}

}  // namespace kestrune

// ---------------------------------------------------------------------------------------------
// Board start and module download.

namespace kestrune {
namespace {

using platform::FarAdd;

// The bootstrap and a warm-started OS-9 are given 39 waits of 100 ms; the board is looked at every
// millisecond within that time, so that an open goes on as soon as the board has answered.
constexpr std::uint64_t kBootWaitMilliseconds = 39 * 100;
// The 1 ms sleep between looks keeps the boot wait from spinning the host CPU for up to 3.9 s.
constexpr std::uint32_t kBootLookMilliseconds = 1;
constexpr std::uint32_t kNvramChunkReads = 1'250'000;  // 0.625 s on the ISA bus

// Time goes in before date, each as one long at its own window offset.
void WriteHostDateAndTime(FarPtr boardBase) {
  std::uint32_t date = 0, time = 0;
  GetDateAndTime(date, time);
  LongWrite16(time, FarAdd(boardBase, kHostTime));
  LongWrite16(date, FarAdd(boardBase, kHostDate));
}

// Looks at a window long every millisecond until it satisfies done, for at most 39 x 100 ms.
template <typename Done>
bool WaitForBoot(FarPtr word, Done done) {
  // The deadline is measured on the host's monotonic clock, not by counting reads.
  const std::uint64_t start = platform::MonotonicMilliseconds();
  for (;;) {
    if (done(LongRead16(word))) return true;
    // Once the deadline has passed, the word is read one last time. A board that answered during
    // the final sleep still counts as started.
    if (platform::MonotonicMilliseconds() - start >= kBootWaitMilliseconds) return done(LongRead16(word));
    platform::SleepMilliseconds(kBootLookMilliseconds);
  }
}

// The board clears the ready word when it has taken a chunk. The wait is bounded by kMoveWaitReads
// reads.
bool WaitForChunkTaken(FarPtr readyWord) {
  return WaitForBoard(kMoveWaitReads, [&] { return WordRead16(readyWord) == 0; });
}

// The module-selection rules, in the order they are tried. Each rule excludes at most one file:
// once it has, it is not applied again.
enum class Key { fullName, baseName, excludedVariant };

// key chooses the comparison and downloaded decides whether a matching file loads. spent is set
// only when the rule has excluded a file.
struct SelectionRule {
  Key key;
  const char* name;  // unused for the variant rule
  bool (*downloaded)(const std::uint8_t* config, std::uint16_t identity);
  bool spent = false;
};

// Rules using Never exclude the first file they match. BOOTSTRP is loaded by InitPlaybackBoardOndr
// and NVRAM.BIN after the list, so neither is sent twice.
bool Never(const std::uint8_t*, std::uint16_t) { return false; }
// config[2] holds the system mode: 0_ROMBG loads only in CD-RTOS mode and 0_ROM only outside it.
bool SystemMode2(const std::uint8_t* config, std::uint16_t) { return config[2] == kSystemModeCdRtos; }
bool NotSystemMode2(const std::uint8_t* config, std::uint16_t) { return config[2] != kSystemModeCdRtos; }
bool Nvram32(const std::uint8_t* config, std::uint16_t) { return (config[0] & kConfigNvram8K) == 0; }
bool Nvram8(const std::uint8_t* config, std::uint16_t) { return (config[0] & kConfigNvram8K) != 0; }
// A low identity byte of 2 selects INITCD2 over both INITCDI and INITCDR.
bool SecondCdInterface(std::uint16_t identity) { return (identity & 0xFF) == 2; }
bool InitCdi(const std::uint8_t* config, std::uint16_t identity) {
  return config[2] == kSystemModeCdi && !SecondCdInterface(identity);
}
bool InitCdr(const std::uint8_t* config, std::uint16_t identity) {
  return config[2] != kSystemModeCdi && !SecondCdInterface(identity);
}
bool InitCd2(const std::uint8_t*, std::uint16_t identity) { return SecondCdInterface(identity); }
bool FmvOn(const std::uint8_t* config) { return (config[0] & kConfigFmvOff) == 0; }
// With FMV on, identity bit 0x100 decides between FMVSTUF1 (set) and FMVSTUFF (clear). With FMV
// off, both are excluded.
bool FmvStuff(const std::uint8_t* config, std::uint16_t identity) { return FmvOn(config) && (identity & 0x100) == 0; }
bool FmvStuff1(const std::uint8_t* config, std::uint16_t identity) { return FmvOn(config) && (identity & 0x100) != 0; }

// Rules are tried in array order, and the first unspent rule that matches decides the file.
struct SelectionRules {
  SelectionRule rules[13] = {
      {Key::fullName, "BOOTSTRP", Never},      {Key::excludedVariant, "", Never},
      {Key::baseName, "0_ROMBG", SystemMode2}, {Key::baseName, "0_ROM", NotSystemMode2},
      {Key::baseName, "NVR32", Nvram32},       {Key::baseName, "NVR8", Nvram8},
      {Key::baseName, "INITCDI", InitCdi},     {Key::baseName, "INITCDR", InitCdr},
      {Key::baseName, "INITCD2", InitCd2},     {Key::fullName, "FMVSTUFF", FmvStuff},
      {Key::fullName, "FMVSTUF1", FmvStuff1},  {Key::fullName, "TRANS.TXT", Never},
      {Key::fullName, "NVRAM.BIN", Never},
  };
  // Set when the NVR32 rule excluded its file. DownloadOS9ModulesOndr then expects an 8192-byte
  // NVRAM.BIN instead of a 32768-byte one.
  bool nvr32Excluded = false;
};

// Builds a length-prefixed string in out. The callers pass short literals into 16- or 64-byte
// buffers, so length fits one byte.
void Counted(const char* text, std::uint8_t* out) {
  std::size_t length = std::strlen(text);
  out[0] = static_cast<std::uint8_t>(length);
  std::memcpy(out + 1, text, length);
}

bool RuleMatches(const SelectionRule& rule, const std::uint8_t* file, const std::uint8_t* config) {
  std::uint8_t name[64];
  switch (rule.key) {
    case Key::excludedVariant:
      // The variant rule tests the file's extension against C when config bit kConfigVariantC is
      // set, otherwise against G.
      Counted((config[0] & kConfigVariantC) != 0 ? "C" : "G", name);
      return TestPExtension(name, file) != 0;
    case Key::baseName: Counted(rule.name, name); return EqualPFileName(name, file) != 0;
    case Key::fullName: Counted(rule.name, name); return EqualPString(name, file) != 0;
  }
  return false;
}

// True when the file (its listed name) is to be downloaded.
bool SelectModule(SelectionRules& selection, const std::uint8_t* file, const std::uint8_t* config,
                  std::uint16_t identity) {
  // Example with kConfigNvram8K set: the NVR32 file matches and Nvram32 is false, so it is skipped
  // and the rule is spent. The NVR8 file then matches NVR8 and is downloaded.
  for (SelectionRule& rule : selection.rules) {
    if (rule.spent || !RuleMatches(rule, file, config)) continue;
    if (rule.downloaded(config, identity)) return true;
    rule.spent = true;
    if (rule.key == Key::baseName && std::strcmp(rule.name, "NVR32") == 0) selection.nvr32Excluded = true;
    return false;
  }
  // A file that no unspent rule matches is downloaded.
  return true;
}

std::uint16_t PreviewCapabilities(std::uint32_t size, const std::uint8_t* config) {
  // Example with size 48500 and FMV on: 0x18 | 0x01 | 0x04 = 0x1D. With FMV off, the same size
  // gives 0x18.
  std::uint16_t caps = size >= 40926 ? 0x18 : 0;
  if (FmvOn(config)) {
    caps |= 0x01;
    if (size >= 48000) caps |= 0x04;
    if (size >= 49000) caps |= 0x02;
  }
  return caps;
}

// What the board receives of a file of `size` bytes: its chunks, the last one padded to an even
// length. The board counts these bytes; the next file still loads right after the unpadded end.
std::uint32_t BytesSent(std::uint32_t size) { return size + size % 2; }

// Compares the whole listed name, extension included, with a literal.
bool IsListedName(const FSSpec& entry, const char* name) {
  std::uint8_t listed[256];
  ExtractPFileName(entry.name, listed);
  std::uint8_t wanted[64];
  Counted(name, wanted);
  return EqualPString(listed, wanted) != 0;
}

}  // namespace

// Stops the board, clears the CD area, writes the start words, writes the bootstrap at kCdArea and
// restarts the CPU. With download, the board then waits for modules. Without it, the board
// restarts OS-9 at kModuleLoadAddress.
std::int16_t InitPlaybackBoardOndr(FarPtr boardBase, bool& started, bool download, const std::int32_t boardParams[8]) {
  HaltPlaybackBoardCPU(boardBase);
  // The area is cleared before the bootstrap is written into its start.
  ResetBuffer16(FarAdd(boardBase, kCdArea), 0x2FF8 - kCdArea);
  LongWrite16(static_cast<std::uint32_t>(boardParams[0]), FarAdd(boardBase, kStartParam0));
  LongWrite16(static_cast<std::uint32_t>(boardParams[1]), FarAdd(boardBase, kStartParam1));
  LongWrite16(kBootMarkerValue, FarAdd(boardBase, kBootMarker));
  WordWrite16(0, FarAdd(boardBase, kChunkReady));

  WorkBuffer bootstrap(kBootstrapCapacity);
  if (!bootstrap) return errNoMemory;
  std::uint8_t name[16];
  Counted("BOOTSTRP", name);
  std::int32_t length = kBootstrapCapacity;
  std::int16_t loaded = LoadSystemFile(name, gOndrOS9ModulesFolder, length, bootstrap.Bytes());
  if (loaded == errNoMemory) loaded = errBootstrapTooBig;
  // On a failed load an empty span is written, so nothing is copied before the error returns.
  if (loaded != errNone) length = 0;
  BufferWrite16(bootstrap.Bytes().first(static_cast<std::size_t>(length)), FarAdd(boardBase, kCdArea));
  if (loaded != errNone) return loaded;

  if (!download) {
    LongWrite16(kModuleLoadAddress, FarAdd(boardBase, kWarmStartAddress));
    WriteHostDateAndTime(boardBase);
    // kStartParam1 is cleared so that the second wait below sees only the value the restarted OS-9
    // writes.
    LongWrite16(0, FarAdd(boardBase, kStartParam1));
  }
  RunPlaybackBoardCPU(boardBase);
  // started is set as soon as the CPU runs, so a caller knows the board must be halted even when
  // the wait then fails.
  started = true;
  // The bootstrap clears the boot marker once it runs. DownloadOS9ModulesOndr later reads the same
  // long as the board's count of received bytes.
  if (!WaitForBoot(FarAdd(boardBase, kBootMarker), [](std::uint32_t v) { return v == 0; })) return errBoardNotRunning;
  if (download) return errNone;
  if (!WaitForBoot(FarAdd(boardBase, kStartParam1), [](std::uint32_t v) { return v != 0; })) return errBoardNotRunning;
  return errNone;
}

// size is set only after the whole file has gone: an early return leaves it 0. A negative length
// from GetFileSize sends nothing. A 300000-byte file under the 262144 limit sends 262144 bytes.
std::int16_t DownloadFileOndr(const FSSpec& file, FarPtr boardBase, std::uint32_t loadAddress, std::uint32_t& size,
                              std::span<std::byte> chunkBuffer) {
  const std::uint32_t limit = size;
  size = 0;
  std::int32_t length = 0;
  if (std::int16_t result = GetFileSize(file, length); result != errNone) return result;
  std::int16_t ref = -1;
  if (std::int16_t result = FSpOpenDF(file, kPermissionRead, ref); result != errNone) return result;
  const std::uint32_t fileLength = std::min(static_cast<std::uint32_t>(std::max(length, 0)), limit);
  for (std::uint32_t sent = 0; sent < fileLength;) {
    std::int32_t count = static_cast<std::int32_t>(std::min(fileLength - sent, kDownloadChunkSize));
    const std::int32_t wanted = count;
    std::int16_t result = FSRead(ref, count, chunkBuffer.data());
    // This test comes before the result's, so a short read that also reports an error still
    // returns errNone.
    if (count < wanted) {
      FSClose(ref);
      return errNone;  // the file ended early: this file is sent as far as it went, counted as empty
    }
    if (result != errNone) {
      FSClose(ref);
      return result;
    }
    std::uint32_t chunk = static_cast<std::uint32_t>(count);
    // chunkBuffer must hold one byte more than a chunk for this pad; the caller allocates
    // kDownloadChunkSize + 4.
    if (chunk % 2 != 0) chunkBuffer[chunk++] = std::byte{0};
    LongWrite16(loadAddress, FarAdd(boardBase, kChunkLoadAddress));
    LongWrite16(chunk, FarAdd(boardBase, kChunkLength));
    BufferWrite16(chunkBuffer.first(chunk), FarAdd(boardBase, kDownloadChunk));
    WordWrite16(1, FarAdd(boardBase, kChunkReady));
    if (!WaitForChunkTaken(FarAdd(boardBase, kChunkReady))) {
      FSClose(ref);
      return errNoTransferAck;
    }
    // loadAddress advances by the padded chunk, while sent advances by the bytes read from the
    // file.
    loadAddress += chunk;
    sent += static_cast<std::uint32_t>(wanted);
  }
  size = fileLength;
  return FSClose(ref);
}

// Reads the board's configuration bytes, identity and flags, and lists the modules folder. It then
// sends each selected file, followed by NVRAM.BIN, checks the board's byte count against the
// padded total, and hands over an empty chunk, which the board answers by writing kStartParam1.
std::int16_t DownloadOS9ModulesOndr(FarPtr boardBase, bool& started, std::uint16_t& previewCaps,
                                    std::uint16_t& boardIdentity, std::uint16_t& boardFlags) {
  previewCaps = 0;
  std::uint8_t config[4];
  BufferRead16(FarAdd(boardBase, kBoardStatus), std::as_writable_bytes(std::span(config)));
  boardIdentity = WordRead16(FarAdd(boardBase, kBoardIdentity));
  boardFlags = WordRead16(FarAdd(boardBase, kBoardFlags));

  WorkBuffer chunk(kDownloadChunkSize + 4);
  WorkBuffer list(kMaxFolderEntries * sizeof(FSSpec));
  if (!chunk || !list) return errNoMemory;
  std::span<FSSpec> entries(reinterpret_cast<FSSpec*>(list.Bytes().data()), kMaxFolderEntries);
  std::int16_t count = kMaxFolderEntries;
  if (std::int16_t result = ReadFolderContent(kModulesVolume, 0, gOndrOS9ModulesFolder, entries, count);
      result != errNone) {
    return result;
  }

  SelectionRules selection;
  std::uint32_t loadAddress = kModuleLoadAddress;
  std::uint32_t total = 0;
  std::int16_t result = errNone;
  const FSSpec* nvram = nullptr;
  for (const FSSpec& entry : entries.first(static_cast<std::size_t>(count))) {
    // Tested at the top of the loop, so the loop ends right after the entry whose download failed.
    if (result != errNone) break;
    // NVRAM.BIN is remembered whatever the rules decide; its rule excludes it from this loop.
    if (IsListedName(entry, "NVRAM.BIN")) nvram = &entry;
    std::uint8_t listed[256];
    ExtractPFileName(entry.name, listed);
    if (!SelectModule(selection, listed, config, boardIdentity)) continue;
    std::uint32_t size = kModuleSizeLimit;
    result = DownloadFileOndr(entry, boardBase, loadAddress, size, chunk.Bytes());
    // A listed file that cannot be found or opened is skipped without counting any bytes.
    if (result == errFileNotFound || result == errOpen) {
      result = errNone;
      continue;
    }
    if (IsListedName(entry, "PREVIEW")) previewCaps = PreviewCapabilities(size, config);
    // The next file starts at the unpadded end of this one, while total counts the padded bytes
    // the board received.
    loadAddress += size;
    total += BytesSent(size);
  }

  if (result == errNone && nvram != nullptr) {
    // Any other size of NVRAM.BIN is skipped without an error.
    const std::int32_t expected = selection.nvr32Excluded ? 8192 : 32768;
    std::int32_t size = 0;
    if (GetFileSize(*nvram, size) == errNone && size == expected) {
      std::uint32_t sent = static_cast<std::uint32_t>(size);
      result = DownloadFileOndr(*nvram, boardBase, kNvramLoadAddress, sent, chunk.Bytes());
      if (result == errFileNotFound || result == errOpen)
        result = errNone;
      else if (result == errNone)
        total += BytesSent(sent);
    }
  }
  if (result != errNone) return result;

  // The boot marker now holds the board's count of bytes received, which must equal the padded sum
  // of every file sent.
  if (LongRead16(FarAdd(boardBase, kBootMarker)) != total) return errByteCountMismatch;
  WriteHostDateAndTime(boardBase);
  // An empty chunk marked ready follows the last file. kStartParam1 is cleared first so the wait
  // sees only the board's answer.
  LongWrite16(0, FarAdd(boardBase, kChunkLength));
  LongWrite16(0, FarAdd(boardBase, kStartParam1));
  WordWrite16(1, FarAdd(boardBase, kChunkReady));
  if (!WaitForBoard(kMoveWaitReads, [&] { return LongRead16(FarAdd(boardBase, kStartParam1)) != 0; })) {
    return errBoardNotRunning;
  }
  started = true;
  return errNone;
}

// The board sends chunks through dataWindow, announcing each in controlWord. 0xFFFFFFFF announces
// the end, and the host writes 0 to ask for more. The control word's original value is put back on
// every exit.
std::int16_t ReadOS9NVRAM(FarPtr, FarPtr dataWindow, FarPtr controlWord, std::span<std::byte> destination,
                          std::uint32_t& size) {
  size = 0;
  const std::uint32_t saved = LongRead16(controlWord);
  LongWrite16(0, controlWord);
  std::int16_t result = errNone;
  for (;;) {
    // WaitForBoard's own result is not used; the re-read below decides, and a still-zero word
    // counts as a timeout.
    WaitForBoard(kNvramChunkReads, [&] { return LongRead16(controlWord) != 0; });
    std::uint32_t chunk = LongRead16(controlWord);
    if (chunk == 0) {
      result = errNoTransferAck;
      break;
    }
    if (chunk == 0xFFFFFFFF) chunk = 0;
    if (chunk > kAsyncChunk) {
      result = errNoTransferAck;  // more than the data window holds: not a chunk of this upload
      break;
    }
    // size only grows by chunks that passed this test, so destination.size() - size cannot
    // underflow.
    if (chunk > destination.size() - size) {
      result = errNoMemory;
      break;
    }
    BufferRead16(dataWindow, destination.subspan(size, chunk));
    size += chunk;
    LongWrite16(0, controlWord);
    if (chunk == 0) break;
  }
  LongWrite16(saved, controlWord);
  return result;
}

// speed of zero or less gives 0xFFFF. Example with clock 1000 and speed 75: t = 16000 * 65536 / 75
// / 2 = 6990506, i = 7, value 54613, and the low 7 bits (85) are not below 64, giving 7 * 65536 +
// 54613 = 513365.
std::uint32_t PlaybackSpeedTimer(std::int32_t clock, std::int32_t speed) {
  if (speed <= 0) return 0x0000FFFF;
  std::uint32_t t = ((static_cast<std::uint32_t>(clock) * 16) % 65536) * 65536 / static_cast<std::uint32_t>(speed);
  t /= 2;
  std::uint32_t i = 1;
  while (i <= 7 && (t >> i) >= 65536) ++i;
  const std::uint32_t prescaler = i % 8;
  std::uint32_t value = t >> i;
  if (value % (1u << i) < (1u << (i - 1))) value -= 1;
  return prescaler * 65536 + value;
}

void SetPlaybackSpeed(FarPtr boardBase, std::int32_t clock, std::int32_t speed) {
  // A zero clock leaves the timer as it was.
  if (clock == 0) return;
  LongWrite16(PlaybackSpeedTimer(clock, speed), FarAdd(boardBase, kSpeedTimer));
}

}  // namespace kestrune
