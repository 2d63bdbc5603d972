// The model of a current MMC drive.
#include "platform/MmcDrive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ByteOrder.h"

namespace platform {
namespace {

using Sector = std::array<std::uint8_t, kRawSectorBytes>;
using Reply = std::vector<std::uint8_t>;

// Sense keys.
constexpr std::uint8_t kNoSense = 0x00;
// Sense keys of the CheckCondition outcomes below: NOT READY while spinning up or with no disc,
// MEDIUM ERROR when the sector source cannot read a block, ILLEGAL REQUEST for every rejected CDB
// field or parameter list.
constexpr std::uint8_t kNotReady = 0x02;
constexpr std::uint8_t kMediumError = 0x03;
constexpr std::uint8_t kIllegalRequest = 0x05;

// Operation codes.
constexpr std::uint8_t kOpTestUnitReady = 0x00;
// Only these operation codes reach a handler in Dispatch. Any other byte gets INVALID OPERATION
// CODE, and so do the two 6-byte mode commands unless the options enable them.
constexpr std::uint8_t kOpRequestSense = 0x03;
constexpr std::uint8_t kOpInquiry = 0x12;
constexpr std::uint8_t kOpModeSelect6 = 0x15;
constexpr std::uint8_t kOpModeSense6 = 0x1A;
constexpr std::uint8_t kOpStartStopUnit = 0x1B;
constexpr std::uint8_t kOpPreventAllow = 0x1E;
constexpr std::uint8_t kOpReadCapacity = 0x25;
constexpr std::uint8_t kOpRead10 = 0x28;
constexpr std::uint8_t kOpSeek10 = 0x2B;
constexpr std::uint8_t kOpReadSubChannel = 0x42;
constexpr std::uint8_t kOpReadToc = 0x43;
constexpr std::uint8_t kOpPlayAudio10 = 0x45;
constexpr std::uint8_t kOpPlayAudioMsf = 0x47;
constexpr std::uint8_t kOpPauseResume = 0x4B;
constexpr std::uint8_t kOpStopPlayScan = 0x4E;
constexpr std::uint8_t kOpModeSelect10 = 0x55;
constexpr std::uint8_t kOpModeSense10 = 0x5A;
constexpr std::uint8_t kOpReadCd = 0xBE;

// Audio status of READ SUB-CHANNEL.
constexpr std::uint8_t kAudioPlaying = 0x11;
constexpr std::uint8_t kAudioPaused = 0x12;
constexpr std::uint8_t kAudioCompleted = 0x13;
constexpr std::uint8_t kAudioNoStatus = 0x15;

// Page codes and page lengths for MODE SENSE and MODE SELECT. A page's second byte counts the
// bytes after it, so the error recovery page takes 12 bytes in a reply and the audio control page
// 16.
constexpr std::uint8_t kPageErrorRecovery = 0x01;
constexpr std::uint8_t kPageAudioControl = 0x0E;
constexpr std::uint8_t kAllPages = 0x3F;
constexpr std::uint8_t kErrorRecoveryLength = 0x0A;
constexpr std::uint8_t kAudioControlLength = 0x0E;
// Reported as the read retry count (byte 3 of the error recovery page) for both current and
// default values.
constexpr std::uint8_t kReadRetries = 0x10;
// Bit 2 of a track's control nibble marks a data track. TypeOf treats a track without it as CD-DA,
// and StartPlay refuses to start a play in a track that has it.
constexpr std::uint8_t kDataControl = 0x04;
// The block length READ CAPACITY reports and the bytes READ(10) copies for each block.
constexpr std::size_t kUserDataBytes = kCookedSectorBytes;

// A default-constructed outcome. RequestSense treats it as having no pending sense.
ScsiOutcome Good() { return {}; }
ScsiOutcome IllegalRequest(std::uint8_t asc, std::uint8_t ascq = 0) {
  return CheckCondition(kIllegalRequest, asc, ascq);
}
ScsiOutcome InvalidOpcode() { return IllegalRequest(0x20); }
ScsiOutcome InvalidFieldInCdb() { return IllegalRequest(0x24); }
ScsiOutcome InvalidFieldInList() { return IllegalRequest(0x26); }
ScsiOutcome ListLengthError() { return IllegalRequest(0x1A); }
ScsiOutcome AddressOutOfRange() { return IllegalRequest(0x21); }
ScsiOutcome IllegalModeForTrack() { return IllegalRequest(0x64); }
ScsiOutcome CommandSequenceError() { return IllegalRequest(0x2C); }
ScsiOutcome RemovalPrevented() { return IllegalRequest(0x53, 0x02); }
ScsiOutcome SavingNotSupported() { return IllegalRequest(0x39); }
// 04h/01h is returned while the spindle spins up; 04h/02h only by TEST UNIT READY on a stopped
// spindle, because medium access commands start the spin-up themselves.
ScsiOutcome BecomingReady() { return CheckCondition(kNotReady, 0x04, 0x01); }
ScsiOutcome InitializingCommandRequired() { return CheckCondition(kNotReady, 0x04, 0x02); }
ScsiOutcome UnrecoveredReadError() { return CheckCondition(kMediumError, 0x11, 0x00); }
// The drive sends more data than the host's buffer holds.
ScsiOutcome Overrun() {
  ScsiOutcome outcome;
  // A transport error rather than a CHECK CONDITION. Read10 and ReadCd return it as soon as the
  // next block or field would not fit, and by then the earlier bytes have already been copied.
  outcome.transport = ScsiOutcome::Transport::dataOverrun;
  return outcome;
}

// Hands a reply over: at most what the allocation and the buffer hold; the rest is residual.
ScsiOutcome Hand(const ScsiCommand& command, std::span<const std::uint8_t> reply, std::size_t allocation) {
  // The residual is counted against the buffer, not the allocation. Example: a 36-byte reply with
  // allocation 255 and a 96-byte buffer moves 36 bytes and leaves a residual of 60.
  const std::size_t moved = std::min({reply.size(), allocation, command.data.size()});
  std::copy_n(reply.begin(), moved, command.data.begin());
  ScsiOutcome outcome;
  outcome.residual = command.data.size() - moved;
  return outcome;
}

// The group code in the top three bits gives the CDB length. 5Ah >> 5 = 2 gives 10 bytes, and BEh
// >> 5 = 5 gives 12. Groups 3, 6 and 7 fall back to 6 bytes, so such opcodes need only 6 bytes
// before Dispatch rejects them.
std::size_t CdbLength(std::uint8_t opcode) {
  switch (opcode >> 5) {
    case 0: return 6;
    case 1:
    case 2: return 10;
    case 4: return 16;
    case 5: return 12;
    default: return 6;
  }
}

// --- Sectors as READ CD sees them ---------------------------------------------------------------

// The sector types of READ CD's Expected Sector Type field (byte 1, bits 4..2).
enum class SectorType : std::uint8_t {
  // The values match the 3-bit CDB field, so ReadCd compares the requested type with static_cast
  // of a sector's type directly. A value of 0 (any) matches every sector.
  any = 0,
  cdda = 1,
  mode1 = 2,
  mode2Formless = 3,
  mode2Form1 = 4,
  mode2Form2 = 5
};

// The fields of a sector, in the order they lie in it, by type: sync, header, sub-header, user
// data, EDC and ECC.
struct Fields {
  // Byte sizes indexed by kSync..kEdcEcc; a size of 0 means the type has no such field.
  std::array<std::size_t, 5> sizes;
};
constexpr std::size_t kSync = 0, kHeader = 1, kSubHeader = 2, kUserData = 3, kEdcEcc = 4;

// A sector's fields are taken in sector order, so adding up the sizes before a field gives its
// offset. TypeOf never returns any, so in practice only mode 2 formless sectors use the fallback
// layout: sync, header and the rest as user data.
Fields FieldsOf(SectorType type) {
  switch (type) {
    case SectorType::cdda: return {{0, 0, 0, kRawSectorBytes, 0}};
    case SectorType::mode1: return {{kSyncBytes, 4, 0, kCookedSectorBytes, 288}};
    case SectorType::mode2Form1: return {{kSyncBytes, 4, 8, kCookedSectorBytes, 280}};
    case SectorType::mode2Form2: return {{kSyncBytes, 4, 8, kForm2DataBytes, 4}};
    case SectorType::mode2Formless:
    case SectorType::any: break;
  }
  return {{kSyncBytes, 4, 0, kMode2SectorBytes, 0}};
}

// A data sector's type by its header's mode byte and, in mode 2, the form bit of its sub-header.
SectorType TypeOf(const CdTrack& track, const Sector& sector) {
  // A track without the data bit is audio whatever its bytes hold.
  if ((track.control & kDataControl) == 0) return SectorType::cdda;
  // Mode byte values other than 1 and 2 (0, for instance) fall through to mode 2 formless.
  switch (sector[kModeAt]) {
    case 1: return SectorType::mode1;
    case 2: return (sector[kSubmodeAt] & 0x20) != 0 ? SectorType::mode2Form2 : SectorType::mode2Form1;
    default: return SectorType::mode2Formless;
  }
}

// The fields byte 9 of READ CD selects: sync (80h), the header codes (60h: 1 header, 2 sub-header,
// 3 both), user data (10h), EDC and ECC (08h).
std::array<bool, 5> Selected(std::uint8_t flags, SectorType type) {
  // A CD-DA sector has only user data, so only the 10h flag counts. Flags F8h on an audio sector
  // therefore select just the whole raw sector.
  if (type == SectorType::cdda) return {false, false, false, (flags & 0x10) != 0, false};
  // The header code sits in bits 6..5. Flags 78h give code 3 and select both the header and the
  // sub-header; flags 30h give code 1 and select only the header.
  const std::uint8_t headers = (flags >> 5) & 0x03;
  return {(flags & 0x80) != 0, (headers & 0x01) != 0, (headers & 0x02) != 0, (flags & 0x10) != 0, (flags & 0x08) != 0};
}

// A selection is a run of neighbouring fields; fields a type does not have do not break it.
bool IsRun(const std::array<bool, 5>& selected, const Fields& fields) {
  // Example: a mode 1 sector has no sub-header, so selecting the header and user data is still a
  // run. Selecting sync and user data without the header is refused, because the unselected header
  // ends the run. An empty selection counts as a run, so the command copies nothing for that
  // block.
  bool begun = false;
  bool ended = false;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (fields.sizes[i] == 0) continue;
    if (selected[i]) {
      if (ended) return false;
      begun = true;
    } else if (begun) {
      ended = true;
    }
  }
  return true;
}

}  // namespace

MmcDrive::MmcDrive(std::shared_ptr<const CdSectorSource> disc, std::unique_ptr<CdAudioDeck> deck,
                   MmcDriveOptions options)
    : disc_(std::move(disc)),
      deck_(std::move(deck)),
      options_(std::move(options)),
      clock_(ClockOrSteady(options_.clock)) {
  // A deck passed in is kept. Otherwise the options' factory builds one, but only when there is a
  // disc; in every other case the drive gets a silent deck on the same clock.
  if (!deck_) deck_ = options_.deck && disc_ ? options_.deck(disc_, clock_) : MakeSilentDeck(clock_);
  // Without a disc the spindle starts stopped.
  if (!disc_) spindle_ = Spindle::stopped;
}

// Returns null with error filled in when the image cannot be opened. The null deck lets the
// constructor pick one from the options.
std::shared_ptr<MmcDrive> MmcDrive::OpenImage(const std::string& file, MmcDriveOptions options, std::string& error) {
  std::shared_ptr<ImageDisc> disc = ImageDisc::Open(file, error);
  if (!disc) return nullptr;
  return std::make_shared<MmcDrive>(std::move(disc), nullptr, std::move(options));
}

// A snapshot taken under the mutex, so it never shows half of a command. Only the first two ports'
// volumes are reported.
MmcDrive::Panel MmcDrive::Look() {
  std::lock_guard lock(mutex_);
  return {trayOpen_, prevented_,           spindle_ != Spindle::stopped, spinDowns_,
          ejects_,   audioPage_.volume[0], audioPage_.volume[1]};
}

// The mutex serialises commands. Every command except REQUEST SENSE stores its outcome in
// lastSense_, so REQUEST SENSE reports on the most recent other command.
ScsiOutcome MmcDrive::Execute(const ScsiCommand& command) {
  std::lock_guard lock(mutex_);
  if (command.cdb.empty()) return lastSense_ = InvalidOpcode();
  // Checking the length before dispatch lets every handler index its CDB up to the length its
  // group implies. Example: READ(10) sent with 6 bytes gets INVALID FIELD IN CDB.
  if (command.cdb.size() < CdbLength(command.cdb[0])) return lastSense_ = InvalidFieldInCdb();
  if (command.cdb[0] == kOpRequestSense) return RequestSense(command);
  return lastSense_ = Dispatch(command);
}

ScsiOutcome MmcDrive::Dispatch(const ScsiCommand& command) {
  switch (command.cdb[0]) {
    case kOpTestUnitReady: return TestUnitReady();
    case kOpInquiry: return Inquiry(command);
    case kOpStartStopUnit: return StartStopUnit(command);
    // Bit 0 of byte 4 sets or clears the lock with no readiness check, so it also works with the
    // tray open or no disc. StartStopUnit then refuses an eject while the lock is set.
    case kOpPreventAllow: prevented_ = (command.cdb[4] & 0x01) != 0; return Good();
    case kOpReadCapacity: return ReadCapacity(command);
    case kOpRead10: return Read10(command);
    case kOpSeek10: return Seek10(command);
    case kOpReadSubChannel: return ReadSubChannel(command);
    case kOpReadToc: return ReadToc(command);
    case kOpPlayAudio10: return PlayAudio10(command);
    case kOpPlayAudioMsf: return PlayAudioMsf(command);
    case kOpPauseResume: return PauseResume(command);
    case kOpStopPlayScan: return StopPlayScan();
    case kOpReadCd: return ReadCd(command);
    case kOpModeSense10: return ModeSense(command, true);
    case kOpModeSelect10: return ModeSelect(command, true);
    case kOpModeSense6: return options_.sixByteModeCommands ? ModeSense(command, false) : InvalidOpcode();
    case kOpModeSelect6: return options_.sixByteModeCommands ? ModeSelect(command, false) : InvalidOpcode();
    default: return InvalidOpcode();
  }
}

// --- Readiness, the spindle and the play -------------------------------------------------------

std::optional<ScsiOutcome> MmcDrive::DiscAbsent() const {
  // The open tray is checked first. ASC 3Ah is medium not present; qualifier 02h means the tray is
  // open, 01h that it is closed with no disc.
  if (trayOpen_) return CheckCondition(kNotReady, 0x3A, 0x02);
  if (!disc_) return CheckCondition(kNotReady, 0x3A, 0x01);
  return std::nullopt;
}

// The first medium access after a stop starts the spin-up at now + spinUp, and callers get
// BecomingReady until that time. Example: with a 2 s spin-up, a READ at t = 0 is refused and one
// at t = 2.1 s proceeds. With a zero spin-up the first access passes at once.
std::optional<ScsiOutcome> MmcDrive::MediumAccess() {
  if (std::optional<ScsiOutcome> absent = DiscAbsent()) return absent;
  switch (spindle_) {
    case Spindle::spinning: return std::nullopt;
    case Spindle::stopped:
      readyAt_ = clock_() + options_.spinUp;
      spindle_ = Spindle::spinningUp;
      break;
    case Spindle::spinningUp: break;
  }
  if (clock_() < readyAt_) return BecomingReady();
  spindle_ = Spindle::spinning;
  return std::nullopt;
}

// The end of a play is noticed only here, from the deck's position, whenever a command asks. The
// head then rests at the play's end.
void MmcDrive::Advance() {
  if (audio_ == Audio::playing && deck_->Position() >= playEnd_) {
    audio_ = Audio::completed;
    head_ = playEnd_;
  }
}

// While a play runs or is paused the deck knows the position; otherwise the head stays where the
// last read, seek or play left it.
std::int32_t MmcDrive::HeadPosition() {
  Advance();
  if (audio_ == Audio::playing || audio_ == Audio::paused) return deck_->Position();
  return head_;
}

std::optional<ScsiOutcome> MmcDrive::StartPlay(std::int32_t start, std::int32_t end) {
  // An end equal to the lead-out is allowed; a start at or past it is refused. Callers make sure
  // the end is not before the start.
  if (start < 0 || start >= disc_->LeadOut() || end > disc_->LeadOut()) return AddressOutOfRange();
  // Only the track holding start is checked for the data bit.
  if ((TrackOf(start)->control & kDataControl) != 0) return IllegalModeForTrack();
  deck_->Start(start, end);
  audio_ = Audio::playing;
  playEnd_ = end;
  head_ = start;
  return std::nullopt;
}

// The head keeps the deck's last position. A completed play only drops to none, because Advance
// has already moved the head to its end.
void MmcDrive::EndPlay() {
  if (audio_ == Audio::playing || audio_ == Audio::paused) {
    head_ = deck_->Position();
    deck_->Stop();
  }
  audio_ = Audio::none;
}

// Expects at least one track. With track starts in ascending order, the result is the track
// holding lba. Example: tracks starting at 0 and 15000 give the second track for lba 20000 and the
// first for lba -150.
const CdTrack* MmcDrive::TrackOf(std::int32_t lba) const {
  const CdTrack* found = &disc_->Tracks().front();
  for (const CdTrack& track : disc_->Tracks()) {
    if (track.lba <= lba) found = &track;
  }
  return found;
}

// --- Commands -----------------------------------------------------------------------------------

ScsiOutcome MmcDrive::TestUnitReady() {
  if (std::optional<ScsiOutcome> absent = DiscAbsent()) return *absent;
  // Unlike MediumAccess, TEST UNIT READY never starts the spindle, so after a stop the host must
  // send START UNIT or a medium access command.
  if (spindle_ == Spindle::stopped) return InitializingCommandRequired();
  // Once the spin-up time has passed, this call itself finishes the change to spinning.
  if (spindle_ == Spindle::spinningUp) {
    if (clock_() < readyAt_) return BecomingReady();
    spindle_ = Spindle::spinning;
  }
  return Good();
}

ScsiOutcome MmcDrive::RequestSense(const ScsiCommand& command) {
  Reply sense(18, 0);
  if (lastSense_.status == kScsiCheckCondition) {
    // Copies the first 18 bytes of the stored sense of the last failed command.
    std::copy_n(lastSense_.sense.begin(), sense.size(), sense.begin());
  } else {
    // Without pending sense: fixed format, current error (70h), sense key NO SENSE, additional
    // length 10.
    sense[0] = 0x70;
    sense[2] = kNoSense;
    sense[7] = 10;
  }
  // Clearing the stored sense means a second REQUEST SENSE reports no sense.
  lastSense_ = Good();
  return Hand(command, sense, command.cdb[4]);
}

ScsiOutcome MmcDrive::Inquiry(const ScsiCommand& command) {
  // Only the standard inquiry data is given; EVPD and any page code are refused.
  if ((command.cdb[1] & 0x01) != 0 || command.cdb[2] != 0) return InvalidFieldInCdb();
  Reply data(36, 0);
  data[0] = 0x05;  // CD/DVD device
  data[1] = 0x80;  // removable medium
  data[2] = 0x05;
  data[3] = 0x02;
  data[4] = static_cast<std::uint8_t>(data.size() - 5);
  // Fills the 8-byte vendor, 16-byte product and 4-byte revision fields from byte 8.
  std::memcpy(data.data() + 8, "KESTRUNEMMC DVD-ROM     1.0 ", 28);
  // The allocation length is in bytes 3..4, so a host asking for 8 bytes gets only the first 8.
  return Hand(command, data, Big16(command.cdb, 3));
}

// Byte 4: power condition (bits 7..4), LoEj (bit 1), Start (bit 0).
ScsiOutcome MmcDrive::StartStopUnit(const ScsiCommand& command) {
  const std::uint8_t control = command.cdb[4];
  // A non-zero power condition returns GOOD and ignores LoEj and Start.
  if ((control & 0xF0) != 0) return Good();
  const bool loadEject = (control & 0x02) != 0;
  const bool start = (control & 0x01) != 0;
  // Eject is refused while removal is prevented; otherwise it ends any play, stops the spindle,
  // opens the tray and counts the eject.
  if (loadEject && !start) {
    if (prevented_) return RemovalPrevented();
    EndPlay();
    spindle_ = Spindle::stopped;
    trayOpen_ = true;
    ++ejects_;
    return Good();
  }
  // A load closes the tray and then falls through to the start or stop below.
  if (loadEject) trayOpen_ = false;
  // A stop, with or without a load, ends any play and counts a spin-down.
  if (!start) {
    EndPlay();
    spindle_ = Spindle::stopped;
    ++spinDowns_;
    return Good();
  }
  // START UNIT needs a disc, and the spindle is spinning at once, without the spin-up delay
  // MediumAccess imposes.
  if (std::optional<ScsiOutcome> absent = DiscAbsent()) return *absent;
  spindle_ = Spindle::spinning;
  return Good();
}

ScsiOutcome MmcDrive::ReadCapacity(const ScsiCommand& command) {
  // Needs no spin-up. The last block address is LeadOut - 1: a lead-out at 300000 gives 299999.
  if (std::optional<ScsiOutcome> absent = DiscAbsent()) return *absent;
  Reply data(8, 0);
  PutBig32(data, 0, static_cast<std::uint32_t>(disc_->LeadOut() - 1));
  PutBig32(data, 4, kUserDataBytes);
  return Hand(command, data, data.size());
}

ScsiOutcome MmcDrive::Read10(const ScsiCommand& command) {
  const auto lba = static_cast<std::int32_t>(Big32(command.cdb, 2));
  const std::uint16_t count = Big16(command.cdb, 7);
  // Readiness is checked before the range. Even a count of 0 passes through EndPlay, so it still
  // stops a play.
  if (std::optional<ScsiOutcome> notReady = MediumAccess()) return *notReady;
  EndPlay();
  if (count == 0) return Good();
  // The sum is formed in 64 bits so an lba near the int32 limit plus count cannot wrap.
  if (lba < 0 || std::int64_t{lba} + count > disc_->LeadOut()) return AddressOutOfRange();
  std::size_t written = 0;
  for (std::int32_t block = lba; block < lba + count; ++block) {
    Sector sector{};
    if (!disc_->ReadSector(block, sector)) return UnrecoveredReadError();
    const SectorType type = TypeOf(*TrackOf(block), sector);
    // Only mode 1 and mode 2 form 1 blocks can be read. An audio or form 2 block fails the
    // command, with the blocks before it already copied and the head moved.
    if (type != SectorType::mode1 && type != SectorType::mode2Form1) return IllegalModeForTrack();
    if (written + kUserDataBytes > command.data.size()) return Overrun();
    // Offset 16 skips sync and header; 24 also skips the 8-byte sub-header.
    const std::size_t at = type == SectorType::mode1 ? 16 : 24;
    std::copy_n(sector.begin() + static_cast<std::ptrdiff_t>(at), kUserDataBytes,
                command.data.begin() + static_cast<std::ptrdiff_t>(written));
    written += kUserDataBytes;
    head_ = block;
  }
  ScsiOutcome outcome;
  // Example: 4 blocks read into a 10000-byte buffer write 8192 bytes and leave a residual of 1808.
  outcome.residual = command.data.size() - written;
  return outcome;
}

ScsiOutcome MmcDrive::Seek10(const ScsiCommand& command) {
  const auto lba = static_cast<std::int32_t>(Big32(command.cdb, 2));
  if (std::optional<ScsiOutcome> notReady = MediumAccess()) return *notReady;
  // The range is checked after readiness, so an unready drive answers NOT READY whatever the
  // address.
  if (lba < 0 || lba >= disc_->LeadOut()) return AddressOutOfRange();
  EndPlay();
  head_ = lba;
  return Good();
}

// Byte 1 MSF (02h), byte 2 SubQ (40h), byte 3 the sub-channel data format, bytes 7..8 the
// allocation length.
ScsiOutcome MmcDrive::ReadSubChannel(const ScsiCommand& command) {
  const std::span<const std::uint8_t> cdb = command.cdb;
  const bool msf = (cdb[1] & 0x02) != 0;
  const bool subQ = (cdb[2] & 0x40) != 0;
  const std::uint8_t format = cdb[3];
  // Without SubQ the format byte is ignored and only the 4-byte header comes back.
  if (subQ && (format < 1 || format > 3)) return InvalidFieldInCdb();
  // Reporting sub-channel data needs a disc but not a spinning spindle.
  if (std::optional<ScsiOutcome> absent = DiscAbsent()) return *absent;
  // Asked before the status is chosen so Advance can turn a finished play into completed.
  const std::int32_t position = HeadPosition();
  std::uint8_t status = kAudioNoStatus;
  switch (audio_) {
    case Audio::playing: status = kAudioPlaying; break;
    case Audio::paused: status = kAudioPaused; break;
    case Audio::completed: status = kAudioCompleted; break;
    case Audio::none: break;
  }
  // The end of a play is reported once.
  if (audio_ == Audio::completed) audio_ = Audio::none;
  // Header: reserved, audio status, then the data length, which stays 0 when SubQ is clear.
  Reply reply = {0, status, 0, 0};
  if (!subQ) return Hand(command, reply, Big16(cdb, 7));
  if (format == 1) {
    reply.resize(16, 0);
    reply[4] = 0x01;
    // A position at or past the lead-out is reported as the lead-out track with the last track's
    // control and ADR 1, its relative address counted from the lead-out.
    if (position >= disc_->LeadOut()) {
      reply[5] = static_cast<std::uint8_t>(0x10 | disc_->Tracks().back().control);
      reply[6] = kLeadOutTrack;
      reply[7] = 1;
      PutMmcAddress(reply, 8, position, msf);
      PutMmcAddress(reply, 12, position - disc_->LeadOut() - (msf ? kLeadInFrames : 0), msf);
    } else {
      const CdTrack& track = *TrackOf(position);
      reply[5] = static_cast<std::uint8_t>((track.adr << 4) | track.control);
      reply[6] = track.number;
      reply[7] = 1;
      PutMmcAddress(reply, 8, position, msf);
      // Track-relative time counts from 00:00:00, without the two seconds before the disc's start.
      PutMmcAddress(reply, 12, position - track.lba - (msf ? kLeadInFrames : 0), msf);
    }
  } else {
    // No media catalogue number (format 2) and no ISRC (format 3) on the disc: their valid bits
    // (byte 8, bit 7) stay clear.
    reply.resize(24, 0);
    // Byte 4 echoes the format code.
    reply[4] = format;
    if (format == 3) {
      const CdTrack& track = *TrackOf(position);
      reply[5] = static_cast<std::uint8_t>((track.adr << 4) | track.control);
      // The ISRC reply names the track number given in CDB byte 6.
      reply[6] = cdb[6];
    }
  }
  // The data length leaves out the 4-byte header; format 1 gives 12.
  PutBig16(reply, 2, static_cast<std::uint32_t>(reply.size() - 4));
  return Hand(command, reply, Big16(cdb, 7));
}

// Byte 1 MSF (02h), the format in byte 2 (bits 3..0) or, where that is 0, in the old place of
// byte 9 (bits 7..6), byte 6 the first track (format 0) or the session (format 2), bytes 7..8 the
// allocation length.
ScsiOutcome MmcDrive::ReadToc(const ScsiCommand& command) {
  const std::span<const std::uint8_t> cdb = command.cdb;
  const bool msf = (cdb[1] & 0x02) != 0;
  std::uint8_t format = cdb[2] & 0x0F;
  // Example: byte 2 is 0 and byte 9 is 40h, which gives format 1.
  if (format == 0) format = cdb[9] >> 6;
  if (std::optional<ScsiOutcome> absent = DiscAbsent()) return *absent;
  const std::vector<CdTrack>& tracks = disc_->Tracks();
  const std::int32_t leadOut = disc_->LeadOut();
  // A lead-out entry built from the last track's control with ADR 1.
  const CdTrack leadOutTrack{kLeadOutTrack, tracks.back().control, 1, leadOut};
  Reply reply(4, 0);
  // Appends one 8-byte track descriptor: control and ADR, track number, then the address in LBA or
  // MSF form.
  const auto add = [&](const CdTrack& track) {
    const std::size_t at = reply.size();
    reply.resize(at + 8, 0);
    reply[at + 1] = static_cast<std::uint8_t>((track.adr << 4) | track.control);
    reply[at + 2] = track.number;
    PutMmcAddress(reply, at + 4, track.lba, msf);
  };
  switch (format) {
    case 0: {
      // A first track of 0 means 1. With AAh, only the lead-out descriptor is returned.
      const std::uint8_t from = cdb[6] == 0 ? 1 : cdb[6];
      // Example: with 12 tracks, a first track of 13 is refused.
      if (from > tracks.back().number && from != kLeadOutTrack) return InvalidFieldInCdb();
      for (const CdTrack& track : tracks) {
        if (from != kLeadOutTrack && track.number >= from) add(track);
      }
      add(leadOutTrack);
      // The first and last track numbers always cover the whole disc, whatever first track was
      // asked for.
      reply[2] = tracks.front().number;
      reply[3] = tracks.back().number;
      break;
    }
    // Format 1 (session info): a single session whose first track is the disc's first track.
    case 1:
      add(tracks.front());
      reply[2] = 1;
      reply[3] = 1;
      break;
    case 2: {
      // Only session 0 or 1 can be asked for.
      if (cdb[6] > 1) return InvalidFieldInCdb();
      // Session 1's points A0h (first track, disc type), A1h (last track), A2h (lead-out), then
      // one per track, each with its address in PMIN, PSEC, PFRAME.
      const auto point = [&](std::uint8_t control, std::uint8_t number, std::array<std::uint8_t, 3> p) {
        reply.insert(reply.end(),
                     {1, static_cast<std::uint8_t>(0x10 | control), 0, number, 0, 0, 0, 0, p[0], p[1], p[2]});
      };
      // Absolute MSF from MsfOfLba, always in MSF whatever the MSF bit says.
      const auto at = [](std::int32_t lba) {
        const CdMsf address = MsfOfLba(lba);
        return std::array<std::uint8_t, 3>{address.minute, address.second, address.frame};
      };
      // PSEC of point A0h carries the disc type.
      point(tracks.front().control, 0xA0, {tracks.front().number, disc_->DiscType(), 0});
      point(tracks.back().control, 0xA1, {tracks.back().number, 0, 0});
      point(tracks.back().control, 0xA2, at(leadOut));
      for (const CdTrack& track : tracks) point(track.control, track.number, at(track.lba));
      reply[2] = 1;
      reply[3] = 1;
      break;
    }
    default: return InvalidFieldInCdb();
  }
  // The length leaves out its own two bytes. Example: three tracks in format 0 give 4 + 4 × 8 = 36
  // bytes, so the length field is 34.
  PutBig16(reply, 0, static_cast<std::uint32_t>(reply.size() - 2));
  return Hand(command, reply, Big16(cdb, 7));
}

// Bytes 2..5 the starting block (FFFFFFFFh: where the pickup stands), bytes 7..8 the length.
ScsiOutcome MmcDrive::PlayAudio10(const ScsiCommand& command) {
  const std::uint32_t from = Big32(command.cdb, 2);
  const std::uint16_t length = Big16(command.cdb, 7);
  if (std::optional<ScsiOutcome> notReady = MediumAccess()) return *notReady;
  // A length of 0 returns GOOD after the readiness check and leaves any play as it is.
  if (length == 0) return Good();
  // FFFFFFFFh plays from the head. Any other value is taken as signed, and 64 bits keep start +
  // length from wrapping.
  const std::int64_t start = from == 0xFFFFFFFF ? HeadPosition() : static_cast<std::int32_t>(from);
  // A negative start gets past this test, but StartPlay refuses it.
  if (start + length > disc_->LeadOut()) return AddressOutOfRange();
  const std::optional<ScsiOutcome> refused =
      StartPlay(static_cast<std::int32_t>(start), static_cast<std::int32_t>(start + length));
  return refused ? *refused : Good();
}

// Bytes 3..5 the start (FFFFFFh: where the pickup stands) and 6..8 the end, minute, second, frame.
ScsiOutcome MmcDrive::PlayAudioMsf(const ScsiCommand& command) {
  const std::span<const std::uint8_t> cdb = command.cdb;
  if (std::optional<ScsiOutcome> notReady = MediumAccess()) return *notReady;
  // FFFFFFh plays from the head; otherwise the start is converted from MSF like the end.
  const std::int32_t start = Big24(cdb, 3) == 0xFFFFFF ? HeadPosition() : LbaOfMsf(cdb[3], cdb[4], cdb[5]);
  const std::int32_t end = LbaOfMsf(cdb[6], cdb[7], cdb[8]);
  // Equal start and end return GOOD without starting or stopping a play.
  if (start == end) return Good();
  if (start > end) return InvalidFieldInCdb();
  const std::optional<ScsiOutcome> refused = StartPlay(start, end);
  return refused ? *refused : Good();
}

// Byte 8, bit 0: resume (1) or pause (0).
ScsiOutcome MmcDrive::PauseResume(const ScsiCommand& command) {
  if (std::optional<ScsiOutcome> absent = DiscAbsent()) return *absent;
  // Advance runs first, so a play that has already finished counts as no play and gets a sequence
  // error.
  Advance();
  const bool resume = (command.cdb[8] & 0x01) != 0;
  // Pausing a paused play or resuming a running one returns GOOD and changes nothing.
  if (audio_ != Audio::playing && audio_ != Audio::paused) return CommandSequenceError();
  if (resume && audio_ == Audio::paused) {
    deck_->Resume();
    audio_ = Audio::playing;
  } else if (!resume && audio_ == Audio::playing) {
    deck_->Pause();
    audio_ = Audio::paused;
  }
  return Good();
}

ScsiOutcome MmcDrive::StopPlayScan() {
  if (std::optional<ScsiOutcome> absent = DiscAbsent()) return *absent;
  // Advance runs first so a finished play ends with the head at its end before EndPlay clears the
  // audio status.
  Advance();
  EndPlay();
  return Good();
}

// Byte 1: the expected sector type (bits 4..2); bytes 2..5 the starting block; bytes 6..8 the
// number of blocks; byte 9 the fields of each sector; byte 10 the sub-channel data (none here).
ScsiOutcome MmcDrive::ReadCd(const ScsiCommand& command) {
  const std::span<const std::uint8_t> cdb = command.cdb;
  const std::uint8_t expected = (cdb[1] >> 2) & 0x07;
  const auto lba = static_cast<std::int32_t>(Big32(cdb, 2));
  const std::uint32_t count = Big24(cdb, 6);
  const std::uint8_t flags = cdb[9];
  // Refuses expected sector types 6 and 7, any of the low three bits of byte 9, and any
  // sub-channel selection in byte 10.
  if (expected > static_cast<std::uint8_t>(SectorType::mode2Form2) || (flags & 0x07) != 0 || (cdb[10] & 0x07) != 0) {
    return InvalidFieldInCdb();
  }
  if (std::optional<ScsiOutcome> notReady = MediumAccess()) return *notReady;
  EndPlay();
  if (count == 0) return Good();
  if (lba < 0 || std::int64_t{lba} + count > disc_->LeadOut()) return AddressOutOfRange();
  std::size_t written = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t block = lba + static_cast<std::int32_t>(i);
    Sector sector{};
    if (!disc_->ReadSector(block, sector)) return UnrecoveredReadError();
    const SectorType type = TypeOf(*TrackOf(block), sector);
    // Checked block by block. Example: a mode 1 read across a form 2 block fails there, after the
    // earlier blocks have been copied.
    if (expected != static_cast<std::uint8_t>(SectorType::any) && expected != static_cast<std::uint8_t>(type)) {
      return IllegalModeForTrack();
    }
    // Fields and the selection are worked out again for each block, because the type may change
    // within the range.
    const Fields fields = FieldsOf(type);
    const std::array<bool, 5> selected = Selected(flags, type);
    if (!IsRun(selected, fields)) return InvalidFieldInCdb();
    std::size_t at = 0;
    // at moves past every field, selected or not, so it always points into the sector at the
    // current field. Example: flags 10h on a mode 1 block skip sync and header and copy only the
    // user data.
    for (std::size_t field = kSync; field <= kEdcEcc; ++field) {
      const std::size_t size = fields.sizes[field];
      if (selected[field] && size > 0) {
        if (written + size > command.data.size()) return Overrun();
        std::copy_n(sector.begin() + static_cast<std::ptrdiff_t>(at), size,
                    command.data.begin() + static_cast<std::ptrdiff_t>(written));
        written += size;
      }
      at += size;
    }
    head_ = block;
  }
  ScsiOutcome outcome;
  outcome.residual = command.data.size() - written;
  return outcome;
}

// The 10-byte form: byte 2 the page control (bits 7..6) and the page code, byte 3 the sub-page,
// bytes 7..8 the allocation length; an 8-byte header. The 6-byte form: the allocation length in
// byte 4; a 4-byte header. Never a block descriptor.
ScsiOutcome MmcDrive::ModeSense(const ScsiCommand& command, bool tenByte) {
  const std::span<const std::uint8_t> cdb = command.cdb;
  const std::uint8_t control = cdb[2] >> 6;
  const std::uint8_t page = cdb[2] & 0x3F;
  // Sub-pages are not supported.
  if (cdb[3] != 0) return InvalidFieldInCdb();
  // Asking for saved values gets SAVING PARAMETERS NOT SUPPORTED.
  if (control == 3) return SavingNotSupported();
  if (page != kPageErrorRecovery && page != kPageAudioControl && page != kAllPages) return InvalidFieldInCdb();
  // The changeable mask shows the retry byte as FFh, the Immed and SOTC bits as 06h, and for two
  // ports the low nibble of the selection and the whole volume byte.
  const bool changeable = control == 1;
  const AudioPage defaults;
  // Page control 2 reports a fresh AudioPage. The error recovery page shows the same values for
  // current and default.
  const AudioPage& audio = control == 2 ? defaults : audioPage_;
  // An all-zero header means no block descriptor and a descriptor length of 0.
  Reply reply(tenByte ? 8 : 4, 0);
  if (page == kPageErrorRecovery || page == kAllPages) {
    reply.insert(reply.end(), {kPageErrorRecovery, kErrorRecoveryLength, 0,
                               static_cast<std::uint8_t>(changeable ? 0xFF : kReadRetries), 0, 0, 0, 0, 0, 0, 0, 0});
  }
  if (page == kPageAudioControl || page == kAllPages) {
    std::array<std::uint8_t, 16> bytes{kPageAudioControl, kAudioControlLength};
    if (changeable) {
      bytes[2] = 0x06;
      bytes[8] = bytes[10] = 0x0F;
      bytes[9] = bytes[11] = 0xFF;
    } else {
      bytes[2] = static_cast<std::uint8_t>((audio.immediate ? 0x04 : 0) | (audio.stopOnTrackCrossing ? 0x02 : 0));
      for (std::size_t port = 0; port < 4; ++port) {
        bytes[8 + 2 * port] = audio.selection[port];
        bytes[9 + 2 * port] = audio.volume[port];
      }
    }
    reply.insert(reply.end(), bytes.begin(), bytes.end());
  }
  if (tenByte) {
    // The mode data length leaves out its own field. Example: all pages in the 10-byte form give 8
    // + 12 + 16 = 36 bytes, so the field is 34; in the 6-byte form 4 + 28 = 32 bytes give 31.
    PutBig16(reply, 0, static_cast<std::uint32_t>(reply.size() - 2));
  } else {
    reply[0] = static_cast<std::uint8_t>(reply.size() - 1);
  }
  return Hand(command, reply, tenByte ? Big16(cdb, 7) : cdb[4]);
}

// Byte 1: PF (10h), which must be set, and SP (01h), which cannot be; the list's length in bytes
// 7..8 (10-byte form) or byte 4 (6-byte form). The list is taken whole or not at all.
ScsiOutcome MmcDrive::ModeSelect(const ScsiCommand& command, bool tenByte) {
  const std::span<const std::uint8_t> cdb = command.cdb;
  // PF must be set and SP must be clear.
  if ((cdb[1] & 0x10) == 0 || (cdb[1] & 0x01) != 0) return InvalidFieldInCdb();
  // The list length is clipped to the buffer; a length of 0 changes nothing.
  const std::size_t length = std::min<std::size_t>(tenByte ? Big16(cdb, 7) : cdb[4], command.data.size());
  if (length == 0) return Good();
  const std::span<const std::uint8_t> list = command.data.first(length);
  const std::size_t header = tenByte ? 8 : 4;
  if (length < header) return ListLengthError();
  // The block descriptor length must be 0.
  const std::size_t descriptors = tenByte ? Big16(list, 6) : list[3];
  if (descriptors != 0) return InvalidFieldInList();
  // Changes go into a copy, which is committed only after the whole list has been parsed.
  AudioPage audio = audioPage_;
  for (std::size_t at = header; at < length;) {
    // Both the page's 2-byte head and its body must lie inside the list.
    if (at + 2 > length || at + 2 + list[at + 1] > length) return ListLengthError();
    // The whole byte is compared with the page codes, so a page with its PS bit set is refused.
    const std::uint8_t page = list[at];
    const std::span<const std::uint8_t> body = list.subspan(at + 2, list[at + 1]);
    if (page == kPageAudioControl && body.size() == kAudioControlLength) {
      // Only Immed and SOTC may be set in the page's byte 2.
      if ((body[0] & ~0x06) != 0) return InvalidFieldInList();
      audio.immediate = (body[0] & 0x04) != 0;
      audio.stopOnTrackCrossing = (body[0] & 0x02) != 0;
      // The list sets only ports 0 and 1; ports 2 and 3 keep their values. A selection with any of
      // its upper four bits set is refused.
      for (std::size_t port = 0; port < 2; ++port) {
        if ((body[6 + 2 * port] & 0xF0) != 0) return InvalidFieldInList();
        audio.selection[port] = body[6 + 2 * port];
        audio.volume[port] = body[7 + 2 * port];
      }
    } else if (page != kPageErrorRecovery || body.size() != kErrorRecoveryLength) {
      // Pages the drive does not have (vendor pages among them), a saved page (PS set), or a
      // page of the wrong length.
      return InvalidFieldInList();
    }
    at += 2 + body.size();
  }
  // The volume is sent to the deck even when the list held only the error recovery page, which is
  // accepted but changes nothing.
  audioPage_ = audio;
  deck_->SetVolume(audio.volume[0], audio.volume[1]);
  return Good();
}

}  // namespace platform
