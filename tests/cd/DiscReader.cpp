/*
 * Reads raw disc images on its own, apart from the driver, so the driver's results can be checked
 * against it. An Image holds the whole file, and Sector and DataField index into it; a scrambled
 * image has to be descrambled before anything is read from it. WalkFileStructure goes from the
 * label at block 16 to the big-endian path table and walks each directory listed there. It stores
 * file records under their full paths and appends anything malformed to problems instead of
 * stopping. TableOfContents walks the same path table to build the 510-byte table the driver
 * should produce, and every block number is shifted by the gap blocks passed in.
 */
#include "tests/cd/DiscReader.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace disc_reader {
namespace {

// Counted from the start of the file structure, so the label is read at gapBlocks + 16.
constexpr std::uint32_t kLabelBlock = 16;
constexpr std::size_t kSubmode = 18;
// In the submode byte, marks a directory's last sector.
constexpr std::uint8_t kEndOfFile = 0x80;
// Bits of the big-endian attribute word 4 bytes into a record's system-use field.
constexpr std::uint16_t kDirectoryBit = 0x8000;
constexpr std::uint16_t kCdAudioBit = 0x4000;

// Valid for 0 to 99 only: 59 gives 5 * 16 + 9 = 0x59.
std::uint8_t Bcd(std::uint32_t value) { return static_cast<std::uint8_t>((value / 10) * 16 + value % 10); }

// Multiplication by the primitive element 2 in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1.
std::uint8_t TimesAlpha(std::uint8_t value) {
  // A top bit shifted out is folded back with 0x1D: 0x40 gives 0x80, and 0x80 gives 0x1D.
  return static_cast<std::uint8_t>((value << 1) ^ ((value & 0x80) ? 0x1D : 0));
}

// A Reed-Solomon vector with parity for the roots 1 and alpha: the plain sum and the polynomial
// value at alpha (Horner) are both zero.
bool VectorChecks(std::span<const std::uint8_t> vector) {
  // sum is the XOR of all symbols. value follows Horner's scheme, multiplying by alpha before each
  // symbol is added, so the first symbol gets the highest power.
  std::uint8_t sum = 0, value = 0;
  for (std::uint8_t symbol : vector) {
    sum ^= symbol;
    value = TimesAlpha(value) ^ symbol;
  }
  return sum == 0 && value == 0;
}

std::span<const std::uint8_t> DataField(const Image& image, std::size_t sector) {
  return image.Sector(sector).subspan(kDataOffset, kBlockSize);
}

// Gathers data fields until length bytes are in or the image ends, so the result can be short. A
// length of 4097 takes two whole fields and 1 byte of a third.
Bytes ReadBlocks(const Image& image, std::size_t firstSector, std::size_t length) {
  Bytes bytes;
  for (std::size_t sector = firstSector; bytes.size() < length && sector < image.Sectors(); ++sector) {
    const auto data = DataField(image, sector);
    const std::size_t take = std::min(kBlockSize, length - bytes.size());
    bytes.insert(bytes.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
  }
  return bytes;
}

struct PathRecord {
  std::string name;
  std::uint32_t firstBlock;
  std::uint16_t parent;
};

// A record is 8 fixed bytes plus a name padded to even length, so a 1-byte name takes 10. Parsing
// stops at a zero length or at a record that would pass the table's end, keeping the records
// before it.
std::vector<PathRecord> ParsePathTable(std::span<const std::uint8_t> table, bool big) {
  std::vector<PathRecord> records;
  std::size_t offset = 0;
  while (offset + 8 <= table.size()) {
    const std::size_t length = table[offset];
    if (length == 0 || offset + 8 + length > table.size()) break;
    PathRecord record;
    record.firstBlock = big ? Big32(table, offset + 2) : Little32(table, offset + 2);
    record.parent = big ? Big16(table, offset + 6) : Little16(table, offset + 6);
    record.name.assign(table.begin() + static_cast<std::ptrdiff_t>(offset + 8),
                       table.begin() + static_cast<std::ptrdiff_t>(offset + 8 + length));
    records.push_back(record);
    offset += 8 + length + length % 2;
  }
  return records;
}

// The name starts at 33, with its length at 32. The system-use field follows, after a pad byte
// when the length is even, so a length of 1 starts it at 34 and a length of 2 at 36. The record
// must reach systemUse + 8.
FileRecord ParseDirectoryRecord(std::span<const std::uint8_t> record) {
  FileRecord file;
  const std::size_t nameLength = record[32];
  file.path.assign(record.begin() + 33, record.begin() + 33 + static_cast<std::ptrdiff_t>(nameLength));
  file.firstBlock = Big32(record, 6);
  file.size = Big32(record, 14);
  file.flags = record[25];
  const std::size_t systemUse = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
  file.attributes = Big16(record, systemUse + 4);
  file.signature.assign(record.begin() + static_cast<std::ptrdiff_t>(systemUse + 6),
                        record.begin() + static_cast<std::ptrdiff_t>(systemUse + 8));
  file.fileNumber = record[systemUse + 8];
  return file;
}

// Reads the "." record for the size and walks size / 2048 sectors from the first block, so a size
// under 2048 walks none. Records are stored by full path, and a later one with the same path
// replaces the earlier. Faults go to problems, and a bad record ends only its own sector.
void WalkDirectory(const Image& image, std::uint32_t gapBlocks, const std::string& path, std::uint32_t firstBlock,
                   std::uint32_t parentBlock, FileStructure& out) {
  const std::size_t first = gapBlocks + firstBlock;
  if (first >= image.Sectors()) {
    out.problems.push_back(path + ": directory block beyond the image");
    return;
  }
  const FileRecord self = ParseDirectoryRecord(DataField(image, first));
  const std::size_t sectors = self.size / kBlockSize;
  if (self.path != std::string(1, '\0') || self.firstBlock != firstBlock) {
    out.problems.push_back(path + ": bad \".\" record");
  }
  for (std::size_t s = 0; s < sectors; ++s) {
    const auto sector = image.Sector(first + s);
    const bool last = s + 1 == sectors;
    // The end-of-file bit must be set on the last sector and only there.
    if (((sector[kSubmode] & kEndOfFile) != 0) != last) out.problems.push_back(path + ": end-of-file bit misplaced");
    const auto data = sector.subspan(kDataOffset, kBlockSize);
    // A zero length byte ends a sector's records; the rest is padding.
    for (std::size_t offset = 0; offset < kBlockSize && data[offset] != 0;) {
      const std::size_t length = data[offset];
      if (offset + length > kBlockSize) {
        out.problems.push_back(path + ": a record crosses the end of a sector");
        break;
      }
      // 33 fixed bytes, the name and 14 bytes of system use, so ParseDirectoryRecord can reach the
      // file number even after a pad byte.
      if (length < 33 || length < 33 + data[offset + 32] + 14u) {
        out.problems.push_back(path + ": a record too short for its name and system-use field");
        break;
      }
      FileRecord record = ParseDirectoryRecord(data.subspan(offset, length));
      offset += length;
      // A one-byte name of 0 is "." and of 1 is "..", which must point at the parent's block.
      if (record.path == std::string(1, '\0')) continue;
      if (record.path == std::string(1, '\1')) {
        if (record.firstBlock != parentBlock) out.problems.push_back(path + ": bad \"..\" record");
        continue;
      }
      // Joined without doubling the slash: file X in "/" becomes "/X", and in "/MUSIC" it becomes
      // "/MUSIC/X".
      record.path = (path == "/" ? "/" : path + "/") + record.path;
      out.records[record.path] = record;
    }
  }
}

}  // namespace

// Reads every byte in binary mode; a file that cannot be opened gives an empty buffer.
Bytes ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Four bytes from o, most significant first: 00 00 01 BA gives 0x000001BA. The Little forms read
// the same bytes in reverse.
std::uint32_t Big32(std::span<const std::uint8_t> b, std::size_t o) {
  return std::uint32_t{b[o]} << 24 | std::uint32_t{b[o + 1]} << 16 | std::uint32_t{b[o + 2]} << 8 | b[o + 3];
}
std::uint16_t Big16(std::span<const std::uint8_t> b, std::size_t o) {
  return static_cast<std::uint16_t>(b[o] << 8 | b[o + 1]);
}
std::uint32_t Little32(std::span<const std::uint8_t> b, std::size_t o) {
  return std::uint32_t{b[o + 3]} << 24 | std::uint32_t{b[o + 2]} << 16 | std::uint32_t{b[o + 1]} << 8 | b[o];
}
std::uint16_t Little16(std::span<const std::uint8_t> b, std::size_t o) {
  return static_cast<std::uint16_t>(b[o + 1] << 8 | b[o]);
}

std::span<const std::uint8_t> Image::Sector(std::size_t index) const {
  return std::span<const std::uint8_t>(bytes_).subspan(index * kSectorSize, kSectorSize);
}

// XORs the sequence into bytes 12 to the end of each sector, so doing it twice gives the original
// bytes back.
void Image::Descramble() {
  const auto& sequence = ScramblerSequence();
  for (std::size_t sector = 0; sector < Sectors(); ++sector) {
    for (std::size_t i = 0; i < sequence.size(); ++i) bytes_[sector * kSectorSize + 12 + i] ^= sequence[i];
  }
}

// Built once on first use by a 15-stage shift register that starts with only stage 0 set. Each
// step emits stage 0 as the next bit, packed low bit first, shifts the stages down and feeds stage
// 0 XOR stage 1 into stage 14. The first 16 bits are 1, fourteen 0s, then 1, which makes bytes
// 0x01 and 0x80.
const std::array<std::uint8_t, kSectorSize - 12>& ScramblerSequence() {
  static const auto sequence = [] {
    std::array<std::uint8_t, kSectorSize - 12> bytes{};
    std::array<int, 15> cells{};  // cells[0] is the stage that is output next
    cells[0] = 1;
    for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
      if (cells[0]) bytes[bit / 8] = static_cast<std::uint8_t>(bytes[bit / 8] | 1 << (bit % 8));
      const int feedback = cells[0] ^ cells[1];
      std::rotate(cells.begin(), cells.begin() + 1, cells.end());
      cells[14] = feedback;
    }
    return bytes;
  }();
  return sequence;
}

// A bitwise reflected CRC: each byte is XORed in, and the constant is folded in whenever a 1 bit
// shifts out. It starts at 0 with no final XOR, so an empty span gives 0.
std::uint32_t EdcOf(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xD8018001u : 0u);
  }
  return crc;
}

bool ParityHolds(std::span<const std::uint8_t> sector) {
  // The parity covers bytes 12..2351 as 16-bit words, the header counted as zero.
  Bytes words(sector.begin() + 12, sector.end());
  std::fill(words.begin(), words.begin() + 4, std::uint8_t{0});
  auto symbol = [&](std::size_t word, std::size_t plane) { return words[2 * word + plane]; };
  // 1170 words, each plane being the even or the odd bytes. 43 column vectors of 26 words at
  // column + 43 * row cover words 0 to 1117. Then 26 diagonals of 43 words step by 44 modulo 1118,
  // each closed by words 1118 + d and 1144 + d. The first failing vector returns false.
  for (std::size_t plane = 0; plane < 2; ++plane) {
    for (std::size_t column = 0; column < 43; ++column) {
      Bytes vector;
      for (std::size_t row = 0; row < 26; ++row) vector.push_back(symbol(column + 43 * row, plane));
      if (!VectorChecks(vector)) return false;
    }
    for (std::size_t diagonal = 0; diagonal < 26; ++diagonal) {
      Bytes vector;
      for (std::size_t i = 0; i < 43; ++i) vector.push_back(symbol((43 * diagonal + 44 * i) % 1118, plane));
      vector.push_back(symbol(1118 + diagonal, plane));
      vector.push_back(symbol(1144 + diagonal, plane));
      if (!VectorChecks(vector)) return false;
    }
  }
  return true;
}

// 4500 blocks a minute and 75 a second: block 4576 is 01:01:01.
std::array<std::uint8_t, 3> BcdAddress(std::uint32_t absoluteBlock) {
  return {Bcd(absoluteBlock / 4500), Bcd(absoluteBlock / 75 % 60), Bcd(absoluteBlock % 75)};
}

// Parents must precede their children in the path table, since paths are built from those already
// seen. Each directory other than the root must already be among the records of its parent with
// the same first block, or a problem is noted. A parent index of 0, or one past the records, makes
// at() throw. The little-endian table is stored but not walked.
FileStructure WalkFileStructure(const Image& image, std::uint32_t gapBlocks) {
  FileStructure out;
  const auto label = image.Sector(gapBlocks + kLabelBlock);
  out.pathTableSize = Big32(label, 160);
  out.pathTableBlock = Big32(label, 172);
  out.littlePathTableBlock = Little32(label, 164);
  out.bigPathTable = ReadBlocks(image, gapBlocks + out.pathTableBlock, out.pathTableSize);
  out.littlePathTable = ReadBlocks(image, gapBlocks + out.littlePathTableBlock, out.pathTableSize);
  const std::vector<PathRecord> directories = ParsePathTable(out.bigPathTable, true);
  std::vector<std::string> paths;
  for (const PathRecord& directory : directories) {
    const bool root = paths.empty();
    const std::string& parentPath = root ? std::string("/") : paths.at(directory.parent - 1);
    paths.push_back(root ? "/" : (parentPath == "/" ? "/" : parentPath + "/") + directory.name);
    const std::uint32_t parentBlock = directories.at(directory.parent - 1).firstBlock;
    if (!root) {
      const auto found = out.records.find(paths.back());
      if (found == out.records.end() || found->second.firstBlock != directory.firstBlock) {
        out.problems.push_back(paths.back() + ": path table and parent directory disagree");
      }
    }
    WalkDirectory(image, gapBlocks, paths.back(), directory.firstBlock, parentBlock, out);
  }
  return out;
}

// Walks every directory the path table lists, repeats included, reading sectors from its first
// block until one carries the end-of-file bit or the image ends. A file counts as a track when its
// attributes have the CD-audio bit and not the directory bit. At most 99 are kept, sorted by
// block.
std::array<std::uint8_t, 510> TableOfContents(const Image& image, std::uint32_t gapBlocks) {
  auto sectorOfBlock = [&](std::uint32_t block) { return image.Sector(gapBlocks + block); };
  const auto label = sectorOfBlock(kLabelBlock);
  const std::uint32_t tableSize = Big32(label, 160);
  const Bytes table = ReadBlocks(image, gapBlocks + Big32(label, 172), tableSize);

  std::vector<std::uint32_t> tracks;
  std::size_t consumed = 0;
  while (consumed < tableSize) {
    const std::size_t nameLength = table[consumed];
    std::uint32_t block = Big32(table, consumed + 2);
    consumed += 8 + nameLength + nameLength % 2;
    // A directory's first sector skips its "." and ".." records; later sectors are read whole.
    for (std::size_t skip = 2; gapBlocks + block < image.Sectors(); skip = 0, ++block) {
      const auto sector = sectorOfBlock(block);
      const auto data = sector.subspan(kDataOffset, kBlockSize);
      for (std::size_t offset = 0; offset < kBlockSize && data[offset] != 0; offset += data[offset]) {
        if (skip > 0) {
          --skip;
          continue;
        }
        const std::size_t l = data[offset + 32];
        // The attribute word lies at 33 + l + pad + 4, where ParseDirectoryRecord reads it: l = 1
        // gives 38, and l = 2 gives 40.
        const std::uint16_t attributes = Big16(data, offset + (l % 2 ? 37 : 38) + l);
        if (!(attributes & kDirectoryBit) && (attributes & kCdAudioBit) && tracks.size() < 99) {
          tracks.push_back(Big32(data, offset + 6));
        }
      }
      if (sector[kSubmode] & kEndOfFile) break;
    }
  }
  std::sort(tracks.begin(), tracks.end());

  // Rounded up, so a partial last sector counts.
  const std::uint32_t leadOut = static_cast<std::uint32_t>((image.AllBytes().size() + kSectorSize - 1) / kSectorSize);
  // 0x10 only when no track was found; it goes into A1 and A2.
  const std::uint8_t control = tracks.empty() ? 0x10 : 0x00;
  // Tracks are numbered from 2, so n tracks end at n + 1; with none, the last is still 2.
  const auto lastTrack = static_cast<std::uint8_t>(tracks.empty() ? 2 : tracks.size() + 1);
  std::array<std::uint8_t, 510> toc{};
  auto putEntry = [&](std::size_t index, std::array<std::uint8_t, 5> entry) {
    std::copy(entry.begin(), entry.end(), toc.begin() + static_cast<std::ptrdiff_t>(5 * index));
  };
  putEntry(0, {0x00, 0xA0, 0x02, 0x10, 0x00});
  putEntry(1, {control, 0xA1, lastTrack, 0x00, 0x00});
  putEntry(2, {control, 0xA2, Bcd(leadOut / 4500), Bcd(leadOut % 4500 / 75), Bcd(leadOut % 75)});
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const auto address = BcdAddress(tracks[i] + gapBlocks);
    // The track number is stored in binary, not BCD.
    putEntry(3 + i, {0x00, static_cast<std::uint8_t>(i + 2), address[0], address[1], address[2]});
  }
  return toc;
}

// Gives whole packs or nothing: each pack must start with 00 00 01 BA. It is 2304 bytes when
// exactly 2304 remain or a start code follows at 2304, else 2324. For a 2324-byte pack then a
// 2304-byte one, no code at 2304 makes the first 2324, and exactly 2304 remain.
std::vector<std::span<const std::uint8_t>> SplitPacks(std::span<const std::uint8_t> stream) {
  auto isStart = [&](std::size_t at) {
    return at + 4 <= stream.size() && stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1 &&
           stream[at + 3] == 0xBA;
  };
  std::vector<std::span<const std::uint8_t>> packs;
  std::size_t offset = 0;
  while (offset < stream.size()) {
    if (!isStart(offset)) return {};
    const std::size_t left = stream.size() - offset;
    const std::size_t size = (left == 2304 || isStart(offset + 2304)) ? 2304 : 2324;
    if (size > left) return {};
    packs.push_back(stream.subspan(offset, size));
    offset += size;
  }
  return packs;
}

}  // namespace disc_reader
