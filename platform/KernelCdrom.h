// A virtual drive as the Linux kernel shows it through a device node (/dev/srN): what the kernel's
// SCSI CD-ROM driver and its CD-ROM layer make of an MMC drive, so that the two drive stacks reach
// the virtual MMC drive of a device "image-mmc:FILE" through the same calls as a real drive.
//
// Every open of the node is a port. SG_IO hands SCSI commands to the drive as they are; the CD-ROM
// ioctls become MMC commands as the kernel makes them (CDROMREADRAW a READ CD of the whole sector,
// CDROMPLAYMSF a PLAY AUDIO MSF, CDROMSUBCHNL a READ SUB-CHANNEL, CDROMSTOP a START STOP UNIT with
// Start = 0, CDROMEJECT a PREVENT ALLOW MEDIUM REMOVAL and a START STOP UNIT with LoEj, ...), and a
// read of the node READ(10)s of 2048-byte blocks. Commands the drive answers NOT READY, becoming
// ready (04h/01h), are tried again after two seconds, ten times at most, and unit attentions are
// retried, as the kernel does; what remains becomes the kernel's errno.
//
// The kernel's rules on several users hold, for a user without CAP_SYS_ADMIN: while the node is
// open more than once, CDROMEJECT is refused with EBUSY, and so is unlocking the door
// (CDROM_LOCKDOOR 0); CDROMRESET is refused with EACCES. When the last user closes the node, the
// door is unlocked unless a lock was asked to be kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/CdromIoctl.h"
#include "platform/ScsiGeneric.h"

namespace platform {

struct KernelCdromOptions {
  // The kernel's waits before it tries a command again; null sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
};

class KernelCdromDevice : public std::enable_shared_from_this<KernelCdromDevice> {
 public:
  explicit KernelCdromDevice(std::shared_ptr<ScsiTarget> drive, KernelCdromOptions options = {});

  // An open of the node, for SG_IO or for the CD-ROM ioctls and reads; closed when destroyed.
  std::unique_ptr<SgIoPort> OpenSgIo();
  std::unique_ptr<CdromIoctlPort> OpenIoctl();
  // How many opens of the node there are.
  int Users();
  const std::shared_ptr<ScsiTarget>& Drive() const { return drive_; }

 private:
  class Node;
  friend class Node;

  void Attach();
  void Detach();
  int SgIo(sg_io_hdr& header);
  int Ioctl(unsigned long request, std::uintptr_t argument, int& result);
  int ReadAt(std::span<std::uint8_t> out, std::int64_t offset, std::size_t& got);

  // One command as the kernel's packet commands run it; 0 or the errno.
  int Packet(std::span<const std::uint8_t> cdb, ScsiDirection direction, std::span<std::uint8_t> data,
             ScsiOutcome* last = nullptr);
  int DriveStatus(int& result);
  int ReadTocEntry(std::uintptr_t argument);
  int ReadRaw(std::uintptr_t argument);
  int SubChannel(std::uintptr_t argument);
  int Volume(std::uintptr_t argument);
  int LockDoor(bool lock);
  int Eject();

  std::shared_ptr<ScsiTarget> drive_;
  KernelCdromOptions options_;
  std::mutex mutex_;
  int users_ = 0;
  bool keepLocked_ = false;
};

// The device of "image-mmc:FILE": a virtual MMC drive holding the image's disc, one per file for
// as long as anything holds it, so that both drive stacks reach the same drive, its CD audio going
// to the PC's sound system; null with the reason (naming the file) in error.
std::shared_ptr<KernelCdromDevice> MmcImageDevice(const std::string& file, std::string& error);

}  // namespace platform
