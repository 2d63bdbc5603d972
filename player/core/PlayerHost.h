// What the playback cycle needs from the program around it: the registered messages, the message
// pump of the nested polling loop, the keyboard's Control-Break, and the few pieces of window the
// cycle touches. The desktop window and the headless front end each provide one.
#pragma once

#include <string>

namespace brivanel {

class PlayerHost {
 public:
  virtual ~PlayerHost() = default;

  // "PLAYMSG": prints a text in the terminal view (sent: handled before the caller goes on).
  virtual void PlayMessage(const std::string& text) = 0;
  // "PLAYCDIMSG": posted; the polling loop starts (again) when it is handled.
  virtual void PostPlayCdi() = 0;
  // Handles every waiting message; false when the quit request came (the loop then ends at once).
  virtual bool PumpMessages() = 0;
  // Control-Break is held down.
  virtual bool ControlBreak() = 0;
  // The framework's idle work, with the alternating idle counter.
  virtual void IdleWork(long counter) = 0;
  // Serial events of the terminal, while it polls.
  virtual void PollSerial() = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void MessageBox(const std::string& text) = 0;
  // A message box for a failure, with the file, folder or value at fault as its detail.
  virtual void ReportProblem(const std::string& text, const std::string& detail) {
    MessageBox(detail.empty() ? text : text + " (" + detail + ")");
  }
  // A long step of the cycle begins (installing the board, downloading its modules, ...): the
  // window shows it until the next step or the end of the operation.
  virtual void ShowProgress(const std::string& /*step*/) {}
  // Called when several passes in a row found nothing to do: waits a little (about a millisecond)
  // so that an idle board does not keep a whole processor busy.
  virtual void IdleWait() = 0;
};

}  // namespace brivanel
