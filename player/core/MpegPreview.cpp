/*
 * Turns the preview dialog's button clicks into PreviewControl calls on the document and sets the
 * panel's buttons. started_ decides whether Play, Slow or Next prepares the MPEG file and requests
 * the polling loop, or sends a control to the program that is already running. step_ doubles on
 * each FastForward or Rewind up to 256 and goes back to 1 on Next, Pause and Freeze. Any result
 * other than errNone ends the play, but the method still goes on with its remaining steps.
 */
#include "player/core/MpegPreview.h"

#include <algorithm>

#include "player/core/Document.h"

namespace brivanel {

namespace {

// The largest speed step that FastForward and Rewind send.
constexpr std::uint16_t kMaxStep = 256;
constexpr std::uint16_t kNormalPlay = 1;
constexpr std::uint16_t kSlowPlay = 4;

}  // namespace

void LockSteppingButtons(PreviewPanel& panel) {
  for (int id : {mpeg_button::ff, mpeg_button::frz, mpeg_button::next, mpeg_button::pause, mpeg_button::rew,
                 mpeg_button::slow}) {
    panel.EnableButton(id, false);
  }
  panel.EnableButton(mpeg_button::stop, true);
}

// Takes bytes 3, 2 and 1 of time and ignores the lowest byte. For example, 0x0A0B0C00 gives
// "10:11:12".
std::string PreviewTimeText(std::uint32_t time) {
  std::string text;
  for (int shift = 24; shift >= 8; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(time >> shift);
    if (!text.empty()) text += ':';
    text += static_cast<char>('0' + byte / 10);
    text += static_cast<char>('0' + byte % 10);
  }
  return text;
}

CMpegPreview::CMpegPreview(CBrivanelDoc& document, PreviewPanel& panel) : document_(document), panel_(panel) {}

void CMpegPreview::Open() {
  for (int id : {mpeg_button::next, mpeg_button::play, mpeg_button::slow}) panel_.EnableButton(id, true);
  for (int id : {mpeg_button::ff, mpeg_button::frz, mpeg_button::pause, mpeg_button::rew, mpeg_button::stop}) {
    panel_.EnableButton(id, false);
  }
}

void CMpegPreview::EndPlayOnFailure(std::int16_t result) {
  if (result != errNone) document_.EndPlay();
}

// The first Play, Slow or Next: the preview program is prepared and the polling loop started.
void CMpegPreview::StartFile(std::uint16_t code, std::uint32_t mode) {
  // A failed preparation ends the play, yet the control is still sent, the loop is still requested
  // and started_ is still set.
  EndPlayOnFailure(document_.PrepareMpeg());
  // Next frame sends only the board name; play sends the name and the mode.
  if (code == codes::previewNextFrame) {
    EndPlayOnFailure(document_.PreviewControl(code, {document_.MpegBoardName()}));
  } else {
    EndPlayOnFailure(document_.PreviewControl(code, {document_.MpegBoardName(), mode}));
  }
  document_.RequestLoop();
  started_ = 1;
}

void CMpegPreview::Play() {
  if (started_ == 0) {
    playMode_ = kNormalPlay;
    StartFile(codes::previewPlayFile, kNormalPlay);
  } else {
    // Once started, Play sends previewPlayOn and no mode.
    EndPlayOnFailure(document_.PreviewControl(codes::previewPlayOn));
  }
  panel_.EnableButton(mpeg_button::next, false);
  panel_.EnableButton(mpeg_button::play, false);
  panel_.EnableButton(mpeg_button::stop, true);
}

void CMpegPreview::Slow() {
  playMode_ = kSlowPlay;
  if (started_ == 0) {
    StartFile(codes::previewPlayFile, kSlowPlay);
  } else {
    EndPlayOnFailure(document_.PreviewControl(codes::previewSlowMode, {kSlowPlay}));
  }
  LockSteppingButtons(panel_);
}

void CMpegPreview::Next() {
  if (started_ == 0) {
    StartFile(codes::previewNextFrame, 0);
  } else {
    // csParam[0] stays as the last call left it: inside the polling loop the eject flag just read,
    // normally 0, so the preview program goes on without a new name.
    EndPlayOnFailure(document_.PreviewControl(codes::previewNextFrame));
  }
  panel_.EnableButton(mpeg_button::play, false);
  LockSteppingButtons(panel_);
  step_ = 1;
}

void CMpegPreview::SendSpeed(std::int32_t speed) {
  // A negative speed reaches the driver as its 32-bit two's-complement value, so -8 becomes
  // 0xFFFFFFF8.
  EndPlayOnFailure(document_.PreviewControl(codes::previewChangeSpeed, {static_cast<std::uint32_t>(speed)}));
  LockSteppingButtons(panel_);
}

void CMpegPreview::FastForward() {
  // FastForward and Rewind share step_. Two FastForwards from 1 reach 4; a Rewind then sends -8.
  // From 256 the step stays at 256.
  step_ = std::min<std::uint16_t>(static_cast<std::uint16_t>(step_ * 2), kMaxStep);
  SendSpeed(step_);
}

void CMpegPreview::Rewind() {
  step_ = std::min<std::uint16_t>(static_cast<std::uint16_t>(step_ * 2), kMaxStep);
  SendSpeed(-static_cast<std::int32_t>(step_));
}

void CMpegPreview::Pause() {
  EndPlayOnFailure(document_.PreviewControl(codes::previewPause));
  LockSteppingButtons(panel_);
  step_ = 1;
}

void CMpegPreview::Freeze() {
  EndPlayOnFailure(document_.PreviewControl(codes::previewFreeze));
  LockSteppingButtons(panel_);
  step_ = 1;
}

void CMpegPreview::Stop() {
  EndPlayOnFailure(document_.PreviewControl(codes::previewStop));
  // The result is cleared after the stop, and the eject and loop stop in Cancel follow both calls.
  EndPlayOnFailure(document_.PreviewControl(codes::previewClearResult));
  Cancel();
}

void CMpegPreview::Cancel() {
  // Ejecting is requested before the disc and the loop are stopped.
  document_.SetEjectOnClose();
  document_.StopDisc();
  document_.StopLoop();
}

}  // namespace brivanel
