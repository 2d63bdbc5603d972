#include "player/gui/BrivanelApp.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPainter>
#include <QThread>

#include <algorithm>

#include "dist/ProductIcon.h"
#include "platform/Process.h"
#include "player/core/Document.h"
#include "player/gui/MainFrame.h"
#include "player/gui/RegisteredMessages.h"

namespace brivanel {

namespace {

const QString kAppTitle = QStringLiteral("Stelvarin for Windows");
constexpr int kBoardWatchMilliseconds = 250;
constexpr int kScreenshotLookMilliseconds = 500;
constexpr int kScreenshotAfterMilliseconds = 4000;
// How long a stand-in whose console line was lost may take to be seen ending.
constexpr int kBoardEndingMilliseconds = 1000;

// The box of a start-up that failed, by its step.
std::string FailureText(StartStep step) {
  switch (step) {
    case StartStep::options:
    case StartStep::modules: return "The command line cannot be used.";
    case StartStep::window: return "No play is started.";
    case StartStep::board: return "The board stand-in did not start; no play is started.";
    case StartStep::driver: return "The driver library cannot be loaded.";
  }
  return "No play is started.";
}

}  // namespace

// The disc on the left, the texts beside it.
QPixmap SplashPicture() {
  constexpr int kTextLeft = 130;
  constexpr int kMargin = 24;
  QFont titleFont = QApplication::font();
  titleFont.setPixelSize(26);
  titleFont.setBold(true);
  QFont lineFont = QApplication::font();
  lineFont.setPixelSize(16);
  const QString lines[] = {QStringLiteral("Brivanel CD-i player"), QStringLiteral("Version 2.2.1")};
  int textWidth = QFontMetrics(titleFont).horizontalAdvance(kAppTitle);
  for (const QString& line : lines) textWidth = std::max(textWidth, QFontMetrics(lineFont).horizontalAdvance(line));
  const int width = std::max(420, kTextLeft + textWidth + kMargin);

  QPixmap picture(width, 240);
  picture.fill(QColor(0x10, 0x20, 0x48));
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QColor(0xE8, 0xC0, 0x40));
  painter.drawEllipse(QPoint(70, 120), 46, 46);
  painter.drawEllipse(QPoint(70, 120), 10, 10);
  painter.setPen(Qt::white);
  painter.setFont(titleFont);
  const int textRoom = width - kTextLeft - kMargin / 2;
  painter.drawText(QRect(kTextLeft, 70, textRoom, 40), Qt::AlignLeft | Qt::AlignVCenter, kAppTitle);
  painter.setFont(lineFont);
  painter.drawText(QRect(kTextLeft, 112, textRoom, 24), Qt::AlignLeft | Qt::AlignVCenter, lines[0]);
  painter.drawText(QRect(kTextLeft, 140, textRoom, 24), Qt::AlignLeft | Qt::AlignVCenter, lines[1]);
  return picture;
}

CBrivanelApp::CBrivanelApp(WindowOptions options) : options_(std::move(options)) {
  boardWatch_.setInterval(kBoardWatchMilliseconds);
  connect(&boardWatch_, &QTimer::timeout, this, &CBrivanelApp::WatchBoard);
}

CBrivanelApp::~CBrivanelApp() { delete frame_; }

CMainFrame* CBrivanelApp::MainFrame() const { return frame_; }

// A box the user must see: the splash, which stays above every other window, goes first.
void CBrivanelApp::Fail(const std::string& text, const std::string& detail) {
  splash_.reset();
  QMessageBox box(QMessageBox::Critical, kAppTitle, QString::fromStdString(text), QMessageBox::Ok, frame_);
  box.setInformativeText(QString::fromStdString(detail));
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}

std::string CBrivanelApp::TerminalDevice(int port) const {
  const EmbeddedBoard& board = startUp_.Board();
  return board.Started() ? board.ConsolePath() : SerialDevicePath(port);
}

bool CBrivanelApp::InitInstance() {
  // From here on a stop signal waits until the main window can take it as its close.
  platform::CatchStopSignals();
  if (options_.splashMilliseconds > 0) {
    splash_ = std::make_unique<QSplashScreen>(SplashPicture(), Qt::WindowStaysOnTopHint);
    splash_->show();
    splash_->repaint();
    QCoreApplication::processEvents();
  }
  QElapsedTimer shown;
  shown.start();

  if (!messages::Register()) {
    Fail("Can't register message!", std::string());
    return false;
  }
  StartFailure failure;
  if (!startUp_.Start(options_.play, LoadAppSettings(), failure)) {
    Fail(FailureText(failure.step), failure.detail);
    return false;
  }
  if (startUp_.Board().Started()) boardWatch_.start();

  if (splash_)
    QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, options_.splashMilliseconds - shown.elapsed())));

  frame_ = new CMainFrame(
      startUp_.Settings(), startUp_.Driver(), [this](int port) { return TerminalDevice(port); }, startUp_.Detail());
  connect(frame_, &CMainFrame::TerminalLineLost, this, &CBrivanelApp::OnLineLost);
  frame_->show();
  if (startUp_.Board().Started()) {
    std::string error;
    frame_->WatchWindow(platform::WindowLease::Segment(startUp_.Window(), error));
  }
  if (splash_) splash_->finish(frame_);
  splash_.reset();
  if (platform::StopSignalDescriptor() >= 0) {
    stopSignals_ = std::make_unique<QSocketNotifier>(platform::StopSignalDescriptor(), QSocketNotifier::Read);
    connect(stopSignals_.get(), &QSocketNotifier::activated, this, &CBrivanelApp::OnStopSignal);
  }
  frame_->NewDocument();
  startUp_.PrepareDocument(frame_->Document());
  messages::PostToTopLevels(messages::PlayIni());
  if (options_.screenshot) QTimer::singleShot(kScreenshotLookMilliseconds, this, &CBrivanelApp::TakeScreenshot);
  return true;
}

// The stand-in ends the play when it has run its script or died: the window says so and stays
// open with its terminal. After a script the board still runs, so that the end of the play saves
// its memory; it goes once the play has ended.
void CBrivanelApp::WatchBoard() {
  startUp_.Board().Drain();
  if (!frame_) return;
  if (boardScriptDone_) {
    if (!frame_->Document().InPlay()) LetBoardGo();
    return;
  }
  std::string failure;
  switch (startUp_.Board().Check(failure)) {
    case EmbeddedBoard::State::running: return;
    case EmbeddedBoard::State::scriptDone:
      boardScriptDone_ = true;
      frame_->BoardEnded(">>> The board has run its script; the play is over.\n",
                         QStringLiteral("The board has run its script; the play is over"));
      return;
    case EmbeddedBoard::State::finished:
      boardWatch_.stop();
      frame_->View().Disconnect();
      frame_->BoardEnded(">>> The board stand-in has ended; the play is over.\n",
                         QStringLiteral("The board stand-in has ended; the play is over"));
      return;
    case EmbeddedBoard::State::failed:
      boardWatch_.stop();
      frame_->View().Disconnect();
      frame_->BoardEnded(">>> " + failure + "; the play cannot go on.\n",
                         QStringLiteral("The board stand-in has stopped; the play cannot go on"));
      return;
  }
}

void CBrivanelApp::LetBoardGo() {
  boardWatch_.stop();
  frame_->View().PollSerial();
  frame_->View().Disconnect();
  startUp_.Board().Stop();
}

// The console's line goes when the stand-in ends; then the stand-in's end is what the window
// reports. Any other lost line is the terminal's own failure.
void CBrivanelApp::OnLineLost(const QString& detail) {
  if (startUp_.Board().Started()) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kBoardEndingMilliseconds) {
      WatchBoard();
      if (!startUp_.Board().Started() || boardScriptDone_) return;
      QThread::msleep(20);
    }
  }
  if (frame_) frame_->ReportLineLost(detail);
}

// SIGINT, SIGTERM or SIGHUP: the main window closes as if the user closed it, which ends the play
// (its memory saved, the driver closed) and then the program. A dialog waiting for an answer would
// hold the close back, so it is cancelled first.
void CBrivanelApp::OnStopSignal() {
  platform::ClearStopSignalDescriptor();
  bool stop = false;
  for (platform::StopSignal signal :
       {platform::StopSignal::interrupt, platform::StopSignal::terminate, platform::StopSignal::hangUp}) {
    if (platform::TakeStopSignal(signal)) stop = true;
  }
  if (!stop || !frame_) return;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog != nullptr && dialog->isVisible()) dialog->reject();
  }
  frame_->close();
}

void CBrivanelApp::TakeScreenshot() {
  if (!frame_) return;
  if (!frame_->Document().LoopRunning()) {
    playing_.invalidate();
    QTimer::singleShot(kScreenshotLookMilliseconds, this, &CBrivanelApp::TakeScreenshot);
    return;
  }
  if (!playing_.isValid()) playing_.start();
  if (playing_.elapsed() < kScreenshotAfterMilliseconds) {
    QTimer::singleShot(kScreenshotLookMilliseconds, this, &CBrivanelApp::TakeScreenshot);
    return;
  }
  const QString file = QString::fromStdString(*options_.screenshot);
  if (!frame_->grab().save(file)) {
    frame_->ReportProblem("The screenshot was not saved.", "cannot write " + *options_.screenshot);
  }
  frame_->close();
}

int RunWindow(int argc, char** argv, WindowOptions options) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Brivanel"));
  QApplication::setWindowIcon(product::ApplicationIcon());
  QGuiApplication::setDesktopFileName(QString::fromLatin1(product::kApplicationId));
  CBrivanelApp brivanel(std::move(options));
  if (!brivanel.InitInstance()) return 1;
  return QApplication::exec();
}

}  // namespace brivanel
