// The kernel's CD-ROM ioctls for the MSCDEX stand-in.
#include "platform/CdromIoctl.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// The time SG_IO allows the STOP PLAY/SCAN command, in milliseconds: ten seconds.
constexpr unsigned kStopPlayTimeoutMs = 10'000;

// Owns the descriptor that OpenCdromDevice opened and closes it when destroyed; copying is deleted
// so that it is closed exactly once.
class DevicePort final : public CdromIoctlPort {
 public:
  explicit DevicePort(int fd) : fd_(fd) {}
  ~DevicePort() override { ::close(fd_); }
  DevicePort(const DevicePort&) = delete;
  DevicePort& operator=(const DevicePort&) = delete;

  // Repeats an ioctl that a signal interrupted. Returns errno on failure and 0 on success, and
  // result keeps the ioctl's own return value.
  int Ioctl(unsigned long request, std::uintptr_t argument, int& result) override {
    do {
      result = ::ioctl(fd_, request, argument);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? errno : 0;
  }

  // Reads until out is full, the file ends or an error occurs, moving the offset on by what has
  // arrived. An early end still returns 0 with got below out.size(), so the caller decides whether
  // a short read is an error.
  int ReadAt(std::span<std::uint8_t> out, std::int64_t offset, std::size_t& got) override {
    got = 0;
    while (got < out.size()) {
      const ssize_t n =
          ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return 0;
  }

 private:
  int fd_;
};

// Maps an errno to the drive's error words. For example ENOMEDIUM becomes noDisc, and any errno
// not listed becomes failed.
CdError ErrorOf(int error) {
  switch (error) {
    case 0: return CdError::none;
    case ENOMEDIUM: return CdError::noDisc;
    case EIO: return CdError::readFault;
    case EINVAL: return CdError::badAddress;
    case EBUSY: return CdError::doorLocked;
    case ENOSYS:
    case ENOTTY: return CdError::unsupported;
    default: return CdError::failed;
  }
}

// Gives a logical block address as binary minute, second and frame, counting the 150 lead-in
// frames. For example lba 0 gives 00:02:00, and anything below -150 gives 00:00:00.
void PutMsf(std::int32_t lba, std::uint8_t& minute, std::uint8_t& second, std::uint8_t& frame) {
  const CdMsf msf = MsfOfLba(lba);
  minute = msf.minute;
  second = msf.second;
  frame = msf.frame;
}

CdAudioState StateOf(std::uint8_t status) {
  switch (status) {
    case CDROM_AUDIO_PLAY: return CdAudioState::playing;
    case CDROM_AUDIO_PAUSED: return CdAudioState::paused;
    case CDROM_AUDIO_COMPLETED: return CdAudioState::completed;
    case CDROM_AUDIO_ERROR: return CdAudioState::error;
    default: return CdAudioState::none;
  }
}

// Passes the address of an ioctl's argument structure as the integer argument the port takes.
template <typename T>
std::uintptr_t Address(T& argument) {
  return reinterpret_cast<std::uintptr_t>(&argument);
}

}  // namespace

std::unique_ptr<CdromIoctlPort> OpenCdromDevice(const std::string& path, std::string& error) {
  // O_CLOEXEC keeps the descriptor out of processes started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the CD-ROM device " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<DevicePort>(fd);
}

// Every ioctl the drive issues goes through here, so a nonzero errno always reaches the caller as
// a CdError.
CdError IoctlCdromDrive::Call(unsigned long request, std::uintptr_t argument, int& result) {
  return ErrorOf(port_->Ioctl(request, argument, result));
}

// Starts from "not open, disc present" and the lock state LockDoor last set. A failed status query
// returns that default unchanged, and a drive that is not ready counts as having no disc.
CdDoor IoctlCdromDrive::Door() {
  int status = CDS_NO_INFO;
  CdDoor door{false, locked_, true};
  if (Call(CDROM_DRIVE_STATUS, CDSL_CURRENT, status) != CdError::none) return door;
  switch (status) {
    case CDS_TRAY_OPEN: door.open = true; break;
    case CDS_NO_DISC:
    case CDS_DRIVE_NOT_READY: door.disc = false; break;
    default: break;
  }
  return door;
}

CdError IoctlCdromDrive::TocHeader(std::uint8_t& first, std::uint8_t& last) {
  cdrom_tochdr header{};
  if (CdError error = Call(CDROMREADTOCHDR, Address(header)); error != CdError::none) return error;
  first = header.cdth_trk0;
  last = header.cdth_trk1;
  return CdError::none;
}

CdError IoctlCdromDrive::TocEntry(std::uint8_t track, CdTrack& entry) {
  cdrom_tocentry request{};
  request.cdte_track = track;
  request.cdte_format = CDROM_LBA;
  if (CdError error = Call(CDROMREADTOCENTRY, Address(request)); error != CdError::none) return error;
  entry.number = track;
  entry.adr = static_cast<std::uint8_t>(request.cdte_adr);
  entry.control = static_cast<std::uint8_t>(request.cdte_ctrl);
  // The entry was asked for in CDROM_LBA format, so the address union is read as a block number.
  entry.lba = request.cdte_addr.lba;
  return CdError::none;
}

// A cooked sector is read from the device at lba × 2048, and a short read counts as readFault. A
// raw sector comes from CDROMREADRAW, whose MSF address is placed at the start of out and then
// overwritten by the sector.
CdError IoctlCdromDrive::ReadSector(std::int32_t lba, SectorForm form, std::span<std::uint8_t, kRawSectorBytes> out,
                                    std::size_t& bytes) {
  bytes = 0;
  if (lba < 0) return CdError::badAddress;
  if (form == SectorForm::cooked) {
    std::size_t got = 0;
    const int error =
        port_->ReadAt(out.first<kCookedSectorBytes>(), std::int64_t{lba} * std::int64_t{kCookedSectorBytes}, got);
    if (error != 0) return ErrorOf(error);
    if (got != kCookedSectorBytes) return CdError::readFault;
    bytes = kCookedSectorBytes;
    return CdError::none;
  }
  // CDROMREADRAW takes the address in the buffer it fills.
  cdrom_msf address{};
  PutMsf(lba, address.cdmsf_min0, address.cdmsf_sec0, address.cdmsf_frame0);
  static_assert(sizeof address <= kRawSectorBytes);
  std::memcpy(out.data(), &address, sizeof address);
  if (CdError error = Call(CDROMREADRAW, reinterpret_cast<std::uintptr_t>(out.data())); error != CdError::none) {
    return error;
  }
  bytes = kRawSectorBytes;
  return CdError::none;
}

CdError IoctlCdromDrive::PlayAudio(std::int32_t start, std::int32_t end) {
  cdrom_msf range{};
  // End is exclusive in the interface and is passed to CDROMPLAYMSF as the end address without
  // change.
  PutMsf(start, range.cdmsf_min0, range.cdmsf_sec0, range.cdmsf_frame0);
  PutMsf(end, range.cdmsf_min1, range.cdmsf_sec1, range.cdmsf_frame1);
  return Call(CDROMPLAYMSF, Address(range));
}

CdError IoctlCdromDrive::PauseAudio() { return Call(CDROMPAUSE, 0); }
CdError IoctlCdromDrive::ResumeAudio() { return Call(CDROMRESUME, 0); }
// A running or paused play is ended with STOP PLAY/SCAN; a drive without it keeps the play paused,
// which is silent and leaves the disc spinning. With no play there is nothing to stop.
CdError IoctlCdromDrive::StopAudio() {
  // The status is read first, so that a drive with no play, or with an unreadable status, gets no
  // command at all.
  const std::uint8_t status = AudioStatus();
  if (status != CDROM_AUDIO_PLAY && status != CDROM_AUDIO_PAUSED) return CdError::none;
  // If STOP PLAY/SCAN fails, a paused play is left paused and reported as stopped, while a running
  // play is paused instead.
  if (StopPlayScan() == CdError::none || status == CDROM_AUDIO_PAUSED) return CdError::none;
  return PauseAudio();
}

// Sends the SCSI STOP PLAY/SCAN command (opcode 0x4E) through SG_IO with no data transfer. It
// counts as done only when the SCSI status, the host status and the low four bits of the driver
// status are all zero.
CdError IoctlCdromDrive::StopPlayScan() {
  std::array<unsigned char, 10> cdb = {0x4E, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::array<unsigned char, 32> sense{};
  sg_io_hdr header{};
  header.interface_id = 'S';
  header.dxfer_direction = SG_DXFER_NONE;
  header.cmd_len = static_cast<unsigned char>(cdb.size());
  header.mx_sb_len = static_cast<unsigned char>(sense.size());
  header.cmdp = cdb.data();
  header.sbp = sense.data();
  header.timeout = kStopPlayTimeoutMs;
  if (CdError error = Call(SG_IO, Address(header)); error != CdError::none) return error;
  const bool done = header.status == 0 && header.host_status == 0 && (header.driver_status & 0x0F) == 0;
  return done ? CdError::none : CdError::failed;
}

CdError IoctlCdromDrive::AudioPosition(CdPosition& position) {
  cdrom_subchnl channel{};
  channel.cdsc_format = CDROM_MSF;
  if (CdError error = Call(CDROMSUBCHNL, Address(channel)); error != CdError::none) return error;
  position.state = StateOf(channel.cdsc_audiostatus);
  position.adr = static_cast<std::uint8_t>(channel.cdsc_adr);
  position.control = static_cast<std::uint8_t>(channel.cdsc_ctrl);
  position.track = channel.cdsc_trk;
  position.index = channel.cdsc_ind;
  position.absolute =
      LbaOfMsf(channel.cdsc_absaddr.msf.minute, channel.cdsc_absaddr.msf.second, channel.cdsc_absaddr.msf.frame);
  // LbaOfMsf subtracts the 150 lead-in frames, so adding them back gives a plain count of blocks.
  // For example, a relative address of 00:01:00 becomes 75.
  position.relative =
      LbaOfMsf(channel.cdsc_reladdr.msf.minute, channel.cdsc_reladdr.msf.second, channel.cdsc_reladdr.msf.frame) +
      kLeadInFrames;
  return CdError::none;
}

// A failed query reads as CDROM_AUDIO_NO_STATUS. In that case AudioBusy and AudioPaused return
// false, and StopAudio sends nothing.
std::uint8_t IoctlCdromDrive::AudioStatus() {
  cdrom_subchnl channel{};
  channel.cdsc_format = CDROM_MSF;
  return Call(CDROMSUBCHNL, Address(channel)) == CdError::none ? channel.cdsc_audiostatus : CDROM_AUDIO_NO_STATUS;
}

bool IoctlCdromDrive::AudioBusy() { return AudioStatus() == CDROM_AUDIO_PLAY; }

bool IoctlCdromDrive::AudioPaused() { return AudioStatus() == CDROM_AUDIO_PAUSED; }

// Only the first two channels are set; the zero-initialised structure sends 0 for the others.
CdError IoctlCdromDrive::SetVolume(std::uint8_t left, std::uint8_t right) {
  cdrom_volctrl volume{};
  volume.channel0 = left;
  volume.channel1 = right;
  return Call(CDROMVOLCTRL, Address(volume));
}

CdError IoctlCdromDrive::Eject() { return Call(CDROMEJECT, 0); }

// locked_ is changed only when the ioctl succeeds, so Door reports the last lock that actually
// took effect.
CdError IoctlCdromDrive::LockDoor(bool locked) {
  const CdError error = Call(CDROM_LOCKDOOR, locked ? 1 : 0);
  if (error == CdError::none) locked_ = locked;
  return error;
}

CdError IoctlCdromDrive::Reset() { return Call(CDROMRESET, 0); }

}  // namespace platform
