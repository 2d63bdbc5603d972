// A file dropped on a window as a file manager drops it: another X client drags a text/uri-list
// over the window and drops it there, through the XDND protocol (version 5) of freedesktop.org.
#pragma once

#include <string>

namespace desktop {

enum class DropOutcome { dropped, refused, failed };

// Drags path over window (an X window id) at the screen position x, y and drops it there when the
// window accepts it. refused: the window said it does not take the drop (nothing was dropped);
// failed: the protocol broke off, with the reason in problem.
DropOutcome DropFile(const std::string& window, int x, int y, const std::string& path, std::string& problem);

}  // namespace desktop
