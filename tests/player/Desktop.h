// The desktop the desktop tests run on: a virtual X display (Xvfb, on a display number it picks
// itself with -displayfd) with a window manager (openbox), started once for the test program;
// DISPLAY names it for this process and every program it starts. The test program's own Qt
// application runs on it too, so the player's window made in this process is a real X window.
// xdotool types and clicks through the XTEST extension: real X events, as from a keyboard and a
// mouse, that reach whichever window has the focus or lies under the pointer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace desktop {

// Runs xdotool with these arguments and returns its output lines; a run that fails or takes
// longer than limit fails the test.
std::vector<std::string> Xdotool(const std::vector<std::string>& arguments,
                                 std::chrono::seconds limit = std::chrono::seconds(30));

struct XWindow {
  std::string id;
  std::string title;
};
// The visible top-level windows of a process (by the process id the window carries).
std::vector<XWindow> VisibleWindows(pid_t pid);
// Waits up to limit for a visible window of pid whose title contains text; its id, or "".
std::string WaitForWindow(pid_t pid, const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60));
// Gives the window the focus (through the window manager) and waits until it has it.
void Activate(const std::string& id);
// A property of the window as xprop prints it.
std::vector<std::string> Xprop(const std::string& id, const std::string& property);
// What xwininfo tells of the window, line by line.
std::vector<std::string> Xwininfo(const std::string& id);
// The window's _NET_WM_STATE, as xprop prints it.
std::string WindowState(const std::string& id);

// Waits up to limit for ready; false when it never held. Used outside Qt's event loop.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit);

}  // namespace desktop
