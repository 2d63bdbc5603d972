// CMainFrame: the player's one top-level window. It carries the menu, the toolbar and the status
// bar, holds the document and its terminal view, handles the registered messages, and is the
// playback cycle's host: the nested polling loop pumps the Qt events through it.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/WindowBus.h"
#include "player/core/AppSettings.h"
#include "player/core/Commands.h"
#include "player/core/Document.h"
#include "player/core/PlayerHost.h"
#include "player/gui/BrivanelView.h"

class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QMimeData;
class QToolBar;

namespace brivanel {

class MpegPreviewDialog;
class FilePreviewDialog;

// The last file a chooser returned, kept for the life of the program.
struct LastChoice {
  QString path = QStringLiteral("C:\\");
  bool firstTime = true;
};

class CMainFrame : public QMainWindow, public PlayerHost {
  Q_OBJECT

 public:
  // portDevice gives the device a terminal port (1 to 4) is wired to; startDetail says where the
  // board is and where its modules come from, for the box shown when a play cannot start.
  CMainFrame(const AppSettings& settings, DriverLibrary& driver, std::function<std::string(int)> portDevice,
             std::string startDetail);
  ~CMainFrame() override;

  // The new-document step: connects the terminal (the start-up then gives the document its mode
  // text and source).
  void NewDocument();

  CBrivanelDoc& Document() { return *document_; }
  CBrivanelView& View() { return *view_; }
  QAction* Action(int id) const;
  QToolBar* ToolBar() const { return toolBar_; }
  QString MessageText() const;
  QLabel* Indicator(const QString& text) const;
  MpegPreviewDialog* MpegDialog() const;
  FilePreviewDialog* FileDialog() const;
  // Brings every command's enable and check state up to date.
  void UpdateCommandStates();

  // PlayerHost.
  void PlayMessage(const std::string& text) override;
  void PostPlayCdi() override;
  bool PumpMessages() override;
  bool ControlBreak() override;
  void IdleWork(long counter) override;
  void PollSerial() override;
  void SetTitle(const std::string& title) override;
  void MessageBox(const std::string& text) override;
  void ReportProblem(const std::string& text, const std::string& detail) override;
  void IdleWait() override;
  void ShowProgress(const std::string& step) override;
  // The board window the idle loop sleeps on: with the board stand-in, an idle play waits for its
  // doorbell instead of looking again every millisecond.
  void WatchWindow(platform::WindowLease window) { idleWindow_ = std::move(window); }

  // A long action: its text stays in the status bar until it is done.
  void ShowProgress(const QString& text);
  void ShowIdleText();

  // The board has ended (or its script is done): prints line, keeps status in the status bar, and
  // ends the play, at once or when the polling loop has ended. The window stays open.
  void BoardEnded(const std::string& line, const QString& status);
  // The terminal's serial line failed: the box that says so.
  void ReportLineLost(const QString& detail);

 signals:
  // The terminal's serial line failed; detail names the port, its device and the reason.
  void TerminalLineLost(const QString& detail);

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateCommands();
  void CreateMenus();
  void CreateToolBar();
  void CreateStatusBar();
  QMenu* AddMenu(QMenu* parent, const QString& title);
  void AddCommand(QMenu* menu, int id);
  void Run(int id);
  void WithProgress(const QString& text, const std::function<void()>& action);

  void OnPlayIni();
  void OnPlayCdi();

  void OpenCommand();
  void PreviewCommand(int id);
  void FolderCommand(int device);
  void BaseAddressCommand();
  void DriveCommand();
  void SpeedsCommand();
  void SoundCommand();
  void EmulateMouseCommand();
  void ConnectCommand();
  void TerminalSettingsCommand();
  void RunBoardCommand(int id);
  void EndMouseEmulation();
  std::optional<QString> ChooseFile(LastChoice& choice, const QString& title, const QString& filters,
                                    const QString& name);
  void SaveWindowState() const;
  void RestoreWindowState();
  void UpdateLockIndicators();
  bool IsControlBreak(const QKeyEvent& key) const;
  void GrowToFit();
  std::optional<QString> DroppedImage(const QMimeData* mime) const;

  std::unique_ptr<CBrivanelDoc> document_;
  CBrivanelView* view_ = nullptr;
  std::string startDetail_;
  std::map<int, QAction*> actions_;
  QToolBar* toolBar_ = nullptr;
  QLabel* message_ = nullptr;
  std::map<QString, QLabel*> indicators_;
  QString idleText_;
  LastChoice lastImage_;
  std::map<int, LastChoice> lastPreview_;
  QPointer<MpegPreviewDialog> mpegDialog_;
  QPointer<FilePreviewDialog> fileDialog_;
  QElapsedTimer sinceStateUpdate_;
  bool controlBreak_ = false;
  bool quitRequested_ = false;
  // The board has ended while the loop ran: the play ends once the loop has.
  bool endPlayPending_ = false;
  platform::WindowLease idleWindow_;
  std::uint32_t doorbell_ = 0;
};

}  // namespace brivanel
