// MPEG pack streams as the CD service plays them: finding the first pack, splitting a position into
// packs, counting the whole packs of a read, and converting packs into real-time sectors moved to
// the board chunk by chunk (Conv2RTFAndMoveToSRAMAsync), through a board window of the target's
// own whose interrupt side takes the chunks.
//
// Input: the stream bytes, then (read from the input's end) one byte of flags, one byte of pack
// budget and four bytes of stream position.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include <fuzzer/FuzzedDataProvider.h>

#include "driver/CDUTILS.h"
#include "driver/DRVRCDFM.h"
#include "driver/WindowMap.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace kestrune;
using platform::FarAdd;

namespace {

struct Board {
  fuzz::Window window;
  fuzz::InterruptTaker taker{window.Bus()};
};

AsyncMoveWords MoveWords(FarPtr base) {
  const FarPtr area = FarAdd(base, kCdArea);
  return {base,
          FarAdd(base, kDataBuffer),
          FarAdd(area, kCdMoveTotal),
          FarAdd(area, kCdChunkLength),
          FarAdd(area, kCdIrqReason),
          FarAdd(area, kCdChunkAck),
          kReasonChunk};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Board board;
  FuzzedDataProvider input(data, size);
  const auto position = input.ConsumeIntegral<std::uint32_t>();
  const auto budget = input.ConsumeIntegralInRange<std::int32_t>(-1, static_cast<std::int32_t>(kReadBufferSectors));
  const auto flags = input.ConsumeIntegral<std::uint8_t>();
  const std::vector<std::uint8_t> stream = input.ConsumeRemainingBytes<std::uint8_t>();
  const std::span<const std::uint8_t> bytes(stream);

  const std::int32_t first = SearchMPEGPHC(bytes, static_cast<std::uint32_t>(bytes.size()));
  FUZZ_CHECK(first < 0 || IsPackStartCode(bytes, static_cast<std::size_t>(first)));

  std::int32_t video = 0, audio = 0;
  ComputeMPEGSectors(position, video, audio);
  if (video >= 0) {
    FUZZ_CHECK(audio >= 0);
    FUZZ_CHECK(std::uint64_t{static_cast<std::uint32_t>(video)} * kVideoPackSize +
                   std::uint64_t{static_cast<std::uint32_t>(audio)} * kAudioPackSize ==
               position);
  } else {
    FUZZ_CHECK(audio == -1);
  }

  const std::uint32_t packBytes = CountMPEGSectors(bytes, budget, &video, &audio);
  FUZZ_CHECK(packBytes <= bytes.size());
  FUZZ_CHECK(video >= 0 && audio >= 0 && video + audio <= std::max(budget, 0) + 1);
  FUZZ_CHECK(std::uint64_t{static_cast<std::uint32_t>(video)} * kVideoPackSize +
                 std::uint64_t{static_cast<std::uint32_t>(audio)} * kAudioPackSize ==
             packBytes);
  AnyEndedRTFSector(bytes, static_cast<std::uint32_t>(video + audio));

  // The packs counted become sectors: each one its pack after a real-time header, padded to 2352.
  const std::int32_t packs = video + audio;
  std::int32_t sectorNumber = static_cast<std::int32_t>(position % 1000);
  std::int32_t packOffset = 0;
  board.taker.TakeChunks();
  const std::int16_t result = Conv2RTFAndMoveToSRAMAsync(bytes.first(packBytes), packs, MoveWords(board.window.Base()),
                                                         sectorNumber, packOffset, (flags & 1) != 0);
  FUZZ_CHECK(result == errNone);
  FUZZ_CHECK(packOffset == static_cast<std::int32_t>(packBytes));
  const std::vector<std::byte> sectors = board.taker.TakeChunks();
  FUZZ_CHECK(sectors.size() == static_cast<std::size_t>(packs) * kSectorSize);
  std::size_t at = 0;
  for (std::size_t sector = 0; sector < sectors.size(); sector += kSectorSize) {
    const std::size_t pack =
        IsMPEGVideoSector(bytes.subspan(at, std::min<std::size_t>(kVideoPackSize, bytes.size() - at))) ? kVideoPackSize
                                                                                                       : kAudioPackSize;
    FUZZ_CHECK(std::memcmp(sectors.data() + sector + kRtfHeaderSize, bytes.data() + at, pack) == 0);
    at += pack;
  }
  return 0;
}
