#include "player/gui/LockKeys.h"

#include <QGuiApplication>

// Xlib's names (None, Bool, KeyPress ...) clash with Qt's: it comes after every Qt header.
#include <X11/XKBlib.h>

namespace brivanel {

namespace {

// The indicator of that name in the keyboard map; nullopt when the map has none.
std::optional<bool> NamedIndicator(Display* display, const char* name) {
  const Atom atom = XInternAtom(display, name, True);
  if (atom == 0) return std::nullopt;
  int index = 0;
  Bool on = False;
  if (!XkbGetNamedIndicator(display, atom, &index, &on, nullptr, nullptr)) return std::nullopt;
  return on != False;
}

}  // namespace

std::optional<LockKeys> ReadLockKeys() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 != nullptr ? x11->display() : nullptr;
  if (display == nullptr) return std::nullopt;
  const std::optional<bool> caps = NamedIndicator(display, "Caps Lock");
  const std::optional<bool> num = NamedIndicator(display, "Num Lock");
  const std::optional<bool> scroll = NamedIndicator(display, "Scroll Lock");
  if (!caps && !num && !scroll) return std::nullopt;
  return LockKeys{caps.value_or(false), num.value_or(false), scroll.value_or(false)};
}

}  // namespace brivanel
