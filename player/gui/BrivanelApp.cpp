#include "player/gui/BrivanelApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPainter>
#include <QSplashScreen>
#include <QThread>

#include <filesystem>

#include "dist/ProductIcon.h"
#include "platform/DosPaths.h"
#include "player/core/Document.h"
#include "player/gui/MainFrame.h"
#include "player/gui/RegisteredMessages.h"

namespace {

const QString kAppTitle = QStringLiteral("Stelvarin for Windows");
constexpr char kDefaultModulesFolder[] = "C:\\ONDRISE\\OS9DRV\\";
constexpr int kBoardWatchMilliseconds = 250;
constexpr int kScreenshotLookMilliseconds = 500;
constexpr int kScreenshotAfterMilliseconds = 4000;

// The splash picture (bitmap 110).
QPixmap SplashPicture() {
  QPixmap picture(420, 240);
  picture.fill(QColor(0x10, 0x20, 0x48));
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QColor(0xE8, 0xC0, 0x40));
  painter.drawEllipse(QPoint(70, 120), 46, 46);
  painter.drawEllipse(QPoint(70, 120), 10, 10);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(26);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(130, 70, 280, 40), Qt::AlignLeft | Qt::AlignVCenter, kAppTitle);
  font.setPixelSize(16);
  font.setBold(false);
  painter.setFont(font);
  painter.drawText(QRect(130, 112, 280, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Brivanel CD-i player"));
  painter.drawText(QRect(130, 140, 280, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Version 2.2.1"));
  return picture;
}

std::string FolderWithSeparator(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

}  // namespace

CBrivanelApp::CBrivanelApp(WindowOptions options) : options_(std::move(options)) {
  boardWatch_.setInterval(kBoardWatchMilliseconds);
  connect(&boardWatch_, &QTimer::timeout, this, &CBrivanelApp::WatchBoard);
}

CBrivanelApp::~CBrivanelApp() { delete frame_; }

CMainFrame* CBrivanelApp::MainFrame() const { return frame_; }

void CBrivanelApp::Fail(const std::string& text, const std::string& detail) {
  QMessageBox box(QMessageBox::Critical, kAppTitle, QString::fromStdString(text), QMessageBox::Ok, frame_);
  box.setInformativeText(QString::fromStdString(detail));
  box.exec();
}

std::string CBrivanelApp::TerminalDevice(int port) const {
  return board_.Started() ? board_.ConsolePath() : SerialDevicePath(port);
}

bool CBrivanelApp::StartBoard(const AppSettings& settings, std::string& detail) {
  const std::int32_t segment = ParseBaseAddress(settings.baseAddress);
  std::string error;
  if (segment < 0 || segment > 0xFFFF) {
    Fail("No play is started.", "The board base address " + settings.baseAddress + " is not a hexadecimal segment.");
    return false;
  }
  const auto window = static_cast<std::uint16_t>(segment);
  if (!claim_.Take(window, error)) {
    Fail("No play is started.", error);
    return false;
  }
  detail = "board window " + platform::WindowObjectName(window);
  if (platform::CurrentWindowSettings().backend != platform::WindowBackend::shm) return true;
  if (!board_.Start(platform::WindowObjectName(window), options_.play.script, error)) {
    Fail("The board stand-in did not start; no play is started.", error);
    return false;
  }
  detail += ", board stand-in on the console " + board_.ConsolePath();
  boardWatch_.start();
  return true;
}

bool CBrivanelApp::InitInstance() {
  std::unique_ptr<QSplashScreen> splash;
  if (options_.splashMilliseconds > 0) {
    splash = std::make_unique<QSplashScreen>(SplashPicture(), Qt::WindowStaysOnTopHint);
    splash->show();
    splash->repaint();
    QCoreApplication::processEvents();
  }
  QElapsedTimer shown;
  shown.start();

  if (!messages::Register()) {
    Fail("Can't register message!", std::string());
    return false;
  }
  AppSettings settings = LoadAppSettings();
  std::string error;
  if (!ApplyHeadlessOptions(options_.play, settings, error)) {
    Fail("The command line cannot be used.", error);
    return false;
  }
  if (!driver_.Load(DriverLibrary::DefaultPath(), error)) {
    Fail("The driver library cannot be loaded.", error);
    return false;
  }
  std::string modules = kDefaultModulesFolder;
  if (options_.play.modules) {
    modules = FolderWithSeparator(std::filesystem::absolute(*options_.play.modules).string());
    if (driver_.SetModulesFolder(modules) != errNone) {
      Fail("The command line cannot be used.",
           "--modules: the folder path '" + modules + "' is too long for the driver (at most 63 characters)");
      return false;
    }
  }
  std::string startDetail;
  playAllowed_ = StartBoard(settings, startDetail);
  const std::optional<std::filesystem::path> modulesHost = platform::HostPath(modules);
  startDetail += "; modules folder " + modules + (modulesHost ? " (" + modulesHost->string() + ")" : "");

  if (splash) QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, options_.splashMilliseconds - shown.elapsed())));

  frame_ = new CMainFrame(settings, driver_, [this](int port) { return TerminalDevice(port); }, startDetail);
  frame_->show();
  if (board_.Started()) {
    frame_->WatchWindow(platform::WindowLease::Segment(static_cast<std::uint16_t>(ParseBaseAddress(settings.baseAddress)), error));
  }
  if (splash) splash->finish(frame_);
  frame_->NewDocument();
  if (options_.play.image) {
    frame_->Document().SetSourcePath(std::filesystem::absolute(*options_.play.image).string());
    frame_->Document().SetFileChosen(true);
  }
  if (playAllowed_) messages::PostToTopLevels(messages::PlayIni());
  if (options_.screenshot) QTimer::singleShot(kScreenshotLookMilliseconds, this, &CBrivanelApp::TakeScreenshot);
  return true;
}

void CBrivanelApp::WatchBoard() {
  board_.Drain();
  std::string failure;
  const EmbeddedBoard::State state = board_.Check(failure);
  if (state == EmbeddedBoard::State::running) return;
  boardWatch_.stop();
  if (state == EmbeddedBoard::State::failed && frame_) {
    frame_->ReportProblem("The board stand-in has stopped; the play cannot go on.", failure);
  }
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
