// CBrivanelApp: the player on the desktop. It shows the splash, registers the three messages, reads
// the settings, runs the player's start-up (StartUp: the board window, the board stand-in when no
// real board is configured, the driver, the drive device, the modules folder), creates the main
// window with its document and terminal view, and posts "PLAYINIMSG", which starts the play. It watches the stand-in
// while the play runs and turns the stop signals (SIGINT, SIGTERM, SIGHUP) into a close of the main window, which ends
// the play properly.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QSplashScreen>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

#include "player/core/StartUp.h"

namespace brivanel {

class CMainFrame;

struct WindowOptions {
  // The options of the play, as for a play without a window.
  PlayOptions play;
  // Saves a picture of the window to this file once a play has run for a few seconds, then closes.
  std::optional<std::string> screenshot;
  int splashMilliseconds = 2500;
};

class CBrivanelApp : public QObject {
 public:
  explicit CBrivanelApp(WindowOptions options);
  ~CBrivanelApp() override;

  // The start-up steps; false when the program cannot go on (no window is left open then).
  bool InitInstance();
  CMainFrame* MainFrame() const;
  const StartUp& Started() const { return startUp_; }

 private:
  std::string TerminalDevice(int port) const;
  void WatchBoard();
  void LetBoardGo();
  void OnLineLost(const QString& detail);
  void OnStopSignal();
  void TakeScreenshot();
  void Fail(const std::string& text, const std::string& detail);

  WindowOptions options_;
  StartUp startUp_;
  std::unique_ptr<QSplashScreen> splash_;
  QPointer<CMainFrame> frame_;
  std::unique_ptr<QSocketNotifier> stopSignals_;
  QTimer boardWatch_;
  QElapsedTimer playing_;
  // The stand-in has run its script: it goes once the play has ended.
  bool boardScriptDone_ = false;
};

// The splash picture (bitmap 110), as wide as its texts need at the platform's font.
QPixmap SplashPicture();

// The whole program with its window; the exit status.
int RunWindow(int argc, char** argv, WindowOptions options);

}  // namespace brivanel
