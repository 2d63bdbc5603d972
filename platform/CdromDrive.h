// A CD-ROM drive as the MSCDEX stand-in's device driver drives it: the door and the disc, the
// table of contents track by track, single sectors cooked or raw, and the drive's own audio play
// with its sub-channel position. Two drives implement it: a real drive through the kernel's
// CD-ROM ioctls (CdromIoctl) and a disc image mounted as a virtual drive (ImageDrive).
//
// Logical block addresses count from disc address 00:02:00 = 0. A drive is used by one thread at
// a time per request; implementations that tests touch from a second thread lock themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/CdFormat.h"

namespace platform {

inline constexpr std::uint8_t kLeadOutTrack = 0xAA;

// Why a drive refused, in terms both drive protocols have a word for.
enum class CdError {
  none,
  noDisc,          // no disc in the drive
  doorOpen,        // the tray is out
  badAddress,      // a block outside the disc, or a track it does not have
  wrongTrackKind,  // cooked data asked of an audio track, a play begun in a data track
  readFault,       // the medium could not be read
  doorLocked,      // removal is prevented
  noPlay,          // pause or resume with no play to act on
  unsupported,     // the drive cannot do this
  failed,          // anything else
};

struct CdDoor {
  bool open = false;
  bool locked = false;
  bool disc = false;  // a disc lies in the drive (in the tray when it is out)
};

struct CdTrack {
  std::uint8_t number = 0;
  std::uint8_t control = 0;  // the four control bits: 0x04 data, 0x00 two-channel audio
  std::uint8_t adr = 1;
  std::int32_t lba = 0;
};

enum class CdAudioState { none, playing, paused, completed, error };

struct CdPosition {
  CdAudioState state = CdAudioState::none;
  std::uint8_t track = 0;
  std::uint8_t index = 0;
  std::uint8_t control = 0;
  std::uint8_t adr = 1;
  std::int32_t absolute = 0;  // logical block address
  std::int32_t relative = 0;  // blocks from the start of the track
};

enum class SectorForm {
  cooked,  // the 2048 bytes of user data
  raw,     // the whole 2352-byte sector
};

class CdromDrive {
 public:
  virtual ~CdromDrive() = default;

  virtual CdDoor Door() = 0;
  virtual CdError TocHeader(std::uint8_t& first, std::uint8_t& last) = 0;
  // A track from first to last, or kLeadOutTrack.
  virtual CdError TocEntry(std::uint8_t track, CdTrack& entry) = 0;
  // One sector into out; bytes = how many it wrote: 2048 cooked; raw 2352, or 2340 from a drive
  // that hands raw sectors over without their sync.
  virtual CdError ReadSector(std::int32_t lba, SectorForm form, std::span<std::uint8_t, kRawSectorBytes> out,
                             std::size_t& bytes) = 0;
  // Plays [start, end).
  virtual CdError PlayAudio(std::int32_t start, std::int32_t end) = 0;
  virtual CdError PauseAudio() = 0;
  virtual CdError ResumeAudio() = 0;
  virtual CdError StopAudio() = 0;
  virtual CdError AudioPosition(CdPosition& position) = 0;
  // Whether a play is running (neither paused nor ended); asking does not use up a report.
  virtual bool AudioBusy() = 0;
  // Whether a play stands paused; asking does not use up a report.
  virtual bool AudioPaused() = 0;
  virtual CdError SetVolume(std::uint8_t left, std::uint8_t right) = 0;
  virtual CdError Eject() = 0;
  virtual CdError LockDoor(bool locked) = 0;
  virtual CdError Reset() = 0;
};

}  // namespace platform
