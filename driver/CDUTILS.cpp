// CDUTILS: disc images and MPEG pack streams.
#include "driver/CDUTILS.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "driver/DRVRLIB.h"
#include "driver/PCGLUE.h"
#include "platform/ByteOrder.h"
#include "platform/CdStructure.h"

namespace kestrune {
namespace {

using platform::Big16;
using platform::Big32;

constexpr std::array<std::uint8_t, 4> kPackStart = {0x00, 0x00, 0x01, 0xBA};

constexpr std::size_t kLastTrackControlAt = 5;  // entry 1 (point A1): control, then last track
constexpr std::size_t kLastTrackAt = 7;

// Byte position of a file sector; errBeforeStart when the 32-bit file position cannot reach it.
std::int16_t SectorPosition(std::int64_t fileSector, std::int32_t& position) {
  const std::int64_t bytes = fileSector * std::int64_t{kSectorSize};
  if (fileSector < 0 || bytes > std::numeric_limits<std::int32_t>::max()) return errBeforeStart;
  position = static_cast<std::int32_t>(bytes);
  return errNone;
}

std::int16_t ReadFileSector(std::int16_t fileRef, std::int64_t fileSector, RawSector buffer, bool descramble) {
  std::int32_t position = 0;
  if (std::int16_t result = SectorPosition(fileSector, position); result != errNone) return result;
  if (std::int16_t result = SetFPos(fileRef, 1, position); result != errNone) return result;
  std::int32_t count = static_cast<std::int32_t>(kSectorSize);
  if (std::int16_t result = FSRead(fileRef, count, buffer.data()); result != errNone) return result;
  if (descramble) DataScramble(buffer, kScrambleStart, kScrambleTableSize);
  return errNone;
}

void PutEntry(GreenToc out, std::uint32_t index, std::array<std::uint8_t, 5> entry) {
  std::copy(entry.begin(), entry.end(), out.begin() + 5 * index);
}

}  // namespace

const std::array<std::uint8_t, kScrambleTableSize> gScrambleTable = platform::kScramblerSequence;

std::int16_t GetDiscImageInfo(std::int16_t fileRef, std::uint8_t& scrambled, std::int32_t& gapBlocks,
                              std::int16_t& discType) {
  std::int32_t position = 0;
  if (std::int16_t result = GetFPos(fileRef, position); result != errNone) return result;
  if (std::int16_t result = SetFPos(fileRef, 1, 0); result != errNone) return result;
  std::array<std::uint8_t, 14> head{};
  std::int32_t count = static_cast<std::int32_t>(head.size());
  if (std::int16_t result = FSRead(fileRef, count, head.data()); result != errNone) return result;
  if (std::int16_t result = SetFPos(fileRef, 1, position); result != errNone) return result;

  scrambled = 0;
  gapBlocks = 0;
  if (std::equal(kPackStart.begin(), kPackStart.end(), head.begin())) {
    discType = kDiscTypeMpeg;
  } else if (platform::HasSectorSync(head)) {
    scrambled = (head[13] & 0x80) != 0 ? 1 : 0;
    gapBlocks = (head[13] & 0x7F) == 0 ? kGapBlocks : 0;
    discType = kDiscTypeRaw;
  } else {
    discType = kDiscTypeOther;
  }
  return errNone;
}

std::int16_t GetLeadOutLBN(std::int16_t fileRef, std::int32_t& leadOutLBN, std::int32_t& fileSize) {
  leadOutLBN = 0;
  std::int32_t position = 0;
  if (std::int16_t result = GetFPos(fileRef, position); result != errNone) return result;
  std::int32_t size = 0;
  if (std::int16_t result = GetEOF(fileRef, size); result != errNone) return result;
  if (std::int16_t result = SetFPos(fileRef, 1, position); result != errNone) return result;
  leadOutLBN =
      size / static_cast<std::int32_t>(kSectorSize) + (size % static_cast<std::int32_t>(kSectorSize) != 0 ? 1 : 0);
  fileSize = size;
  return errNone;
}

std::int16_t ReadSector(std::int16_t fileRef, RawSector buffer, std::int32_t lbn, bool descramble,
                        std::int32_t gapBlocks) {
  if (lbn > 0) return ReadFileSector(fileRef, std::int64_t{lbn} + gapBlocks, buffer, descramble);
  std::int32_t count = static_cast<std::int32_t>(kSectorSize);
  if (std::int16_t result = FSRead(fileRef, count, buffer.data()); result != errNone) return result;
  if (descramble) DataScramble(buffer, kScrambleStart, kScrambleTableSize);
  return errNone;
}

void DataScramble(std::span<std::uint8_t> buffer, std::uint32_t start, std::uint32_t count) {
  if (start < kScrambleStart || start >= buffer.size()) return;
  const std::uint32_t entry = start - kScrambleStart;
  if (entry >= kScrambleTableSize) return;
  const std::size_t n = std::min<std::size_t>({count, kScrambleTableSize - entry, buffer.size() - start});
  std::uint8_t* bytes = buffer.data() + start;
  const std::uint8_t* table = gScrambleTable.data() + entry;
  for (std::size_t i = 0; i < n; ++i) bytes[i] ^= table[i];
}

std::int16_t ReadTOC(std::int16_t fileRef, GreenToc out) {
  std::uint8_t scrambled = 0;
  std::int32_t gapBlocks = 0;
  std::int16_t discType = 0;
  if (std::int16_t result = GetDiscImageInfo(fileRef, scrambled, gapBlocks, discType); result != errNone) {
    return result;
  }
  std::int32_t leadOut = 0, size = 0;
  if (std::int16_t result = GetLeadOutLBN(fileRef, leadOut, size); result != errNone) return result;
  const auto imageSectors = static_cast<std::uint32_t>(leadOut);

  // The walk counts blocks from 00:02:00; the file holds the gap before it when gapBlocks says so.
  std::int16_t readResult = errNone;
  const auto blocks = static_cast<std::int32_t>(imageSectors - std::min<std::uint32_t>(imageSectors, gapBlocks));
  const platform::CdAudioFiles audio = platform::FindCdAudioFiles(
      [&](std::int32_t lba, std::span<std::uint8_t, kSectorSize> sector) {
        const std::int16_t result = ReadFileSector(fileRef, std::int64_t{lba} + gapBlocks, sector, scrambled != 0);
        if (readResult == errNone) readResult = result;
        return result == errNone;
      },
      blocks);
  switch (audio.status) {
    case platform::CdStructureStatus::complete: break;
    case platform::CdStructureStatus::outsideDisc: return errRead;  // as a read past the end fails
    case platform::CdStructureStatus::readFailed: return readResult;
    case platform::CdStructureStatus::noMemory: return errNoMemory;
  }
  const std::span<const std::int32_t> tracks = audio.blocks;

  std::fill(out.begin(), out.end(), std::uint8_t{0});
  const auto n = static_cast<std::uint32_t>(tracks.size());
  const std::uint8_t control = n == 0 ? 0x10 : 0x00;
  const auto leadOutAddress = platform::BcdMsfOfBlock(imageSectors);
  PutEntry(out, 0, {0x00, 0xA0, 0x02, 0x10, 0x00});
  PutEntry(out, 1, {control, 0xA1, static_cast<std::uint8_t>(n > 0 ? n + 1 : 2), 0x00, 0x00});
  PutEntry(out, 2, {control, 0xA2, leadOutAddress[0], leadOutAddress[1], leadOutAddress[2]});
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto address = platform::BcdMsfOfBlock(static_cast<std::uint32_t>(tracks[i] + gapBlocks));
    PutEntry(out, 3 + i, {0x00, static_cast<std::uint8_t>(i + 2), address[0], address[1], address[2]});
  }
  return errNone;
}

std::string AudioStartDisagreement(std::int16_t fileRef, std::span<const std::int32_t> recordedStarts) {
  if (recordedStarts.empty()) return {};
  std::int32_t position = 0;
  if (GetFPos(fileRef, position) != errNone) return {};
  std::array<std::uint8_t, kGreenTocSize> toc{};
  const std::int16_t result = ReadTOC(fileRef, toc);
  SetFPos(fileRef, 1, position);
  if (result != errNone) return {};
  std::vector<std::int32_t> listed;
  for (std::uint32_t entry = 3; entry < kGreenTocEntries && toc[5 * entry + 1] != 0; ++entry) {
    const std::uint8_t* time = &toc[5 * entry + 2];
    listed.push_back(static_cast<std::int32_t>(platform::BcdToBinary(time[0]) * platform::kFramesPerMinute +
                                               platform::BcdToBinary(time[1]) * platform::kFramesPerSecond +
                                               platform::BcdToBinary(time[2])));
  }
  for (std::size_t i = 0; i < std::max(recordedStarts.size(), listed.size()); ++i) {
    const std::string recorded = i < recordedStarts.size() ? "block " + std::to_string(recordedStarts[i]) : "none";
    const std::string structure = i < listed.size() ? "block " + std::to_string(listed[i]) : "none";
    if (recorded != structure) {
      return "CDFM> audio track " + std::to_string(i + 2) + ": cue sheet " + recorded + ", file structure " +
             structure + "\n";
    }
  }
  return {};
}

std::int16_t SCSI2GreenTOC(std::span<const std::uint8_t> scsiToc, GreenToc out) {
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  PutEntry(out, 0, {0x00, 0xA0, 0x02, 0x10, 0x00});
  PutEntry(out, 1, {0x04, 0xA1, 0x02, 0x00, 0x00});
  PutEntry(out, 2, {0x04, 0xA2, 0x00, 0x00, 0x00});
  if (scsiToc.size() < 4) return errControl;
  std::int32_t remaining = static_cast<std::int32_t>(Big16(scsiToc, 0)) - 4;
  std::uint32_t tracks = 0;
  bool anyAudio = false;
  bool allAudio = true;
  for (std::size_t at = 4; remaining > 0 && at + 8 <= scsiToc.size(); at += 8, remaining -= 8) {
    const std::uint8_t control = scsiToc[at + 1] & 0x0F;
    const std::uint8_t track = scsiToc[at + 2];
    const auto address = platform::BcdMsfOfBlock(Big32(scsiToc, at + 4) + kGapBlocks);
    if (track != 0xAA) {
      const bool audio = (scsiToc[at + 1] & 0x04) == 0;
      anyAudio = anyAudio || audio;
      allAudio = allAudio && audio;
      // Entries beyond the table's 99 tracks are counted but not kept.
      if (3 + tracks < kGreenTocEntries)
        PutEntry(out, 3 + tracks, {control, BinToBCD(track), address[0], address[1], address[2]});
      ++tracks;
      continue;
    }
    PutEntry(out, 2, {control, 0xA2, address[0], address[1], address[2]});
    if (tracks > 0) {
      PutEntry(out, 0, {0x00, 0xA0, 0x01, static_cast<std::uint8_t>(allAudio ? 0x00 : 0x20), 0x00});
      out[kLastTrackAt] = BinToBCD(tracks);
    }
    if (anyAudio) out[kLastTrackControlAt] = 0x00;
    return errNone;
  }
  return errControl;
}

void QuickSort(std::span<std::uint32_t> values, std::int32_t first, std::int32_t last) {
  if (first < 0 || last < first || static_cast<std::size_t>(last) >= values.size()) return;
  std::sort(values.begin() + first, values.begin() + last + 1);
}

// ---------------------------------------------------------------------------------------------
// MPEG pack streams.

bool IsPackStartCode(std::span<const std::uint8_t> bytes, std::size_t at) {
  return at + kPackStart.size() <= bytes.size() && std::equal(kPackStart.begin(), kPackStart.end(), bytes.begin() + at);
}

bool IsMPEGVideoSector(std::span<const std::uint8_t> data) {
  return data.size() >= kVideoPackSize && IsPackStartCode(data, 0) && !IsPackStartCode(data, kAudioPackSize);
}

std::int32_t SearchMPEGPHC(std::span<const std::uint8_t> data, std::uint32_t length) {
  const std::size_t end = std::min<std::size_t>(length, data.size());
  for (std::size_t at = 0; at < end; ++at) {
    if (IsPackStartCode(data, at)) return static_cast<std::int32_t>(at);
  }
  return -1;
}

void ComputeMPEGSectors(std::uint32_t byteOffset, std::int32_t& videoPacks, std::int32_t& audioPacks) {
  std::uint32_t video = byteOffset / kVideoPackSize;
  std::uint32_t rest = byteOffset % kVideoPackSize;
  while (video > 0 && rest % kAudioPackSize != 0) {
    rest += kVideoPackSize;
    --video;
  }
  if (rest % kAudioPackSize != 0) {
    videoPacks = audioPacks = -1;
    return;
  }
  videoPacks = static_cast<std::int32_t>(video);
  audioPacks = static_cast<std::int32_t>(rest / kAudioPackSize);
}

std::uint32_t CountMPEGSectors(std::span<const std::uint8_t> data, std::int32_t maxPacks, std::int32_t* videoPacks,
                               std::int32_t* audioPacks) {
  std::int32_t video = 0, audio = 0;
  std::size_t offset = 0;
  // Each pack must begin with a start code: a stream that loses its pack alignment ends the count
  // there instead of being cut into packs at the wrong places.
  while (video + audio <= maxPacks && data.size() - offset >= kVideoPackSize && IsPackStartCode(data, offset)) {
    if (IsPackStartCode(data, offset + kAudioPackSize)) {
      ++audio;
      offset += kAudioPackSize;
    } else {
      ++video;
      offset += kVideoPackSize;
    }
  }
  if (videoPacks != nullptr) *videoPacks = video;
  if (audioPacks != nullptr) *audioPacks = audio;
  return static_cast<std::uint32_t>(offset);
}

void MakeMPEGRTFSectorHeader(std::span<std::uint8_t, kRtfHeaderSize> out, std::uint32_t blockNumber, bool isVideo,
                             bool isLast) {
  std::copy(platform::kSectorSync.begin(), platform::kSectorSync.end(), out.begin());
  const auto address = platform::BcdMsfOfBlock(blockNumber);
  out[12] = address[0];
  out[13] = address[1];
  out[14] = address[2];
  out[15] = 0x02;
  const std::uint8_t submode = static_cast<std::uint8_t>((isVideo ? 0x62 : 0x64) | (isLast ? 0x81 : 0x00));
  const std::array<std::uint8_t, 4> subheader = {0x01, 0x01, submode, 0x0F};
  std::copy(subheader.begin(), subheader.end(), out.begin() + 16);
  std::copy(subheader.begin(), subheader.end(), out.begin() + 20);
}

bool AnyEndedRTFSector(std::span<const std::uint8_t> data, std::uint32_t sectorCount) {
  const std::size_t whole = std::min<std::size_t>(sectorCount, data.size() / kSectorSize);
  for (std::size_t i = whole; i-- > 0;) {
    const std::uint8_t submode = data[i * kSectorSize + kSubmodeOffset];
    if ((submode & 0x0E) != 0 && (submode & 0x81) != 0) return true;
  }
  return false;
}

}  // namespace kestrune
