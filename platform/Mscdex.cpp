// The MSCDEX stand-in and its device driver.
#include "platform/Mscdex.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ByteOrder.h"
#include "platform/CdromIoctl.h"
#include "platform/DosMemory.h"
#include "platform/DriveDevices.h"
#include "platform/ImageDrive.h"
#include "platform/KernelCdrom.h"
#include "platform/SoundDeck.h"

namespace platform {
namespace {

// Device error codes of the status word's low byte.
constexpr std::uint16_t kUnknownUnit = 0x01;
constexpr std::uint16_t kNotReady = 0x02;
constexpr std::uint16_t kUnknownCommand = 0x03;
constexpr std::uint16_t kBadLength = 0x05;
constexpr std::uint16_t kSectorNotFound = 0x08;
constexpr std::uint16_t kReadFault = 0x0B;
constexpr std::uint16_t kGeneralFailure = 0x0C;

// Smallest header of each kind of request.
constexpr std::size_t kMinimumHeader = 13;
constexpr std::size_t kIoctlHeader = 20;
constexpr std::size_t kReadLongHeader = 27;
constexpr std::size_t kPlayHeader = 22;

// Device status bits (IOCTL input 6) of the drive's abilities: cooked and raw reads, data and
// audio, audio channel control, Red Book addressing.
constexpr std::uint32_t kAbilities = 0x0004 | 0x0010 | 0x0100 | 0x0200;
constexpr std::uint32_t kDoorOpen = 0x0001;
constexpr std::uint32_t kDoorUnlocked = 0x0002;
constexpr std::uint32_t kNoDisc = 0x0800;

// The last play the device driver started, for the audio status information.
struct PlayRecord {
  std::int32_t start = 0;
  std::int32_t end = 0;
};

struct State {
  std::mutex mutex;
  std::shared_ptr<CdromDrive> installed;
  std::shared_ptr<CdromDrive> opened;
  std::string openedDevice;
  MscdexTrace trace;
  PlayRecord play;
};

State& Current() {
  static State state;
  return state;
}

// Picks the drive for every request: a drive set by InstallMscdexDrive comes first; otherwise the
// drive opened for the current MSCDEX device setting is kept while that setting is unchanged, and
// a changed setting opens a new one. A failed open prints the reason and returns null, and the
// next call tries again because opened stays empty.
std::shared_ptr<CdromDrive> TheDrive() {
  State& state = Current();
  std::lock_guard lock(state.mutex);
  if (state.installed) return state.installed;
  const std::string device = CurrentDriveDevices().mscdex;
  if (state.opened && state.openedDevice == device) return state.opened;
  // Lets go of the drive of an older setting before trying the new one, so a failed open leaves no
  // drive that belongs to a different device.
  state.opened.reset();
  std::string error;
  // An image: device mounts the file in an ImageCdromDrive with a sound deck, an image-mmc: device
  // is reached through the ioctl port of its kernel device node, and anything else is taken as a
  // kernel CD-ROM device path.
  if (const std::optional<std::string> image = ImageOfDevice(device)) {
    state.opened = ImageCdromDrive::Open(*image, {.deck = MakeSoundDeck}, error);
  } else if (const std::optional<std::string> mmcImage = MmcImageOfDevice(device)) {
    if (std::shared_ptr<KernelCdromDevice> node = MmcImageDevice(*mmcImage, error)) {
      state.opened = std::make_shared<IoctlCdromDrive>(node->OpenIoctl());
    }
  } else if (std::unique_ptr<CdromIoctlPort> port = OpenCdromDevice(device, error)) {
    state.opened = std::make_shared<IoctlCdromDrive>(std::move(port));
  }
  if (!state.opened) {
    std::fprintf(stderr, "Kestrune: MSCDEX has no CD-ROM drive: %s\n", error.c_str());
    return nullptr;
  }
  // The device is recorded only on success, so the cached drive always matches openedDevice.
  state.openedDevice = device;
  return state.opened;
}

// A Red Book address: frame, second, minute, unused.
void PutRedBook(std::span<std::uint8_t> bytes, std::size_t at, std::int32_t lba) {
  const CdMsf msf = MsfOfLba(lba);
  bytes[at] = msf.frame;
  bytes[at + 1] = msf.second;
  bytes[at + 2] = msf.minute;
  bytes[at + 3] = 0;
}

// Turns a request's address into an LBA: mode 0 is a plain sector number, any other mode packs
// minute in bits 16-23, second in 8-15 and frame in 0-7 (0x00020310 is 2:03:16). A mode 0 value of
// 0x80000000 or more becomes negative through the int32 cast, which callers reject as sector not
// found.
std::int64_t Address(std::uint8_t mode, std::uint32_t value) {
  if (mode == 0) return static_cast<std::int32_t>(value);
  return LbaOfMsf((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

// Door and disc states are not ready, a bad address is sector not found, and every other failure,
// including values outside the enumerators, is general failure.
std::uint16_t ErrorCode(CdError error) {
  switch (error) {
    case CdError::none: return 0;
    case CdError::noDisc:
    case CdError::doorOpen: return kNotReady;
    case CdError::badAddress: return kSectorNotFound;
    case CdError::readFault: return kReadFault;
    case CdError::unsupported: return kUnknownCommand;
    case CdError::wrongTrackKind:
    case CdError::doorLocked:
    case CdError::noPlay:
    case CdError::failed: return kGeneralFailure;
  }
  return kGeneralFailure;
}

// Control in the high nibble, ADR in the low one: control 4 and ADR 1 give 41h.
std::uint8_t ControlAndAdr(std::uint8_t control, std::uint8_t adr) {
  return static_cast<std::uint8_t>((control << 4) | (adr & 0x0F));
}

// Made afresh for each request, holding the drive and the shared PlayRecord by reference; it
// returns only the error code and leaves the status word to MscdexSendDeviceRequest.
class DeviceDriver {
 public:
  DeviceDriver(CdromDrive& drive, PlayRecord& play) : drive_(drive), play_(play) {}

  // The low byte of the status word: 0 or a device error code.
  std::uint16_t Execute(std::span<std::uint8_t> header, std::span<std::uint8_t> block) {
    // Only unit 0 exists; header[2] is the command code.
    if (header[1] != 0) return kUnknownUnit;
    switch (header[2]) {
      case kMscdexIoctlInput:
        if (header.size() < kIoctlHeader || block.empty()) return kBadLength;
        return IoctlInput(block);
      case kMscdexIoctlOutput:
        if (header.size() < kIoctlHeader || block.empty()) return kBadLength;
        return IoctlOutput(block);
      case kMscdexReadLong:
        if (header.size() < kReadLongHeader) return kBadLength;
        return ReadLong(header);
      case kMscdexPlayAudio: {
        if (header.size() < kPlayHeader) return kBadLength;
        // Header byte 13 is the addressing mode, 14 the start and 18 the sector count, so end is
        // start plus count. The sum is made in 64 bits: a start of 7FFFFFF0h and a count of 20h
        // pass INT32_MAX and are refused before the drive sees them.
        const std::int64_t start = Address(header[13], Little32(header, 14));
        const std::int64_t end = start + Little32(header, 18);
        if (start < 0 || end > std::numeric_limits<std::int32_t>::max()) return kSectorNotFound;
        const CdError error = drive_.PlayAudio(static_cast<std::int32_t>(start), static_cast<std::int32_t>(end));
        // The record changes only for a play the drive accepted, so a refused play keeps the
        // previous range for audio status.
        if (error == CdError::none) play_ = {static_cast<std::int32_t>(start), static_cast<std::int32_t>(end)};
        return ErrorCode(error);
      }
      // A stop pauses a running play; a second one ends it.
      case kMscdexStopAudio: return ErrorCode(drive_.AudioBusy() ? drive_.PauseAudio() : drive_.StopAudio());
      case kMscdexResumeAudio: return ErrorCode(drive_.ResumeAudio());
      default: return kUnknownCommand;
    }
  }

 private:
  // block[0] is the IOCTL input code; each case checks that the block is long enough for what it
  // writes before touching it.
  std::uint16_t IoctlInput(std::span<std::uint8_t> block) {
    switch (block[0]) {
      // Device status: the door, lock and disc bits are added to the fixed abilities, with
      // unlocked and no disc set when the drive reports the opposite.
      case 6: {
        if (block.size() < 5) return kBadLength;
        const CdDoor door = drive_.Door();
        PutLittle32(
            block, 1,
            kAbilities | (door.open ? kDoorOpen : 0) | (door.locked ? 0 : kDoorUnlocked) | (door.disc ? 0 : kNoDisc));
        return 0;
      }
      // Sector size: block[1] 0 asks for cooked, 1 for raw, written as a 16-bit value at offset 2.
      case 7:
        if (block.size() < 4) return kBadLength;
        if (block[1] > 1) return kUnknownCommand;
        PutLittle16(block, 2, static_cast<std::uint16_t>(block[1] == 0 ? kCookedSectorBytes : kRawSectorBytes));
        return 0;
      // Audio disk information: first and last track and the lead-out's Red Book address at bytes
      // 3-6. Nothing is written unless both drive calls succeed.
      case 10: {
        if (block.size() < 7) return kBadLength;
        std::uint8_t first = 0, last = 0;
        CdTrack leadOut;
        if (CdError error = drive_.TocHeader(first, last); error != CdError::none) return ErrorCode(error);
        if (CdError error = drive_.TocEntry(kLeadOutTrack, leadOut); error != CdError::none) return ErrorCode(error);
        block[1] = first;
        block[2] = last;
        PutRedBook(block, 3, leadOut.lba);
        return 0;
      }
      // Track information: block[1] names the track; its start goes to bytes 2-5 and control/ADR
      // to byte 6.
      case 11: {
        if (block.size() < 7) return kBadLength;
        CdTrack track;
        if (CdError error = drive_.TocEntry(block[1], track); error != CdError::none) return ErrorCode(error);
        PutRedBook(block, 2, track.lba);
        block[6] = ControlAndAdr(track.control, track.adr);
        return 0;
      }
      // Q-channel information, ten bytes from offset 1: control/ADR, track, index, the time within
      // the track as minute, second and frame, a zero byte, then the disc time, in the reverse
      // order of a Red Book address.
      case 12: {
        if (block.size() < 11) return kBadLength;
        CdPosition position;
        if (CdError error = drive_.AudioPosition(position); error != CdError::none) return ErrorCode(error);
        // Running times in binary, as the device driver converts them from the Q channel's BCD.
        const CdMsf relative = MsfOfLba(position.relative - kLeadInFrames);
        const CdMsf absolute = MsfOfLba(position.absolute);
        const std::uint8_t values[10] = {ControlAndAdr(position.control, position.adr),
                                         position.track,
                                         position.index,
                                         relative.minute,
                                         relative.second,
                                         relative.frame,
                                         0,
                                         absolute.minute,
                                         absolute.second,
                                         absolute.frame};
        std::memcpy(block.data() + 1, values, sizeof values);
        return 0;
      }
      // Audio status information: bit 0 of the status word is the paused bit; then where the last
      // play began (or, paused, where a resume goes on) and where it ends, as Red Book addresses.
      case 15: {
        if (block.size() < 11) return kBadLength;
        const bool paused = drive_.AudioPaused();
        std::int32_t from = play_.start;
        // A failed position query while paused falls back to where the play began.
        if (CdPosition position; paused && drive_.AudioPosition(position) == CdError::none) from = position.absolute;
        PutLittle16(block, 1, paused ? 1 : 0);
        PutRedBook(block, 3, from);
        PutRedBook(block, 7, play_.end);
        return 0;
      }
      default: return kUnknownCommand;
    }
  }

  // IOCTL output: 0 ejects, 1 locks when block[1] is non-zero and unlocks otherwise, 2 resets, 3
  // sets the volumes of channels 0 and 1 from bytes 2 and 4.
  std::uint16_t IoctlOutput(std::span<std::uint8_t> block) {
    switch (block[0]) {
      case 0: return ErrorCode(drive_.Eject());
      case 1:
        if (block.size() < 2) return kBadLength;
        return ErrorCode(drive_.LockDoor(block[1] != 0));
      case 2: return ErrorCode(drive_.Reset());
      case 3:
        if (block.size() < 9) return kBadLength;
        return ErrorCode(drive_.SetVolume(block[2], block[4]));
      default: return kUnknownCommand;
    }
  }

  // Header byte 13 is the addressing mode, 14 the buffer's real-mode address, 18 the sector count,
  // 20 the start and 24 the read mode (0 cooked, 1 raw). The whole buffer is resolved before any
  // read: three cooked sectors need 3 × kCookedSectorBytes bytes of DOS memory. A failing sector
  // stops the loop and leaves the earlier ones already copied.
  std::uint16_t ReadLong(std::span<const std::uint8_t> header) {
    const std::uint8_t mode = header[24];
    if (mode > 1) return kUnknownCommand;
    const SectorForm form = mode == 0 ? SectorForm::cooked : SectorForm::raw;
    const std::size_t count = Little16(header, 18);
    const std::size_t size = count * (mode == 0 ? kCookedSectorBytes : kRawSectorBytes);
    std::byte* data = ResolveRealMode(Little32(header, 14), size);
    if (data == nullptr) return kGeneralFailure;
    const std::int64_t start = Address(header[13], Little32(header, 20));
    std::size_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::int64_t lba = start + static_cast<std::int64_t>(i);
      // Each sector's address is checked on its own, so a run that starts in range but passes
      // INT32_MAX stops at the first sector beyond it.
      if (lba < 0 || lba > std::numeric_limits<std::int32_t>::max()) return kSectorNotFound;
      std::array<std::uint8_t, kRawSectorBytes> sector{};
      std::size_t bytes = 0;
      if (CdError error = drive_.ReadSector(static_cast<std::int32_t>(lba), form, sector, bytes);
          error != CdError::none) {
        return ErrorCode(error);
      }
      // Less (or other) than a whole sector of the form asked for is a sector not read.
      const bool whole = form == SectorForm::cooked ? bytes == kCookedSectorBytes
                                                    : bytes == kRawSectorBytes || bytes == kSynclessSectorBytes;
      if (!whole) return kReadFault;
      std::memcpy(data + offset, sector.data(), bytes);
      // The offset advances by the bytes actually read, so sync-less raw sectors lie closer
      // together than the raw size.
      offset += bytes;
    }
    return 0;
  }

  CdromDrive& drive_;
  PlayRecord& play_;
};

}  // namespace

// Opens the drive through TheDrive; with a drive there is one letter, D:, otherwise zero drives.
MscdexDrives MscdexInstallationCheck() {
  if (!TheDrive()) return {};
  return {1, kMscdexDriveLetter};
}

bool MscdexSendDeviceRequest(std::uint16_t drive, std::uint32_t header) {
  if (drive != kMscdexDriveLetter) return false;
  // The first 13 bytes are resolved to read the length byte at offset 0; then at least 13 bytes
  // are resolved, so the status word at offset 3 can be written even when the declared length is
  // shorter.
  const std::byte* length = ResolveRealMode(header, kMinimumHeader);
  if (length == nullptr) return false;
  const std::size_t size = std::max<std::size_t>(std::to_integer<std::size_t>(*length), kMinimumHeader);
  auto* bytes = reinterpret_cast<std::uint8_t*>(ResolveRealMode(header, size));
  if (bytes == nullptr) return false;
  const std::shared_ptr<CdromDrive> cdrom = TheDrive();
  if (!cdrom) return false;
  // The request keeps the declared length: a length byte of 5 makes the request too short, and it
  // is answered bad length.
  const std::span<std::uint8_t> request(bytes, std::to_integer<std::size_t>(*length));

  std::span<std::uint8_t> block;
  // An IOCTL's control block lies at the real-mode address in bytes 14-17 with its length in
  // 18-19. If it does not resolve, the block stays empty and a non-zero length becomes general
  // failure below.
  const bool ioctl =
      request.size() >= kIoctlHeader && (request[2] == kMscdexIoctlInput || request[2] == kMscdexIoctlOutput);
  if (ioctl) {
    const std::size_t blockLength = Little16(request, 18);
    if (std::byte* at = ResolveRealMode(Little32(request, 14), blockLength)) {
      block = {reinterpret_cast<std::uint8_t*>(at), blockLength};
    }
  }
  // The trace is copied under the lock and called outside it, so a trace may call SetMscdexTrace
  // without deadlocking on the mutex. It sees every request, including those rejected afterwards.
  MscdexTrace trace;
  State& state = Current();
  {
    std::lock_guard lock(state.mutex);
    trace = state.trace;
  }
  if (trace) trace(request, block);

  std::uint16_t status = kMscdexStatusDone;
  if (request.size() < kMinimumHeader) {
    status |= kMscdexStatusError | kBadLength;
  } else if (ioctl && block.empty() && Little16(request, 18) != 0) {
    status |= kMscdexStatusError | kGeneralFailure;
  } else if (const std::uint16_t error = DeviceDriver(*cdrom, state.play).Execute(request, block); error != 0) {
    status |= kMscdexStatusError | error;
  }
  // The busy bit is taken after the command, so a play the request has just started is already
  // reported busy.
  if (cdrom->AudioBusy()) status |= kMscdexStatusBusy;
  std::span<std::uint8_t> words(bytes, kMinimumHeader);
  PutLittle16(words, 3, status);
  return true;
}

// Drops the drive opened for the setting and the play record; a drive installed with
// InstallMscdexDrive stays, and the next request reopens the setting's device.
void MscdexReleaseDrive() {
  State& state = Current();
  std::lock_guard lock(state.mutex);
  state.opened.reset();
  state.openedDevice.clear();
  state.play = {};
}

void InstallMscdexDrive(std::shared_ptr<CdromDrive> drive) {
  State& state = Current();
  std::lock_guard lock(state.mutex);
  state.installed = std::move(drive);
}

void SetMscdexTrace(MscdexTrace trace) {
  State& state = Current();
  std::lock_guard lock(state.mutex);
  state.trace = std::move(trace);
}

}  // namespace platform
