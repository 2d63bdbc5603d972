// Disc images as the CD service meets them: an arbitrary file is classified (GetDiscImageInfo),
// measured (GetLeadOutLBN), read sector by sector and given a table of contents (ReadTOC); and the
// same bytes as a drive's SCSI table of contents (SCSI2GreenTOC).
#include <array>
#include <cstdint>
#include <span>

#include "driver/CDUTILS.h"
#include "platform/HostFiles.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace kestrune;

namespace {

// A table of contents the driver built: the points A0, A1 and A2, then one entry for each track
// that A1 counts (tracks 2, 3, ... in binary), and nothing after the last track.
void CheckToc(std::span<const std::uint8_t, kGreenTocSize> toc) {
  FUZZ_CHECK(toc[1] == 0xA0 && toc[6] == 0xA1 && toc[11] == 0xA2);
  const bool tracks = toc[5] == 0x00;
  const std::uint32_t count = tracks ? toc[7] - 1u : 0;
  FUZZ_CHECK(count <= kMaxAudioTracks);
  for (std::uint32_t i = 0; i < count; ++i) FUZZ_CHECK(toc[5 * (3 + i) + 1] == i + 2);
  for (std::uint32_t rest = 5 * (3 + count); rest < kGreenTocSize; ++rest) FUZZ_CHECK(toc[rest] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Scratch scratch("image");
  static const std::filesystem::path image = scratch / "IMAGE.CD";
  fuzz::WriteFile(image, std::span(data, size));
  int handle = -1;
  FUZZ_CHECK(platform::OpenFile(image.string(), platform::OpenAccess::read, handle) == platform::DosError::none);
  const auto ref = static_cast<std::int16_t>(handle);

  std::uint8_t scrambled = 0;
  std::int32_t gapBlocks = 0;
  std::int16_t discType = 0;
  if (GetDiscImageInfo(ref, scrambled, gapBlocks, discType) == errNone) {
    FUZZ_CHECK(discType == kDiscTypeRaw || discType == kDiscTypeMpeg || discType == kDiscTypeOther);
    FUZZ_CHECK(gapBlocks == 0 || gapBlocks == kGapBlocks);
  }
  std::int32_t leadOut = 0;
  std::int32_t fileSize = 0;
  if (GetLeadOutLBN(ref, leadOut, fileSize) == errNone) {
    FUZZ_CHECK(fileSize == static_cast<std::int32_t>(size));
  }

  std::array<std::uint8_t, kSectorSize> sector{};
  for (std::int32_t lbn : {0, 1, 16, leadOut - gapBlocks - 1, leadOut - gapBlocks, 0x7FFFFFFF}) {
    ReadSector(ref, sector, lbn, scrambled != 0, gapBlocks);
  }

  std::array<std::uint8_t, kGreenTocSize> toc{};
  if (ReadTOC(ref, toc) == errNone) CheckToc(toc);
  platform::CloseFile(handle);

  std::array<std::uint8_t, kGreenTocSize> scsiToc{};
  SCSI2GreenTOC(std::span(data, size), scsiToc);
  return 0;
}
