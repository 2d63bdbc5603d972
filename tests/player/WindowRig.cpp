/*
 * Builds a private home for one window under test, then starts the application in a headless Qt
 * and plays a queue of steps against it. The home holds config, data and runtime folders, a
 * modules folder and a settings file. Tests first queue steps with Do, Then, WaitFor, WaitAtMost,
 * Command and Answer, then call RunSteps. RunSteps appends closing the main window and pumps Qt
 * events while a timer hands each step, in queue order and once it is ready, to a single-shot
 * timer of its own. A step that is not a dialog answer also waits until no earlier action is still
 * running. The rig also reads and writes the settings file, reads the terminal's text, and
 * attaches to the board's window by name.
 */
#include "tests/player/WindowRig.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "board/ModulesFolder.h"
#include "platform/Profile.h"

namespace brivanel::player_test {

namespace {

// How often the step timer checks whether the next step is ready.
constexpr int kStepMilliseconds = 5;
// After 20 seconds on one step, the step and the screen are printed, once per step.
constexpr qint64 kLongWaitMilliseconds = 20000;

// Reads XDG_CONFIG_HOME each time, so it points into the test folder only after a rig's
// constructor has set it.
std::filesystem::path SettingsFile() {
  return std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "brivanel" / "BRIVANEL.INI";
}

// The process id and a counter keep names distinct between rigs in one process and between test
// programs running at the same time.
std::string UniqueWindowName() {
  static std::atomic<int> counter{0};
  return "/brivanel-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

// Creates the process's one QApplication on the offscreen platform. argc and argv are static
// because QApplication keeps references to them.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "player-window-tests";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  new QApplication(argc, argv);
  // Closing one test's main window must not quit the application that the next test uses.
  QApplication::setQuitOnLastWindowClosed(false);
}

WindowRig::WindowRig(const Settings& settings, int splashMilliseconds)
    : windowName_(UniqueWindowName()), windowSettings_(windowName_), splashMilliseconds_(splashMilliseconds) {
  // Removes any window object left over under this name before the window starts.
  platform::RemoveWindowObject(windowName_);
  const std::filesystem::path runtime = dir_.Path() / "run";
  std::filesystem::create_directories(runtime);
  // Only the owner may use the runtime folder.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  environment_.Set("XDG_CONFIG_HOME", (dir_.Path() / "config").string());
  environment_.Set("XDG_DATA_HOME", (dir_.Path() / "data").string());
  environment_.Set("XDG_RUNTIME_DIR", runtime.string());
  environment_.Set("KESTRUNE_WINDOW", windowName_);
  // SDL's disk driver writes the sound to a file in the test folder instead of playing it.
  environment_.Set("SDL_AUDIODRIVER", "disk");
  environment_.Set("SDL_DISKAUDIOFILE", (dir_.Path() / "sound.raw").string());
  environment_.Unset("KESTRUNE_WINDOW_BUS");
  std::string error;
  if (!board::WriteModulesFolder(DriveC() / "ONDRISE" / "OS9DRV", {}, error)) ADD_FAILURE() << error;
  std::filesystem::create_directories(DriveC() / "QV");
  std::filesystem::create_directories(SettingsFile().parent_path());
  // The settings file is rewritten from scratch: an Options section holding only the given
  // settings.
  std::ofstream ini(SettingsFile());
  ini << "[Options]\n";
  for (const auto& [key, value] : settings) ini << key << "=" << value << "\n";
  EnsureApplication();
}

// Ends a play still running while the frame exists. Then the application goes first, then the
// lease on the board's window, and last the named window object.
WindowRig::~WindowRig() {
  if (app_ && app_->MainFrame() != nullptr && Doc().InPlay()) Doc().EndPlay();
  app_.reset();
  window_ = platform::WindowLease();
  platform::RemoveWindowObject(windowName_);
}

std::filesystem::path WindowRig::DriveC() const { return dir_.Path() / "data" / "brivanel" / "drive_c"; }

void WindowRig::Script(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  script_ = dir_.Write("script.txt", text);
}

bool WindowRig::Start() { return Start(PlayOptions{}); }

bool WindowRig::Start(PlayOptions play) {
  WindowOptions options;
  options.splashMilliseconds = splashMilliseconds_;
  options.play = std::move(play);
  // A script set with Script replaces any script in the given options.
  if (script_) options.play.script = script_;
  app_ = std::make_unique<CBrivanelApp>(options);
  // Succeeds only if initialisation succeeds and a main frame exists.
  return app_->InitInstance() && app_->MainFrame() != nullptr;
}

CMainFrame& WindowRig::Frame() { return *app_->MainFrame(); }

void WindowRig::Then(const std::string& what, std::function<bool()> ready, std::function<void()> action) {
  steps_.push_back({what, std::move(ready), std::move(action)});
}

void WindowRig::Do(const std::string& what, std::function<void()> action) {
  Then(
      what, [] { return true; }, std::move(action));
}

void WindowRig::WaitFor(const std::string& what, std::function<bool()> ready) {
  Then(what, std::move(ready), [] {});
}

// The clock starts at the first readiness check, not when the step is queued; it is shared so that
// every copy of the step sees the same start. Once ready or past the limit, the action fails the
// test if the condition still does not hold.
void WindowRig::WaitAtMost(const std::string& what, std::function<bool()> ready, int seconds) {
  auto since = std::make_shared<QElapsedTimer>();
  Then(
      what,
      [ready, since, seconds] {
        if (!since->isValid()) since->start();
        return ready() || since->elapsed() > seconds * 1000LL;
      },
      [what, ready] { EXPECT_TRUE(ready()) << "gave up waiting for: " << what; });
}

void WindowRig::Command(int id) {
  Do("command " + std::to_string(id), [this, id] { Frame().Action(id)->trigger(); });
}

void WindowRig::Answer(const QString& name, std::function<void(QDialog*)> action) {
  Then(
      "answer " + name.toStdString(), [name] { return VisibleDialog(name) != nullptr; },
      [name, action = std::move(action)] { action(VisibleDialog(name)); });
  // Marked as an answer, so Tick may run it while an earlier action is still waiting inside a
  // modal dialog.
  steps_.back().answer = true;
}

void WindowRig::WaitForPlay() {
  WaitFor("the polling loop runs", [this] { return Doc().LoopRunning(); });
}

QDialog* WindowRig::VisibleDialog(const QString& name) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog == nullptr || !dialog->isVisible()) continue;
    // Message boxes are matched by the name QMessageBox; other dialogs by their object name. Only
    // visible top-level dialogs count.
    const QString key = qobject_cast<QMessageBox*>(dialog) ? QStringLiteral("QMessageBox") : dialog->objectName();
    if (key == name) return dialog;
  }
  return nullptr;
}

// Each action runs from a timer of its own, so that the step timer keeps ticking while an action
// waits in a modal dialog (Qt does not re-enter a timer whose handler is still running).
void WindowRig::Tick() {
  if (next_ >= steps_.size()) return;
  const Step& candidate = steps_[next_];
  // Not ready if an action is still running and this is no answer, or if its own condition fails.
  if ((running_ > 0 && !candidate.answer) || !candidate.ready()) {
    // For the log of a test that hangs: what it waits for and what the terminal shows.
    if (waiting_.isValid() && waiting_.elapsed() > kLongWaitMilliseconds && !toldWaiting_) {
      toldWaiting_ = true;
      std::fprintf(stderr, "still waiting for: %s\n%s\n", candidate.what.c_str(), Screen().c_str());
    }
    return;
  }
  waiting_.restart();
  toldWaiting_ = false;
  // Copied, so the action does not refer into steps_, which a push_back made while it runs can
  // reallocate.
  const Step step = steps_[next_++];
  // Counted before scheduling, so the next tick already sees an action running.
  ++running_;
  QTimer::singleShot(0, [this, step] {
    std::fprintf(stderr, "step: %s\n", step.what.c_str());
    step.action();
    --running_;
  });
}

void WindowRig::RunSteps() {
  // Closing the main window is always the last step.
  Do("close the main window", [this] { Frame().close(); });
  QTimer timer;
  timer.setInterval(kStepMilliseconds);
  QObject::connect(&timer, &QTimer::timeout, [this] { Tick(); });
  timer.start();
  waiting_.start();
  // Runs until every step has started, no action is still running and the main window is hidden;
  // the step timer wakes WaitForMoreEvents at least every 5 ms.
  while (next_ < steps_.size() || running_ > 0 || Frame().isVisible()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

std::string WindowRig::Screen() { return View().Screen().Text(); }

bool WindowRig::ScreenHas(const std::string& text) { return Screen().find(text) != std::string::npos; }

// Reads the file itself, so it shows what the window has saved rather than what it holds in
// memory.
std::string WindowRig::Setting(const std::string& key) const {
  return platform::GetPrivateProfileString("Options", key, "", SettingsFile());
}

void WindowRig::RemoveSetting(const std::string& key) const {
  std::string error;
  // A value of std::nullopt removes the key from the Options section.
  platform::WritePrivateProfileString("Options", key, std::nullopt, SettingsFile(), error);
}

// Attaches on first use and keeps the lease until the destructor releases it.
platform::WindowBus& WindowRig::BoardWindow() {
  if (!window_) {
    std::string error;
    window_ = platform::WindowLease::Named(windowName_, error);
    if (!window_) ADD_FAILURE() << "cannot attach " << windowName_ << ": " << error;
  }
  return *window_;
}

}  // namespace brivanel::player_test

// fontconfig keeps its configuration until the process ends and frees none of it; that is no
// leak of ours, so the sanitizer build of this test program does not report it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
