// Signals of a long-running program: asking the program itself to stop (so that the thread waiting
// in WaitForStopSignal wakes up), surviving a reader that went away, and dying on the spot.
#pragma once

namespace platform {

// Sends the process one of the stop signals that WaitForStopSignal takes.
void RaiseStopSignal();

// Writes to a pipe whose reader has gone fail with an error instead of ending the process.
void IgnoreBrokenPipes();

// Writes past the process's file size limit (RLIMIT_FSIZE) fail with EFBIG, as a full disk fails
// a write, instead of ending the process.
void IgnoreFileSizeLimit();

// Ends this process at once with SIGKILL, as a crash or a kill from outside would: nothing is
// cleaned up, no handler runs.
[[noreturn]] void KillThisProcess();

}  // namespace platform
