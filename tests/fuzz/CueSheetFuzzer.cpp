// Cue sheets as the disc image reader meets them: arbitrary text is read as a cue sheet and, when
// it is one, its tracks are laid out on one disc with track files of several sizes (empty, whole
// sectors, a partial last sector, larger than any disc). A laid-out disc is whole: its stretches
// follow one another from block 0 to the lead-out, and its tracks lie in order inside it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/CdFormat.h"
#include "platform/CueSheet.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<platform::CueSheetText> sheet = platform::ParseCueSheet(text, error);
  if (!sheet) {
    FUZZ_CHECK(error.starts_with("line "));
    return 0;
  }
  constexpr std::array<std::int64_t, 5> kSizes = {0, 3 * 2352, 1000 * 2352 + 5, 7 * 2048, std::int64_t{1} << 40};
  std::vector<std::int64_t> sizes;
  for (std::size_t i = 0; i < sheet->files.size(); ++i) sizes.push_back(kSizes[(i + size) % kSizes.size()]);
  const std::optional<platform::CueLayout> layout = platform::LayOutCueDisc(*sheet, sizes, error);
  if (!layout) {
    FUZZ_CHECK(error.starts_with("line "));
    return 0;
  }
  FUZZ_CHECK(layout->leadOut > 0 && layout->leadOut <= platform::kAddressableFrames - platform::kLeadInFrames);
  std::int64_t next = 0;
  for (const platform::CueSpan& span : layout->spans) {
    FUZZ_CHECK(span.firstLba == next && span.count > 0);
    FUZZ_CHECK(span.source != platform::CueSpan::Source::file || (span.file < sizes.size() && span.fileOffset >= 0));
    next += span.count;
  }
  FUZZ_CHECK(next == layout->leadOut);
  std::int32_t previous = -1;
  for (const platform::CdTrack& track : layout->tracks) {
    FUZZ_CHECK(track.lba > previous && track.lba < layout->leadOut);
    previous = track.lba;
  }
  FUZZ_CHECK(!layout->tracks.empty() && layout->tracks.front().lba == 0);
  return 0;
}
