// SG_IO for the ASPI stand-in.
#include "platform/ScsiGeneric.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Host and driver status values of sg_io_hdr (the kernel's DID_ and DRIVER_ codes).
constexpr unsigned short kHostOk = 0x00;
constexpr unsigned short kHostNoConnect = 0x01;
constexpr unsigned short kHostTimedOut = 0x03;
constexpr unsigned short kDriverTimeout = 0x06;

class DevicePort final : public SgIoPort {
 public:
  explicit DevicePort(int fd) : fd_(fd) {}
  ~DevicePort() override { ::close(fd_); }
  DevicePort(const DevicePort&) = delete;
  DevicePort& operator=(const DevicePort&) = delete;

  int Submit(sg_io_hdr& header) override {
    int result = 0;
    do {
      result = ::ioctl(fd_, SG_IO, &header);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? errno : 0;
  }

 private:
  int fd_;
};

int Direction(ScsiDirection direction) {
  switch (direction) {
    case ScsiDirection::fromDevice: return SG_DXFER_FROM_DEV;
    case ScsiDirection::toDevice: return SG_DXFER_TO_DEV;
    case ScsiDirection::none: break;
  }
  return SG_DXFER_NONE;
}

}  // namespace

ScsiOutcome CheckCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  ScsiOutcome outcome;
  outcome.status = kScsiCheckCondition;
  outcome.sense[0] = 0x70;
  outcome.sense[2] = key;
  outcome.sense[7] = 10;
  outcome.sense[12] = asc;
  outcome.sense[13] = ascq;
  outcome.senseLength = 18;
  return outcome;
}

std::unique_ptr<SgIoPort> OpenScsiDevice(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the SCSI device " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  int version = 0;
  if (::ioctl(fd, SG_GET_VERSION_NUM, &version) != 0) {
    error = "the device " + path + " does not take SCSI commands (SG_IO): " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<DevicePort>(fd);
}

ScsiOutcome SgIoTarget::Execute(const ScsiCommand& command) {
  ScsiOutcome outcome;
  std::array<std::uint8_t, 16> cdb{};
  const std::size_t cdbLength = std::min(command.cdb.size(), cdb.size());
  std::copy_n(command.cdb.begin(), cdbLength, cdb.begin());
  sg_io_hdr header{};
  header.interface_id = 'S';
  header.dxfer_direction = command.data.empty() ? SG_DXFER_NONE : Direction(command.direction);
  header.cmd_len = static_cast<unsigned char>(cdbLength);
  header.mx_sb_len = static_cast<unsigned char>(outcome.sense.size());
  header.dxfer_len = header.dxfer_direction == SG_DXFER_NONE ? 0 : static_cast<unsigned int>(command.data.size());
  header.dxferp = header.dxfer_len == 0 ? nullptr : command.data.data();
  header.cmdp = cdb.data();
  header.sbp = outcome.sense.data();
  header.timeout = static_cast<unsigned int>(command.timeout.count());
  if (port_->Submit(header) != 0) {
    outcome.transport = ScsiOutcome::Transport::failed;
    return outcome;
  }
  if (header.host_status == kHostNoConnect) {
    outcome.transport = ScsiOutcome::Transport::noDevice;
    return outcome;
  }
  if (header.host_status == kHostTimedOut || (header.driver_status & 0x0F) == kDriverTimeout) {
    outcome.transport = ScsiOutcome::Transport::timedOut;
    return outcome;
  }
  if (header.host_status != kHostOk) {
    outcome.transport = ScsiOutcome::Transport::failed;
    return outcome;
  }
  outcome.status = header.status;
  outcome.senseLength = std::min<std::size_t>(header.sb_len_wr, outcome.sense.size());
  // A residual count can only say that less than asked for was moved.
  outcome.residual =
      header.resid > 0 ? std::min<std::size_t>(static_cast<std::size_t>(header.resid), header.dxfer_len) : 0;
  return outcome;
}

}  // namespace platform
