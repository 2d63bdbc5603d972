/*
 * Builds the main window around the terminal view and a document, and turns menu and toolbar
 * commands into document and view calls. It also serves as the document's host: it pumps events,
 * reports Control-Break, and shows progress and messages. Every command is one QAction stored by
 * id in actions_. Run dispatches a trigger, and UpdateCommandStates refreshes enabled and checked
 * states from a CommandContext read off the document and view. While the document's loop runs, a
 * close, a quit or the end of play is recorded (the document's close pending, quitRequested_,
 * endPlayPending_) instead of done. OnPlayCdi carries it out when a PlayCdi event arrives.
 */
#include "player/gui/MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QUrl>

#include <filesystem>

#include "platform/Clock.h"
#include "platform/DosPaths.h"
#include "platform/SoundOutput.h"
#include "player/core/DeviceFolders.h"
#include "player/core/ResultCodes.h"
#include "player/gui/LockKeys.h"
#include "player/gui/OptionDialogs.h"
#include "player/gui/PreviewDialogs.h"
#include "player/gui/RegisteredMessages.h"
#include "player/gui/SoundDialog.h"
#include "player/gui/ToolbarIcons.h"

namespace brivanel {

namespace {

// Suffix of every window title and the caption of ReportProblem's boxes.
const QString kAppTitle = QStringLiteral("Stelvarin for Windows");
const QString kReady = QStringLiteral("Ready");
// Idle text of the message pane while mouse emulation is on.
const QString kEmulationText = QStringLiteral("Hold Ctrl key and click left button to end mouse emulation");
// Minimum gap between IdleWork's state refreshes, so menus and toolbar follow the document at most
// about 20 times a second while the loop runs.
constexpr qint64 kStateUpdateMilliseconds = 50;
// Ctrl+Pause arrives on X as the key symbol Break, for which Qt has no key code.
constexpr quint32 kBreakKeySymbol = 0xFF6B;
// Also treated as Control-Break when Ctrl is held; see IsControlBreak.
constexpr quint32 kPauseKeySymbol = 0xFF13;

QString FromStd(const std::string& text) { return QString::fromStdString(text); }

struct FileFilter {
  QString description;
  QString patterns;  // separated by ";"
};

// Qt's form of a list of filters: "description (patterns)" each; the dialog shows only the
// description. "All Files" matches every name, with or without a dot.
QString Filters(std::initializer_list<FileFilter> filters) {
  QStringList parts;
  for (const FileFilter& filter : filters) {
    QString patterns = filter.patterns;
    // For example, {"All Files (*.*)", "*.*"} becomes "All Files (*.*) (*)", and {"X", "*.a;*.b"}
    // becomes "X (*.a *.b)".
    if (patterns == QStringLiteral("*.*")) patterns = QStringLiteral("*");
    parts << QStringLiteral("%1 (%2)").arg(filter.description, patterns.replace(QLatin1Char(';'), QLatin1Char(' ')));
  }
  // ChooseFile splits on the same ";;" separator.
  return parts.join(QStringLiteral(";;"));
}

// Window geometry and toolbar state are kept in this INI file: read at construction, written when
// the window closes.
std::filesystem::path WindowStateFile() { return platform::WindowsDirectory() / "Brivanel-window.conf"; }

}  // namespace

// The document is created first, with this frame as its host, because the view and the commands
// read it. Commands must exist before the menus and toolbar, which look actions up by id. The
// application-wide filter sees keys for every window. resize(sizeHint()) is the default size,
// which a saved geometry then overrides.
CMainFrame::CMainFrame(const AppSettings& settings, DriverLibrary& driver, std::function<std::string(int)> portDevice,
                       std::string startDetail)
    : document_(std::make_unique<CBrivanelDoc>(settings, driver, *this)), startDetail_(std::move(startDetail)) {
  setObjectName(QStringLiteral("mainFrame"));
  setWindowTitle(QStringLiteral("Untitled - ") + kAppTitle);
  view_ = new CBrivanelView(*document_, std::move(portDevice), this);
  setCentralWidget(view_);
  CreateCommands();
  CreateMenus();
  CreateToolBar();
  CreateStatusBar();
  connect(view_, &CBrivanelView::ConnectionChanged, this, &CMainFrame::UpdateCommandStates);
  connect(view_, &CBrivanelView::MouseEmulationEnded, this, &CMainFrame::EndMouseEmulation);
  connect(view_, &CBrivanelView::LineLost, this, &CMainFrame::TerminalLineLost);
  qApp->installEventFilter(this);
  setAcceptDrops(true);
  resize(sizeHint());
  RestoreWindowState();
  UpdateCommandStates();
  UpdateLockIndicators();
  // Timer read by IdleWork to space out state refreshes.
  sinceStateUpdate_.start();
  view_->setFocus();
}

// The filter is removed and the view's signals cut first, so no event or ConnectionChanged reaches
// a frame that is being destroyed.
CMainFrame::~CMainFrame() {
  qApp->removeEventFilter(this);
  view_->disconnect(this);
  // The dialogs talk to the document; they go first.
  delete mpegDialog_;
  delete fileDialog_;
}

// --- Commands, menu, toolbar and status bar ---------------------------------------------------------

// The commands have no keyboard shortcuts: every key with a meaning on the serial line (Ctrl+Q
// and Ctrl+S of XON/XOFF among them) belongs to the terminal. The menus are reached by their
// mnemonics (Alt+F, then X for Exit).
void CMainFrame::CreateCommands() {
  // CommandStateFor with an empty context tells whether a command has a checked state at all, and
  // that alone makes it checkable. The id is kept as the action's object name and as its key in
  // actions_.
  for (const CommandInfo& info : AllCommands()) {
    auto* action = new QAction(QString::fromLatin1(info.menuText), this);
    action->setObjectName(QString::number(info.id));
    action->setStatusTip(info.prompt != nullptr ? QString::fromLatin1(info.prompt) : QString());
    action->setCheckable(CommandStateFor(info.id, {}).checked.has_value());
    // Every trigger goes through Run, which refreshes all states afterwards.
    connect(action, &QAction::triggered, this, [this, id = info.id] { Run(id); });
    actions_[info.id] = action;
  }
}

// Returns nullptr when no command has that id.
QAction* CMainFrame::Action(int id) const {
  const auto found = actions_.find(id);
  return found == actions_.end() ? nullptr : found->second;
}

MpegPreviewDialog* CMainFrame::MpegDialog() const { return mpegDialog_; }
FilePreviewDialog* CMainFrame::FileDialog() const { return fileDialog_; }

// Each menu, submenus included, refreshes command states just before it opens, so its items match
// the document's current state.
QMenu* CMainFrame::AddMenu(QMenu* parent, const QString& title) {
  QMenu* menu = parent != nullptr ? parent->addMenu(title) : menuBar()->addMenu(title);
  connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
  return menu;
}

void CMainFrame::AddCommand(QMenu* menu, int id) { menu->addAction(Action(id)); }

void CMainFrame::CreateMenus() {
  QMenu* file = AddMenu(nullptr, QStringLiteral("&File"));
  AddCommand(file, command::fileOpen);
  AddCommand(file, command::fileClose);
  file->addSeparator();
  AddCommand(file, command::appExit);

  QMenu* action = AddMenu(nullptr, QStringLiteral("&Action"));
  AddCommand(action, command::reset);
  AddCommand(action, command::eject);
  action->addSeparator();
  AddCommand(action, command::mount);
  action->addSeparator();
  QMenu* preview = AddMenu(action, QStringLiteral("Pre&view"));
  AddCommand(preview, command::previewMpeg);
  AddCommand(preview, command::previewImage);
  AddCommand(preview, command::previewAudio);

  QMenu* options = AddMenu(nullptr, QStringLiteral("&Options"));
  AddCommand(options, command::baseAddress);
  AddCommand(options, command::cdromDrive);
  QMenu* folders = AddMenu(options, QStringLiteral("&Quorvant Directory"));
  AddCommand(folders, command::folderH0);
  AddCommand(folders, command::folderDd);
  AddCommand(folders, command::folderH1);
  AddCommand(options, command::speeds);
  AddCommand(options, command::sound);
  QMenu* mode = AddMenu(options, QStringLiteral("&System Mode"));
  AddCommand(mode, command::modeCdrtos);
  AddCommand(mode, command::modeCdi);
  AddCommand(mode, command::modePreview);
  QMenu* video = AddMenu(options, QStringLiteral("&Video Mode"));
  AddCommand(video, command::videoNtsc);
  AddCommand(video, command::videoPal);
  options->addSeparator();
  AddCommand(options, command::emulateMouse);
  AddCommand(options, command::fmv);
  AddCommand(options, command::rombug);
  AddCommand(options, command::showMessages);

  QMenu* terminal = AddMenu(nullptr, QStringLiteral("&Terminal"));
  AddCommand(terminal, command::connect);
  AddCommand(terminal, command::disconnect);
  AddCommand(terminal, command::terminalSettings);

  QMenu* run = AddMenu(nullptr, QStringLiteral("&Run"));
  AddCommand(run, command::visualShell);
  AddCommand(run, command::installQuorvant);
  AddCommand(run, command::startQuorvant);

  QMenu* help = AddMenu(nullptr, QStringLiteral("&Help"));
  AddCommand(help, command::about);
}

// A 0 in kLayout marks a separator. Each button is the same QAction as its menu item, so enabling
// and checking show in both places.
void CMainFrame::CreateToolBar() {
  toolBar_ = addToolBar(QStringLiteral("Toolbar"));
  toolBar_->setObjectName(QStringLiteral("toolBar2"));
  toolBar_->setMovable(false);
  const int kLayout[] = {command::fileOpen,
                         command::mount,
                         command::eject,
                         command::reset,
                         0,
                         command::modeCdi,
                         command::modeCdrtos,
                         command::modePreview,
                         0,
                         command::videoNtsc,
                         command::videoPal,
                         0,
                         command::connect,
                         command::disconnect,
                         command::startQuorvant,
                         0,
                         command::about};
  for (int id : kLayout) {
    if (id == 0) {
      toolBar_->addSeparator();
      continue;
    }
    QAction* action = Action(id);
    action->setIcon(CommandIcon(id));
    toolBar_->addAction(action);
  }
}

// The message pane stretches (factor 1) and the three lock indicators stay at the right. Each
// indicator is stored under its own text in indicators_; disabled, greyed out, means the lock is
// off.
void CMainFrame::CreateStatusBar() {
  message_ = new QLabel(kReady, this);
  message_->setObjectName(QStringLiteral("messagePane"));
  statusBar()->addWidget(message_, 1);
  for (const QString& text : {QStringLiteral("CAP"), QStringLiteral("NUM"), QStringLiteral("SCRL")}) {
    auto* label = new QLabel(text, this);
    label->setObjectName(text);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setEnabled(false);
    statusBar()->addPermanentWidget(label);
    indicators_[text] = label;
  }
  // The text the pane returns to after progress messages and status tips.
  idleText_ = kReady;
}

QLabel* CMainFrame::Indicator(const QString& text) const {
  const auto found = indicators_.find(text);
  return found == indicators_.end() ? nullptr : found->second;
}

QString CMainFrame::MessageText() const { return message_->text(); }

// Only commands that have a checked state get setChecked. Restarting the timer lets IdleWork skip
// refreshes that come within kStateUpdateMilliseconds of this one.
void CMainFrame::UpdateCommandStates() {
  CommandContext context;
  context.systemMode = document_->SystemMode();
  context.fileChosen = document_->FileChosen();
  context.videoMode = document_->VideoMode();
  context.mouseEmulation = document_->MouseEmulation();
  context.fmv = document_->Fmv();
  context.rombug = document_->Rombug();
  context.showMessages = document_->ShowMessages();
  context.connected = view_->Connected();
  for (const auto& [id, action] : actions_) {
    const CommandState state = CommandStateFor(id, context);
    action->setEnabled(state.enabled);
    if (state.checked) action->setChecked(*state.checked);
  }
  sinceStateUpdate_.restart();
}

// repaint draws the label at once, since the work that follows may hold up the event loop that a
// scheduled update would wait for.
void CMainFrame::ShowProgress(const QString& text) {
  message_->setText(text);
  message_->repaint();
}

void CMainFrame::ShowIdleText() { message_->setText(idleText_); }

// The action runs synchronously between the progress text and the idle text.
void CMainFrame::WithProgress(const QString& text, const std::function<void()>& action) {
  ShowProgress(text);
  action();
  ShowIdleText();
}

// When the display cannot report the locks, the indicators keep their last state.
void CMainFrame::UpdateLockIndicators() {
  const std::optional<LockKeys> locks = ReadLockKeys();
  if (!locks) return;
  indicators_[QStringLiteral("CAP")]->setEnabled(locks->capsLock);
  indicators_[QStringLiteral("NUM")]->setEnabled(locks->numLock);
  indicators_[QStringLiteral("SCRL")]->setEnabled(locks->scrollLock);
}

// The terminal's room follows its font: after a change of the font the window grows to show the
// 80 columns again, as far as the screen allows.
void CMainFrame::GrowToFit() {
  // The view's new sizeHint is published and the layout invalidated before the frame's sizeHint is
  // read, so it reflects the new font. expandedTo only grows the window; the result is then
  // limited to the screen's available area.
  view_->updateGeometry();
  layout()->invalidate();
  QSize wanted = size().expandedTo(sizeHint());
  if (const QScreen* current = screen()) wanted = wanted.boundedTo(current->availableGeometry().size());
  resize(wanted);
}

// --- Window state --------------------------------------------------------------------------------

void CMainFrame::SaveWindowState() const {
  QSettings state(QString::fromStdString(WindowStateFile().string()), QSettings::IniFormat);
  state.setValue(QStringLiteral("geometry"), saveGeometry());
  state.setValue(QStringLiteral("state"), saveState());
}

void CMainFrame::RestoreWindowState() {
  const QSettings state(QString::fromStdString(WindowStateFile().string()), QSettings::IniFormat);
  restoreGeometry(state.value(QStringLiteral("geometry")).toByteArray());
  restoreState(state.value(QStringLiteral("state")).toByteArray());
}

// --- Events ----------------------------------------------------------------------------------------

bool CMainFrame::event(QEvent* event) {
  // Each of the three custom event types is consumed here, so the base class never sees it.
  if (event->type() == messages::PlayMessage()) {
    view_->PrintLine(static_cast<messages::PlayTextEvent*>(event)->Text());
    return true;
  }
  if (event->type() == messages::PlayIni()) {
    OnPlayIni();
    return true;
  }
  if (event->type() == messages::PlayCdi()) {
    OnPlayCdi();
    return true;
  }
  // Hovered actions put their tips in the pane. An empty tip, sent when the pointer leaves,
  // restores the idle text instead of leaving the pane blank.
  if (event->type() == QEvent::StatusTip) {
    const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
    message_->setText(tip.isEmpty() ? idleText_ : tip);
    return true;
  }
  return QMainWindow::event(event);
}

// Control-Break as users press it: the Cancel key, or Ctrl with Pause, which X reports as the key
// symbol Break.
bool CMainFrame::IsControlBreak(const QKeyEvent& key) const {
  // Cancel counts without Ctrl; Pause and the two key symbols count only with Ctrl held.
  if (key.key() == Qt::Key_Cancel) return true;
  if ((key.modifiers() & Qt::ControlModifier) == 0) return false;
  return key.key() == Qt::Key_Pause || key.nativeVirtualKey() == kBreakKeySymbol ||
         key.nativeVirtualKey() == kPauseKeySymbol;
}

// Installed on the application, so it sees events for every object before they are delivered. A
// Control-Break press is swallowed and never reaches the terminal line.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::KeyPress && IsControlBreak(*static_cast<QKeyEvent*>(event))) {
    // A press while no loop runs is dropped, so that it cannot end the next loop at its first pass.
    if (document_->LoopRunning()) controlBreak_ = true;
    return true;
  }
  // Each key reaches the window first; the lock states are read once for it.
  if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched->isWindowType()) UpdateLockIndicators();
  // Activation re-reads the locks, since they may have changed while another window had focus.
  if (type == QEvent::WindowActivate && watched == this) UpdateLockIndicators();
  // A quit during the loop is recorded so that PumpMessages returns false; OnPlayCdi then quits
  // once the loop has ended.
  if (type == QEvent::Quit && watched == qApp && document_->LoopRunning()) quitRequested_ = true;
  return QMainWindow::eventFilter(watched, event);
}

// Every way out ends the play as the playback cycle ends it: the board's memory is saved, the
// source and the driver are closed. While the loop runs the close is held back once, until the
// loop has ended.
void CMainFrame::closeEvent(QCloseEvent* event) {
  if (document_->LoopRunning()) {
    // The loop is asked to stop and a close is recorded. When PlayCdi arrives, OnPlayCdi calls
    // close() again, and that call takes the path below.
    document_->ClearEjectOnClose();
    document_->StopLoop();
    document_->SetClosePending();
    event->ignore();
    return;
  }
  // Window state is saved before the dialogs close and play ends.
  SaveWindowState();
  if (mpegDialog_) mpegDialog_->close();
  if (fileDialog_) fileDialog_->close();
  if (document_->InPlay()) document_->EndPlay();
  event->accept();
}

// The board's last line is printed and its status becomes the idle text. While the loop runs,
// ending play is deferred: endPlayPending_ makes OnPlayCdi call EndPlay after the loop stops.
void CMainFrame::BoardEnded(const std::string& line, const QString& status) {
  PlayMessage(line);
  idleText_ = status;
  ShowIdleText();
  if (document_->LoopRunning()) {
    endPlayPending_ = true;
    document_->StopLoop();
  } else if (document_->InPlay()) {
    document_->EndPlay();
  }
  UpdateCommandStates();
}

void CMainFrame::ReportLineLost(const QString& detail) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("The terminal line was lost"),
                  QMessageBox::Ok, this);
  box.setInformativeText(detail);
  box.exec();
}

// A disc image (or a cue sheet) dropped on the window is opened as File > Open opens it, when
// File > Open is available.
std::optional<QString> CMainFrame::DroppedImage(const QMimeData* mime) const {
  // Exactly one URL, naming an existing local regular file. The extension is not checked, just as
  // "All Files" allows in the dialog.
  if (mime == nullptr || !mime->hasUrls() || mime->urls().size() != 1) return std::nullopt;
  const QUrl url = mime->urls().constFirst();
  if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile()) return std::nullopt;
  return url.toLocalFile();
}

// States are refreshed first so the File > Open check is current. A drag that is not accepted here
// is refused and never reaches dropEvent.
void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  UpdateCommandStates();
  if (Action(command::fileOpen)->isEnabled() && DroppedImage(event->mimeData())) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
  UpdateCommandStates();
  const std::optional<QString> path = DroppedImage(event->mimeData());
  if (!path || !Action(command::fileOpen)->isEnabled()) return;
  event->acceptProposedAction();
  // Recorded as the last image even when opening fails, so the next Open dialog starts in its
  // folder.
  lastImage_.path = *path;
  lastImage_.firstTime = false;
  std::string error;
  if (!document_->OpenImage(path->toStdString(), error)) ReportProblem("The disc image cannot be opened.", error);
  UpdateCommandStates();
}

// Connects only when the terminal is not connected already.
void CMainFrame::NewDocument() {
  if (!view_->Connected()) view_->ConnectTerminal();
}

void CMainFrame::OnPlayIni() {
  // The window is drawn before the board's installation holds the program for a while.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // A failed start is reported with the document's failure code, that code's text, and the start
  // detail given to the constructor.
  const bool started = document_->StartPlay();
  ShowIdleText();
  UpdateCommandStates();
  if (!started) {
    const std::int16_t code = document_->FailureCode();
    ReportProblem("Can't setup Stelvarin.  Check Configurations and try again.",
                  "Result " + std::to_string(code) + " " + ResultCodeText(code) + "; " + startDetail_);
  }
}

// Carries out what was held back while the loop ran, in the order close, quit, end of play; only
// the first pending one is done. std::exchange clears endPlayPending_ as it is tested. With
// nothing pending, the document handles the event.
void CMainFrame::OnPlayCdi() {
  if (document_->ClosePending()) {
    close();
    return;
  }
  if (quitRequested_) {
    QCoreApplication::quit();
    return;
  }
  if (std::exchange(endPlayPending_, false)) {
    if (document_->InPlay()) document_->EndPlay();
    UpdateCommandStates();
    return;
  }
  document_->OnPlayCdi();
  UpdateCommandStates();
}

// --- PlayerHost ------------------------------------------------------------------------------------

void CMainFrame::PlayMessage(const std::string& text) { messages::SendPlayMessage(text); }

// Posted, not sent, so it is handled from the event queue after the current call returns.
void CMainFrame::PostPlayCdi() { messages::PostToTopLevels(messages::PlayCdi()); }

// Runs every pending event, user input included, from inside the document's loop. Returning false
// tells the loop that a quit was requested.
bool CMainFrame::PumpMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return !quitRequested_;
}

// Reports a Control-Break once and clears it, so each press ends at most one check.
bool CMainFrame::ControlBreak() { return std::exchange(controlBreak_, false); }

// Refreshes only on a zero counter and at least kStateUpdateMilliseconds after the last refresh.
// With 50 ms, that is at most 20 refreshes a second.
void CMainFrame::IdleWork(long counter) {
  if (counter == 0 && sinceStateUpdate_.elapsed() >= kStateUpdateMilliseconds) UpdateCommandStates();
}

void CMainFrame::PollSerial() { view_->PollSerial(); }

// A title "disc" gives "disc - " followed by the application title.
void CMainFrame::SetTitle(const std::string& title) {
  setWindowTitle(FromStd(title) + QStringLiteral(" - ") + kAppTitle);
}

// Same box as ReportProblem, with an empty detail.
void CMainFrame::MessageBox(const std::string& text) { ReportProblem(text, std::string()); }

void CMainFrame::ReportProblem(const std::string& text, const std::string& detail) {
  QMessageBox box(QMessageBox::NoIcon, kAppTitle, FromStd(text), QMessageBox::Ok, this);
  box.setInformativeText(FromStd(detail));
  box.exec();
}

// Waiting on the doorbell is bounded at 10 ms so that the window's own events (the terminal's
// characters, the user's commands) are still taken at least a hundred times a second.
void CMainFrame::IdleWait() {
  // Without an idle window that has a strobe log, each wait is a 1 ms sleep.
  if (idleWindow_ && idleWindow_->HasStrobeLog()) {
    idleWindow_->WaitForDoorbell(doorbell_, std::chrono::milliseconds(10));
  } else {
    platform::SleepMilliseconds(1);
  }
}

void CMainFrame::ShowProgress(const std::string& step) { ShowProgress(FromStd(step)); }

// --- Command handlers -------------------------------------------------------------------------------

void CMainFrame::Run(int id) {
  // Every command ends with UpdateCommandStates, so states follow whatever the command changed.
  // fileClose and eject share one handler. Folder devices 0, 1 and 2 follow the order of kNames in
  // FolderCommand.
  CBrivanelDoc& doc = *document_;
  switch (id) {
    case command::fileOpen: OpenCommand(); break;
    case command::fileClose:
    case command::eject: doc.EjectCommand(); break;
    case command::appExit: close(); break;
    case command::reset: WithProgress(QStringLiteral("Resetting the board ..."), [&] { doc.ResetCommand(); }); break;
    case command::mount: doc.MountSource(); break;
    case command::previewMpeg:
    case command::previewImage:
    case command::previewAudio: PreviewCommand(id); break;
    case command::baseAddress: BaseAddressCommand(); break;
    case command::cdromDrive: DriveCommand(); break;
    case command::folderH0: FolderCommand(0); break;
    case command::folderDd: FolderCommand(1); break;
    case command::folderH1: FolderCommand(2); break;
    case command::speeds: SpeedsCommand(); break;
    case command::sound: SoundCommand(); break;
    case command::modeCdrtos:
      WithProgress(QStringLiteral("Resetting the board in CD-RTOS mode ..."), [&] { doc.SystemModeCommand(2); });
      break;
    case command::modeCdi:
      WithProgress(QStringLiteral("Resetting the board in CD-i mode ..."), [&] { doc.SystemModeCommand(1); });
      break;
    case command::modePreview:
      WithProgress(QStringLiteral("Resetting the board in Preview mode ..."), [&] { doc.PreviewModeCommand(); });
      break;
    case command::videoNtsc:
      WithProgress(QStringLiteral("Resetting the board for NTSC ..."), [&] { doc.VideoModeCommand(525); });
      break;
    case command::videoPal:
      WithProgress(QStringLiteral("Resetting the board for PAL ..."), [&] { doc.VideoModeCommand(625); });
      break;
    case command::emulateMouse: EmulateMouseCommand(); break;
    case command::fmv: doc.FmvCommand(); break;
    case command::rombug: doc.RombugCommand(); break;
    case command::showMessages: doc.ShowMessagesCommand(); break;
    case command::connect: ConnectCommand(); break;
    case command::disconnect: view_->Disconnect(); break;
    case command::terminalSettings: TerminalSettingsCommand(); break;
    case command::visualShell:
    case command::installQuorvant:
    case command::startQuorvant: RunBoardCommand(id); break;
    // Modal; returns when the dialog is closed.
    case command::about: {
      AboutDialog about(this);
      about.exec();
      break;
    }
    default: break;
  }
  UpdateCommandStates();
}

// choice is remembered per use. After the first pick, the dialog opens in that file's folder. A
// cancel or an empty selection leaves choice unchanged and returns nullopt.
std::optional<QString> CMainFrame::ChooseFile(LastChoice& choice, const QString& title, const QString& filters,
                                              const QString& name) {
  QFileDialog dialog(this, title);
  dialog.setObjectName(name);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  // Undoes the ";;" join done by Filters.
  dialog.setNameFilters(filters.split(QStringLiteral(";;")));
  if (!choice.firstTime) dialog.setDirectory(QFileInfo(choice.path).absolutePath());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  choice.path = dialog.selectedFiles().first();
  choice.firstTime = false;
  return choice.path;
}

// OpenImage's explanation arrives in error and is shown as the box's detail.
void CMainFrame::OpenCommand() {
  const std::optional<QString> path =
      ChooseFile(lastImage_, QStringLiteral("Disc Image File"),
                 Filters({{QStringLiteral("Disc Image Files (*.cd;*.cue)"), QStringLiteral("*.cd;*.cue")},
                          {QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}}),
                 QStringLiteral("openDiscImage"));
  if (!path) return;
  std::string error;
  if (!document_->OpenImage(path->toStdString(), error)) ReportProblem("The disc image cannot be opened.", error);
}

// lastPreview_ is keyed by command id, so each preview kind remembers its own folder. Descriptions
// are given without patterns and Filters appends them: "MPEG Files " with "*.rtf" becomes "MPEG
// Files  (*.rtf)".
void CMainFrame::PreviewCommand(int id) {
  QString title;
  QString filters;
  if (id == command::previewMpeg) {
    title = QStringLiteral("MPEG Files");
    filters = Filters({{QStringLiteral("MPEG Files "), QStringLiteral("*.rtf")},
                       {QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}});
  } else if (id == command::previewImage) {
    title = QStringLiteral("CD-i IFF Image");
    filters = Filters({{QStringLiteral("IFF Image Files "), QStringLiteral("*.d;*.cl8;*.cl7;*.rl7;*.rl3")},
                       {QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}});
  } else {
    title = QStringLiteral("CD-i IFF Audio Files");
    filters = Filters({{QStringLiteral("IFF Audio Files "), QStringLiteral("*.cs;*.bs;*.as;*.cm;*.bm;*.am")},
                       {QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}});
  }
  const std::optional<QString> path = ChooseFile(lastPreview_[id], title, filters, QStringLiteral("openPreviewFile"));
  if (!path) return;
  std::string error;
  if (!document_->ChoosePreviewFile(path->toStdString(), error)) {
    ReportProblem("The preview file cannot be opened.", error);
    return;
  }
  const QString fileName = QFileInfo(*path).fileName();
  if (id == command::previewMpeg) {
    // The dialog is parented to the frame. The document's MPEG preview starts before the dialog is
    // shown.
    auto* dialog = new MpegPreviewDialog(*document_, fileName, this);
    document_->StartMpegPreview(*dialog);
    mpegDialog_ = dialog;
    dialog->show();
    return;
  }
  // A file preview is shown only after the document starts it; a failure is reported with the h1
  // folder (device 2).
  if (!document_->StartFilePreview()) {
    ReportProblem("Error: set RBFM path", "h1 " + document_->Folder(2));
    return;
  }
  auto* dialog = new FilePreviewDialog(
      id == command::previewImage ? FilePreviewDialog::Kind::image : FilePreviewDialog::Kind::audio, *document_,
      FromStd(document_->PreviewFileName()), this);
  fileDialog_ = dialog;
  dialog->show();
}

// device indexes kNames, so it must be 0, 1 or 2, as Run passes. The dialog starts where
// DeviceFolderStart points for the current folder, when it gives a place.
void CMainFrame::FolderCommand(int device) {
  static const char* const kNames[] = {"h0", "dd", "h1"};
  const QString name = QString::fromLatin1(kNames[device]);
  QFileDialog dialog(this, name + QStringLiteral(" Directory"));
  dialog.setObjectName(QStringLiteral("folderChooser"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (const auto start = DeviceFolderStart(document_->Folder(device))) {
    dialog.setDirectory(QString::fromStdString(start->string()));
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const std::string folder = DeviceFolderText(dialog.selectedFiles().first().toStdString());
  const std::string error = "Error: set RBFM path " + name.toStdString();
  // The longest folder text accepted is kFolderSize - 1 characters, the number the message quotes.
  // A longer one is refused before the document sees it.
  if (folder.size() >= kFolderSize) {
    ReportProblem(error, "the folder " + folder + " is longer than " + std::to_string(kFolderSize - 1) + " characters");
  } else if (!document_->SetDeviceFolder(device, folder)) {
    ReportProblem(error, "the driver refused the folder " + folder + " (result " + std::to_string(document_->Result()) +
                             " " + ResultCodeText(document_->Result()) + ")");
  }
}

// Only an accepted dialog changes the document; the address goes over as text.
void CMainFrame::BaseAddressCommand() {
  BaseAddressDialog dialog(FromStd(document_->BaseAddressText()), this);
  if (dialog.exec() == QDialog::Accepted) document_->SetBaseAddressText(dialog.Address().toStdString());
}

void CMainFrame::DriveCommand() {
  DriveDialog dialog(document_->DriveKind(), this);
  if (dialog.exec() == QDialog::Accepted) document_->SetDriveKind(static_cast<std::uint16_t>(dialog.DriveKind()));
}

// Both speeds go to the dialog as numbers in text and come back as text.
void CMainFrame::SpeedsCommand() {
  SpeedsDialog dialog(QString::number(document_->PlaybackSpeed()), QString::number(document_->CpuSpeed()), this);
  if (dialog.exec() == QDialog::Accepted)
    document_->SetSpeeds(dialog.Playback().toStdString(), dialog.Cpu().toStdString());
}

// A problem listing the sound devices does not stop the dialog; its text is passed to the dialog
// along with whatever list was found.
void CMainFrame::SoundCommand() {
  std::string problem;
  QStringList devices;
  for (const std::string& name : platform::SoundDeviceNames(problem)) devices << QString::fromStdString(name);
  SoundDialog dialog(document_->SoundOn(), QString::fromStdString(document_->SoundDevice()), devices,
                     QString::fromStdString(problem), this);
  if (dialog.exec() == QDialog::Accepted) document_->SetSound(dialog.SoundOn(), dialog.Device().toStdString());
}

// Toggles the document flag and the mouse grab together. The view can end emulation with Ctrl and
// a left click, and EndMouseEmulation then restores the idle text.
void CMainFrame::EmulateMouseCommand() {
  const bool on = !document_->MouseEmulation();
  document_->SetMouseEmulation(on);
  view_->CaptureMouse(on);
  idleText_ = on ? kEmulationText : kReady;
  ShowIdleText();
}

// The refresh clears the command's check mark after the view turned emulation off.
void CMainFrame::EndMouseEmulation() {
  idleText_ = kReady;
  ShowIdleText();
  UpdateCommandStates();
}

// The board is reset only after a fresh connection. An existing connection, or a failed open whose
// error ConnectTerminal has already shown, does nothing more.
void CMainFrame::ConnectCommand() {
  if (view_->Connected() || !view_->ConnectTerminal()) return;
  WithProgress(QStringLiteral("Resetting the board ..."), [this] { document_->ResetCommand(); });
}

// New settings need a new port and a rebuilt font. So the terminal is always disconnected and
// re-initialised, which clears the screen, and the window grows to fit. It reconnects, with a
// board reset, only if it was connected before.
void CMainFrame::TerminalSettingsCommand() {
  TerminalSettingsDialog dialog(document_->TerminalPort(), QString::number(document_->FontHeight()), this);
  if (dialog.exec() != QDialog::Accepted) return;
  document_->SetTerminalSettings(dialog.Port(), dialog.FontSize().toStdString());
  const bool reconnect = view_->Connected();
  view_->Disconnect();
  view_->InitTerminal();
  GrowToFit();
  if (reconnect) ConnectCommand();
}

// Install asks for confirmation first. All three commands need the loop running in
// kSystemModeCdRtos mode. They are typed on the terminal line, each command ending in a carriage
// return as Enter would end it.
void CMainFrame::RunBoardCommand(int id) {
  if (id == command::installQuorvant &&
      QMessageBox::question(this, kAppTitle, QStringLiteral("Start to install Quorvant?"),
                            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  if (!document_->LoopRunning() || document_->SystemMode() != kSystemModeCdRtos) {
    QMessageBox::information(this, kAppTitle, QStringLiteral("Reset the board in CD-RTOS mode"));
    return;
  }
  switch (id) {
    case command::installQuorvant: view_->Type("chd /cd\rcp_cd_hd\r"); break;
    case command::startQuorvant: view_->Type("chd /h0\rstrt_qv\r"); break;
    default: view_->Type("VisualShell\r"); break;
  }
}

}  // namespace brivanel
