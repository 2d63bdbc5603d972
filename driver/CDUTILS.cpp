// CDUTILS: disc images and MPEG pack streams.
#include "driver/CDUTILS.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "driver/DRVRLIB.h"
#include "driver/PCGLUE.h"
#include "platform/Scrambler.h"

namespace kestrune {
namespace {

constexpr std::array<std::uint8_t, 12> kSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::array<std::uint8_t, 4> kPackStart = {0x00, 0x00, 0x01, 0xBA};

constexpr std::uint32_t kLabelBlock = 16;
constexpr std::uint32_t kDataField = 24;
constexpr std::uint32_t kDataFieldSize = 2048;
constexpr std::uint32_t kPathTableSizeAt = 160;
constexpr std::uint32_t kPathTableBlockAt = 172;
constexpr std::uint16_t kAttributeDirectory = 0x8000;
constexpr std::uint16_t kAttributeCdAudio = 0x4000;
constexpr std::uint32_t kDirectoryRecordMinimum = 34;  // 33 fixed bytes and a one-byte name
constexpr std::size_t kLastTrackControlAt = 5;        // entry 1 (point A1): control, then last track
constexpr std::size_t kLastTrackAt = 7;

std::uint32_t Big32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         bytes[at + 3];
}

std::uint16_t Big16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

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

// BCD minute, second and frame of an absolute block.
std::array<std::uint8_t, 3> BcdAddress(std::uint32_t block) {
  std::uint32_t address = block;
  BlksToTime(address);
  return {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address)};
}

// The walk of an image's file structure that collects its CD audio files.
class AudioFileWalk {
 public:
  AudioFileWalk(std::int16_t fileRef, bool scrambled, std::int32_t gapBlocks, std::uint32_t imageSectors,
                std::span<std::uint8_t> scanned)
      : fileRef_(fileRef), scrambled_(scrambled), gapBlocks_(gapBlocks), imageSectors_(imageSectors),
        scanned_(scanned) {}

  std::int16_t Directory(std::uint32_t firstBlock);
  std::span<std::uint32_t> Found() { return std::span(found_).first(count_); }

 private:
  std::int16_t Sector(std::int64_t fileSector, bool firstOfDirectory);
  bool TakeFirstScan(std::int64_t fileSector);

  std::int16_t fileRef_;
  bool scrambled_;
  std::int32_t gapBlocks_;
  std::uint32_t imageSectors_;
  // One bit per image sector: a sector's records are examined once however often the file
  // structure points at it, so a hostile path table costs at most one pass over the image.
  std::span<std::uint8_t> scanned_;
  std::array<std::uint8_t, kSectorSize> sector_{};
  std::array<std::uint32_t, kMaxAudioTracks> found_{};
  std::uint32_t count_ = 0;
};

bool AudioFileWalk::TakeFirstScan(std::int64_t fileSector) {
  const auto index = static_cast<std::size_t>(fileSector);
  const auto bit = static_cast<std::uint8_t>(1u << (index % 8));
  if ((scanned_[index / 8] & bit) != 0) return false;
  scanned_[index / 8] |= bit;
  return true;
}

std::int16_t AudioFileWalk::Directory(std::uint32_t firstBlock) {
  // A directory's later sectors are examined from their first record: only the first sector
  // begins with the directory's own record and its parent's.
  for (std::int64_t fileSector = std::int64_t{firstBlock} + gapBlocks_;; ++fileSector) {
    if (fileSector >= imageSectors_) return errRead;  // as a read past the end fails
    if (!TakeFirstScan(fileSector)) return errNone;
    if (std::int16_t result = Sector(fileSector, fileSector == std::int64_t{firstBlock} + gapBlocks_);
        result != errNone) {
      return result;
    }
    if ((sector_[kSubmodeOffset] & kSubmodeEndOfFile) != 0) return errNone;
  }
}

std::int16_t AudioFileWalk::Sector(std::int64_t fileSector, bool firstOfDirectory) {
  if (std::int16_t result = ReadFileSector(fileRef_, fileSector, sector_, scrambled_); result != errNone) {
    return result;
  }
  const std::span<const std::uint8_t> data = std::span(sector_).subspan(kDataField, kDataFieldSize);
  int skip = firstOfDirectory ? 2 : 0;
  for (std::uint32_t offset = 0; offset < kDataFieldSize && data[offset] != 0;) {
    const std::uint32_t length = data[offset];
    // A record whose length runs outside its sector ends the sector's records.
    if (offset + length > kDataFieldSize) break;
    const std::span<const std::uint8_t> record = data.subspan(offset, length);
    offset += length;
    if (skip > 0) {
      --skip;
      continue;
    }
    if (length < kDirectoryRecordMinimum) continue;
    const std::uint32_t nameLength = record[32];
    const std::uint32_t attributeAt = ((nameLength % 2) != 0 ? 37 : 38) + nameLength;
    if (attributeAt + 2 > length) continue;  // no attribute word inside the record
    const std::uint16_t attributes = Big16(record, attributeAt);
    if ((attributes & kAttributeDirectory) == 0 && (attributes & kAttributeCdAudio) != 0 &&
        count_ < kMaxAudioTracks) {
      found_[count_++] = Big32(record, 6);
    }
  }
  return errNone;
}

}  // namespace

static_assert(kScrambleTableSize == platform::kScrambledSectorBytes);
const std::array<std::uint8_t, kScrambleTableSize> gScrambleTable = platform::MakeScramblerSequence();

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
  } else if (std::equal(kSync.begin(), kSync.end(), head.begin())) {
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
  leadOutLBN = size / static_cast<std::int32_t>(kSectorSize) + (size % static_cast<std::int32_t>(kSectorSize) != 0 ? 1 : 0);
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

  std::array<std::uint8_t, kSectorSize> label{};
  if (kLabelBlock + static_cast<std::uint32_t>(gapBlocks) >= imageSectors) return errRead;
  if (std::int16_t result = ReadFileSector(fileRef, std::int64_t{kLabelBlock} + gapBlocks, label, scrambled != 0);
      result != errNone) {
    return result;
  }
  const std::uint32_t tableSize = Big32(label, kPathTableSizeAt);
  const std::uint32_t tableBlock = Big32(label, kPathTableBlockAt);

  // The path table must lie within the image; a claim beyond it fails as its reads would.
  const std::uint64_t tableSectors = (std::uint64_t{tableSize} + kDataFieldSize - 1) / kDataFieldSize;
  const std::uint64_t tableStart = std::uint64_t{tableBlock} + static_cast<std::uint64_t>(gapBlocks);
  if (tableStart + tableSectors > imageSectors) return errRead;

  WorkBuffer table(tableSize);
  WorkBuffer scanned((imageSectors + 7) / 8);
  if ((tableSize != 0 && !table) || (imageSectors != 0 && !scanned)) return errNoMemory;
  const auto tableBytes = std::span(reinterpret_cast<std::uint8_t*>(table.Bytes().data()), tableSize);
  std::array<std::uint8_t, kSectorSize> sector{};
  for (std::uint64_t i = 0; i < tableSectors; ++i) {
    if (std::int16_t result = ReadFileSector(fileRef, static_cast<std::int64_t>(tableStart + i), sector, scrambled != 0);
        result != errNone) {
      return result;
    }
    const std::size_t at = static_cast<std::size_t>(i) * kDataFieldSize;
    const std::size_t n = std::min<std::size_t>(tableSize - at, kDataFieldSize);
    std::memcpy(tableBytes.data() + at, sector.data() + kDataField, n);
  }

  AudioFileWalk walk(fileRef, scrambled != 0, gapBlocks, imageSectors,
                     std::span(reinterpret_cast<std::uint8_t*>(scanned.Bytes().data()), scanned.Bytes().size()));
  for (std::uint32_t consumed = 0; consumed + 6 <= tableSize;) {
    const std::uint32_t nameLength = tableBytes[consumed];
    const std::uint32_t directory = Big32(tableBytes, consumed + 2);
    consumed += 8 + nameLength + (nameLength % 2);
    if (std::int16_t result = walk.Directory(directory); result != errNone) return result;
  }
  const std::span<std::uint32_t> tracks = walk.Found();
  QuickSort(tracks, 0, static_cast<std::int32_t>(tracks.size()) - 1);

  std::fill(out.begin(), out.end(), std::uint8_t{0});
  const auto n = static_cast<std::uint32_t>(tracks.size());
  const std::uint8_t control = n == 0 ? 0x10 : 0x00;
  const auto leadOutAddress = BcdAddress(imageSectors);
  PutEntry(out, 0, {0x00, 0xA0, 0x02, 0x10, 0x00});
  PutEntry(out, 1, {control, 0xA1, static_cast<std::uint8_t>(n > 0 ? n + 1 : 2), 0x00, 0x00});
  PutEntry(out, 2, {control, 0xA2, leadOutAddress[0], leadOutAddress[1], leadOutAddress[2]});
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto address = BcdAddress(tracks[i] + static_cast<std::uint32_t>(gapBlocks));
    PutEntry(out, 3 + i, {0x00, static_cast<std::uint8_t>(i + 2), address[0], address[1], address[2]});
  }
  return errNone;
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
    const auto address = BcdAddress(Big32(scsiToc, at + 4) + kGapBlocks);
    if (track != 0xAA) {
      const bool audio = (scsiToc[at + 1] & 0x04) == 0;
      anyAudio = anyAudio || audio;
      allAudio = allAudio && audio;
      // Entries beyond the table's 99 tracks are counted but not kept.
      if (3 + tracks < kGreenTocEntries) PutEntry(out, 3 + tracks, {control, BinToBCD(track), address[0], address[1], address[2]});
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
  std::copy(kSync.begin(), kSync.end(), out.begin());
  const auto address = BcdAddress(blockNumber);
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
