/*
 * Implements the desktop helpers. A global gtest environment starts Xvfb and openbox once before
 * any test, points DISPLAY and Qt's platform plugin at them, and creates this process's
 * QApplication; TearDown ends them in reverse order. Every X helper runs a command-line tool to
 * its end through Run, which collects output lines within a time limit and returns nullopt with
 * the reason in problem. WaitUntil is the polling loop shared by the helpers and the tests.
 */
#include "tests/player/Desktop.h"

#include <QApplication>

#include <cstdlib>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Process.h"
#include "platform/Spawn.h"

namespace desktop {

namespace {

using namespace std::chrono_literals;

// Room for the terminal's 80 columns at the largest font.
constexpr const char* kScreen = "1600x1200x24";

// A missing program fails the test but still returns the bare name, so the later Start fails with
// its own error.
std::string Program(const std::string& name) {
  const std::optional<std::string> path = platform::FindProgram(name);
  if (!path) ADD_FAILURE() << name << " is not installed (scripts/setup.sh installs it)";
  return path.value_or(name);
}

// Runs a program to its end; its output lines, or nullopt when it failed or took too long.
std::optional<std::vector<std::string>> Run(const std::string& program, const std::vector<std::string>& arguments,
                                            std::chrono::seconds limit, std::string& problem) {
  platform::ChildProcess child;
  if (!child.Start(Program(program), arguments, false, problem)) return std::nullopt;
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Lines are read with a 200 ms timeout so a child that has ended is noticed between reads.
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::optional<std::string> line = child.ReadLine(200ms)) {
      lines.push_back(*line);
    } else if (!child.Running()) {
      break;
    }
  }
  while (std::optional<std::string> line = child.ReadLine(0ms)) lines.push_back(*line);
  // An empty optional means the child was still running; status != 0 is true both for that and for
  // a nonzero exit, and the message tells them apart.
  const std::optional<int> status = child.Wait(1s);
  if (status != 0) {
    problem = program + " " + (status ? "ended with status " + std::to_string(*status) : "took too long");
    return std::nullopt;
  }
  return lines;
}

// Xvfb and openbox for the whole test program, and the program's Qt application on them.
class DesktopEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(
        server_.Start(Program("Xvfb"), {"-displayfd", "1", "-screen", "0", kScreen, "-nolisten", "tcp"}, false, error))
        << error;
    // With -displayfd 1, Xvfb writes the display number it chose to its standard output; only a
    // line of digits is accepted.
    const std::optional<std::string> number = server_.ReadLine(60s);
    ASSERT_TRUE(number && !number->empty() && number->find_first_not_of("0123456789") == std::string::npos)
        << "Xvfb named no display: " << number.value_or("(nothing)");
    // DISPLAY is set before openbox and QApplication start, so both connect to this server.
    setenv("DISPLAY", (":" + *number).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::string report;
    ASSERT_TRUE(StartWindowManager(report)) << "openbox did not start managing the display:\n" << report;
    // Static, because QApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "player-desktop-tests";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QApplication>(argc, argv);
    // Closing a test's last window must not quit the application that later tests use.
    QApplication::setQuitOnLastWindowClosed(false);
  }

  // Starts openbox and waits until it manages the display. A window manager that ends before
  // it does (seen on loaded machines) is started again; its output goes into report.
  bool StartWindowManager(std::string& report) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
      // A fresh ChildProcess replaces the previous attempt's process.
      manager_ = platform::ChildProcess();
      std::string error;
      if (!manager_.Start(Program("openbox"), {"--sm-disable"}, true, error)) {
        report += error + "\n";
        continue;
      }
      const bool managed = WaitUntil(
          [this] {
            std::string problem;
            // A managing window manager sets _NET_SUPPORTING_WM_CHECK on the root window, and
            // xprop then prints a "window id" line.
            const auto lines = Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, 10s, problem);
            // The wait also ends when openbox has died, so a failed attempt does not use up the
            // full 60 s.
            return (lines && !lines->empty() && lines->front().find("window id") != std::string::npos) ||
                   !manager_.Running();
          },
          60s);
      // Success counts only if the manager is still running once the property shows up.
      if (managed && manager_.Running()) return true;
      report += "attempt " + std::to_string(attempt) + ": " + manager_.ReadAll(1s);
      // Kill it if still running, then wait so the exit status can go into the report.
      if (manager_.Running()) manager_.Signal(SIGKILL);
      const std::optional<int> status = manager_.Wait(5s);
      report += " (" + (status ? "status " + std::to_string(*status) : std::string("no end")) + ")\n";
    }
    return false;
  }

  void TearDown() override {
    // The application is destroyed first, while its X server still exists.
    application_.reset();
    // The window manager ends before the server it manages; each child gets SIGTERM, then SIGKILL
    // if it has not ended within 5 s.
    for (platform::ChildProcess* child : {&manager_, &server_}) {
      child->Signal(SIGTERM);
      if (!child->Wait(5s)) {
        child->Signal(SIGKILL);
        child->Wait(5s);
      }
    }
  }

 private:
  platform::ChildProcess server_;
  platform::ChildProcess manager_;
  std::unique_ptr<QApplication> application_;
};

// gtest takes ownership of the environment; registering it during static initialization makes
// SetUp run before the first test.
[[maybe_unused]] testing::Environment* const gDesktop = testing::AddGlobalTestEnvironment(new DesktopEnvironment);

}  // namespace

std::vector<std::string> Xdotool(const std::vector<std::string>& arguments, std::chrono::seconds limit) {
  std::string problem;
  const auto lines = Run("xdotool", arguments, limit, problem);
  if (!lines) {
    std::string command = "xdotool";
    for (const std::string& argument : arguments) command += " " + argument;
    ADD_FAILURE() << command << ": " << problem;
    return {};
  }
  return *lines;
}

std::vector<XWindow> VisibleWindows(pid_t pid) {
  std::string problem;
  // Finding nothing is a failure for xdotool search.
  const auto ids = Run("xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)}, 30s, problem);
  std::vector<XWindow> windows;
  // When the search finds nothing or fails, the loop runs over an empty list.
  for (const std::string& id : ids.value_or(std::vector<std::string>{})) {
    const auto title = Run("xdotool", {"getwindowname", id}, 30s, problem);
    // A window whose title cannot be read is kept with an empty title.
    windows.push_back({id, title && !title->empty() ? title->front() : std::string()});
  }
  return windows;
}

std::string WaitForWindow(pid_t pid, const std::string& text, std::chrono::seconds limit) {
  std::string found;
  WaitUntil(
      [&] {
        for (const XWindow& window : VisibleWindows(pid)) {
          // If several windows match, the last one found is returned.
          if (window.title.find(text) != std::string::npos) found = window.id;
        }
        return !found.empty();
      },
      limit);
  return found;
}

// --sync makes xdotool wait until the window is actually active.
void Activate(const std::string& id) { Xdotool({"windowactivate", "--sync", id}); }

std::vector<std::string> Xprop(const std::string& id, const std::string& property) {
  std::string problem;
  return Run("xprop", {"-id", id, property}, 30s, problem).value_or(std::vector<std::string>{});
}

std::vector<std::string> Xwininfo(const std::string& id) {
  std::string problem;
  return Run("xwininfo", {"-id", id}, 30s, problem).value_or(std::vector<std::string>{});
}

std::string WindowState(const std::string& id) {
  const std::vector<std::string> lines = Xprop(id, "_NET_WM_STATE");
  // Only the first line xprop prints is returned, or an empty string when it printed nothing.
  return lines.empty() ? std::string() : lines.front();
}

bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // ready is checked before the deadline, so a condition that already holds returns at once, and a
  // final check can still succeed just as the time runs out; polls every 50 ms.
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace desktop
