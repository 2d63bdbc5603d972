// The keyboard's lock keys (Caps Lock, Num Lock, Scroll Lock) as the display server keeps them, for
// the status bar's indicators: the state is read, not guessed from the keys the window happened
// to see.
#pragma once

#include <optional>

namespace brivanel {

struct LockKeys {
  bool capsLock = false;
  bool numLock = false;
  bool scrollLock = false;
};

// nullopt when the display cannot tell (a platform other than X11, or no keyboard extension).
std::optional<LockKeys> ReadLockKeys();

}  // namespace brivanel
