// CBrivanelDoc: the playback cycle.
#include "player/core/Document.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>

#include "platform/Clock.h"
#include "platform/DosPaths.h"
#include "platform/FarPtr.h"
#include "platform/HostFiles.h"
#include "platform/SoundOutput.h"
#include "player/core/Diagnostics.h"
#include "player/core/ResultCodes.h"

namespace brivanel {

namespace {

constexpr std::uint32_t kAllBits = 0xFFFFFFFF;
constexpr int kIdlePassesBeforeWaiting = 50;

bool IsDriveReference(std::int16_t reference) { return reference <= kAspiDriveRef; }

}  // namespace

CBrivanelDoc::CBrivanelDoc(const AppSettings& settings, DriverLibrary& driver, PlayerHost& host)
    : driver_(driver),
      host_(host),
      shared_(new Shared{}),
      driveKind_(settings.driveId),
      playbackSpeed_(settings.playbackSpeed),
      cpuSpeed_(settings.cpuSpeed),
      baseAddressText_(settings.baseAddress.substr(0, 7)),
      baseAddress_(ParseBaseAddress(baseAddressText_)),
      sysMode_(settings.sysMode),
      videoMode_(settings.videoMode),
      fmv_(settings.fmvSet),
      rombug_(settings.rombugSet),
      showMessages_(static_cast<std::uint8_t>(settings.showDebug)),
      brivanelPath_(settings.brivanelPath),
      terminalPort_(settings.qvComPort),
      fontHeight_(settings.qvFontHeight),
      fontWidth_(settings.qvFontWidth),
      sound_(settings.sound),
      soundDevice_(settings.soundDevice) {
  platform::SetSoundSettings({sound_ != 0, soundDevice_});
  sharedSelector_ = platform::AllocSelector(std::as_writable_bytes(std::span(shared_, 1)));
  CopyCut(shared_->folders[0], kFolderSize, settings.h0Path);
  CopyCut(shared_->folders[1], kFolderSize, settings.ddPath);
  CopyCut(shared_->folders[2], kFolderSize, settings.h1Path);
  CopyCut(shared_->sourcePath, kSourcePathSize, driveKind_ == kDriveScsi ? "/cds" : "/cd");
  SetDriveName(driveKind_);
  shared_->sourceBlock.ioRefNum = kNoSource;
}

CBrivanelDoc::~CBrivanelDoc() {
  FreeBuffers();
  platform::FreeSelector(sharedSelector_);
  delete shared_;
}

void CBrivanelDoc::CopyCut(char* destination, std::size_t size, const std::string& text) {
  const std::size_t length = std::min(text.size(), size - 1);
  std::memcpy(destination, text.data(), length);
  destination[length] = '\0';
}

FarPtr CBrivanelDoc::SharedAddress(std::size_t offset) const {
  return platform::MakeFarPtr(sharedSelector_, static_cast<std::uint16_t>(offset));
}

void CBrivanelDoc::SetParam(int index, std::uint32_t value) {
  pb_.csParam[2 * index] = static_cast<std::uint16_t>(value >> 16);
  pb_.csParam[2 * index + 1] = static_cast<std::uint16_t>(value);
}

std::uint32_t CBrivanelDoc::Param(int index) const {
  return (std::uint32_t{pb_.csParam[2 * index]} << 16) | pb_.csParam[2 * index + 1];
}

std::int16_t CBrivanelDoc::Call(std::uint16_t code, bool status) {
  pb_.csCode = code;
  result_ = status ? driver_.Status(pb_, dce_) : driver_.Control(pb_, dce_);
  return result_;
}

std::int16_t CBrivanelDoc::SourceReference() const { return shared_->sourceBlock.ioRefNum; }

std::string CBrivanelDoc::SourcePath() const { return shared_->sourcePath; }

std::string CBrivanelDoc::Folder(int device) const {
  return device >= 0 && device <= 2 ? std::string(shared_->folders[device]) : std::string();
}

void CBrivanelDoc::SetSourcePath(const std::string& path) {
  CopyCut(shared_->sourcePath, kSourcePathSize, path);
  shared_->driveName[0] = 0;
}

void CBrivanelDoc::SetDriveName(std::uint16_t driveKind) {
  driveKind_ = driveKind;
  std::memset(shared_->driveName, 0, sizeof shared_->driveName);
  const char* name = driveKind == kDriveScsi ? ".AppleCD" : ".MSCDEX";
  shared_->driveName[0] = 8;
  std::memcpy(shared_->driveName + 1, name, std::strlen(name));
}

bool CBrivanelDoc::SetFolder(int device, const std::string& folder) {
  if (device < 0 || device > 2 || folder.size() >= kFolderSize) return false;
  CopyCut(shared_->folders[device], kFolderSize, folder);
  return true;
}

void CBrivanelDoc::PrintMessage(const char* format, ...) {
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  host_.PlayMessage(text);
}

bool CBrivanelDoc::StartPlay() {
  started_ = true;
  ended_ = false;
  failureCode_ = errNone;
  PrintMessage(">>> CD-i Playback Started\n");
  std::memset(&shared_->sourceBlock, 0, sizeof shared_->sourceBlock);
  shared_->sourceBlock.ioRefNum = kNoSource;
  FreeBuffers();

  SetParam(0, platform::MakeFarPtr(static_cast<std::uint16_t>(baseAddress_), 0));
  driver_.InitBaseAddress(pb_);

  const std::int16_t opened = OpenSource();
  if (showMessages_ != 0) PrintMessage(">>> OpenCDI error: %hd\n", opened);

  dce_.dCtlStorage = kAllBits;
  host_.ShowProgress("Installing the board at " + baseAddressText_ + ": bootstrap, OS-9 modules and configuration ...");
  result_ = driver_.Open(pb_, dce_);
  if (showMessages_ != 0) PrintMessage(">>> Installation (DrvrOpen): %hd %s\n", result_, ResultCodeText(result_));
  bool reset = false;
  const bool started = result_ == errNone && NeedsReset(reset) && (!reset || ReconfigureBoard() == errNone) &&
                       ConfigureBoard() == errNone && SignalHostReady() == errNone && TestDiscReady() == errNone;
  if (!started) {
    EndPlay();
    return false;
  }
  RequestLoop();
  return true;
}

bool CBrivanelDoc::NeedsReset(bool& reset) {
  SetParam(0, SharedAddress(offsetof(Shared, configBytes)));
  if (Control(codes::getConfig) != errNone) return false;
  const std::uint8_t* config = shared_->configBytes;
  reset = config[2] != static_cast<std::uint8_t>(sysMode_) || config[3] != static_cast<std::uint8_t>(rombug_) ||
          ((config[0] & kConfigFmvOff) != 0) == (fmv_ == 1) || (config[1] == 0) == (videoMode_ == 625);
  return true;
}

void CBrivanelDoc::ApplySettingsToConfig() {
  std::uint8_t* config = shared_->configBytes;
  config[0] = fmv_ == 1 ? static_cast<std::uint8_t>(config[0] & ~kConfigFmvOff)
                        : static_cast<std::uint8_t>(config[0] | kConfigFmvOff);
  config[1] = videoMode_ == 525 ? 0 : 1;
  config[2] = static_cast<std::uint8_t>(sysMode_);
  config[3] = static_cast<std::uint8_t>(rombug_);
}

std::int16_t CBrivanelDoc::ReconfigureBoard() {
  SetParam(0, SharedAddress(offsetof(Shared, configBytes)));
  if (Control(codes::getConfig) != errNone) return result_;
  ApplySettingsToConfig();
  SetParam(0, SharedAddress(offsetof(Shared, configBytes)));
  if (Control(codes::setConfig) != errNone) return result_;
  platform::Delay(30);
  if (showMessages_ != 0) PrintMessage(">>> Reset the board again because new configuration\n");
  host_.ShowProgress(
      "Restarting the board with the new configuration (its modules are downloaded again when it "
      "changed) ...");
  return Control(codes::resetIfChanged);
}

std::int16_t CBrivanelDoc::ConfigureBoard() {
  host_.ShowProgress("Lending the board its buffers and the folders of h0, dd and h1 ...");
  SetParam(0, showMessages_);
  if (Control(codes::setDiagnostics) != errNone) return result_;
  if (Status(codes::getMessageQueue) != errNone) return result_;
  messageQueue_ = Param(0);

  if (Status(codes::getReadBufferSize) != errNone) return result_;
  const std::uint32_t total = Param(0);
  const std::uint32_t each = Param(1);
  const std::uint32_t count = each == 0 ? 0 : total / each;
  if (count > kMaxReadBuffers) return result_ = errNoMemory;
  for (std::uint32_t i = 0; i < count; ++i) {
    const FarPtr buffer = platform::FarAlloc(each, true);
    if (buffer == 0) return result_ = errNoMemory;
    SetParam(0, buffer);
    SetParam(1, i);
    const std::int16_t lent = Control(codes::setReadBuffer);
    // A buffer lent before (a reset configures the board again) is no longer used once the new
    // one is lent.
    if (readBuffers_[i] != 0) platform::FarFree(readBuffers_[i]);
    readBuffers_[i] = buffer;
    if (lent != errNone) return result_;
  }
  readBufferCount_ = count;

  if (Status(codes::getDiskBufferSizes) != errNone) return result_;
  const FarPtr work = platform::FarAlloc(Param(0), true);
  const FarPtr translator = platform::FarAlloc(Param(1), true);
  if (work == 0 || translator == 0) {
    platform::FarFree(work);
    platform::FarFree(translator);
    return result_ = errNoMemory;
  }
  SetParam(0, work);
  SetParam(1, translator);
  const std::int16_t lent = Control(codes::setDiskBuffers);
  if (workBuffer_ != 0) platform::FarFree(workBuffer_);
  if (translatorBuffer_ != 0) platform::FarFree(translatorBuffer_);
  workBuffer_ = work;
  translatorBuffer_ = translator;
  if (lent != errNone) return result_;

  for (int device = 0; device < 3; ++device) {
    SetParam(0, SharedAddress(offsetof(Shared, folders) + static_cast<std::size_t>(device) * kFolderSize));
    SetParam(1, static_cast<std::uint32_t>(device));
    if (Control(codes::setDeviceRoot) != errNone) return result_;
  }
  if (playbackSpeed_ == 75) return result_ = errNone;
  SetParam(0, playbackSpeed_);
  return Control(codes::setPlaySpeed);
}

std::int16_t CBrivanelDoc::SignalHostReady() {
  SetParam(0, SharedAddress(offsetof(Shared, configBytes)));
  if (Control(codes::getConfig) != errNone) return result_;
  shared_->configBytes[0] |= kConfigHostReady;
  SetParam(0, SharedAddress(offsetof(Shared, configBytes)));
  return Control(codes::setConfig);
}

std::int16_t CBrivanelDoc::OpenSource() {
  IOParamBlock& source = shared_->sourceBlock;
  source.ioRefNum = kNoSource;
  source.ioCompletion = 0;
  source.ioMisc = 0;
  sourceIsDrive_ = 0;
  std::int16_t result = errNone;
  if (shared_->driveName[0] != 0) {
    result = driver_.DriveOpen(SharedAddress(offsetof(Shared, driveName)),
                               SharedAddress(offsetof(Shared, sourceBlock) + offsetof(IOParamBlock, ioRefNum)));
    if (result == errNone) result = driver_.DrivePreventRemoval(source.ioRefNum);
    sourceIsDrive_ = 1;
  } else if (shared_->sourcePath[0] != '\0') {
    source.ioNamePtr = SharedAddress(offsetof(Shared, sourcePath));
    source.ioVRefNum = 0;
    source.ioVersNum = 0;
    source.ioPermssn = 1;
    int handle = -1;
    if (platform::OpenFile(shared_->sourcePath, platform::OpenAccess::read, handle) == platform::DosError::none) {
      source.ioRefNum = static_cast<std::int16_t>(handle);
    } else {
      result = errOpen;
    }
    source.ioNamePtr = 0;
  }
  if (result != errNone) source.ioRefNum = kNoSource;
  return result;
}

std::int16_t CBrivanelDoc::SelectSource(bool drive) {
  dce_.dCtlStorage = kAllBits;
  SetParam(0, SharedAddress(offsetof(Shared, configBytes)));
  if (Control(codes::getConfig) != errNone) return result_;
  const bool selected = shared_->sourceBlock.ioRefNum != kNoSource;
  shared_->configBytes[0] = selected ? static_cast<std::uint8_t>(shared_->configBytes[0] | kConfigSourceSelected)
                                     : static_cast<std::uint8_t>(shared_->configBytes[0] & ~kConfigSourceSelected);
  SetParam(0, SharedAddress(offsetof(Shared, configBytes)));
  if (Control(codes::setConfig) != errNone) return result_;
  if (!selected) return result_ = errNone;
  SetParam(0, drive ? 1 : 0);
  if (Control(codes::setRealDrive) != errNone) return result_;
  SetParam(0, SharedAddress(offsetof(Shared, sourceBlock)));
  return Control(codes::selectDisc);
}

std::int16_t CBrivanelDoc::TestDiscReady() {
  if (SelectSource(sourceIsDrive_ != 0) != errNone) return result_;
  const std::int16_t reference = shared_->sourceBlock.ioRefNum;
  const bool ready = IsDriveReference(reference) && driver_.DriveTestUnitReady(reference) == errNone;
  if (ready) {
    if (Status(codes::getDiscInfo) != errNone) return result_;
    if (showMessages_ != 0) PrintMessage(">>> TestDiscReady: yes (cdType=%ld)\n", static_cast<long>(Param(0)));
  } else if (showMessages_ != 0) {
    PrintMessage(">>> TestDiscReady: no\n");
  }
  return result_ = errNone;
}

void CBrivanelDoc::RequestLoop() {
  playPending_ = 1;
  if (loopRunning_) {
    StopLoop();
  } else if (sysMode_ != kSystemModePreview || fileChosen_ != 0) {
    host_.PostPlayCdi();
  }
}

void CBrivanelDoc::OnPlayCdi() {
  if (closePending_ != 0) return;  // the window closes now; the host carries that out
  if (playPending_ == 1) {
    playPending_ = 0;
    RunPollingLoop();
  }
}

void CBrivanelDoc::RunPollingLoop() {
  host_.SetTitle(modeText_);
  stopRequested_ = 0;
  loopDone_ = false;
  loopRunning_ = true;
  if (!platform::ChangeDirectory(brivanelPath_)) {
    const std::optional<std::filesystem::path> hostPath = platform::HostPath(brivanelPath_);
    host_.ReportProblem(
        "Can't change to the directory Brivanel was installed",
        "BrivanelPath " + brivanelPath_ +
            (hostPath ? " is the folder " + hostPath->string() : " lies on a drive that is not mapped"));
  } else {
    RunPasses();
  }
  loopRunning_ = false;
  host_.PostPlayCdi();
}

void CBrivanelDoc::RunPasses() {
  PrintMessage(">>> Waiting for requests (Press Control-break to abort)...\n");
  result_ = errNone;
  std::uint32_t lastActivity = 0;
  int idlePasses = 0;
  while (result_ == errNone && !loopDone_) {
    host_.PollSerial();
    host_.IdleWork(idleCounter_);
    idleCounter_ = idleCounter_ + 1 > 1 ? 0 : idleCounter_ + 1;
    Control(codes::accRun);
    if (const std::optional<std::string> notice = platform::TakeSoundNotice()) {
      PrintMessage(">>> No sound from CD audio: %s\n", notice->c_str());
    }
    if (showMessages_ != 0) {
      const std::string text = FetchDiagnostic();
      if (!text.empty()) PrintMessage("%s", text.c_str());
    }
    if (result_ == errNone && mpegPreviewActive_ != 0) PollPreviewInLoop();
    if (result_ == errNone && Status(codes::getEjectRequest) == errNone && (Param(0) & 0xFF) != 0) {
      ejectOnClose_ = true;
      StopDisc();
    }
    if (!host_.PumpMessages()) {
      EndPlay();
      return;
    }
    loopDone_ = host_.ControlBreak() || stopRequested_ != 0;
    // Passes run back to back while the board asks for service; after a run of passes with
    // nothing to do the loop waits about a millisecond between passes.
    if (result_ == errNone) {
      pb_.csCode = codes::getServiceActivity;
      if (driver_.Status(pb_, dce_) == errNone && Param(0) != lastActivity) {
        lastActivity = Param(0);
        idlePasses = 0;
      } else if (++idlePasses >= kIdlePassesBeforeWaiting) {
        host_.IdleWait();
      }
    }
  }
  const std::int16_t result = result_;
  if (result != errNone && result != errPvPlayEndedEof && result != errPvPlaybackEndedEof) {
    if (showMessages_ != 0) PrintMessage(">>> DrvrControl(accRun) error: %hd\n", result);
    EndPlay();
  } else if (mpegPreviewActive_ != 0) {
    AfterLoopPreview();
  }
}

void CBrivanelDoc::StopLoop() {
  stopRequested_ = 1;
  PrintMessage(">>> Play stopped! \n");
}

std::int16_t CBrivanelDoc::StopDisc() {
  Control(codes::clearEjectRequest);
  CloseSource(sourceIsDrive_ != 0);
  SelectSource(false);
  return result_;
}

std::int16_t CBrivanelDoc::CloseSource(bool drive) {
  IOParamBlock& source = shared_->sourceBlock;
  const std::int16_t reference = source.ioRefNum;
  if (ejectOnClose_ && drive && reference != 0 && reference != kNoSource) {
    driver_.DriveAllowRemoval(reference);
    driver_.DriveEject(reference);
  }
  source.ioRefNum = kNoSource;
  DeviceControlEntry own{};
  own.dCtlStorage = kAllBits;
  pb_.csCode = codes::selectDisc;
  SetParam(0, SharedAddress(offsetof(Shared, sourceBlock)));
  const std::int16_t result = driver_.Control(pb_, own);
  if (reference != 0 && reference != kNoSource) {
    if (!IsDriveReference(reference)) {
      platform::CloseFile(reference);
    } else {
      driver_.DriveAllowRemoval(reference);
      driver_.DriveClose(reference);
    }
  }
  source.ioRefNum = kNoSource;
  return result_ = result;
}

void CBrivanelDoc::FreeBuffers() {
  for (FarPtr& buffer : readBuffers_) {
    platform::FarFree(buffer);
    buffer = 0;
  }
  readBufferCount_ = 0;
  platform::FarFree(workBuffer_);
  platform::FarFree(translatorBuffer_);
  workBuffer_ = 0;
  translatorBuffer_ = 0;
}

bool CBrivanelDoc::EndPlay() {
  bool failed = false;
  failureCode_ = result_;
  if (result_ != errNone) {
    if (showMessages_ != 0)
      PrintMessage(">>> DrvrControl/DrvrStatus error: %hd %s\n", result_, ResultCodeText(result_));
    failed = true;
  }
  Control(codes::saveNvram);
  ejectOnClose_ = false;
  CloseSource(sourceIsDrive_ != 0);
  if (readBuffers_[0] != 0) {
    for (std::uint32_t i = 0; i < readBufferCount_; ++i) {
      SetParam(0, 0);
      SetParam(1, i);
      Control(codes::setReadBuffer);
    }
  }
  if (workBuffer_ != 0) {
    SetParam(0, 0);
    SetParam(1, 0);
    Control(codes::setDiskBuffers);
  }
  FreeBuffers();
  result_ = driver_.Close(pb_, dce_);
  if (showMessages_ != 0) PrintMessage(">>> Deinstallation diagnostic (DrvrClose): %hd\n", result_);
  PrintMessage(">>> Stelvarin Ended!\n");
  PrintMessage("\n");
  ended_ = true;
  if (!failed) failureCode_ = result_;
  return !failed && result_ == errNone;
}

std::string CBrivanelDoc::FetchDiagnostic() {
  MsgQueue* queue = platform::ResolveFarAs<MsgQueue>(messageQueue_);
  std::string text;
  std::uint32_t tag = 0;
  if (queue == nullptr || !TakeQueuedMessage(*queue, text, tag)) return {};
  return text;
}

}  // namespace brivanel
