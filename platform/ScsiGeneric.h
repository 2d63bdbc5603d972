// SCSI targets for the ASPI stand-in: one command descriptor block in, the target's status, sense
// data and residual count out. A real drive runs its commands through the kernel's SCSI generic
// interface (SG_IO on /dev/sr* or /dev/sg*); the kernel side is a port, so that the sg_io_hdr built
// here and the reading of its answer can be checked without a drive.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct sg_io_hdr;

namespace platform {

inline constexpr std::uint8_t kScsiGood = 0x00;
inline constexpr std::uint8_t kScsiCheckCondition = 0x02;
inline constexpr std::size_t kSenseBytes = 32;

enum class ScsiDirection { none, fromDevice, toDevice };

struct ScsiCommand {
  std::span<const std::uint8_t> cdb;
  ScsiDirection direction = ScsiDirection::none;
  std::span<std::uint8_t> data;
  std::chrono::milliseconds timeout{30'000};
};

struct ScsiOutcome {
  // How the command fared on its way: ok means the target answered with a status; dataOverrun
  // that it sent more data than the buffer holds.
  enum class Transport { ok, noDevice, timedOut, failed, dataOverrun };
  Transport transport = Transport::ok;
  std::uint8_t status = kScsiGood;
  std::array<std::uint8_t, kSenseBytes> sense{};
  std::size_t senseLength = 0;
  std::size_t residual = 0;  // bytes of data the target did not transfer
};

class ScsiTarget {
 public:
  virtual ~ScsiTarget() = default;
  virtual ScsiOutcome Execute(const ScsiCommand& command) = 0;
};

// Fixed-format sense data with a sense key and additional sense code and qualifier.
ScsiOutcome CheckCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);

// The kernel end of an open SCSI generic device.
class SgIoPort {
 public:
  virtual ~SgIoPort() = default;
  // ioctl(fd, SG_IO, &header): 0 or the errno.
  virtual int Submit(sg_io_hdr& header) = 0;
};

// Opens a device for SG_IO: read and write where allowed (MODE SELECT needs it), else read-only;
// null with the reason in error.
std::unique_ptr<SgIoPort> OpenScsiDevice(const std::string& path, std::string& error);

class SgIoTarget final : public ScsiTarget {
 public:
  explicit SgIoTarget(std::unique_ptr<SgIoPort> port) : port_(std::move(port)) {}
  ScsiOutcome Execute(const ScsiCommand& command) override;

 private:
  std::unique_ptr<SgIoPort> port_;
};

}  // namespace platform
