/*
 * Sets up and tears down the driver's CD service for one benchmark. The constructor leases a
 * uniquely named shared-memory window, maps the board on it, and allocates the driver record and
 * the read buffer in far memory. It then links both service headers to the board and to the
 * record's message queue, and opens the image with its lead-out and image details read in. The
 * destructor releases these pieces in the reverse order.
 */
#include "bench/CdServiceRig.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <random>

#include "driver/CDUTILS.h"
#include "driver/PCGLUE.h"
#include "driver/WindowMap.h"
#include "platform/HostFiles.h"

namespace bench {

CdServiceRig::CdServiceRig(const std::string& prefix, const std::filesystem::path& image) {
  std::random_device random;
  // The process id alone would repeat for two rigs in one process, so a random number keeps each
  // window name apart.
  name_ = "/" + prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(random());
  std::string error;
  lease_ = platform::WindowLease::Named(name_, error);
  // MapBoard below maps according to these settings, so they must name this window before it runs.
  platform::SetWindowSettings({platform::WindowBackend::shm, name_});
  std::uint16_t slot = 0;
  kestrune::MapBoard(base_, slot);
  recordFar_ = platform::FarAlloc(sizeof(DriverParams), true);
  record_ = platform::ResolveFarAs<DriverParams>(recordFar_);
  bufferFar_ = platform::FarAlloc(kReadBufferSize, true);
  CdService& cd = record_->cdService;
  record_->boardBase = base_;
  for (ServiceHeader* header : {&record_->diskService.header, &cd.header}) {
    header->boardBase = base_;
    header->msgQueue = platform::FarAdd(recordFar_, offsetof(DriverParams, msgQueue));
  }
  record_->diskService.header.requestArea = platform::FarAdd(base_, kestrune::kDiskArea);
  cd.header.requestArea = platform::FarAdd(base_, kestrune::kCdArea);
  cd.readBuffer = bufferFar_;
  cd.readBufferSize = kReadBufferSize;
  platform::OpenFile(image.string(), platform::OpenAccess::read, handle_);
  cd.readPB.ioRefNum = static_cast<std::int16_t>(handle_);
  std::int32_t leadOut = 0, size = 0;
  kestrune::GetLeadOutLBN(cd.readPB.ioRefNum, leadOut, size);
  // The last readable block is the one before the lead-out: a lead-out of 1500 gives 1499.
  cd.lastOKLBN = leadOut - 1;
  kestrune::GetDiscImageInfo(cd.readPB.ioRefNum, cd.scrambled, cd.gapBlocks, cd.discType);
}

CdServiceRig::~CdServiceRig() {
  platform::CloseFile(handle_);
  platform::FarFree(bufferFar_);
  platform::FarFree(recordFar_);
  kestrune::UnmapBoard(base_);
  lease_ = platform::WindowLease();
  platform::RemoveWindowObject(name_);
}

}  // namespace bench
