// The virtual drive of the time: a disc and a drive's door, lock and audio play around it.
#include "platform/ImageDrive.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

constexpr std::uint8_t kDataControl = 0x04;

}  // namespace

ImageCdromDrive::ImageCdromDrive(ImageDriveOptions options) : options_(std::move(options)) {}

std::shared_ptr<ImageCdromDrive> ImageCdromDrive::Open(const std::string& file, ImageDriveOptions options,
                                                       std::string& error) {
  auto drive = std::make_shared<ImageCdromDrive>(std::move(options));
  if (!drive->InsertDisc(file, error)) return nullptr;
  return drive;
}

bool ImageCdromDrive::InsertDisc(const std::string& file, std::string& error) {
  std::shared_ptr<ImageDisc> disc = ImageDisc::Open(file, error);
  if (!disc) return false;
  const DriveClock clock = ClockOrSteady(options_.clock);
  std::unique_ptr<CdAudioDeck> deck = options_.deck ? options_.deck(disc, clock) : MakeSilentDeck(clock);
  std::lock_guard lock(mutex_);
  deck->SetVolume(left_, right_);
  EndPlay();
  disc_ = std::move(disc);
  deck_.swap(deck);
  trayOpen_ = false;
  return true;
}

void ImageCdromDrive::RemoveDisc() {
  std::lock_guard lock(mutex_);
  EndPlay();
  disc_.reset();
}

void ImageCdromDrive::OpenTray() {
  std::lock_guard lock(mutex_);
  trayOpen_ = true;
  EndPlay();
}

void ImageCdromDrive::CloseTray() {
  std::lock_guard lock(mutex_);
  trayOpen_ = false;
}

std::vector<CdTrack> ImageCdromDrive::Tracks() {
  std::lock_guard lock(mutex_);
  return disc_ ? disc_->Tracks() : std::vector<CdTrack>{};
}

std::optional<std::int32_t> ImageCdromDrive::LeadOut() {
  std::lock_guard lock(mutex_);
  if (!disc_) return std::nullopt;
  return disc_->LeadOut();
}

std::pair<std::uint8_t, std::uint8_t> ImageCdromDrive::Volume() {
  std::lock_guard lock(mutex_);
  return {left_, right_};
}

CdError ImageCdromDrive::Ready() const {
  if (trayOpen_) return CdError::doorOpen;
  if (!disc_) return CdError::noDisc;
  return CdError::none;
}

const CdTrack* ImageCdromDrive::TrackOf(std::int32_t lba) const {
  const CdTrack* found = nullptr;
  for (const CdTrack& track : disc_->Tracks()) {
    if (track.lba <= lba) found = &track;
  }
  return found;
}

void ImageCdromDrive::Advance() {
  if (play_.state == CdAudioState::playing || play_.state == CdAudioState::paused) play_.position = deck_->Position();
  if (play_.state == CdAudioState::playing && play_.position >= play_.end) {
    play_.state = CdAudioState::completed;
    play_.position = play_.end;
  }
}

void ImageCdromDrive::EndPlay() {
  if (play_.state == CdAudioState::playing || play_.state == CdAudioState::paused) deck_->Stop();
  play_ = {};
}

CdDoor ImageCdromDrive::Door() {
  std::lock_guard lock(mutex_);
  return {trayOpen_, locked_, disc_ != nullptr};
}

CdError ImageCdromDrive::TocHeader(std::uint8_t& first, std::uint8_t& last) {
  std::lock_guard lock(mutex_);
  if (CdError error = Ready(); error != CdError::none) return error;
  first = disc_->Tracks().front().number;
  last = disc_->Tracks().back().number;
  return CdError::none;
}

CdError ImageCdromDrive::TocEntry(std::uint8_t track, CdTrack& entry) {
  std::lock_guard lock(mutex_);
  if (CdError error = Ready(); error != CdError::none) return error;
  if (track == kLeadOutTrack) {
    entry = {kLeadOutTrack, disc_->Tracks().back().control, 1, disc_->LeadOut()};
    return CdError::none;
  }
  for (const CdTrack& candidate : disc_->Tracks()) {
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
  if (lba < 0 || lba >= disc_->LeadOut()) return CdError::badAddress;
  if (!disc_->ReadSector(lba, out)) return CdError::readFault;
  if (form == SectorForm::raw) {
    if (options_.nec) {
      std::memmove(out.data(), out.data() + kSyncBytes, kSynclessSectorBytes);
      bytes = kSynclessSectorBytes;
    } else {
      bytes = kRawSectorBytes;
    }
    return CdError::none;
  }
  if ((TrackOf(lba)->control & kDataControl) == 0) return CdError::wrongTrackKind;
  std::size_t userData = 0;
  switch (out[kModeAt]) {
    case 1: userData = kMode1UserDataAt; break;
    case 2: userData = kMode2UserDataAt; break;
    default: return CdError::wrongTrackKind;
  }
  std::memmove(out.data(), out.data() + userData, kCookedSectorBytes);
  bytes = kCookedSectorBytes;
  return CdError::none;
}

CdError ImageCdromDrive::PlayAudio(std::int32_t start, std::int32_t end) {
  std::lock_guard lock(mutex_);
  if (CdError error = Ready(); error != CdError::none) return error;
  if (start < 0 || start >= disc_->LeadOut() || end > disc_->LeadOut()) return CdError::badAddress;
  if ((TrackOf(start)->control & kDataControl) != 0) return CdError::wrongTrackKind;
  if (options_.failPlays) {
    play_.state = CdAudioState::error;
    return CdError::failed;
  }
  if (end <= start) return CdError::none;
  deck_->Start(start, end);
  play_ = {CdAudioState::playing, end, start};
  return CdError::none;
}

CdError ImageCdromDrive::PauseAudio() {
  std::lock_guard lock(mutex_);
  if (CdError error = Ready(); error != CdError::none) return error;
  Advance();
  if (play_.state == CdAudioState::paused) return CdError::none;
  if (play_.state != CdAudioState::playing) return CdError::noPlay;
  deck_->Pause();
  play_.state = CdAudioState::paused;
  return CdError::none;
}

CdError ImageCdromDrive::ResumeAudio() {
  std::lock_guard lock(mutex_);
  if (CdError error = Ready(); error != CdError::none) return error;
  Advance();
  if (play_.state == CdAudioState::playing) return CdError::none;
  if (play_.state != CdAudioState::paused) return CdError::noPlay;
  deck_->Resume();
  play_.state = CdAudioState::playing;
  return CdError::none;
}

CdError ImageCdromDrive::StopAudio() {
  std::lock_guard lock(mutex_);
  Advance();
  if (play_.state == CdAudioState::playing || play_.state == CdAudioState::paused) deck_->Stop();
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

bool ImageCdromDrive::AudioPaused() {
  std::lock_guard lock(mutex_);
  return play_.state == CdAudioState::paused;
}

CdError ImageCdromDrive::SetVolume(std::uint8_t left, std::uint8_t right) {
  std::lock_guard lock(mutex_);
  left_ = left;
  right_ = right;
  if (deck_) deck_->SetVolume(left, right);
  return CdError::none;
}

CdError ImageCdromDrive::Eject() {
  std::lock_guard lock(mutex_);
  if (locked_) return CdError::doorLocked;
  trayOpen_ = true;
  EndPlay();
  return CdError::none;
}

CdError ImageCdromDrive::LockDoor(bool locked) {
  std::lock_guard lock(mutex_);
  locked_ = locked;
  return CdError::none;
}

CdError ImageCdromDrive::Reset() {
  std::lock_guard lock(mutex_);
  EndPlay();
  return CdError::none;
}

}  // namespace platform
