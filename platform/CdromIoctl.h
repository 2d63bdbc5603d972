// A real CD-ROM drive through the Linux kernel's CD-ROM ioctls (linux/cdrom.h): what the MSCDEX
// stand-in's device driver asks of a drive, turned into CDROMREADTOCHDR, CDROMREADTOCENTRY,
// CDROMREADRAW, CDROMPLAYMSF, CDROMSUBCHNL and their kin. A play is stopped with the MMC command
// STOP PLAY/SCAN passed through SG_IO, never with CDROMSTOP, which the kernel sends as START STOP
// UNIT with Start = 0 and so spins the disc down. The kernel side is a port, so that the ioctls
// built here can be checked without a drive.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/CdromDrive.h"

namespace platform {

// The kernel end of an open CD-ROM device.
class CdromIoctlPort {
 public:
  virtual ~CdromIoctlPort() = default;
  // ioctl(fd, request, argument), the argument a pointer or a plain number; 0 or the errno.
  // result receives what the ioctl returned.
  virtual int Ioctl(unsigned long request, std::uintptr_t argument, int& result) = 0;
  // pread; 0 or the errno, got = bytes read.
  virtual int ReadAt(std::span<std::uint8_t> out, std::int64_t offset, std::size_t& got) = 0;
};

// Opens a CD-ROM device (read-only, without waiting for a disc); null with the reason in error.
std::unique_ptr<CdromIoctlPort> OpenCdromDevice(const std::string& path, std::string& error);

class IoctlCdromDrive final : public CdromDrive {
 public:
  explicit IoctlCdromDrive(std::unique_ptr<CdromIoctlPort> port) : port_(std::move(port)) {}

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
  CdError Call(unsigned long request, std::uintptr_t argument, int& result);
  // The audio status of the sub-channel (CDROM_AUDIO_...), or none when it cannot be read.
  std::uint8_t AudioStatus();
  // STOP PLAY/SCAN through SG_IO on the same device.
  CdError StopPlayScan();
  CdError Call(unsigned long request, std::uintptr_t argument) {
    int ignored = 0;
    return Call(request, argument, ignored);
  }

  std::unique_ptr<CdromIoctlPort> port_;
  bool locked_ = false;
};

}  // namespace platform
