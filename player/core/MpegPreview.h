// The MPEG preview dialog's logic without its widgets: what each button sends the board's preview
// program and which buttons it leaves enabled. The dialog forwards its button clicks here and
// shows the button states through its PreviewPanel.
//
// Every driver failure of a button ends the play; the button still goes on with its next step.
#pragma once

#include <cstdint>

#include "player/core/PreviewPanel.h"

namespace brivanel {

class CBrivanelDoc;

class CMpegPreview {
 public:
  CMpegPreview(CBrivanelDoc& document, PreviewPanel& panel);

  // The buttons as the dialog starts: "Next", "Play" and "Slow" enabled, the others disabled.
  void Open();

  void Play();
  void Slow();
  void Next();
  void FastForward();
  void Rewind();
  void Pause();
  void Freeze();
  // "Stop" (the dialog's OK): stops the preview program, clears its result, ejects and stops the
  // loop. The dialog is destroyed afterwards.
  void Stop();
  // Escape or the close box: ejects and stops the loop without telling the preview program.
  void Cancel();

  std::uint16_t PlayMode() const { return playMode_; }

 private:
  void EndPlayOnFailure(std::int16_t result);
  void StartFile(std::uint16_t code, std::uint32_t mode);
  void SendSpeed(std::int32_t speed);

  CBrivanelDoc& document_;
  PreviewPanel& panel_;
  std::uint16_t started_ = 0;
  std::uint16_t step_ = 1;
  std::uint16_t playMode_ = 1;
};

}  // namespace brivanel
