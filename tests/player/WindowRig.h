// The player's real window on Qt's offscreen platform, with the real driver and the board stand-in
// as its child process, in folders and a board window of the test's own. A test lists steps, each
// waiting for a condition and then acting as a person would (commands, dialogs, keys, the mouse);
// the steps run from a timer, so they also run inside the polling loop and inside modal dialogs.
// A step begins only when the actions before it have returned, except an answer to a dialog, which
// runs while the action that opened the dialog waits in it. The last step closes the window;
// RunSteps returns once it has closed.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/WindowBus.h"
#include "player/core/Document.h"
#include "player/gui/BrivanelApp.h"
#include "player/gui/MainFrame.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestWindow.h"

namespace brivanel::player_test {

// Creates the one application object of the test program, on the offscreen platform.
void EnsureApplication();

// Keys of section "Options" of BRIVANEL.INI.
using Settings = std::map<std::string, std::string>;

class WindowRig {
 public:
  // The settings are written before the player starts.
  explicit WindowRig(const Settings& settings = {}, int splashMilliseconds = 0);
  ~WindowRig();
  WindowRig(const WindowRig&) = delete;
  WindowRig& operator=(const WindowRig&) = delete;

  // Before Start: console commands for the board stand-in (--script).
  void Script(const std::vector<std::string>& lines);
  // The player's start-up; false when it failed.
  bool Start();
  // The same with these options of the command line (the script of Script stands for --script).
  bool Start(PlayOptions options);
  CBrivanelApp& App() { return *app_; }

  CMainFrame& Frame();
  CBrivanelDoc& Doc() { return Frame().Document(); }
  CBrivanelView& View() { return Frame().View(); }
  testing_support::TempFolder& Dir() { return dir_; }
  // The C: drive's host folder.
  std::filesystem::path DriveC() const;

  // Steps.
  void Then(const std::string& what, std::function<bool()> ready, std::function<void()> action);
  void Do(const std::string& what, std::function<void()> action);
  void WaitFor(const std::string& what, std::function<bool()> ready);
  // As WaitFor, but gives up after seconds (counted from when the step's turn comes) and fails.
  void WaitAtMost(const std::string& what, std::function<bool()> ready, int seconds);
  // Triggers a command from the menu.
  void Command(int id);
  // Answers the visible dialog with this object name ("QMessageBox" for a message box).
  void Answer(const QString& name, std::function<void(QDialog*)> action);
  // Waits for the polling loop to run.
  void WaitForPlay();
  // Ends with closing the main window and runs every step.
  void RunSteps();

  // What the terminal view shows.
  std::string Screen();
  bool ScreenHas(const std::string& text);
  // The value of a key in section "Options" of BRIVANEL.INI, "" when missing.
  std::string Setting(const std::string& key) const;
  void RemoveSetting(const std::string& key) const;
  // The board window as the board sees it.
  platform::WindowBus& BoardWindow();
  const std::string& WindowName() const { return windowName_; }

  static QDialog* VisibleDialog(const QString& name);

 private:
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> action;
    bool answer = false;  // runs while the action before it waits in its dialog
  };
  void Tick();

  testing_support::TempFolder dir_;
  testing_support::ScopedEnvironment environment_;
  std::string windowName_;
  // The process keeps the window settings it read first: each rig points them at its own window.
  testing_support::ScopedWindowSettings windowSettings_;
  int splashMilliseconds_;
  std::optional<std::string> script_;
  std::unique_ptr<CBrivanelApp> app_;
  platform::WindowLease window_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  int running_ = 0;  // actions begun and not yet returned
  QElapsedTimer waiting_;
  bool toldWaiting_ = false;
};

}  // namespace brivanel::player_test
