// The virtual drive: the disc of an image file, its tracks found in the disc's file structure, and
// a drive's door, lock and audio play around it.
#include "platform/ImageDrive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "platform/Scrambler.h"

namespace platform {
namespace {

using Sector = std::array<std::uint8_t, kRawSectorBytes>;

constexpr std::array<std::uint8_t, 12> kSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kScrambled = kScrambledSectorBytes;
static_assert(kScrambled == kRawSectorBytes - 12);
constexpr std::int32_t kLabelBlock = 16;
constexpr std::size_t kDataField = 24;
constexpr std::size_t kDataFieldBytes = 2048;
constexpr std::size_t kPathTableSizeAt = 160;
constexpr std::size_t kPathTableBlockAt = 172;
constexpr std::size_t kSubmodeAt = 18;
constexpr std::uint8_t kSubmodeEndOfFile = 0x80;
constexpr std::uint16_t kAttributeDirectory = 0x8000;
constexpr std::uint16_t kAttributeCdAudio = 0x4000;
constexpr std::size_t kDirectoryRecordMinimum = 34;
constexpr std::uint8_t kDataControl = 0x04;
constexpr std::uint8_t kAudioControl = 0x00;
constexpr std::size_t kMaxTracks = 99;
// Work limits of a walk of the file structure: a damaged or hostile image cannot make it long.
constexpr std::int32_t kMaxPathTableSectors = 64;
constexpr std::int32_t kMaxDirectorySectors = 256;
constexpr std::int32_t kMaxWalkSectors = 8192;

// Built once, on first use.
const std::array<std::uint8_t, kScrambled>& ScramblerSequence() {
  static const std::array<std::uint8_t, kScrambled> sequence = MakeScramblerSequence();
  return sequence;
}

std::uint32_t Big32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         bytes[at + 3];
}

bool PreadAll(int fd, std::span<std::uint8_t> out, std::int64_t at, std::size_t& got) {
  got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(at + static_cast<std::int64_t>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the disc's file structure: the first blocks of the files marked as CD audio.
class StructureWalk {
 public:
  StructureWalk(std::function<bool(std::int32_t, Sector&)> read, std::int32_t leadOut)
      : read_(std::move(read)), leadOut_(leadOut) {}

  std::vector<std::int32_t> AudioFiles() {
    Sector label{};
    if (!Read(kLabelBlock, label)) return {};
    const std::uint32_t tableSize = Big32(label, kPathTableSizeAt);
    const std::uint32_t tableBlock = Big32(label, kPathTableBlockAt);
    if (tableSize == 0 || tableBlock >= static_cast<std::uint32_t>(leadOut_)) return {};
    const std::uint64_t sectors = std::min<std::uint64_t>((std::uint64_t{tableSize} + kDataFieldBytes - 1) / kDataFieldBytes,
                                                          kMaxPathTableSectors);
    std::vector<std::uint8_t> table;
    for (std::uint64_t i = 0; i < sectors; ++i) {
      Sector sector{};
      if (!Read(static_cast<std::int32_t>(tableBlock + i), sector)) break;
      table.insert(table.end(), sector.begin() + kDataField, sector.begin() + kDataField + kDataFieldBytes);
    }
    table.resize(std::min<std::size_t>(table.size(), tableSize));
    for (std::size_t at = 0; at + 8 <= table.size();) {
      const std::size_t nameLength = table[at];
      if (nameLength == 0) break;
      WalkDirectory(Big32(table, at + 2));
      at += 8 + nameLength + (nameLength & 1);
    }
    std::sort(found_.begin(), found_.end());
    found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
    if (found_.size() > kMaxTracks - 1) found_.resize(kMaxTracks - 1);
    return found_;
  }

 private:
  bool Read(std::int32_t lba, Sector& sector) {
    if (lba < 0 || lba >= leadOut_ || budget_-- <= 0) return false;
    return read_(lba, sector);
  }

  // Every sector of a directory is examined from its first record, except that the first sector
  // opens with the records of the directory itself and of its parent.
  void WalkDirectory(std::uint32_t first) {
    for (std::int32_t i = 0; i < kMaxDirectorySectors; ++i) {
      Sector sector{};
      if (first + static_cast<std::uint32_t>(i) >= static_cast<std::uint32_t>(leadOut_) ||
          !Read(static_cast<std::int32_t>(first) + i, sector)) {
        return;
      }
      const std::span<const std::uint8_t> data(sector.data() + kDataField, kDataFieldBytes);
      std::size_t at = 0;
      for (int record = 0; at < data.size() && data[at] != 0; ++record) {
        const std::size_t length = data[at];
        if (length < kDirectoryRecordMinimum || at + length > data.size()) break;
        if (i != 0 || record >= 2) Examine(data.subspan(at, length));
        at += length;
      }
      if ((sector[kSubmodeAt] & kSubmodeEndOfFile) != 0) return;
    }
  }

  void Examine(std::span<const std::uint8_t> record) {
    const std::size_t nameLength = record[32];
    const std::size_t attributesAt = (nameLength & 1) != 0 ? 37 + nameLength : 38 + nameLength;
    if (attributesAt + 2 > record.size()) return;
    const auto attributes = static_cast<std::uint16_t>((record[attributesAt] << 8) | record[attributesAt + 1]);
    const std::uint32_t block = Big32(record, 6);
    if ((attributes & kAttributeDirectory) == 0 && (attributes & kAttributeCdAudio) != 0 && block > 0 &&
        block < static_cast<std::uint32_t>(leadOut_)) {
      found_.push_back(static_cast<std::int32_t>(block));
    }
  }

  std::function<bool(std::int32_t, Sector&)> read_;
  std::int32_t leadOut_;
  std::int32_t budget_ = kMaxWalkSectors;
  std::vector<std::int32_t> found_;
};

}  // namespace

ImageCdromDrive::ImageCdromDrive(ImageDriveOptions options) : options_(std::move(options)) {}

ImageCdromDrive::~ImageCdromDrive() { CloseDisc(); }

std::shared_ptr<ImageCdromDrive> ImageCdromDrive::Open(const std::string& file, ImageDriveOptions options,
                                                       std::string& error) {
  auto drive = std::make_shared<ImageCdromDrive>(std::move(options));
  if (!drive->InsertDisc(file, error)) return nullptr;
  return drive;
}

bool ImageCdromDrive::InsertDisc(const std::string& file, std::string& error) {
  Disc disc;
  disc.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (disc.fd < 0) {
    error = "cannot open the disc image " + file + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (::fstat(disc.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "the disc image " + file + " is not a file";
    ::close(disc.fd);
    return false;
  }
  disc.fileBytes = status.st_size;
  disc.fileSectors = (disc.fileBytes + static_cast<std::int64_t>(kRawSectorBytes) - 1) / static_cast<std::int64_t>(kRawSectorBytes);
  std::array<std::uint8_t, 14> head{};
  std::size_t got = 0;
  if (!PreadAll(disc.fd, head, 0, got)) {
    error = "cannot read the disc image " + file + ": " + std::strerror(errno);
    ::close(disc.fd);
    return false;
  }
  if (got == head.size() && std::equal(kSync.begin(), kSync.end(), head.begin())) {
    disc.scrambled = (head[13] & 0x80) != 0;
    disc.gap = (head[13] & 0x7F) == 0 ? kLeadInFrames : 0;
  }
  const std::int64_t blocks = disc.fileSectors - disc.gap;
  if (blocks <= kLabelBlock || blocks > 100 * 60 * kFramesPerSecond) {
    error = "the disc image " + file + " holds " + std::to_string(disc.fileSectors) + " sectors, which is no disc";
    ::close(disc.fd);
    return false;
  }
  disc.leadOut = static_cast<std::int32_t>(blocks);

  std::lock_guard lock(mutex_);
  CloseDisc();
  disc_ = std::move(disc);
  trayOpen_ = false;
  play_ = {};
  StructureWalk walk([this](std::int32_t lba, Sector& sector) { return ReadRaw(lba, sector); }, disc_->leadOut);
  disc_->tracks.push_back({1, kDataControl, 1, 0});
  for (std::int32_t block : walk.AudioFiles()) {
    disc_->tracks.push_back({static_cast<std::uint8_t>(disc_->tracks.size() + 1), kAudioControl, 1, block});
  }
  return true;
}

void ImageCdromDrive::CloseDisc() {
  if (disc_ && disc_->fd >= 0) ::close(disc_->fd);
  disc_.reset();
}

void ImageCdromDrive::RemoveDisc() {
  std::lock_guard lock(mutex_);
  CloseDisc();
  play_ = {};
}

void ImageCdromDrive::OpenTray() {
  std::lock_guard lock(mutex_);
  trayOpen_ = true;
  play_ = {};
}

void ImageCdromDrive::CloseTray() {
  std::lock_guard lock(mutex_);
  trayOpen_ = false;
}

std::vector<CdTrack> ImageCdromDrive::Tracks() {
  std::lock_guard lock(mutex_);
  return disc_ ? disc_->tracks : std::vector<CdTrack>{};
}

std::optional<std::int32_t> ImageCdromDrive::LeadOut() {
  std::lock_guard lock(mutex_);
  if (!disc_) return std::nullopt;
  return disc_->leadOut;
}

std::pair<std::uint8_t, std::uint8_t> ImageCdromDrive::Volume() {
  std::lock_guard lock(mutex_);
  return {left_, right_};
}

std::chrono::steady_clock::time_point ImageCdromDrive::Now() const {
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

CdError ImageCdromDrive::Ready() const {
  if (trayOpen_) return CdError::doorOpen;
  if (!disc_) return CdError::noDisc;
  return CdError::none;
}

const CdTrack* ImageCdromDrive::TrackOf(std::int32_t lba) const {
  const CdTrack* found = nullptr;
  for (const CdTrack& track : disc_->tracks) {
    if (track.lba <= lba) found = &track;
  }
  return found;
}

bool ImageCdromDrive::ReadRaw(std::int32_t lba, std::span<std::uint8_t, kRawSectorBytes> out) const {
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  std::size_t got = 0;
  const std::int64_t at = (std::int64_t{lba} + disc_->gap) * static_cast<std::int64_t>(kRawSectorBytes);
  if (!PreadAll(disc_->fd, out, at, got)) return false;
  if (disc_->scrambled) {
    const auto& sequence = ScramblerSequence();
    for (std::size_t i = 0; i < sequence.size(); ++i) out[12 + i] ^= sequence[i];
  }
  return true;
}

void ImageCdromDrive::Advance() {
  if (play_.state != CdAudioState::playing) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Now() - play_.origin).count();
  const std::int64_t frames = std::max<std::int64_t>(elapsed, 0) * kFramesPerSecond / 1'000'000;
  const std::int64_t position = play_.start + frames;
  if (position >= play_.end) {
    play_.state = CdAudioState::completed;
    play_.position = play_.end;
  } else {
    play_.position = static_cast<std::int32_t>(position);
  }
}

CdDoor ImageCdromDrive::Door() {
  std::lock_guard lock(mutex_);
  return {trayOpen_, locked_, disc_.has_value()};
}

CdError ImageCdromDrive::TocHeader(std::uint8_t& first, std::uint8_t& last) {
  std::lock_guard lock(mutex_);
  if (CdError error = Ready(); error != CdError::none) return error;
  first = disc_->tracks.front().number;
  last = disc_->tracks.back().number;
  return CdError::none;
}

CdError ImageCdromDrive::TocEntry(std::uint8_t track, CdTrack& entry) {
  std::lock_guard lock(mutex_);
  if (CdError error = Ready(); error != CdError::none) return error;
  if (track == kLeadOutTrack) {
    entry = {kLeadOutTrack, disc_->tracks.back().control, 1, disc_->leadOut};
    return CdError::none;
  }
  for (const CdTrack& candidate : disc_->tracks) {
    if (candidate.number != track) continue;
    entry = candidate;
    return CdError::none;
  }
  return CdError::badAddress;
}

CdError ImageCdromDrive::ReadSector(std::int32_t lba, SectorForm form, std::span<std::uint8_t, kRawSectorBytes> out,
                                    std::size_t& bytes) {
  std::lock_guard lock(mutex_);
  bytes = 0;
  if (CdError error = Ready(); error != CdError::none) return error;
  if (lba < 0 || lba >= disc_->leadOut) return CdError::badAddress;
  if (!ReadRaw(lba, out)) return CdError::readFault;
  if (form == SectorForm::raw) {
    if (options_.nec) {
      std::memmove(out.data(), out.data() + 12, kSynclessSectorBytes);
      bytes = kSynclessSectorBytes;
    } else {
      bytes = kRawSectorBytes;
    }
    return CdError::none;
  }
  if (TrackOf(lba)->control != kDataControl) return CdError::wrongTrackKind;
  std::size_t userData = 0;
  switch (out[15]) {
    case 1: userData = 16; break;
    case 2: userData = 24; break;
    default: return CdError::wrongTrackKind;
  }
  std::memmove(out.data(), out.data() + userData, kCookedSectorBytes);
  bytes = kCookedSectorBytes;
  return CdError::none;
}

CdError ImageCdromDrive::PlayAudio(std::int32_t start, std::int32_t end) {
  std::lock_guard lock(mutex_);
  if (CdError error = Ready(); error != CdError::none) return error;
  if (start < 0 || start >= disc_->leadOut || end > disc_->leadOut) return CdError::badAddress;
  if (TrackOf(start)->control != kAudioControl) return CdError::wrongTrackKind;
  if (options_.failPlays) {
    play_.state = CdAudioState::error;
    return CdError::failed;
  }
  if (end <= start) return CdError::none;
  play_ = {CdAudioState::playing, start, end, start, Now()};
  return CdError::none;
}

CdError ImageCdromDrive::PauseAudio() {
  std::lock_guard lock(mutex_);
  if (CdError error = Ready(); error != CdError::none) return error;
  Advance();
  if (play_.state == CdAudioState::paused) return CdError::none;
  if (play_.state != CdAudioState::playing) return CdError::noPlay;
  play_.state = CdAudioState::paused;
  return CdError::none;
}

CdError ImageCdromDrive::ResumeAudio() {
  std::lock_guard lock(mutex_);
  if (CdError error = Ready(); error != CdError::none) return error;
  Advance();
  if (play_.state == CdAudioState::playing) return CdError::none;
  if (play_.state != CdAudioState::paused) return CdError::noPlay;
  play_.state = CdAudioState::playing;
  const auto played = std::chrono::microseconds(std::int64_t{play_.position - play_.start} * 1'000'000 / kFramesPerSecond);
  play_.origin = Now() - played;
  return CdError::none;
}

CdError ImageCdromDrive::StopAudio() {
  std::lock_guard lock(mutex_);
  Advance();
  play_.state = CdAudioState::none;
  return CdError::none;
}

CdError ImageCdromDrive::AudioPosition(CdPosition& position) {
  std::lock_guard lock(mutex_);
  if (CdError error = Ready(); error != CdError::none) return error;
  Advance();
  position = {};
  position.state = play_.state;
  position.absolute = play_.position;
  if (const CdTrack* track = TrackOf(play_.position)) {
    position.track = track->number;
    position.index = 1;
    position.control = track->control;
    position.relative = play_.position - track->lba;
  }
  // A drive reports the end of a play, or its failure, once.
  if (play_.state == CdAudioState::completed || play_.state == CdAudioState::error) play_.state = CdAudioState::none;
  return CdError::none;
}

bool ImageCdromDrive::AudioBusy() {
  std::lock_guard lock(mutex_);
  Advance();
  return play_.state == CdAudioState::playing;
}

CdError ImageCdromDrive::SetVolume(std::uint8_t left, std::uint8_t right) {
  std::lock_guard lock(mutex_);
  left_ = left;
  right_ = right;
  return CdError::none;
}

CdError ImageCdromDrive::Eject() {
  std::lock_guard lock(mutex_);
  if (locked_) return CdError::doorLocked;
  trayOpen_ = true;
  play_ = {};
  return CdError::none;
}

CdError ImageCdromDrive::LockDoor(bool locked) {
  std::lock_guard lock(mutex_);
  locked_ = locked;
  return CdError::none;
}

CdError ImageCdromDrive::Reset() {
  std::lock_guard lock(mutex_);
  play_ = {};
  return CdError::none;
}

}  // namespace platform
