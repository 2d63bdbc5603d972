// CBrivanelDoc: the main window's commands on the document, and the settings they write.
#include <cstdlib>
#include <cstring>

#include "platform/SoundOutput.h"
#include "player/core/Document.h"

namespace brivanel {

namespace {

// The C library's atol: leading blanks and tabs, an optional sign, the digits up to the first other
// character; 0 without digits.
std::int32_t TextToLong(const std::string& text) {
  // Works like the C library's atol. Empty or all-blank text gives 0. For example, "  -12x" skips
  // two blanks, reads the sign and the digits 1 and 2, stops at 'x' and gives -12.
  std::size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  // The value is built as unsigned, so overflowing digits wrap instead of being undefined. A minus
  // sign is applied as 0u - value before the cast back to signed.
  std::uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

// Indexed by device number 0..2, the same index SetDeviceFolder and SetFolder take. Device 2 is
// the folder StartFilePreview points at the file's folder and names "/h1/" on the board.
constexpr const char* kFolderKeys[3] = {"H0Path", "DdPath", "H1Path"};

}  // namespace

// A settings file that cannot be written is reported through the host and not returned. The
// document's own copy of the value stays changed either way.
void CBrivanelDoc::Write(const char* key, const std::string& value) {
  std::string error;
  if (!WriteSetting(key, value, error))
    host_.ReportProblem("The setting " + std::string(key) + " was not saved.", error);
}

void CBrivanelDoc::Write(const char* key, int value) { Write(key, std::to_string(value)); }

// Only modes 0, 1 and 2 have a text; any other mode leaves modeText_ as it was.
void CBrivanelDoc::SetModeTextFromSystemMode() {
  switch (sysMode_) {
    case 0: modeText_ = "Preview"; break;
    case 1: modeText_ = "Play CD-i disc"; break;
    case 2: modeText_ = "CD-RTOS"; break;
    default: break;
  }
}

void CBrivanelDoc::InitModeText() {
  fileChosen_ = 0;
  SetModeTextFromSystemMode();
}

void CBrivanelDoc::ResetCommand() {
  // The three board steps run in order and stop at the first failure. That failure ends the play
  // and skips the mount, the title and the loop.
  if (ReconfigureBoard() != errNone || ConfigureBoard() != errNone || SignalHostReady() != errNone) {
    EndPlay();
    return;
  }
  if (fileChosen_ == 0) MountSource();
  host_.SetTitle(modeText_);
  // The loop is requested only when none is running, so repeated resets never start a second loop.
  if (!loopRunning_) RequestLoop();
}

void CBrivanelDoc::EjectCommand() {
  if (fileChosen_ != 0) {
    shared_->sourcePath[0] = '\0';
    fileChosen_ = 0;
  }
  ejectOnClose_ = true;
  StopDisc();
}

// A source still open from an earlier mount is closed first (without ejecting a drive's disc), so
// that mounting again never leaves a file or a drive open behind it.
void CBrivanelDoc::ReleaseSource() {
  // With no source open there is nothing to close. Otherwise ejectOnClose_ is cleared just for
  // this close and then restored, so a caller's later eject choice survives.
  if (shared_->sourceBlock.ioRefNum == kNoSource) return;
  const bool eject = ejectOnClose_;
  ejectOnClose_ = false;
  CloseSource(sourceIsDrive_ != 0);
  ejectOnClose_ = eject;
}

// Three cases. A chosen file keeps its path and names it in the mode text. CD-i and CD-RTOS point
// the source at "/cds" for a SCSI drive or "/cd" otherwise and set the drive name. Any other mode
// with no file keeps the current path and text.
void CBrivanelDoc::MountSource() {
  if (fileChosen_ != 0) {
    modeText_ = std::string("Preview ") + shared_->sourcePath;
  } else if (sysMode_ == kSystemModeCdi || sysMode_ == kSystemModeCdRtos) {
    modeText_ = sysMode_ == kSystemModeCdi ? "CD-i" : "CD-RTOS";
    CopyCut(shared_->sourcePath, kSourcePathSize, driveKind_ == kDriveScsi ? "/cds" : "/cd");
    SetDriveName(driveKind_);
  }
  ReleaseSource();
  const std::int16_t opened = OpenSource();
  // The open's result is only printed. Whether the play goes on rests on TestDiscReady alone.
  if (showMessages_ != 0) PrintMessage(">>> OpenCDI error: %hd\n", opened);
  if (TestDiscReady() != errNone) EndPlay();
}

bool CBrivanelDoc::OpenImage(const std::string& path, std::string& error) {
  // The buffer holds 80 bytes including the terminator, so paths of up to 79 characters are
  // accepted.
  if (path.size() >= kSourcePathSize) {
    error = "The path " + path + " is longer than the " + std::to_string(kSourcePathSize - 1) +
            " characters the player keeps for a disc image.";
    return false;
  }
  SetSourcePath(path);
  fileChosen_ = 1;
  MountSource();
  return true;
}

void CBrivanelDoc::SystemModeCommand(std::uint32_t mode) {
  if (sysMode_ == mode) return;
  // Leaving preview tells the preview program to leave and drops the chosen file. ResetCommand
  // below then mounts the drive.
  if (sysMode_ == kSystemModePreview) {
    PreviewControl(codes::previewLeave);
    fileChosen_ = 0;
  }
  sysMode_ = mode;
  Write("SysMode", static_cast<int>(mode));
  mpegPreviewActive_ = 0;
  // Every mode other than CD-i is labelled "CD-RTOS" here.
  modeText_ = mode == kSystemModeCdi ? "CD-i" : "CD-RTOS";
  ResetCommand();
  // A disc image chosen in a non-preview mode is dropped, so the final MountSource opens the drive
  // for the new mode.
  if (fileChosen_ != 0) {
    shared_->sourcePath[0] = '\0';
    fileChosen_ = 0;
  }
  MountSource();
}

void CBrivanelDoc::PreviewModeCommand() {
  if (sysMode_ == kSystemModePreview) return;
  // Preview is mode 0, matching SetModeTextFromSystemMode. After the reset, a preview program that
  // does not become ready ends the play.
  sysMode_ = 0;
  Write("SysMode", 0);
  modeText_ = "Preview";
  ResetCommand();
  if (WaitPreviewReady() != errNone) EndPlay();
}

void CBrivanelDoc::VideoModeCommand(std::uint32_t mode) {
  if (videoMode_ == mode) return;
  videoMode_ = mode;
  Write("VideoMode", static_cast<int>(mode));
  ResetCommand();
}

void CBrivanelDoc::FmvCommand() {
  // Any nonzero value toggles to 0 and 0 toggles to 1, as in the other toggles below.
  fmv_ = fmv_ == 0 ? 1 : 0;
  Write("FMVSet", static_cast<int>(fmv_));
}

void CBrivanelDoc::RombugCommand() {
  rombug_ = rombug_ == 0 ? 1 : 0;
  Write("RombugSet", static_cast<int>(rombug_));
}

void CBrivanelDoc::ShowMessagesCommand() {
  showMessages_ = showMessages_ == 0 ? 1 : 0;
  Write("ShowDebug", showMessages_);
  // The new flag goes to the driver at once as csParam[0]. A refusal ends the play.
  SetParam(0, showMessages_);
  if (Control(codes::setDiagnostics) != errNone) EndPlay();
}

void CBrivanelDoc::SetBaseAddressText(const std::string& text) {
  // Cut to 7 characters, so the text plus its terminator fits kBaseAddressTextSize.
  baseAddressText_ = text.substr(0, kBaseAddressTextSize - 1);
  baseAddress_ = ParseBaseAddress(baseAddressText_);
  Write("BaseAddress", baseAddressText_);
}

void CBrivanelDoc::SetDriveKind(std::uint16_t driveKind) {
  driveKind_ = driveKind;
  Write("Drive_ID", driveKind);
}

void CBrivanelDoc::SetSpeeds(const std::string& playbackText, const std::string& cpuText) {
  // A negative entry wraps in the unsigned field, e.g. "-1" becomes 0xFFFFFFFF. It is cast back to
  // signed before saving, so the file stores -1.
  playbackSpeed_ = static_cast<std::uint32_t>(TextToLong(playbackText));
  cpuSpeed_ = static_cast<std::uint32_t>(TextToLong(cpuText));
  Write("PlaybackSpeed", static_cast<std::int32_t>(playbackSpeed_));
  Write("CPUSpeed", static_cast<std::int32_t>(cpuSpeed_));
}

bool CBrivanelDoc::SetDeviceFolder(int device, const std::string& folder) {
  if (!SetFolder(device, folder)) return false;
  // csParam[0] is the device's own 128-byte slot in the shared segment, e.g. device 1 is folders'
  // offset plus 128. The settings file is written only after the driver accepts it.
  SetParam(0, SharedAddress(offsetof(Shared, folders) + static_cast<std::size_t>(device) * kFolderSize));
  SetParam(1, static_cast<std::uint32_t>(device));
  if (Control(codes::setDeviceRoot) != errNone) return false;
  Write(kFolderKeys[device], std::string(shared_->folders[device]));
  return true;
}

void CBrivanelDoc::SetTerminalSettings(int port, const std::string& fontText) {
  fontHeight_ = static_cast<std::uint16_t>(TextToLong(fontText));
  // The width is two thirds of the height, rounded down: a height of 14 gives 28 / 3 = 9.
  fontWidth_ = static_cast<std::uint16_t>(static_cast<std::uint16_t>(fontHeight_ * 2) / 3);
  // A port outside 1..4 keeps the previous port, but all three values are still written.
  if (port >= 1 && port <= 4) terminalPort_ = static_cast<std::uint16_t>(port);
  Write("QVComPort", terminalPort_);
  Write("QVFontHeight", fontHeight_);
  Write("QVFontWidth", fontWidth_);
}

void CBrivanelDoc::SetSound(bool on, const std::string& device) {
  sound_ = on ? 1 : 0;
  soundDevice_ = device;
  // The sound system gets the new settings at once, besides the document copy and the file.
  platform::SetSoundSettings({on, device});
  Write("Sound", sound_);
  Write("SoundDevice", soundDevice_);
}

void CBrivanelDoc::SendPointer(MouseMessage message, std::int16_t screenX, std::int16_t screenY) {
  PointerRecord& record = shared_->pointer;
  // The board's current pointer record is read into the shared segment, changed, then sent back.
  // csParam[0] is set again before the send instead of relying on what the read left there.
  SetParam(0, SharedAddress(offsetof(Shared, pointer)));
  if (Control(codes::readUcmBlock) != errNone) {
    // The stop takes effect when the polling loop finishes its current pass.
    stopRequested_ = 1;
    return;
  }
  FillPointerRecord(record, message, screenX, screenY);
  // Only moves update the last board position; other messages leave it as it was.
  if (message == MouseMessage::move) {
    lastBoardX_ = static_cast<std::int16_t>(record.boardX);
    lastBoardY_ = static_cast<std::int16_t>(record.boardY);
  }
  SetParam(0, SharedAddress(offsetof(Shared, pointer)));
  if (Control(codes::sendUcmBlock) != errNone) stopRequested_ = 1;
}

}  // namespace brivanel
