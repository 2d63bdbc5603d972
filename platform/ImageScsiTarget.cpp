// The SCSI CD-ROM target of the virtual drive.
#include "platform/ImageScsiTarget.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/ByteOrder.h"

namespace platform {
namespace {

// Sense keys, additional sense codes and qualifiers.
constexpr std::uint8_t kNotReady = 0x02;
// Sense keys used in CHECK CONDITION outcomes: NOT READY, MEDIUM ERROR, HARDWARE ERROR and ILLEGAL
// REQUEST.
constexpr std::uint8_t kMediumError = 0x03;
constexpr std::uint8_t kHardwareError = 0x04;
constexpr std::uint8_t kIllegalRequest = 0x05;

// Execute takes opcodes from 20h up as 10-byte commands, so READ SUB-CHANNEL, READ TOC, PLAY
// AUDIO(10) and PAUSE/RESUME need ten CDB bytes and the others six.
constexpr std::uint8_t kOpTestUnitReady = 0x00;
constexpr std::uint8_t kOpRequestSense = 0x03;
constexpr std::uint8_t kOpRead6 = 0x08;
constexpr std::uint8_t kOpInquiry = 0x12;
constexpr std::uint8_t kOpModeSelect6 = 0x15;
constexpr std::uint8_t kOpModeSense6 = 0x1A;
constexpr std::uint8_t kOpStartStopUnit = 0x1B;
constexpr std::uint8_t kOpPreventAllow = 0x1E;
constexpr std::uint8_t kOpReadSubChannel = 0x42;
constexpr std::uint8_t kOpReadToc = 0x43;
constexpr std::uint8_t kOpPlayAudio10 = 0x45;
constexpr std::uint8_t kOpPauseResume = 0x4B;

// Page codes sit in the low six bits of a page's first byte; kBlockDescriptorLength is the one
// nonzero descriptor length a NEC list may declare in header byte 3.
constexpr std::uint8_t kPageErrorRecovery = 0x01;
constexpr std::uint8_t kPageAudioControl = 0x0E;
constexpr std::size_t kVendorListLength = 10;
constexpr std::size_t kBlockDescriptorLength = 8;

// Each helper builds a CHECK CONDITION from sense key, additional sense code and qualifier;
// InvalidOpcode's 05h/20h/00h is what KernelCdromDevice::Packet turns into EOPNOTSUPP.
ScsiOutcome Good() { return {}; }
ScsiOutcome InvalidOpcode() { return CheckCondition(kIllegalRequest, 0x20, 0x00); }
ScsiOutcome InvalidFieldInCdb() { return CheckCondition(kIllegalRequest, 0x24, 0x00); }
ScsiOutcome InvalidFieldInList() { return CheckCondition(kIllegalRequest, 0x26, 0x00); }
ScsiOutcome ListLengthError() { return CheckCondition(kIllegalRequest, 0x1A, 0x00); }

// No disc and open tray share ASC 3Ah and differ only in the qualifier (01h and 02h), which
// KernelCdromDevice::DriveStatus reads back to tell CDS_NO_DISC from CDS_TRAY_OPEN.
ScsiOutcome SenseOf(CdError error) {
  switch (error) {
    case CdError::none: return Good();
    case CdError::noDisc: return CheckCondition(kNotReady, 0x3A, 0x01);
    case CdError::doorOpen: return CheckCondition(kNotReady, 0x3A, 0x02);
    case CdError::badAddress: return CheckCondition(kIllegalRequest, 0x21, 0x00);
    case CdError::wrongTrackKind: return CheckCondition(kIllegalRequest, 0x64, 0x00);
    case CdError::readFault: return CheckCondition(kMediumError, 0x11, 0x00);
    case CdError::doorLocked: return CheckCondition(kIllegalRequest, 0x53, 0x02);
    case CdError::noPlay: return CheckCondition(kIllegalRequest, 0x2C, 0x00);
    case CdError::unsupported: return InvalidOpcode();
    case CdError::failed: return CheckCondition(kHardwareError, 0x44, 0x00);
  }
  // Reached only for a value outside the listed enumerators; it gets the same hardware-failure
  // sense as CdError::failed.
  return CheckCondition(kHardwareError, 0x44, 0x00);
}

// A medium-access command on a drive without a readable disc.
CdError Readiness(const CdDoor& door) {
  // The tray is checked first, so an open tray reports doorOpen whether or not a disc lies in it.
  if (door.open) return CdError::doorOpen;
  if (!door.disc) return CdError::noDisc;
  return CdError::none;
}

// Hands a reply over: at most what the allocation and the buffer hold; the rest is residual.
ScsiOutcome Reply(const ScsiCommand& command, std::span<const std::uint8_t> reply, std::size_t allocation) {
  // Example: a 36-byte INQUIRY reply with allocation 255 into a 96-byte buffer moves 36 bytes and
  // leaves a residual of 60; a zero allocation moves nothing and the whole buffer is residual.
  const std::size_t moved = std::min({reply.size(), allocation, command.data.size()});
  std::copy_n(reply.begin(), moved, command.data.begin());
  ScsiOutcome outcome;
  outcome.residual = command.data.size() - moved;
  return outcome;
}

}  // namespace

ImageScsiTarget::ImageScsiTarget(std::shared_ptr<ImageCdromDrive> drive) : drive_(std::move(drive)) {}

ScsiOutcome ImageScsiTarget::Execute(const ScsiCommand& command) {
  std::lock_guard lock(mutex_);
  // Every path except REQUEST SENSE stores its outcome in lastSense_, so the next REQUEST SENSE
  // reports the command just before it.
  if (command.cdb.empty()) return lastSense_ = InvalidOpcode();
  const std::uint8_t opcode = command.cdb[0];
  // Checking the length here lets every handler index the CDB up to byte 5 or byte 9 without its
  // own bounds check.
  const std::size_t needed = opcode >= 0x20 ? 10 : 6;
  if (command.cdb.size() < needed) return lastSense_ = InvalidFieldInCdb();
  ScsiOutcome outcome;
  switch (opcode) {
    case kOpTestUnitReady: outcome = SenseOf(Readiness(drive_->Door())); break;
    case kOpRequestSense: return RequestSense(command);
    case kOpInquiry: outcome = Inquiry(command); break;
    case kOpStartStopUnit: outcome = StartStop(command); break;
    // Bit 0 of byte 4 is the Prevent bit; the other bits of that byte are ignored.
    case kOpPreventAllow: outcome = SenseOf(drive_->LockDoor((command.cdb[4] & 0x01) != 0)); break;
    case kOpRead6: outcome = Read6(command); break;
    case kOpReadToc: outcome = ReadToc(command); break;
    case kOpModeSelect6: outcome = ModeSelect(command); break;
    case kOpModeSense6: outcome = ModeSense(command); break;
    case kOpReadSubChannel: outcome = ReadSubChannel(command); break;
    case kOpPlayAudio10: outcome = PlayAudio(command); break;
    case kOpPauseResume: outcome = PauseResume(command); break;
    default: outcome = InvalidOpcode(); break;
  }
  lastSense_ = outcome;
  return outcome;
}

ScsiOutcome ImageScsiTarget::RequestSense(const ScsiCommand& command) {
  std::array<std::uint8_t, 18> sense{};
  // A pending CHECK CONDITION hands back its first 18 sense bytes; otherwise a fixed-format (70h)
  // sense with additional length 10 and sense key zero is built.
  if (lastSense_.status == kScsiCheckCondition) {
    std::copy_n(lastSense_.sense.begin(), sense.size(), sense.begin());
  } else {
    sense[0] = 0x70;
    sense[7] = 10;
  }
  // Reading the sense clears it, so a second REQUEST SENSE in a row gets the empty form.
  lastSense_ = Good();
  return Reply(command, sense, command.cdb[4]);
}

ScsiOutcome ImageScsiTarget::Inquiry(const ScsiCommand& command) {
  // EVPD (byte 1 bit 0) asks for vital product data pages, which are not offered.
  if ((command.cdb[1] & 0x01) != 0) return InvalidFieldInCdb();
  const bool nec = drive_->Options().nec;
  std::array<std::uint8_t, 36> data{};
  data[0] = 0x05;  // CD-ROM device
  data[1] = 0x80;  // removable medium
  data[2] = 0x02;
  data[3] = 0x02;
  // Additional length counts the bytes after byte 4: 36 - 5 = 31.
  data[4] = static_cast<std::uint8_t>(data.size() - 5);
  // Bytes 8 to 35 hold 8 bytes of vendor, 16 of product and 4 of revision, so each identity string
  // is exactly 28 characters.
  const char* identity = nec ? "NEC     CD-ROM DRIVE:84 1.0 " : "KESTRUNEVIRTUAL CD-ROM  1.0 ";
  std::memcpy(data.data() + 8, identity, 28);
  return Reply(command, data, command.cdb[4]);
}

ScsiOutcome ImageScsiTarget::StartStop(const ScsiCommand& command) {
  // LoEj (bit 1) with Start (bit 0) clear ejects, and with Start set it closes the tray; without
  // LoEj there is nothing to do and the command succeeds.
  const bool loadEject = (command.cdb[4] & 0x02) != 0;
  const bool start = (command.cdb[4] & 0x01) != 0;
  if (!loadEject) return Good();
  if (!start) return SenseOf(drive_->Eject());
  drive_->CloseTray();
  return Good();
}

ScsiOutcome ImageScsiTarget::Read6(const ScsiCommand& command) {
  const std::span<const std::uint8_t> cdb = command.cdb;
  // READ(6) carries a 21-bit LBA in the low five bits of byte 1 and in bytes 2 and 3; a transfer
  // length of 0 means 256 blocks.
  const std::int32_t lba = ((cdb[1] & 0x1F) << 16) | (cdb[2] << 8) | cdb[3];
  const std::size_t count = cdb[4] == 0 ? 256 : cdb[4];
  std::size_t written = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, kRawSectorBytes> sector{};
    std::size_t bytes = 0;
    // Only 2048-byte blocks ask for cooked data; 2336, 2340 and 2352 all read the raw sector, and
    // the byte count the drive returns decides below where it is cut.
    const SectorForm form = blockSize_ == kCookedSectorBytes ? SectorForm::cooked : SectorForm::raw;
    if (CdError error = drive_->ReadSector(lba + static_cast<std::int32_t>(i), form, sector, bytes);
        error != CdError::none) {
      // A failure ends the transfer at that block; earlier blocks stay in the buffer and the
      // residual counts everything not delivered.
      ScsiOutcome outcome = SenseOf(error);
      outcome.residual = command.data.size() - written;
      return outcome;
    }
    std::span<const std::uint8_t> piece(sector.data(), bytes);
    // Mode 2 data: the sector after its header, whether it came with its sync or without.
    if (blockSize_ == kMode2SectorBytes)
      piece = piece.subspan(bytes == kRawSectorBytes ? kSubheaderAt : kSubheaderAt - kSyncBytes);
    // Once the buffer is full, the remaining blocks are still read, their bytes are dropped and
    // the residual is zero.
    const std::size_t moved = std::min(piece.size(), command.data.size() - written);
    std::copy_n(piece.begin(), moved, command.data.begin() + static_cast<std::ptrdiff_t>(written));
    written += moved;
  }
  ScsiOutcome outcome;
  outcome.residual = command.data.size() - written;
  return outcome;
}

ScsiOutcome ImageScsiTarget::ReadToc(const ScsiCommand& command) {
  const std::span<const std::uint8_t> cdb = command.cdb;
  const bool msf = (cdb[1] & 0x02) != 0;
  // The low bits of byte 2 and the format bits of byte 9 must be zero, so only the plain
  // track-descriptor TOC is answered.
  if ((cdb[2] & 0x0F) != 0 || (cdb[9] & 0xC0) != 0) return InvalidFieldInCdb();
  if (CdError error = Readiness(drive_->Door()); error != CdError::none) return SenseOf(error);
  const std::vector<CdTrack> tracks = drive_->Tracks();
  const std::optional<std::int32_t> leadOut = drive_->LeadOut();
  // A disc whose image gave no tracks or no lead-out is reported as no disc.
  if (tracks.empty() || !leadOut) return SenseOf(CdError::noDisc);
  const std::uint8_t from = cdb[6];
  // The starting track may be 0 (all tracks), any number up to the last track, or the lead-out
  // alone.
  if (from > tracks.back().number && from != kLeadOutTrack) return InvalidFieldInCdb();
  std::vector<std::uint8_t> reply(4, 0);
  // Each descriptor is 8 bytes: byte 1 holds ADR in the high nibble and control in the low one,
  // byte 2 the track number, and bytes 4 to 7 the address as LBA or MSF.
  auto add = [&](const CdTrack& track) {
    const std::size_t at = reply.size();
    reply.resize(at + 8, 0);
    reply[at + 1] = static_cast<std::uint8_t>((track.adr << 4) | track.control);
    reply[at + 2] = track.number;
    PutMmcAddress(reply, at + 4, track.lba, msf);
  };
  for (const CdTrack& track : tracks) {
    if (from != kLeadOutTrack && track.number >= from) add(track);
  }
  // The lead-out always closes the list, with the last track's control bits and ADR 1.
  add({kLeadOutTrack, tracks.back().control, 1, *leadOut});
  // The data length excludes its own two bytes: two tracks from track 1 give 4 + 3 × 8 = 28 bytes
  // and a length of 26.
  const auto length = static_cast<std::uint16_t>(reply.size() - 2);
  reply[0] = static_cast<std::uint8_t>(length >> 8);
  reply[1] = static_cast<std::uint8_t>(length);
  reply[2] = tracks.front().number;
  reply[3] = tracks.back().number;
  return Reply(command, reply, Big16(cdb, 7));
}

ScsiOutcome ImageScsiTarget::ModeSelect(const ScsiCommand& command) {
  // The parameter list length from byte 4 is cut to the buffer actually supplied.
  const std::size_t length = std::min<std::size_t>(command.cdb[4], command.data.size());
  const std::span<const std::uint8_t> list = command.data.first(length);
  // An empty list changes nothing; a list shorter than the 4-byte header cannot be parsed.
  if (length < 4) return length == 0 ? Good() : ListLengthError();
  const bool nec = drive_->Options().nec;
  const std::size_t descriptor = list[3];
  std::size_t at = 4;
  if (descriptor == kBlockDescriptorLength) {
    // Only a NEC drive takes a block descriptor, and the list must hold all 8 of its bytes.
    if (!nec || length < at + kBlockDescriptorLength) return InvalidFieldInList();
    // The block length is in descriptor bytes 5 to 7 (list bytes 9 to 11): 00 09 24 gives 2340.
    const std::uint32_t size = (std::uint32_t{list[9]} << 16) | (list[10] << 8) | list[11];
    if (size != kCookedSectorBytes && size != kMode2SectorBytes && size != kSynclessSectorBytes &&
        size != kRawSectorBytes) {
      return InvalidFieldInList();
    }
    blockSize_ = size;
    at += kBlockDescriptorLength;
  } else if (descriptor != 0) {
    return InvalidFieldInList();
  } else if (!nec && length == kVendorListLength && (list[4] & 0x3F) != kPageAudioControl) {
    static constexpr std::uint32_t kSizes[] = {kCookedSectorBytes, kCookedSectorBytes, kMode2SectorBytes,
                                               kRawSectorBytes};
    readMode_ = list[4];
    blockSize_ = kSizes[readMode_ & 0x03];
    return Good();
  }
  // Each page is a code byte and a length byte followed by that many bytes; a page running past
  // the list is a length error.
  while (at < length) {
    if (at + 2 > length || at + 2 + list[at + 1] > length) return ListLengthError();
    const std::uint8_t page = list[at] & 0x3F;
    const std::span<const std::uint8_t> body = list.subspan(at + 2, list[at + 1]);
    if (page == kPageAudioControl) {
      // Body bytes 7 and 9 (page bytes 9 and 11) are the port 0 and port 1 volumes; the other
      // fields, such as channel selection, are ignored.
      if (body.size() < 14) return ListLengthError();
      if (CdError error = drive_->SetVolume(body[7], body[9]); error != CdError::none) return SenseOf(error);
    } else if (page != kPageErrorRecovery || !nec) {
      return InvalidFieldInList();
    }
    at += 2 + body.size();
  }
  return Good();
}

ScsiOutcome ImageScsiTarget::ModeSense(const ScsiCommand& command) {
  // Only the page code is used; the page-control bits are dropped, so every request gets the
  // current values.
  const std::uint8_t page = command.cdb[2] & 0x3F;
  const bool nec = drive_->Options().nec;
  std::vector<std::uint8_t> reply;
  // The mode data length counts the bytes after byte 0, so 20 bytes give 19. The NEC form has an
  // 8-byte block descriptor with the block size in bytes 9 to 11, then a 6-byte page 1.
  if (page == kPageErrorRecovery && nec) {
    reply = {19,
             0,
             0,
             kBlockDescriptorLength,
             0,
             0,
             0,
             0,
             0,
             static_cast<std::uint8_t>(blockSize_ >> 16),
             static_cast<std::uint8_t>(blockSize_ >> 8),
             static_cast<std::uint8_t>(blockSize_),
             kPageErrorRecovery,
             6,
             0x01,
             0x10,
             0,
             0,
             0,
             0};
  } else if (page == kPageErrorRecovery) {
    // The common kind returns, at byte 4, the read-mode byte last selected, with no block
    // descriptor.
    reply = {9, 0, 0, 0, readMode_, 0, 0, 0, 0, 0x0F};
  } else if (page == kPageAudioControl) {
    const auto [left, right] = drive_->Volume();
    // Port 0 selects channel 1 with the left volume at byte 13, and port 1 selects channel 2 with
    // the right volume at byte 15; ports 2 and 3 stay at zero.
    reply = {19, 0, 0, 0, kPageAudioControl, 0x0E, 0x04, 0, 0, 0, 0, 0, 0x01, left, 0x02, right, 0, 0, 0, 0};
  } else {
    return InvalidFieldInCdb();
  }
  return Reply(command, reply, command.cdb[4]);
}

ScsiOutcome ImageScsiTarget::ReadSubChannel(const ScsiCommand& command) {
  const std::span<const std::uint8_t> cdb = command.cdb;
  const bool msf = (cdb[1] & 0x02) != 0;
  // With SubQ clear, only the 4-byte header with the audio status is returned; with it set, only
  // the current-position format (01h) is accepted.
  const bool subQ = (cdb[2] & 0x40) != 0;
  if (subQ && cdb[3] != 0x01) return InvalidFieldInCdb();
  CdPosition position;
  if (CdError error = drive_->AudioPosition(position); error != CdError::none) return SenseOf(error);
  // The status codes are 11h playing, 12h paused, 13h completed, 14h error and 15h no status; a
  // completed play is reported once, after which the state falls back.
  std::uint8_t status = 0x15;
  switch (position.state) {
    case CdAudioState::playing: status = 0x11; break;
    case CdAudioState::paused: status = 0x12; break;
    case CdAudioState::completed: status = 0x13; break;
    case CdAudioState::error: status = 0x14; break;
    case CdAudioState::none: break;
  }
  std::vector<std::uint8_t> reply = {0, status, 0, 0};
  if (subQ) {
    // The current-position block adds 12 bytes: format code, ADR/control, track, index, the
    // absolute address and the track-relative address.
    reply.resize(16, 0);
    reply[3] = 12;
    reply[4] = 0x01;
    reply[5] = static_cast<std::uint8_t>((position.adr << 4) | position.control);
    reply[6] = position.track;
    reply[7] = position.index;
    PutMmcAddress(reply, 8, position.absolute, msf);
    // In MSF form, kLeadInFrames is taken off the relative count before it is written; the LBA
    // form writes the count unchanged.
    PutMmcAddress(reply, 12, position.relative - (msf ? kLeadInFrames : 0), msf);
  }
  return Reply(command, reply, Big16(cdb, 7));
}

ScsiOutcome ImageScsiTarget::PlayAudio(const ScsiCommand& command) {
  // PLAY AUDIO(10) has the starting LBA in bytes 2 to 5 and the length in bytes 7 and 8; the play
  // ends at start + length.
  const auto start = static_cast<std::int32_t>(Big32(command.cdb, 2));
  const std::uint16_t length = Big16(command.cdb, 7);
  // Readiness comes first, so even a zero-length play on an empty drive answers NOT READY.
  if (CdError error = Readiness(drive_->Door()); error != CdError::none) return SenseOf(error);
  if (length == 0) return Good();
  // The sum is taken in 64 bits: a start of 7FFFFFF0h with length 20h passes INT32_MAX and is
  // refused as a bad address instead of wrapping.
  const std::int64_t end = std::int64_t{start} + length;
  if (end > std::numeric_limits<std::int32_t>::max()) return SenseOf(CdError::badAddress);
  return SenseOf(drive_->PlayAudio(start, static_cast<std::int32_t>(end)));
}

ScsiOutcome ImageScsiTarget::PauseResume(const ScsiCommand& command) {
  // Bit 0 of byte 8 set resumes the play; clear, it pauses.
  return SenseOf((command.cdb[8] & 0x01) != 0 ? drive_->ResumeAudio() : drive_->PauseAudio());
}

}  // namespace platform
