// A reader of raw CD-i disc images written for the tests on its own, without the cdimage library:
// it checks sectors (sync, header, EDC, P and Q parity), undoes scrambling, walks the disc label,
// path table and directories, splits MPEG pack streams, and builds the table of contents the way
// the driver builds it for an image (CD audio files become tracks).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace disc_reader {

inline constexpr std::size_t kSectorSize = 2352;
inline constexpr std::size_t kDataOffset = 24;
inline constexpr std::size_t kBlockSize = 2048;

using Bytes = std::vector<std::uint8_t>;

Bytes ReadWholeFile(const std::filesystem::path& path);

std::uint32_t Big32(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint16_t Big16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t Little32(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint16_t Little16(std::span<const std::uint8_t> bytes, std::size_t offset);

// A raw image held in memory; sectors are numbered from the start of the file.
class Image {
 public:
  explicit Image(Bytes bytes) : bytes_(std::move(bytes)) {}

  std::size_t Sectors() const { return bytes_.size() / kSectorSize; }
  std::span<const std::uint8_t> Sector(std::size_t index) const;
  const Bytes& AllBytes() const { return bytes_; }
  // XORs bytes 12..2351 of every sector with the scrambler sequence.
  void Descramble();

 private:
  Bytes bytes_;
};

// The scrambler sequence, from a bit-by-bit model of the 15-bit shift register.
const std::array<std::uint8_t, kSectorSize - 12>& ScramblerSequence();
// The CRC of ECMA-130 computed bit by bit.
std::uint32_t EdcOf(std::span<const std::uint8_t> bytes);
// Whether the P and Q parity of a mode 2 form 1 sector check out (syndromes zero).
bool ParityHolds(std::span<const std::uint8_t> sector);
// The BCD address the header of the sector at absolute block should carry.
std::array<std::uint8_t, 3> BcdAddress(std::uint32_t absoluteBlock);

struct FileRecord {
  std::string path;
  std::uint32_t firstBlock = 0;
  std::uint32_t size = 0;
  std::uint16_t attributes = 0;
  std::uint8_t flags = 0;
  std::uint8_t fileNumber = 0;
  std::string signature;
};

struct FileStructure {
  std::uint32_t pathTableSize = 0;
  std::uint32_t pathTableBlock = 0;
  std::uint32_t littlePathTableBlock = 0;
  Bytes bigPathTable;
  Bytes littlePathTable;
  // Every directory and file by path ("/" for the root), from the directories' records.
  std::map<std::string, FileRecord> records;
  // Problems found while walking (records crossing sectors, bad "." or ".." records, end-of-file
  // bits in the wrong place); empty when all is well.
  std::vector<std::string> problems;
};

// Walks an unscrambled image whose block 0 is sector gapBlocks of the file.
FileStructure WalkFileStructure(const Image& image, std::uint32_t gapBlocks);

// The 510-byte table of contents: CD audio files (attribute bit 14, directory bit 15 clear) found
// by walking the path table and the directories become tracks 2, 3, ... in block order.
std::array<std::uint8_t, 510> TableOfContents(const Image& image, std::uint32_t gapBlocks);

// Splits a stream into packs: 2304 bytes when a pack start code follows at 2304, else 2324.
// Empty when the stream does not split into whole packs.
std::vector<std::span<const std::uint8_t>> SplitPacks(std::span<const std::uint8_t> stream);

}  // namespace disc_reader
