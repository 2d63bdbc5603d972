// Signals of a long-running program: asking the program itself to stop (so that the thread waiting
// in WaitForStopSignal wakes up), surviving a reader that went away, and dying on the spot.
#pragma once

namespace platform {

// Sends the process one of the stop signals that WaitForStopSignal takes.
void RaiseStopSignal();

// Writes to a pipe whose reader has gone fail with an error instead of ending the process.
void IgnoreBrokenPipes();

// Ends this process at once with SIGKILL, as a crash or a kill from outside would: nothing is
// cleaned up, no handler runs.
[[noreturn]] void KillThisProcess();

}  // namespace platform
