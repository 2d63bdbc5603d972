// A model of a current CD/DVD drive, a SCSI target answering the MMC command set as its published
// text describes it: the drive a user plugs in today (USB or SATA), the virtual drive of a device
// "image-mmc:FILE", and the drive the MMC paths of the back ends are tested against. It is kept
// apart from the image-backed drive of the time (ImageCdromDrive, ImageScsiTarget): nothing of
// that drive's vendor pages or sync-less sectors is here.
//
// Commands: TEST UNIT READY, REQUEST SENSE, INQUIRY, START STOP UNIT, PREVENT ALLOW MEDIUM
// REMOVAL, READ CAPACITY, READ(10), SEEK(10), READ SUB-CHANNEL (current position, media catalogue
// number, ISRC), READ TOC (formats 0, 1 and 2), PLAY AUDIO(10), PLAY AUDIO MSF, PAUSE/RESUME, STOP
// PLAY/SCAN, READ CD, and MODE SENSE(10)/MODE SELECT(10) of the read error recovery page (01h)
// and the CD audio control page (0Eh). Anything else is CHECK CONDITION with ILLEGAL REQUEST and
// the additional sense code that says why: 20h an operation code the drive does not have (the
// 6-byte MODE commands among them, unless the drive is told to take them), 24h a field of the CDB
// (a page it does not have, vendor pages included, or PF = 0), 26h a field of a parameter list,
// 1Ah a list's length, 21h an address beyond the disc, 64h a sector of the wrong kind for the
// command, 2Ch a pause or resume with no play, 53h/02h an eject while removal is prevented, 39h
// saved parameters. A drive without its disc ready answers NOT READY: 3Ah/01h no disc, 3Ah/02h
// the tray open, 04h/02h a stopped disc (TEST UNIT READY), 04h/01h a disc spinning up.
//
// The disc spins from the start. START STOP UNIT with Start = 0 stops it; the next command that
// reaches the medium starts it again and is answered NOT READY, becoming ready, until the spin-up
// time has passed on the drive's clock. A read or a seek ends an audio play.
//
// Audio plays in real time on the drive's CdAudioDeck, with a sub-channel position; the volumes of
// output ports 0 and 1 in the CD audio control page are the deck's left and right levels. READ
// SUB-CHANNEL reports the audio status as drives do: 11h playing, 12h paused, 13h a play that
// completed (reported once), 15h nothing to report.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/CdAudioDeck.h"
#include "platform/DiscImage.h"
#include "platform/ScsiGeneric.h"

namespace platform {

struct MmcDriveOptions {
  // The drive's clock: its audio on the silent deck, and its spin-up; null is the steady clock.
  DriveClock clock;
  std::chrono::milliseconds spinUp{1500};
  // Also takes MODE SENSE(6) and MODE SELECT(6), with the pages of the 10-byte forms.
  bool sixByteModeCommands = false;
  // Makes the deck of a drive made without one; null: the silent deck on the drive's clock.
  CdAudioDeckMaker deck;
};

class MmcDrive final : public ScsiTarget {
 public:
  // A drive holding disc (null: an empty drive, tray closed), playing audio on deck (null: the
  // deck the options make, else the silent deck on the drive's clock).
  MmcDrive(std::shared_ptr<const CdSectorSource> disc, std::unique_ptr<CdAudioDeck> deck, MmcDriveOptions options = {});
  // A drive holding the disc of an image file; null with the reason (naming the file) in error.
  static std::shared_ptr<MmcDrive> OpenImage(const std::string& file, MmcDriveOptions options, std::string& error);

  ScsiOutcome Execute(const ScsiCommand& command) override;

  // What can be seen of the drive from outside.
  struct Panel {
    bool trayOpen = false;
    bool removalPrevented = false;
    bool spinning = false;
    unsigned spinDowns = 0;  // START STOP UNIT with Start = 0 and LoEj = 0
    unsigned ejects = 0;
    std::uint8_t left = 0;  // the volumes of output ports 0 and 1
    std::uint8_t right = 0;
  };
  Panel Look();

 private:
  enum class Spindle { stopped, spinningUp, spinning };
  enum class Audio { none, playing, paused, completed };
  struct AudioPage {
    bool immediate = true;
    bool stopOnTrackCrossing = false;
    std::array<std::uint8_t, 4> selection = {0x01, 0x02, 0x00, 0x00};
    std::array<std::uint8_t, 4> volume = {0xFF, 0xFF, 0x00, 0x00};
  };

  ScsiOutcome Dispatch(const ScsiCommand& command);
  ScsiOutcome TestUnitReady();
  ScsiOutcome RequestSense(const ScsiCommand& command);
  ScsiOutcome Inquiry(const ScsiCommand& command);
  ScsiOutcome StartStopUnit(const ScsiCommand& command);
  ScsiOutcome ReadCapacity(const ScsiCommand& command);
  ScsiOutcome Read10(const ScsiCommand& command);
  ScsiOutcome Seek10(const ScsiCommand& command);
  ScsiOutcome ReadSubChannel(const ScsiCommand& command);
  ScsiOutcome ReadToc(const ScsiCommand& command);
  ScsiOutcome PlayAudio10(const ScsiCommand& command);
  ScsiOutcome PlayAudioMsf(const ScsiCommand& command);
  ScsiOutcome PauseResume(const ScsiCommand& command);
  ScsiOutcome StopPlayScan();
  ScsiOutcome ReadCd(const ScsiCommand& command);
  ScsiOutcome ModeSense(const ScsiCommand& command, bool tenByte);
  ScsiOutcome ModeSelect(const ScsiCommand& command, bool tenByte);

  // NOT READY without a disc to read, else none.
  std::optional<ScsiOutcome> DiscAbsent() const;
  // For a command that reaches the medium: NOT READY while the disc is absent or not yet spinning
  // (a stopped disc starts spinning up), else none.
  std::optional<ScsiOutcome> MediumAccess();
  std::optional<ScsiOutcome> StartPlay(std::int32_t start, std::int32_t end);
  void EndPlay();
  void Advance();
  std::int32_t HeadPosition();
  const CdTrack* TrackOf(std::int32_t lba) const;

  std::shared_ptr<const CdSectorSource> disc_;
  std::unique_ptr<CdAudioDeck> deck_;
  MmcDriveOptions options_;
  DriveClock clock_;
  std::mutex mutex_;
  bool trayOpen_ = false;
  bool prevented_ = false;
  Spindle spindle_ = Spindle::spinning;
  std::chrono::steady_clock::time_point readyAt_;
  Audio audio_ = Audio::none;
  std::int32_t playEnd_ = 0;
  std::int32_t head_ = 0;  // where the pickup stands when no play runs
  AudioPage audioPage_;
  ScsiOutcome lastSense_;
  unsigned spinDowns_ = 0;
  unsigned ejects_ = 0;
};

}  // namespace platform
