// Processes and signals: starting a child program with its output on a pipe, ending it, and
// waiting for the signals that ask a program to stop.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  // Kills a child that is still running.
  ~ChildProcess();

  // Starts program with arguments; its standard output (and standard error when mergeErrors) is
  // read through ReadLine. Returns false and fills error when the program cannot be started.
  bool Start(const std::string& program, const std::vector<std::string>& arguments, bool mergeErrors,
             std::string& error);

  // The next line of output without its line end; nullopt at the end of output or after timeout.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // The output not read yet, up to its end or until timeout, as it came: line ends and all.
  std::string ReadAll(std::chrono::milliseconds timeout);

  bool Running();
  // Sends a signal (SIGTERM by default).
  void Signal(int signal);
  // Waits for the child to end and returns its exit status, or -signal when a signal ended it, or
  // nullopt after timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  pid_t Pid() const { return pid_; }

 private:
  void Reap();
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
  std::optional<int> status_;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and the threads it starts afterwards,
// so that WaitForStopSignal can take them.
void BlockStopSignals();
// Waits for one of the blocked stop signals and returns it.
int WaitForStopSignal();

// Ctrl-C as an event the program polls: after CatchInterrupts, each SIGINT sets a flag that
// TakeInterrupt reads and clears.
void CatchInterrupts();
bool TakeInterrupt();

// The directory of the running program.
std::string ProgramDirectory();
// The path of the running program's file.
std::string ProgramPath();

}  // namespace platform
