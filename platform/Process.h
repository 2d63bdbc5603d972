// Processes and signals: starting a child program with its output on a pipe, ending it, and
// waiting for the signals that ask a program to stop.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

  // Before Start: the child inherits descriptor fd of this process as its descriptor childFd
  // (3 or above); fd stays open here.
  void Inherit(int fd, int childFd);
  // Before Start: the child's standard input becomes a link to this object, a socket whose end
  // this object holds. The child sees the link close when this object closes it or when this
  // process ends, however it ends (a kill included), and may send lines back (ReadLinkLine).
  void LinkStandardInput();

  // Starts program with arguments; its standard output (and standard error when mergeErrors) is
  // read through ReadLine. Returns false and fills error when the program cannot be started.
  bool Start(const std::string& program, const std::vector<std::string>& arguments, bool mergeErrors,
             std::string& error);

  // The next line of output without its line end; nullopt at the end of output or after timeout.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // The output not read yet, up to its end or until timeout, as it came: line ends and all.
  std::string ReadAll(std::chrono::milliseconds timeout);
  // The next line the child sent on its link; nullopt when none came within timeout or the link
  // is closed.
  std::optional<std::string> ReadLinkLine(std::chrono::milliseconds timeout);
  // Closes this end of the link: the child sees its standard input end.
  void CloseLink();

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
  std::vector<std::pair<int, int>> inherited_;
  bool linkInput_ = false;
  int link_ = -1;
  std::string linkPending_;
};

// The child's end of the link its parent gave it on standard input (LinkStandardInput).
class ParentLink {
 public:
  ParentLink() = default;
  ParentLink(const ParentLink&) = delete;
  ParentLink& operator=(const ParentLink&) = delete;
  ~ParentLink();
  // Raises the stop signal (see WaitForStopSignal) when the parent's end closes: the parent has
  // ended, or wants this program to end.
  void RaiseStopSignalWhenClosed();
  // Sends one line to the parent; false when the link is gone.
  bool Send(std::string_view line);

 private:
  std::jthread watch_;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and the threads it starts afterwards,
// so that WaitForStopSignal can take them.
void BlockStopSignals();
// Waits for one of the blocked stop signals and returns it.
int WaitForStopSignal();

// The stop signals as events a program takes when it is ready for them: after CatchStopSignals,
// each SIGINT (interrupt), SIGTERM (terminate) or SIGHUP (hangUp) that arrives is noted, and
// StopSignalDescriptor becomes readable, so that an event loop can watch for them.
enum class StopSignal { interrupt, terminate, hangUp };
void CatchStopSignals();
// Whether the signal arrived since it was last taken; takes it.
bool TakeStopSignal(StopSignal which);
int StopSignalDescriptor();
// Empties the descriptor once the signals it announced are taken.
void ClearStopSignalDescriptor();

// The directory of the running program.
std::string ProgramDirectory();
// The path of the running program's file.
std::string ProgramPath();

}  // namespace platform
