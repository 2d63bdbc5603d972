// The CD service of the benchmarks: the driver with a record of its own on a fresh window named for
// the benchmark, its read buffer, and a disc image selected as its source. The benchmarks add the
// board's CD file manager and the player's polling on top.
#pragma once

#include <filesystem>
#include <string>

#include "driver/Kestrune.h"
#include "platform/WindowBus.h"

namespace bench {

class CdServiceRig {
 public:
  // The window is named after prefix and this process; image is opened for reading.
  CdServiceRig(const std::string& prefix, const std::filesystem::path& image);
  ~CdServiceRig();
  CdServiceRig(const CdServiceRig&) = delete;
  CdServiceRig& operator=(const CdServiceRig&) = delete;

  platform::WindowBus& Bus() { return *lease_; }
  DriverParams& Record() { return *record_; }

 private:
  std::string name_;
  platform::WindowLease lease_;
  FarPtr base_ = 0;
  FarPtr recordFar_ = 0;
  FarPtr bufferFar_ = 0;
  DriverParams* record_ = nullptr;
  int handle_ = -1;
};

}  // namespace bench
