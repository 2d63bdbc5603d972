// MPEG-1 system streams cut into CD-i sized packs. A video pack fills the 2324-byte data field of
// a real-time form 2 sector, an audio pack 2304 bytes of it. A stream file carries no sizes: a pack
// is an audio pack when another pack start code follows at its offset 2304, otherwise a video
// pack. The board's driver counts and converts stream files into sectors by this rule, and mkcdi
// records ".rtf" files by it; mkmpeg generates streams that follow it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <span>
#include <vector>

#include "tools/cdimage/Sector.h"

namespace cdimage {

inline constexpr std::size_t kVideoPackSize = platform::kForm2DataBytes;
inline constexpr std::size_t kAudioPackSize = 2304;
// File number of real-time sectors' subheaders, also recorded in the file's directory record.
inline constexpr std::uint8_t kRealTimeFileNumber = 1;
// Sectors a second: the clock of a generated stream advances by one pack time per pack.
inline constexpr std::uint32_t kPacksPerSecond = kBlocksPerSecond;

enum class PackKind : std::uint8_t { kVideo, kAudio };

bool StartsWithPackStartCode(std::span<const std::uint8_t> bytes);

// Reads the packs of a stream one after the other.
class PackReader {
 public:
  enum class Result { kPack, kEnd, kNoStartCode, kCutShort };

  explicit PackReader(std::istream& stream) : stream_(stream) {}

  // Moves to the next pack. kNoStartCode and kCutShort say that the bytes at Offset() do not begin
  // a whole pack.
  Result Next();
  PackKind Kind() const { return kind_; }
  std::span<const std::uint8_t> Pack() const { return std::span<const std::uint8_t>(window_).first(packSize_); }
  // Byte offset in the stream of the current pack, or of the bytes that are not one.
  std::uint64_t Offset() const { return offset_; }

 private:
  void Fill();

  std::istream& stream_;
  // A video pack and the four bytes after it: enough to classify the pack.
  std::array<std::uint8_t, kVideoPackSize + 4> window_{};
  std::size_t filled_ = 0;
  std::size_t packSize_ = 0;
  std::uint64_t offset_ = 0;
  PackKind kind_ = PackKind::kVideo;
};

// Builds the real-time form 2 sector that carries a pack: subheader file 1, channel 1, submode
// real-time + form 2 + video or audio (with end of record and end of file on a file's last sector),
// coding information 0x0F, then the pack and zero bytes, and the form 2 EDC.
void MakeRealTimeSector(RawSector& sector, std::uint32_t absoluteBlock, PackKind kind,
                        std::span<const std::uint8_t> pack, bool lastOfFile);

// The kinds of the packs of a generated stream: audio packs spread evenly among the video packs,
// with a video pack last whenever there is one, because the driver counts a pack only while at
// least 2324 bytes of the stream remain and so would never send a final 2304-byte audio pack.
std::vector<PackKind> InterleavedPackKinds(std::uint32_t videoPacks, std::uint32_t audioPacks);

// Pack number index of a generated stream: pack header (the clock advances 1/75 s a pack, mux rate
// 75 sectors a second), the system header in the first pack, one PES packet of stream E0 (video)
// or C0 (audio) filling the pack with synthetic payload that holds no zero byte (so no start code
// can appear in it), and the program end code closing the last pack.
std::vector<std::uint8_t> MakeGeneratedPack(PackKind kind, std::uint32_t index, bool first, bool last);

}  // namespace cdimage
