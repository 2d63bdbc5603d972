// CBrivanelDoc: everything a play needs, and the playback cycle that runs the board through the
// driver: open the driver, bring the board's configuration in line with the settings, lend it
// buffers and folders, hand it a CD source, and call its periodic action in a polling loop until
// the play stops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "driver/Kestrune.h"
#include "player/core/AppSettings.h"
#include "player/core/DriverLibrary.h"
#include "player/core/MouseEmulation.h"
#include "player/core/PlayerHost.h"
#include "player/core/PreviewPanel.h"

namespace brivanel {

inline constexpr int kMaxReadBuffers = 16;
inline constexpr std::size_t kFolderSize = 128;
inline constexpr std::size_t kSourcePathSize = 80;
inline constexpr std::size_t kBoardFilePathSize = 90;
inline constexpr std::size_t kPreviewLineSize = 80;
inline constexpr std::size_t kBaseAddressTextSize = 8;

class CBrivanelDoc {
 public:
  CBrivanelDoc(const AppSettings& settings, DriverLibrary& driver, PlayerHost& host);
  ~CBrivanelDoc();
  CBrivanelDoc(const CBrivanelDoc&) = delete;
  CBrivanelDoc& operator=(const CBrivanelDoc&) = delete;

  // The playback cycle.
  bool StartPlay();
  bool NeedsReset(bool& reset);
  std::int16_t ReconfigureBoard();
  std::int16_t ConfigureBoard();
  std::int16_t SignalHostReady();
  std::int16_t OpenSource();
  std::int16_t SelectSource(bool drive);
  std::int16_t TestDiscReady();
  void RequestLoop();
  void RunPollingLoop();
  void StopLoop();
  std::int16_t StopDisc();
  std::int16_t CloseSource(bool drive);
  bool EndPlay();
  std::string FetchDiagnostic();
  void PrintMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // "PLAYCDIMSG" as the main window handles it.
  void OnPlayCdi();

  // The new-document step after the terminal is connected: the mode text from the system mode.
  void InitModeText();

  // The commands of the main window (DocumentCommands.cpp). Each writes the settings it changes
  // at once; a settings file that cannot be written is reported through the host.
  void ResetCommand();
  void EjectCommand();
  void MountSource();
  // A disc image chosen with Open. False, naming the path, when it is too long for the document.
  bool OpenImage(const std::string& path, std::string& error);
  void SystemModeCommand(std::uint32_t mode);
  void PreviewModeCommand();
  void VideoModeCommand(std::uint32_t mode);
  void FmvCommand();
  void RombugCommand();
  void ShowMessagesCommand();
  void SetBaseAddressText(const std::string& text);
  void SetDriveKind(std::uint16_t driveKind);
  void SetSpeeds(const std::string& playbackText, const std::string& cpuText);
  // The device folder dialog's OK: false when the driver refused the folder (then the settings
  // file keeps the old one).
  bool SetDeviceFolder(int device, const std::string& folder);
  void SetTerminalSettings(int port, const std::string& fontText);
  // The sound dialog's OK: CD audio of disc images through the sound system or not, and its
  // device (empty: the system's default); for the plays from now on.
  void SetSound(bool on, const std::string& device);
  void SetMouseEmulation(bool on) { mouseEmulation_ = on ? 1 : 0; }

  // Mouse emulation: one mouse message as a pointer record for the board (controls 837, 737).
  // screen is the mouse position in screen coordinates. A failing call ends the polling loop after
  // its pass.
  void SendPointer(MouseMessage message, std::int16_t screenX, std::int16_t screenY);
  std::int16_t LastBoardX() const { return lastBoardX_; }
  std::int16_t LastBoardY() const { return lastBoardY_; }

  // Media preview (DocumentPreview.cpp).
  // The file chosen for a preview becomes the source path, with no drive name; false when the path
  // is too long for the document.
  bool ChoosePreviewFile(const std::string& path, std::string& error);
  void StartMpegPreview(PreviewPanel& panel);
  // The image and audio previews: h1 is pointed at the file's folder; false when the driver
  // refuses that folder (nothing is mounted then).
  bool StartFilePreview();
  // The MPEG dialog is gone; the poll stops updating it.
  void ForgetMpegPanel(const PreviewPanel& panel);
  std::int16_t WaitPreviewReady();
  std::int16_t PrepareMpeg();
  // One preview control or status call on the document's parameter block with a control entry of
  // its own; params fill csParam[0..] (the others keep what the last call left there).
  std::int16_t PreviewControl(std::uint16_t code, std::initializer_list<std::uint32_t> params = {});
  FarPtr MpegBoardName() const;
  FarPtr BoardFilePathAddress() const;
  std::int16_t PreviewPoll();
  void SetEjectOnClose() { ejectOnClose_ = true; }
  void ClearEjectOnClose() { ejectOnClose_ = false; }
  const std::string& PreviewFileName() const { return previewFileName_; }
  std::string BoardFilePath() const;

  // Settings the commands change on the document's copies.
  void SetSourcePath(const std::string& path);  // a file source: the drive name is emptied
  void SetDriveName(std::uint16_t driveKind);
  bool SetFolder(int device, const std::string& folder);
  void SetSystemMode(std::uint32_t mode) { sysMode_ = mode; }
  void SetShowMessages(bool show) { showMessages_ = show ? 1 : 0; }
  void SetFileChosen(bool chosen) { fileChosen_ = chosen ? 1 : 0; }

  std::int16_t Result() const { return result_; }
  // After EndPlay: whether the play ended normally, and the code that made it fail.
  bool Ended() const { return ended_; }
  // A play has started and not yet ended: the driver is open (or its start is being undone).
  bool InPlay() const { return started_ && !ended_; }
  std::int16_t FailureCode() const { return failureCode_; }
  bool LoopRunning() const { return loopRunning_; }
  bool PlayPending() const { return playPending_ != 0; }
  bool ClosePending() const { return closePending_ != 0; }
  void SetClosePending() { closePending_ = 1; }
  const std::string& ModeText() const { return modeText_; }
  void SetModeText(const std::string& text) { modeText_ = text; }
  std::int16_t SourceReference() const;
  std::string SourcePath() const;
  std::string Folder(int device) const;
  std::uint32_t SystemMode() const { return sysMode_; }
  std::uint32_t VideoMode() const { return videoMode_; }
  std::uint32_t Fmv() const { return fmv_; }
  std::uint32_t Rombug() const { return rombug_; }
  bool ShowMessages() const { return showMessages_ != 0; }
  bool FileChosen() const { return fileChosen_ != 0; }
  bool MouseEmulation() const { return mouseEmulation_ != 0; }
  std::uint16_t DriveKind() const { return driveKind_; }
  std::uint32_t PlaybackSpeed() const { return playbackSpeed_; }
  std::uint32_t CpuSpeed() const { return cpuSpeed_; }
  const std::string& BaseAddressText() const { return baseAddressText_; }
  std::int32_t BaseAddress() const { return baseAddress_; }
  std::uint16_t TerminalPort() const { return terminalPort_; }
  std::uint16_t FontHeight() const { return fontHeight_; }
  std::uint16_t FontWidth() const { return fontWidth_; }
  bool SoundOn() const { return sound_ != 0; }
  const std::string& SoundDevice() const { return soundDevice_; }

 private:
  // The parts of the document whose addresses the driver receives: registered as one segment.
  struct Shared {
    std::uint8_t configBytes[4];
    IOParamBlock sourceBlock;
    char folders[3][kFolderSize];
    std::uint8_t driveName[32];
    char sourcePath[kSourcePathSize];
    // The driver takes a preview name as 112 bytes, or as far as the buffer goes.
    char boardFilePath[kBoardFilePathSize];
    char mpegName[8];
    PointerRecord pointer;
  };

  // Copies text into a zero-terminated buffer of size bytes, cutting what does not fit.
  static void CopyCut(char* destination, std::size_t size, const std::string& text);
  FarPtr SharedAddress(std::size_t offset) const;
  std::int16_t Call(std::uint16_t code, bool status);
  std::int16_t Control(std::uint16_t code) { return Call(code, false); }
  std::int16_t Status(std::uint16_t code) { return Call(code, true); }
  void SetParam(int index, std::uint32_t value);
  std::uint32_t Param(int index) const;
  void ApplySettingsToConfig();
  void FreeBuffers();
  void RunPasses();
  void PollPreviewInLoop();
  void AfterLoopPreview();
  void ReleaseSource();
  void Write(const char* key, int value);
  void Write(const char* key, const std::string& value);
  std::int16_t PreviewCall(std::uint16_t code, bool status);
  std::int16_t PreviewStatus(std::uint16_t code);
  void SetModeTextFromSystemMode();

  DriverLibrary& driver_;
  PlayerHost& host_;
  Shared* shared_;
  std::uint16_t sharedSelector_ = 0;

  std::uint16_t fileChosen_ = 0;
  std::uint16_t driveKind_;
  std::uint32_t playbackSpeed_;
  std::uint32_t cpuSpeed_;
  std::string baseAddressText_;
  std::int32_t baseAddress_;
  std::uint32_t sysMode_;
  std::uint32_t videoMode_;
  std::uint32_t fmv_;
  std::uint32_t rombug_;
  std::uint8_t showMessages_;
  std::uint8_t sourceIsDrive_ = 1;
  std::string brivanelPath_;

  FarPtr readBuffers_[kMaxReadBuffers] = {};
  FarPtr workBuffer_ = 0;
  FarPtr translatorBuffer_ = 0;
  std::uint32_t readBufferCount_ = 0;
  ParamBlock pb_{};
  DeviceControlEntry dce_{};

  bool loopDone_ = false;
  std::uint16_t stopRequested_ = 0;
  std::uint16_t closePending_ = 0;
  FarPtr messageQueue_ = 0;
  long idleCounter_ = 0;
  std::int16_t result_ = errNone;
  std::uint16_t playPending_ = 0;
  std::string modeText_;
  bool loopRunning_ = false;
  bool ejectOnClose_ = true;
  bool started_ = false;
  bool ended_ = false;
  std::int16_t failureCode_ = errNone;

  std::uint16_t terminalPort_;
  std::uint16_t fontHeight_;
  std::uint16_t fontWidth_;
  std::uint16_t sound_;
  std::string soundDevice_;
  std::uint16_t mouseEmulation_ = 0;
  std::int16_t lastBoardX_ = 0;
  std::int16_t lastBoardY_ = 0;

  std::string previewFileName_;
  std::uint16_t mpegPreviewActive_ = 0;
  bool previewLineValid_ = false;
  std::string previewLine_;
  std::string lastPreviewLine_;
  PreviewPanel* mpegPanel_ = nullptr;
  std::uint16_t mpegDialogGone_ = 1;
};

}  // namespace brivanel
