// A disc image mounted as a virtual CD-ROM drive: the test drive behind both drive stacks, and a
// user feature (a drive device "image:FILE").
//
// The disc is an ImageDisc; the drive hands out its sectors as a drive of the time read a disc,
// and its table of contents is the disc's tracks.
//
// The drive behaves like hardware. Its tray opens and closes, a locked door refuses to open, it
// can be empty, and an audio play runs in real time on the drive's CdAudioDeck (by default the
// silent one, 75 blocks a second of the drive's clock) until the play completes, which the
// sub-channel reports once; its volume control sets the deck's levels. It can be told to act as a
// NEC drive (inquiry vendor "NEC ", vendor block-size pages, raw sectors without their sync) or
// to refuse every play.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/CdAudioDeck.h"
#include "platform/CdromDrive.h"
#include "platform/DiscImage.h"

namespace platform {

struct ImageDriveOptions {
  bool nec = false;
  bool failPlays = false;
  // The drive's clock for audio plays on the silent deck; null is the steady clock.
  DriveClock clock;
  // Makes the deck of each disc put in; null: the silent deck on the drive's clock.
  CdAudioDeckMaker deck;
};

class ImageCdromDrive final : public CdromDrive {
 public:
  // An empty drive with its tray closed.
  explicit ImageCdromDrive(ImageDriveOptions options = {});
  ImageCdromDrive(const ImageCdromDrive&) = delete;
  ImageCdromDrive& operator=(const ImageCdromDrive&) = delete;

  // A drive holding the disc of an image file; nullptr with the reason (naming the file) in error.
  static std::shared_ptr<ImageCdromDrive> Open(const std::string& file, ImageDriveOptions options, std::string& error);

  // Puts the disc of an image file into the drive (closing the tray); false with the reason.
  bool InsertDisc(const std::string& file, std::string& error);
  void RemoveDisc();
  void OpenTray();
  void CloseTray();

  const ImageDriveOptions& Options() const { return options_; }
  // The tracks and the lead-out of the disc; empty without a readable disc.
  std::vector<CdTrack> Tracks();
  std::optional<std::int32_t> LeadOut();
  // The volumes last set.
  std::pair<std::uint8_t, std::uint8_t> Volume();

  CdDoor Door() override;
  CdError TocHeader(std::uint8_t& first, std::uint8_t& last) override;
  CdError TocEntry(std::uint8_t track, CdTrack& entry) override;
  CdError ReadSector(std::int32_t lba, SectorForm form, std::span<std::uint8_t, kRawSectorBytes> out,
                     std::size_t& bytes) override;
  CdError PlayAudio(std::int32_t start, std::int32_t end) override;
  CdError PauseAudio() override;
  CdError ResumeAudio() override;
  CdError StopAudio() override;
  CdError AudioPosition(CdPosition& position) override;
  bool AudioBusy() override;
  bool AudioPaused() override;
  CdError SetVolume(std::uint8_t left, std::uint8_t right) override;
  CdError Eject() override;
  CdError LockDoor(bool locked) override;
  CdError Reset() override;

 private:
  struct Play {
    CdAudioState state = CdAudioState::none;
    std::int32_t end = 0;
    std::int32_t position = 0;  // where a play that is off the deck stands
  };

  CdError Ready() const;  // none when a disc can be read
  void Advance();         // brings the play up to the deck
  void EndPlay();         // stops the deck; no play afterwards
  const CdTrack* TrackOf(std::int32_t lba) const;

  ImageDriveOptions options_;
  std::mutex mutex_;
  std::shared_ptr<ImageDisc> disc_;
  std::unique_ptr<CdAudioDeck> deck_;
  bool trayOpen_ = false;
  bool locked_ = false;
  Play play_;
  std::uint8_t left_ = 0xFF;
  std::uint8_t right_ = 0xFF;
};

}  // namespace platform
