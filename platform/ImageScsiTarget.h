// The virtual drive as a SCSI CD-ROM target: the SCSI-2 commands a CD-ROM drive of its kind
// answers, on an ImageCdromDrive. Anything else is refused with ILLEGAL REQUEST, a drive without a
// readable disc answers NOT READY, as hardware does.
//
// The block size is chosen with MODE SELECT(6) through the drive's vendor pages and read back with
// MODE SENSE(6) of page 1. A drive of the common kind takes a 10-byte list without a block
// descriptor whose byte 4 selects the read mode in its low two bits (0 or 1: 2048-byte user data,
// 2: 2336 bytes of mode 2, 3: the whole 2352-byte sector). A NEC drive takes a block descriptor
// with the block length (2048, 2336, 2340 or 2352) followed by page 1, and in its raw modes hands
// sectors over without their 12-byte sync: 2340 bytes. Both take the CD audio control page (0Eh).
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "platform/ImageDrive.h"
#include "platform/ScsiGeneric.h"

namespace platform {

class ImageScsiTarget final : public ScsiTarget {
 public:
  explicit ImageScsiTarget(std::shared_ptr<ImageCdromDrive> drive);
  ScsiOutcome Execute(const ScsiCommand& command) override;

  ImageCdromDrive& Drive() { return *drive_; }

 private:
  ScsiOutcome Inquiry(const ScsiCommand& command);
  ScsiOutcome StartStop(const ScsiCommand& command);
  ScsiOutcome Read6(const ScsiCommand& command);
  ScsiOutcome ReadToc(const ScsiCommand& command);
  ScsiOutcome ModeSelect(const ScsiCommand& command);
  ScsiOutcome ModeSense(const ScsiCommand& command);
  ScsiOutcome ReadSubChannel(const ScsiCommand& command);
  ScsiOutcome PlayAudio(const ScsiCommand& command);
  ScsiOutcome PauseResume(const ScsiCommand& command);
  ScsiOutcome RequestSense(const ScsiCommand& command);

  std::shared_ptr<ImageCdromDrive> drive_;
  std::mutex mutex_;
  std::uint32_t blockSize_ = kCookedSectorBytes;
  std::uint8_t readMode_ = 0x00;  // the vendor page's byte as last selected
  ScsiOutcome lastSense_;
};

}  // namespace platform
