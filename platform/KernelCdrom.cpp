// The kernel's view of a virtual drive.
#include "platform/KernelCdrom.h"

#include <linux/cdrom.h>
#include <scsi/sg.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/MmcDrive.h"
#include "platform/SoundDeck.h"

namespace platform {
namespace {

// Packet retries a command up to kRetries times, waiting kNotReadyWait before each retry of a
// drive becoming ready; ReadAt moves at most 16 blocks of 2048 bytes (32 KiB) per READ(10).
constexpr int kRetries = 10;
constexpr std::chrono::milliseconds kNotReadyWait{2000};
constexpr std::size_t kBlockBytes = kCookedSectorBytes;
constexpr std::size_t kMaxBlocksPerRead = 16;

// The kernel's host and driver status values of sg_io_hdr.
constexpr unsigned short kHostNoConnect = 0x01;
constexpr unsigned short kHostTimedOut = 0x03;
constexpr unsigned short kHostError = 0x07;
constexpr unsigned short kDriverSense = 0x08;

// In fixed-format sense, the key is the low nibble of byte 2, and the additional sense code and
// qualifier are bytes 12 and 13.
std::uint8_t SenseKey(const ScsiOutcome& outcome) { return outcome.sense[2] & 0x0F; }
bool Is(const ScsiOutcome& outcome, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  return SenseKey(outcome) == key && outcome.sense[12] == asc && outcome.sense[13] == ascq;
}

// Reads the ioctl argument as a pointer to the structure its request names; the caller must pass
// one of that type.
template <typename T>
T& As(std::uintptr_t argument) {
  return *reinterpret_cast<T*>(argument);
}

}  // namespace

// Each Node is one open handle: the device counts it as a user for as long as it lives, and both
// ports forward to the same device.
class KernelCdromDevice::Node final : public SgIoPort, public CdromIoctlPort {
 public:
  // Holding the shared_ptr keeps the device alive while any handle is open, even after
  // MmcImageDevice's cache holds only a weak reference.
  explicit Node(std::shared_ptr<KernelCdromDevice> device) : device_(std::move(device)) { device_->Attach(); }
  ~Node() override { device_->Detach(); }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  int Submit(sg_io_hdr& header) override { return device_->SgIo(header); }
  int Ioctl(unsigned long request, std::uintptr_t argument, int& result) override {
    return device_->Ioctl(request, argument, result);
  }
  int ReadAt(std::span<std::uint8_t> out, std::int64_t offset, std::size_t& got) override {
    return device_->ReadAt(out, offset, got);
  }

 private:
  std::shared_ptr<KernelCdromDevice> device_;
};

KernelCdromDevice::KernelCdromDevice(std::shared_ptr<ScsiTarget> drive, KernelCdromOptions options)
    : drive_(std::move(drive)), options_(std::move(options)) {
  // Without a supplied sleep, Packet's retry wait is a real sleep of the calling thread, taken
  // with the device's mutex held.
  if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
}

// shared_from_this needs the device to be owned by a shared_ptr, as MmcImageDevice makes it.
std::unique_ptr<SgIoPort> KernelCdromDevice::OpenSgIo() { return std::make_unique<Node>(shared_from_this()); }
std::unique_ptr<CdromIoctlPort> KernelCdromDevice::OpenIoctl() { return std::make_unique<Node>(shared_from_this()); }

int KernelCdromDevice::Users() {
  std::lock_guard lock(mutex_);
  return users_;
}

void KernelCdromDevice::Attach() {
  std::lock_guard lock(mutex_);
  ++users_;
}

void KernelCdromDevice::Detach() {
  std::lock_guard lock(mutex_);
  // When the last handle closes and no one asked to keep the door locked, PREVENT ALLOW MEDIUM
  // REMOVAL with Prevent clear unlocks it; the result is not checked.
  if (--users_ == 0 && !keepLocked_) {
    static constexpr std::array<std::uint8_t, 6> kAllow = {0x1E, 0, 0, 0, 0, 0};
    Packet(kAllow, ScsiDirection::none, {});
  }
}

// Returns 0 or an errno value; when last is given, it receives the outcome of each attempt, so
// after retries it holds the final one.
int KernelCdromDevice::Packet(std::span<const std::uint8_t> cdb, ScsiDirection direction, std::span<std::uint8_t> data,
                              ScsiOutcome* last) {
  ScsiOutcome outcome;
  for (int attempt = 0;; ++attempt) {
    outcome = drive_->Execute({cdb, direction, data});
    if (last != nullptr) *last = outcome;
    if (outcome.transport != ScsiOutcome::Transport::ok) return EIO;
    if (outcome.status == kScsiGood) return 0;
    if (outcome.status != kScsiCheckCondition) return EIO;
    // NOT READY 04h/01h (becoming ready) and any UNIT ATTENTION are retried, the first after
    // kNotReadyWait and the second at once; with kRetries 10, a command runs at most 11 times
    // before ENOMEDIUM.
    const bool becomingReady = Is(outcome, 0x02, 0x04, 0x01);
    const bool unitAttention = SenseKey(outcome) == 0x06;
    if (!becomingReady && !unitAttention) break;
    if (attempt == kRetries) return ENOMEDIUM;
    if (becomingReady) options_.sleep(kNotReadyWait);
  }
  // The remaining check conditions map as follows: NOT READY of any kind gives ENOMEDIUM, an
  // invalid opcode gives EOPNOTSUPP, and anything else gives EIO.
  switch (SenseKey(outcome)) {
    case 0x02: return ENOMEDIUM;
    case 0x05: return Is(outcome, 0x05, 0x20, 0x00) ? EOPNOTSUPP : EIO;
    default: return EIO;
  }
}

int KernelCdromDevice::SgIo(sg_io_hdr& header) {
  // interface_id must be 'S', as for the sg driver; these checks run before the mutex is taken.
  if (header.interface_id != 'S' || header.cmdp == nullptr || header.cmd_len == 0) return EINVAL;
  std::lock_guard lock(mutex_);
  ScsiDirection direction = ScsiDirection::none;
  // Only the from-device and to-device directions pass a buffer; any other dxfer_direction runs
  // the command with none.
  if (header.dxfer_direction == SG_DXFER_FROM_DEV) direction = ScsiDirection::fromDevice;
  if (header.dxfer_direction == SG_DXFER_TO_DEV) direction = ScsiDirection::toDevice;
  std::span<std::uint8_t> data;
  if (direction != ScsiDirection::none && header.dxfer_len != 0) {
    if (header.dxferp == nullptr) return EFAULT;
    data = {static_cast<std::uint8_t*>(header.dxferp), header.dxfer_len};
  }
  const ScsiOutcome outcome = drive_->Execute({{header.cmdp, header.cmd_len}, direction, data});
  // Every output field is reset first, so a header reused from an earlier call carries nothing
  // stale.
  header.status = 0;
  header.masked_status = 0;
  header.host_status = 0;
  header.driver_status = 0;
  header.sb_len_wr = 0;
  header.resid = 0;
  switch (outcome.transport) {
    case ScsiOutcome::Transport::ok: break;
    // A transport failure shows as host status with SCSI status 0, and a data overrun is reported
    // like any other host error.
    case ScsiOutcome::Transport::noDevice: header.host_status = kHostNoConnect; break;
    case ScsiOutcome::Transport::timedOut: header.host_status = kHostTimedOut; break;
    case ScsiOutcome::Transport::failed:
    case ScsiOutcome::Transport::dataOverrun: header.host_status = kHostError; break;
  }
  if (outcome.transport == ScsiOutcome::Transport::ok) {
    header.status = outcome.status;
    // masked_status is the status shifted right by one, as sg reports it: CHECK CONDITION 02h
    // gives 01h.
    header.masked_status = static_cast<unsigned char>(outcome.status >> 1);
    header.resid = static_cast<int>(outcome.residual);
    if (outcome.status == kScsiCheckCondition && header.sbp != nullptr) {
      // Sense is copied only into a buffer the caller gave, never more than mx_sb_len bytes, and
      // the driver status then flags that sense is present.
      header.sb_len_wr = static_cast<unsigned char>(std::min<std::size_t>(header.mx_sb_len, outcome.senseLength));
      std::memcpy(header.sbp, outcome.sense.data(), header.sb_len_wr);
      header.driver_status = kDriverSense;
    }
  }
  // Command failures come back in the header while SG_IO itself returns 0; SG_INFO_CHECK tells the
  // caller to look at the status fields.
  header.info = header.status != 0 || header.host_status != 0 || header.driver_status != 0 ? SG_INFO_CHECK : SG_INFO_OK;
  return 0;
}

int KernelCdromDevice::Ioctl(unsigned long request, std::uintptr_t argument, int& result) {
  // result is what the caller sees as the ioctl's return (0, -1 on error, or a drive status),
  // while the function returns the errno.
  result = 0;
  // SG_IO is sent on before this function takes the mutex, because SgIo locks it itself and
  // std::mutex cannot be locked twice by one thread.
  if (request == SG_IO) return SgIo(As<sg_io_hdr>(argument));
  std::lock_guard lock(mutex_);
  int error = 0;
  switch (request) {
    case CDROM_DRIVE_STATUS:
      // Only the current slot is answered; a changer slot number is invalid.
      if (argument != static_cast<std::uintptr_t>(CDSL_CURRENT)) return EINVAL;
      return DriveStatus(result);
    case CDROMREADTOCHDR: {
      std::array<std::uint8_t, 12> reply{};
      // READ TOC with allocation 12 gets the 4-byte header and one descriptor; header bytes 2 and
      // 3 are the first and last track numbers.
      static constexpr std::array<std::uint8_t, 10> kReadToc = {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0};
      if ((error = Packet(kReadToc, ScsiDirection::fromDevice, reply)) != 0) break;
      As<cdrom_tochdr>(argument).cdth_trk0 = reply[2];
      As<cdrom_tochdr>(argument).cdth_trk1 = reply[3];
      break;
    }
    case CDROMREADTOCENTRY: error = ReadTocEntry(argument); break;
    case CDROMREADRAW: error = ReadRaw(argument); break;
    case CDROMPLAYMSF: {
      const cdrom_msf& range = As<cdrom_msf>(argument);
      // PLAY AUDIO MSF takes the start and end minute, second and frame in bytes 3 to 8, as the
      // caller gave them.
      const std::array<std::uint8_t, 10> cdb = {0x47,
                                                0,
                                                0,
                                                range.cdmsf_min0,
                                                range.cdmsf_sec0,
                                                range.cdmsf_frame0,
                                                range.cdmsf_min1,
                                                range.cdmsf_sec1,
                                                range.cdmsf_frame1,
                                                0};
      error = Packet(cdb, ScsiDirection::none, {});
      break;
    }
    case CDROMPAUSE:
    case CDROMRESUME: {
      // Byte 8 bit 0 is 1 for resume and 0 for pause.
      const std::array<std::uint8_t, 10> cdb = {
          0x4B, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(request == CDROMRESUME), 0};
      error = Packet(cdb, ScsiDirection::none, {});
      break;
    }
    case CDROMSTOP:
    case CDROMSTART: {
      // START STOP UNIT is sent with Immed set and LoEj clear, so the tray is not touched; Start
      // is 1 for CDROMSTART and 0 for CDROMSTOP.
      const std::array<std::uint8_t, 6> cdb = {0x1B, 0x01, 0, 0, static_cast<std::uint8_t>(request == CDROMSTART), 0};
      error = Packet(cdb, ScsiDirection::none, {});
      break;
    }
    case CDROMSUBCHNL: error = SubChannel(argument); break;
    case CDROMVOLCTRL: error = Volume(argument); break;
    case CDROMEJECT: error = Eject(); break;
    case CDROM_LOCKDOOR: error = LockDoor(argument != 0); break;
    // Reset is refused with EACCES; an unknown request gets ENOTTY, the errno for an ioctl the
    // device does not have.
    case CDROMRESET: error = EACCES; break;
    default: error = ENOTTY; break;
  }
  if (error != 0) result = -1;
  return error;
}

// TEST UNIT READY, read as the kernel reads it.
int KernelCdromDevice::DriveStatus(int& result) {
  // The command runs once, not through Packet, so there is no retry, no wait and no errno: every
  // answer becomes a CDS_ value and the call returns 0.
  static constexpr std::array<std::uint8_t, 6> kTestUnitReady = {0, 0, 0, 0, 0, 0};
  const ScsiOutcome outcome = drive_->Execute({kTestUnitReady, ScsiDirection::none, {}});
  if (outcome.transport == ScsiOutcome::Transport::ok && outcome.status == kScsiGood) {
    result = CDS_DISC_OK;
  } else if (Is(outcome, 0x02, 0x04, 0x01)) {
    result = CDS_DRIVE_NOT_READY;
  } else if (Is(outcome, 0x02, 0x04, 0x02)) {
    result = CDS_DISC_OK;  // a disc that is only stopped
  } else if (Is(outcome, 0x02, 0x3A, 0x02)) {
    result = CDS_TRAY_OPEN;
  } else if (SenseKey(outcome) == 0x02 && outcome.sense[12] == 0x3A) {
    result = CDS_NO_DISC;
  } else {
    result = CDS_DRIVE_NOT_READY;
  }
  return 0;
}

int KernelCdromDevice::ReadTocEntry(std::uintptr_t argument) {
  cdrom_tocentry& entry = As<cdrom_tocentry>(argument);
  const bool msf = entry.cdte_format == CDROM_MSF;
  if (!msf && entry.cdte_format != CDROM_LBA) return EINVAL;
  // The MSF bit is byte 1 bit 1, the track is byte 6 and the allocation is 12, so the descriptor's
  // address lands in bytes 8 to 11, with the MSF in bytes 9 to 11.
  const std::array<std::uint8_t, 10> cdb = {
      0x43, static_cast<std::uint8_t>(msf ? 0x02 : 0), 0, 0, 0, 0, entry.cdte_track, 0, 12, 0};
  std::array<std::uint8_t, 12> reply{};
  if (const int error = Packet(cdb, ScsiDirection::fromDevice, reply); error != 0) return error;
  entry.cdte_ctrl = reply[5] & 0x0F;
  entry.cdte_adr = reply[5] >> 4;
  // The data mode comes from the control bits alone: 1 for a data track, 0 for audio.
  entry.cdte_datamode = (entry.cdte_ctrl & CDROM_DATA_TRACK) != 0 ? 1 : 0;
  if (msf) {
    entry.cdte_addr.msf = {reply[9], reply[10], reply[11]};
  } else {
    entry.cdte_addr.lba = static_cast<std::int32_t>(Big32(reply, 8));
  }
  return 0;
}

// The address comes in the buffer the sector goes to; READ CD of any sector type, the whole
// sector (sync, headers, user data, EDC and ECC).
int KernelCdromDevice::ReadRaw(std::uintptr_t argument) {
  // The address is copied by value because the sector is written over the same buffer it came in.
  const cdrom_msf0 at = As<cdrom_msf0>(argument);
  const std::int32_t lba = LbaOfMsf(at.minute, at.second, at.frame);
  // An MSF that maps below LBA 0 is refused.
  if (lba < 0) return EINVAL;
  // READ CD is sent with byte 1 zero, the LBA in bytes 2 to 5 and a transfer length of 1 in byte
  // 8.
  std::array<std::uint8_t, 12> cdb = {0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0xF8, 0, 0};
  PutBig32(cdb, 2, static_cast<std::uint32_t>(lba));
  std::array<std::uint8_t, CD_FRAMESIZE_RAW> sector{};
  if (const int error = Packet(cdb, ScsiDirection::fromDevice, sector); error != 0) return error;
  // The caller's buffer must hold a whole CD_FRAMESIZE_RAW (2352-byte) frame.
  std::memcpy(reinterpret_cast<void*>(argument), sector.data(), sector.size());
  return 0;
}

// READ SUB-CHANNEL of the current position in minutes, seconds and frames; in logical blocks when
// asked so.
int KernelCdromDevice::SubChannel(std::uintptr_t argument) {
  cdrom_subchnl& channel = As<cdrom_subchnl>(argument);
  const std::uint8_t requested = channel.cdsc_format;
  if (requested != CDROM_MSF && requested != CDROM_LBA) return EINVAL;
  // The query always asks for MSF with SubQ, the current-position format and allocation 16; for an
  // LBA request, LbaOfMsf converts the MSF here.
  static constexpr std::array<std::uint8_t, 10> kReadSubChannel = {0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 16, 0};
  std::array<std::uint8_t, 16> reply{};
  if (const int error = Packet(kReadSubChannel, ScsiDirection::fromDevice, reply); error != 0) return error;
  // The SCSI audio status codes 11h to 15h are the same numbers as the kernel's CDROM_AUDIO_
  // values, so the byte passes unchanged.
  channel.cdsc_audiostatus = reply[1];
  channel.cdsc_adr = reply[5] >> 4;
  channel.cdsc_ctrl = reply[5] & 0x0F;
  channel.cdsc_trk = reply[6];
  channel.cdsc_ind = reply[7];
  if (requested == CDROM_MSF) {
    channel.cdsc_absaddr.msf = {reply[9], reply[10], reply[11]};
    channel.cdsc_reladdr.msf = {reply[13], reply[14], reply[15]};
  } else {
    channel.cdsc_absaddr.lba = LbaOfMsf(reply[9], reply[10], reply[11]);
    channel.cdsc_reladdr.lba = LbaOfMsf(reply[13], reply[14], reply[15]);
  }
  return 0;
}

// The CD audio control page read (current values and the changeable mask), its volumes set where
// the mask lets them, and written back with MODE SELECT(10).
int KernelCdromDevice::Volume(std::uintptr_t argument) {
  const cdrom_volctrl& volume = As<cdrom_volctrl>(argument);
  constexpr std::uint8_t kLength = 24;
  std::array<std::uint8_t, kLength> page{};
  std::array<std::uint8_t, kLength> mask{};
  // Both commands are MODE SENSE(10) of page 0Eh; in the second, page control 01b (4Eh) asks for
  // the changeable mask.
  static constexpr std::array<std::uint8_t, 10> kSenseCurrent = {0x5A, 0, 0x0E, 0, 0, 0, 0, 0, kLength, 0};
  static constexpr std::array<std::uint8_t, 10> kSenseMask = {0x5A, 0, 0x4E, 0, 0, 0, 0, 0, kLength, 0};
  if (const int error = Packet(kSenseCurrent, ScsiDirection::fromDevice, page); error != 0) return error;
  // The page follows the 8-byte header and any block descriptors, whose length is in header bytes
  // 6 and 7. With none, at is 8 and the page ends at byte 24; an 8-byte descriptor puts it at 16,
  // needs 32 bytes and gives EINVAL.
  const std::size_t at = 8 + ((page[6] << 8) | page[7]);
  if (at + 16 > page.size() || (page[at] & 0x3F) != 0x0E || page[at + 1] < 14) return EINVAL;
  if (const int error = Packet(kSenseMask, ScsiDirection::fromDevice, mask); error != 0) return error;
  // The port volumes are page bytes 9, 11, 13 and 15; any bit the mask marks unchangeable is sent
  // as 0.
  page[at + 9] = volume.channel0 & mask[at + 9];
  page[at + 11] = volume.channel1 & mask[at + 11];
  page[at + 13] = volume.channel2 & mask[at + 13];
  page[at + 15] = volume.channel3 & mask[at + 15];
  // The PS bit (bit 7 of the page code) is reserved in MODE SELECT and is sent clear.
  page[at] &= 0x7F;
  // The whole header is zeroed, since its mode data length is reserved in MODE SELECT; the
  // descriptor length is already 0 for the layout accepted above.
  std::fill_n(page.begin(), 8, std::uint8_t{0});
  // MODE SELECT(10) is sent with PF set (byte 1 10h) and a parameter list length of 24.
  static constexpr std::array<std::uint8_t, 10> kSelect = {0x55, 0x10, 0, 0, 0, 0, 0, 0, kLength, 0};
  return Packet(kSelect, ScsiDirection::toDevice, page);
}

int KernelCdromDevice::LockDoor(bool lock) {
  // The flag is stored before the check, so after a refused unlock the last Detach still unlocks
  // the door.
  keepLocked_ = lock;
  // Unlocking is refused with EBUSY while other handles are open; locking is always passed to the
  // drive.
  if (users_ != 1 && !lock) return EBUSY;
  const std::array<std::uint8_t, 6> cdb = {0x1E, 0, 0, 0, static_cast<std::uint8_t>(lock ? 1 : 0), 0};
  return Packet(cdb, ScsiDirection::none, {});
}

int KernelCdromDevice::Eject() {
  // Ejecting needs the caller to be the only handle, with the door not held locked. The door is
  // then unlocked, since a locked door refuses to open, and START STOP UNIT with LoEj set and
  // Start clear ejects.
  if (users_ != 1 || keepLocked_) return EBUSY;
  static constexpr std::array<std::uint8_t, 6> kAllow = {0x1E, 0, 0, 0, 0, 0};
  static constexpr std::array<std::uint8_t, 6> kEject = {0x1B, 0, 0, 0, 0x02, 0};
  if (const int error = Packet(kAllow, ScsiDirection::none, {}); error != 0) return error;
  return Packet(kEject, ScsiDirection::none, {});
}

// READ(10) of the 2048-byte blocks the range touches, a few at a time; a read at or beyond the end
// of the disc gets what there is.
int KernelCdromDevice::ReadAt(std::span<std::uint8_t> out, std::int64_t offset, std::size_t& got) {
  got = 0;
  // Each call starts with READ CAPACITY, so the end of the disc is known before reading.
  if (offset < 0) return EINVAL;
  std::lock_guard lock(mutex_);
  std::array<std::uint8_t, 8> capacity{};
  static constexpr std::array<std::uint8_t, 10> kReadCapacity = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (const int error = Packet(kReadCapacity, ScsiDirection::fromDevice, capacity); error != 0) return error;
  // READ CAPACITY gives the last LBA: a last LBA of 999 makes end 1000 × 2048 = 2048000 bytes.
  const std::int64_t end =
      (std::int64_t{static_cast<std::int32_t>(Big32(capacity, 0))} + 1) * static_cast<std::int64_t>(kBlockBytes);
  std::vector<std::uint8_t> blocks(kMaxBlocksPerRead * kBlockBytes);
  // An offset at or past end leaves got at 0 and returns 0, like a file read at end of file.
  while (got < out.size() && offset + static_cast<std::int64_t>(got) < end) {
    const std::int64_t at = offset + static_cast<std::int64_t>(got);
    const std::int64_t first = at / static_cast<std::int64_t>(kBlockBytes);
    // Worked case: offset 3000, 5000 bytes wanted, far from the end. Then at is 3000, the first
    // block is 1 and the last byte is 7999, so blocks 1 to 3 are read, 952 bytes skipped and 5000
    // taken.
    const std::int64_t last = std::min<std::int64_t>(at + static_cast<std::int64_t>(out.size() - got), end) - 1;
    // The count is capped at 16 blocks, so a longer range takes several passes of the loop.
    const auto count = static_cast<std::uint16_t>(
        std::min<std::int64_t>(last / static_cast<std::int64_t>(kBlockBytes) - first + 1, kMaxBlocksPerRead));
    std::array<std::uint8_t, 10> cdb = {
        0x28, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count), 0};
    PutBig32(cdb, 2, static_cast<std::uint32_t>(first));
    const std::span<std::uint8_t> data(blocks.data(), count * kBlockBytes);
    if (const int error = Packet(cdb, ScsiDirection::fromDevice, data); error != 0)
      return error == ENOMEDIUM ? error : EIO;
    const std::size_t skip = static_cast<std::size_t>(at - first * static_cast<std::int64_t>(kBlockBytes));
    // The take is also bounded by end, so nothing past the disc's last byte is copied.
    const std::size_t take = std::min({data.size() - skip, out.size() - got, static_cast<std::size_t>(end - at)});
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(skip), take, out.begin() + static_cast<std::ptrdiff_t>(got));
    got += take;
  }
  return 0;
}

std::shared_ptr<KernelCdromDevice> MmcImageDevice(const std::string& file, std::string& error) {
  // Callers asking for the same file while its device is still held share one device, with one
  // user count and door state. The map holds weak references, so a released device is opened
  // afresh on the next call, and the lock spans the open.
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<KernelCdromDevice>> devices;
  std::lock_guard lock(mutex);
  if (std::shared_ptr<KernelCdromDevice> device = devices[file].lock()) return device;
  // MmcDrive gets MakeSoundDeck as the maker of its audio deck.
  std::shared_ptr<MmcDrive> drive = MmcDrive::OpenImage(file, {.deck = MakeSoundDeck}, error);
  if (!drive) return nullptr;
  auto device = std::make_shared<KernelCdromDevice>(std::move(drive));
  devices[file] = device;
  return device;
}

}  // namespace platform
