#include "platform/Signals.h"

#include <signal.h>
#include <unistd.h>

namespace platform {

void RaiseStopSignal() { kill(getpid(), SIGTERM); }

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

void IgnoreFileSizeLimit() { signal(SIGXFSZ, SIG_IGN); }

void KillThisProcess() {
  for (;;) kill(getpid(), SIGKILL);
}

}  // namespace platform
