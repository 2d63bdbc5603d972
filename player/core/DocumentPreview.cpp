// CBrivanelDoc: media preview. The board's preview program plays single files; the document
// mounts the chosen file, talks to the program through the driver's preview codes, and polls it
// during an MPEG play to keep the MPEG dialog and the ">>> Preview: " lines up to date.
#include <cstdio>
#include <initializer_list>

#include "platform/Clock.h"
#include "player/core/Document.h"

namespace brivanel {

namespace {

// All three capability bits must be set, or WaitPreviewReady returns errPvNotSupported.
constexpr std::uint32_t kNeededCapabilities = 0x01 | 0x02 | 0x04;
constexpr std::uint32_t kStateReady = 16;
// After the first look, up to 9 more looks one second (60 ticks) apart, so about nine seconds at
// most.
constexpr int kReadyLooks = 9;
constexpr std::uint32_t kOneSecondInTicks = 60;
constexpr char kFirstLineMarker[] = "\x01";

bool StateIn(std::uint32_t state, std::initializer_list<std::uint32_t> states) {
  for (std::uint32_t s : states) {
    if (state == s) return true;
  }
  return false;
}

// Where the file name begins in a path: after its last folder separator.
std::size_t NameStart(const std::string& path) {
  // Both separators count. A path with none starts its name at 0.
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? 0 : separator + 1;
}

}  // namespace

std::int16_t CBrivanelDoc::PreviewCall(std::uint16_t code, bool status) {
  // Each call gets a fresh control entry with dCtlStorage all ones instead of dce_. The result is
  // kept in result_ as well, so callers can return result_ after a failure.
  DeviceControlEntry own{};
  own.dCtlStorage = 0xFFFFFFFF;
  pb_.csCode = code;
  result_ = status ? driver_.Status(pb_, own) : driver_.Control(pb_, own);
  return result_;
}

std::int16_t CBrivanelDoc::PreviewControl(std::uint16_t code, std::initializer_list<std::uint32_t> params) {
  int index = 0;
  // Values fill csParam from index 0. With no values the block is left as it was.
  for (std::uint32_t value : params) SetParam(index++, value);
  return PreviewCall(code, false);
}

std::int16_t CBrivanelDoc::PreviewStatus(std::uint16_t code) { return PreviewCall(code, true); }

FarPtr CBrivanelDoc::MpegBoardName() const {
  // The name depends on the preview state: "/cd@" while an MPEG preview is active, "/cd@+"
  // otherwise. It is written into the shared segment so the driver can read it at the returned
  // address.
  CopyCut(shared_->mpegName, sizeof shared_->mpegName, mpegPreviewActive_ != 0 ? "/cd@" : "/cd@+");
  return SharedAddress(offsetof(Shared, mpegName));
}

FarPtr CBrivanelDoc::BoardFilePathAddress() const { return SharedAddress(offsetof(Shared, boardFilePath)); }

std::string CBrivanelDoc::BoardFilePath() const { return shared_->boardFilePath; }

bool CBrivanelDoc::ChoosePreviewFile(const std::string& path, std::string& error) {
  if (path.size() >= kSourcePathSize) {
    error = "The path " + path + " is longer than the " + std::to_string(kSourcePathSize - 1) +
            " characters the player keeps for a preview file.";
    return false;
  }
  // Only the path is set here. The mount happens in StartMpegPreview or StartFilePreview.
  SetSourcePath(path);
  return true;
}

void CBrivanelDoc::StartMpegPreview(PreviewPanel& panel) {
  // The file is mounted before the MPEG flag is set. The line state is reset so the first
  // formatted line always differs from the last one and is printed. The panel stays held until
  // ForgetMpegPanel or AfterLoopPreview drops it.
  fileChosen_ = 1;
  MountSource();
  mpegPreviewActive_ = 1;
  previewLine_ = kFirstLineMarker;
  lastPreviewLine_.clear();
  previewFileName_ = std::string(shared_->sourcePath).substr(NameStart(shared_->sourcePath));
  mpegPanel_ = &panel;
  mpegDialogGone_ = 0;
}

bool CBrivanelDoc::StartFilePreview() {
  const std::string path = shared_->sourcePath;
  const std::size_t nameStart = NameStart(path);
  // A host path keeps "/" as its separator; a DOS path ends its folder with "\".
  const char separator = nameStart > 0 ? path[nameStart - 1] : '\\';
  // For example, "/home/a/clip.mpg" gives folder "/home/a/" and name "clip.mpg". A bare "clip.mpg"
  // gives folder "\" and the whole name.
  const std::string folder = path.substr(0, nameStart == 0 ? 0 : nameStart - 1) + separator;
  // The file's folder becomes device 2. Nothing is mounted if the document or the driver refuses
  // it.
  if (!SetFolder(2, folder)) return false;
  SetParam(0, SharedAddress(offsetof(Shared, folders) + 2 * kFolderSize));
  SetParam(1, 2);
  if (Control(codes::setDeviceRoot) != errNone) return false;
  previewFileName_ = path.substr(nameStart);
  CopyCut(shared_->boardFilePath, kBoardFilePathSize, "/h1/" + previewFileName_);
  fileChosen_ = 1;
  MountSource();
  return true;
}

void CBrivanelDoc::ForgetMpegPanel(const PreviewPanel& panel) {
  // A panel other than the one registered is ignored.
  if (mpegPanel_ != &panel) return;
  mpegPanel_ = nullptr;
  mpegDialogGone_ = 1;
}

std::int16_t CBrivanelDoc::WaitPreviewReady() {
  if (PreviewStatus(codes::previewGetCapabilities) != errNone) return result_;
  if ((Param(0) & kNeededCapabilities) != kNeededCapabilities) return result_ = errPvNotSupported;
  if (PreviewStatus(codes::previewGetState) != errNone) return result_;
  std::uint32_t state = Param(0);
  // For example, not ready at the first look but ready at the second loop look returns errNone
  // after two one-second delays. A failing status call returns its code at once.
  for (int look = 0; look < kReadyLooks && state != kStateReady; ++look) {
    platform::Delay(kOneSecondInTicks);
    if (PreviewStatus(codes::previewGetState) != errNone) return result_;
    state = Param(0);
  }
  return result_ = state == kStateReady ? errNone : errPvMpegStart;
}

std::int16_t CBrivanelDoc::PrepareMpeg() {
  // The setup calls stop at the first failure. Shorter lists leave later csParam entries as
  // earlier calls set them, e.g. the picture call keeps csParam[3] at 0 from the area call.
  if (PreviewControl(codes::previewSetupArea, {0, 0, 0, 0}) != errNone) return result_;
  if (PreviewControl(codes::previewSetupPicture, {23, 768, 480}) != errNone) return result_;
  if (PreviewControl(codes::previewSetupWindow, {0, 0, 0, 0}) != errNone) return result_;
  if (PreviewControl(codes::previewSetupViewport, {0, 0, 768, 480}) != errNone) return result_;
  return PreviewControl(codes::previewSetDisplay, {0x00800080});
}

std::int16_t CBrivanelDoc::PreviewPoll() {
  previewLineValid_ = false;
  if (PreviewStatus(codes::previewGetResult) != errNone) return result_;
  const auto programResult = static_cast<std::int16_t>(Param(0));
  // A nonzero result from the preview program itself becomes result_, and no line is shown.
  if (programResult != errNone) return result_ = programResult;
  previewLineValid_ = true;
  if (PreviewStatus(codes::previewGetState) != errNone) return result_;
  const std::uint32_t state = Param(0);
  if (PreviewStatus(codes::previewGetCommandTaken) != errNone) return result_;
  const bool taken = Param(0) != 0;

  // Buttons are only enabled here, and only when the program took the command and a panel exists.
  // State 32 enables pause; states 2, 64 and 128 enable ff and rew, and next except in 128. Play
  // is enabled in all four.
  if (taken && mpegPanel_ != nullptr && StateIn(state, {2, 32, 64, 128})) {
    if (state != 32) {
      mpegPanel_->EnableButton(mpeg_button::ff, true);
      mpegPanel_->EnableButton(mpeg_button::rew, true);
      if (state != 128) mpegPanel_->EnableButton(mpeg_button::next, true);
    } else {
      mpegPanel_->EnableButton(mpeg_button::pause, true);
    }
    mpegPanel_->EnableButton(mpeg_button::play, true);
  } else if (taken && mpegPanel_ != nullptr && state == 1) {
    if (mpegPanel_->PlayMode() == 1) {
      for (int id : {mpeg_button::pause, mpeg_button::ff, mpeg_button::frz, mpeg_button::next, mpeg_button::rew,
                     mpeg_button::slow}) {
        mpegPanel_->EnableButton(id, true);
      }
    } else {
      mpegPanel_->EnableButton(mpeg_button::play, true);
    }
  }
  // Only states 1, 64 and 128 format a line. Any other state returns success with no line, so
  // nothing is printed.
  if (!StateIn(state, {1, 64, 128})) {
    previewLineValid_ = false;
    return result_ = errNone;
  }

  if (PreviewStatus(codes::previewGetPictureAndTime) != errNone) return result_;
  const auto rate = static_cast<long>(Param(0));
  const auto width = static_cast<long>(Param(1));
  const auto height = static_cast<long>(Param(2));
  const std::string time = PreviewTimeText(Param(3));
  char size[32];
  char rateText[32];
  // Width and height are shown halved, e.g. 768 by 480 shows "384*240".
  std::snprintf(size, sizeof size, "%ld*%ld", width / 2, height / 2);
  std::snprintf(rateText, sizeof rateText, "%ld fps", rate);
  if (mpegPanel_ != nullptr) mpegPanel_->ShowValues(size, rateText, time);
  char line[kPreviewLineSize];
  std::snprintf(line, sizeof line, "size: %ld*%ld, rate: %ld fps, time: %s", width / 2, height / 2, rate, time.c_str());
  previewLine_ = line;
  return result_ = errNone;
}

void CBrivanelDoc::PollPreviewInLoop() {
  PreviewPoll();
  // A line is printed only when the poll succeeded and it differs from the last printed one, so
  // unchanged values appear once.
  if (result_ != errNone || !previewLineValid_ || previewLine_ == lastPreviewLine_) return;
  lastPreviewLine_ = previewLine_;
  PrintMessage(">>> Preview: %s\n", previewLine_.c_str());
}

void CBrivanelDoc::AfterLoopPreview() {
  // With the dialog gone the pointer is dropped. Otherwise every playback button is disabled and
  // only stop stays enabled, with the panel still held.
  if (mpegDialogGone_ != 0 || mpegPanel_ == nullptr) {
    mpegPanel_ = nullptr;
    return;
  }
  for (int id : {mpeg_button::ff, mpeg_button::frz, mpeg_button::next, mpeg_button::pause, mpeg_button::play,
                 mpeg_button::rew, mpeg_button::slow}) {
    mpegPanel_->EnableButton(id, false);
  }
  mpegPanel_->EnableButton(mpeg_button::stop, true);
}

}  // namespace brivanel
