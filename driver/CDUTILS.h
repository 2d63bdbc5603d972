// CDUTILS: disc image files and MPEG pack streams, the two kinds of file the CD service plays.
//
// Disc images: classifying and measuring an image, reading and descrambling its sectors, and
// building the table of contents the board receives (an image has none of its own: the CD audio
// files recorded in its file structure become the audio tracks); converting a drive's SCSI-style
// table of contents into the same form. MPEG pack streams: finding and counting the packs of a
// stream and the headers of the real-time sectors built from them.
//
// An image is outside input. Every number read from it is checked against the image's real size
// before it is used to position, allocate or index, and the work of a walk is bounded by the
// number of sectors the image holds. None of these routines touches the board window.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "driver/Kestrune.h"
#include "platform/CdStructure.h"

namespace kestrune {

inline constexpr std::int16_t kDiscTypeRaw = 2;
inline constexpr std::int16_t kDiscTypeOther = 0x40;
inline constexpr std::int16_t kDiscTypeMpeg = 0x41;

inline constexpr std::int32_t kGapBlocks = platform::kLeadInFrames;
inline constexpr std::uint32_t kScrambleStart = platform::kScrambleStart;
inline constexpr std::uint32_t kScrambleTableSize = platform::kScrambledSectorBytes;
inline constexpr std::uint32_t kGreenTocEntries = 102;
inline constexpr std::uint32_t kGreenTocSize = 5 * kGreenTocEntries;  // 510
inline constexpr std::uint32_t kMaxAudioTracks = platform::kMaxAudioFiles;

using RawSector = std::span<std::uint8_t, kSectorSize>;
using GreenToc = std::span<std::uint8_t, kGreenTocSize>;

// The ECMA-130 scrambler sequence for sector bytes 12..2351.
extern const std::array<std::uint8_t, kScrambleTableSize> gScrambleTable;

// Reads the first 14 bytes of the image without moving its position and tells its kind.
std::int16_t GetDiscImageInfo(std::int16_t fileRef, std::uint8_t& scrambled, std::int32_t& gapBlocks,
                              std::int16_t& discType);
// leadOutLBN = the number of raw sectors in the file (a partial last one counted);
// fileSize = its size in bytes. Does not move the position.
std::int16_t GetLeadOutLBN(std::int16_t fileRef, std::int32_t& leadOutLBN, std::int32_t& fileSize);
// Reads one sector: block lbn (counted from 00:02:00) when lbn > 0, otherwise the sector at the
// file's current position. Descrambles bytes 12..2351 when asked.
std::int16_t ReadSector(std::int16_t fileRef, RawSector buffer, std::int32_t lbn, bool descramble,
                        std::int32_t gapBlocks);
// XORs count bytes of buffer from start on with the scrambler table from entry start - 12 on.
// Bytes outside the buffer or the table are left alone.
void DataScramble(std::span<std::uint8_t> buffer, std::uint32_t start, std::uint32_t count);
// Builds the table of contents of an image from its file structure.
std::int16_t ReadTOC(std::int16_t fileRef, GreenToc out);
// Where the audio tracks an image records itself (a cue sheet's, recordedStarts) begin elsewhere than
// the table of contents built from its file structure says: a message naming the first such
// track, empty when they agree or the image records no tracks. Keeps the file's position.
std::string AudioStartDisagreement(std::int16_t fileRef, std::span<const std::int32_t> recordedStarts);
// Converts the reply of a SCSI READ TOC (logical block format) into a Green table of contents.
// errControl when the reply has no lead-out descriptor.
std::int16_t SCSI2GreenTOC(std::span<const std::uint8_t> scsiToc, GreenToc out);
// Sorts values[first..last] ascending, in place; an empty or out-of-range span is left alone.
void QuickSort(std::span<std::uint32_t> values, std::int32_t first, std::int32_t last);

// ---------------------------------------------------------------------------------------------
// MPEG pack streams. A pack starts with the pack start code 00 00 01 BA; it is an audio pack
// (2304 bytes) when another start code follows at its offset 2304, otherwise a video pack (2324
// bytes), the data field of a real-time audio or video sector.

inline constexpr std::uint32_t kVideoPackSize = platform::kForm2DataBytes;
inline constexpr std::uint32_t kAudioPackSize = 2304;
inline constexpr std::uint32_t kRtfHeaderSize = 24;
inline constexpr std::uint8_t kSubmodeEndOfRecord = platform::kSubmodeEndOfRecord;
inline constexpr std::uint8_t kSubmodeEndOfFile = platform::kSubmodeEndOfFile;
inline constexpr std::uint32_t kSubmodeOffset = platform::kSubmodeAt;
inline constexpr std::uint32_t kSubmodeCopyOffset = 22;

bool IsPackStartCode(std::span<const std::uint8_t> bytes, std::size_t at);
// A pack start code at the start of data with no start code at its offset 2304 (data.size() is
// the length looked at, at least 2324).
bool IsMPEGVideoSector(std::span<const std::uint8_t> data);
// Offset of the first pack start code that begins within the first length bytes of data and lies
// wholly inside data, or -1.
std::int32_t SearchMPEGPHC(std::span<const std::uint8_t> data, std::uint32_t length);
// Splits a byte offset from the start of a stream into whole video and audio packs; both -1 when
// it does not split.
void ComputeMPEGSectors(std::uint32_t byteOffset, std::int32_t& videoPacks, std::int32_t& audioPacks);
// Bytes of the whole packs at the start of data, counting at most maxPacks + 1 packs; either count
// may be null. Counting ends at the first pack that does not begin with a start code.
std::uint32_t CountMPEGSectors(std::span<const std::uint8_t> data, std::int32_t maxPacks, std::int32_t* videoPacks,
                               std::int32_t* audioPacks);
// The 24 header bytes of the real-time sector of a pack: sync, address, mode 2, subheader twice.
void MakeMPEGRTFSectorHeader(std::span<std::uint8_t, kRtfHeaderSize> out, std::uint32_t blockNumber, bool isVideo,
                             bool isLast);
// Whether one of the whole sectors of data (at most sectorCount) carries an end-of-record or
// end-of-file bit together with a video, audio or data bit in its submode.
bool AnyEndedRTFSector(std::span<const std::uint8_t> data, std::uint32_t sectorCount);

}  // namespace kestrune
