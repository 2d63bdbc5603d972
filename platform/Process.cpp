/*
 * Starts child programs with posix_spawn and talks to them: their standard output (and standard
 * error, if merged) comes back through a pipe that ReadLine and ReadAll read with timeouts, and
 * LinkStandardInput connects their standard input to one end of a socket pair that ReadLinkLine
 * reads. Inherit and LinkStandardInput must come before Start; Reap, Running, Signal and Wait
 * follow the child's exit, and the destructor kills a child still running. On the child's side,
 * ParentLink watches that socket on standard input and sends lines back through it. SIGINT,
 * SIGTERM and SIGHUP are handled either by blocking them and waiting with sigwait, or by a handler
 * that sets flags and writes to a pipe a poll loop can watch.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/Clock.h"
#include "platform/Signals.h"

// The child is given this process's environment.
extern char** environ;

namespace platform {

namespace {

// Reads the next line from fd into pending; closes fd (and sets it to -1) at the end of input.
std::optional<std::string> ReadLineFrom(int& fd, std::string& pending, std::chrono::milliseconds timeout) {
  // A zero timeout makes one look without waiting: the deadline check is skipped so that one poll
  // and at most one read happen. With pending "ab\r\ncd", the call returns "ab" and leaves "cd".
  const std::uint64_t deadline = MonotonicMilliseconds() + static_cast<std::uint64_t>(timeout.count());
  for (;;) {
    if (std::size_t end = pending.find('\n'); end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (fd < 0) return std::nullopt;
    std::uint64_t now = MonotonicMilliseconds();
    if (now >= deadline && timeout.count() > 0) return std::nullopt;
    pollfd watch{fd, POLLIN, 0};
    int ready = poll(&watch, 1, static_cast<int>(deadline > now ? deadline - now : 0));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[4096];
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) return std::nullopt;
    // End of input, or a read error other than EINTR and EAGAIN, closes the descriptor; text left
    // without a newline is returned as the last line.
    if (count <= 0) {
      close(fd);
      fd = -1;
      if (pending.empty()) return std::nullopt;
      std::string line = std::move(pending);
      pending.clear();
      return line;
    }
    pending.append(buffer, static_cast<std::size_t>(count));
    if (timeout.count() == 0 && pending.find('\n') == std::string::npos) return std::nullopt;
  }
}

// A copy of fd numbered 100 or above, closed on exec: the source of a dup2 in a child that can
// never be overwritten by an earlier dup2 of the same child.
int HighCopy(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 100); }

}  // namespace

// The moved-from object is left with no child and no descriptors, so its destructor neither kills
// nor closes anything.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      output_(other.output_),
      pending_(std::move(other.pending_)),
      status_(other.status_),
      inherited_(std::move(other.inherited_)),
      linkInput_(other.linkInput_),
      link_(other.link_),
      linkPending_(std::move(other.linkPending_)) {
  other.pid_ = -1;
  other.output_ = -1;
  other.link_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  // The old child moves into other and ends with it.
  std::swap(pid_, other.pid_);
  std::swap(output_, other.output_);
  std::swap(pending_, other.pending_);
  std::swap(status_, other.status_);
  std::swap(inherited_, other.inherited_);
  std::swap(linkInput_, other.linkInput_);
  std::swap(link_, other.link_);
  std::swap(linkPending_, other.linkPending_);
  return *this;
}

// A child still running is killed and waited for, up to five seconds, so that it is reaped before
// the object goes.
ChildProcess::~ChildProcess() {
  if (pid_ > 0 && Running()) {
    Signal(SIGKILL);
    Wait(std::chrono::milliseconds(5000));
  }
  if (output_ >= 0) close(output_);
  CloseLink();
}

// fd appears in the child as childFd; the caller keeps fd, as Start closes only its own copy.
void ChildProcess::Inherit(int fd, int childFd) { inherited_.emplace_back(fd, childFd); }

void ChildProcess::LinkStandardInput() { linkInput_ = true; }

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments, bool mergeErrors,
                         std::string& error) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    error = std::string("pipe2 failed: ") + std::strerror(errno);
    return false;
  }
  int linkEnds[2] = {-1, -1};
  if (linkInput_ && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, linkEnds) != 0) {
    error = std::string("socketpair failed: ") + std::strerror(errno);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return false;
  }
  std::vector<int> copies;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  if (mergeErrors) posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  if (linkInput_) posix_spawn_file_actions_adddup2(&actions, linkEnds[1], STDIN_FILENO);
  // Sources are copied to 100 or above first, so that an earlier dup2 (say fd 3 onto child fd 4,
  // after fd 4 onto 3) cannot overwrite a later source. A descriptor that cannot be copied is left
  // out, and the child starts without it.
  for (const auto& [fd, childFd] : inherited_) {
    const int copy = HighCopy(fd);
    if (copy < 0) continue;
    copies.push_back(copy);
    posix_spawn_file_actions_adddup2(&actions, copy, childFd);
  }

  // The child starts with the default signal mask and dispositions, whatever this process blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  // SIGPIPE also goes back to its default in the child.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&stopSignals, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &stopSignals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (linkInput_) {
    // A process group of its own: Ctrl-C or a hang-up of this program's terminal is meant for this
    // program, which ends the child through the link once it has finished with it.
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // posix_spawn returns its error number rather than setting errno, hence strerror(result).
  int result = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child's ends are closed here whether or not the spawn worked, so the parent sees end of
  // input once the child and its descendants have closed them.
  close(pipeEnds[1]);
  for (int copy : copies) close(copy);
  if (linkEnds[1] >= 0) close(linkEnds[1]);
  if (result != 0) {
    close(pipeEnds[0]);
    if (linkEnds[0] >= 0) close(linkEnds[0]);
    pid_ = -1;
    error = "cannot start " + program + ": " + std::strerror(result);
    return false;
  }
  output_ = pipeEnds[0];
  // A link left from an earlier Start is closed before the new one takes its place; status and
  // buffers are cleared, so the object can be started again.
  CloseLink();
  link_ = linkEnds[0];
  status_.reset();
  pending_.clear();
  linkPending_.clear();
  return true;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  return ReadLineFrom(output_, pending_, timeout);
}

std::optional<std::string> ChildProcess::ReadLinkLine(std::chrono::milliseconds timeout) {
  return ReadLineFrom(link_, linkPending_, timeout);
}

void ChildProcess::CloseLink() {
  if (link_ >= 0) close(link_);
  link_ = -1;
}

// Reads until end of input, the deadline or a poll that finds nothing, then returns everything
// buffered, including text ReadLine had not yet returned. Any read error other than EINTR closes
// the output.
std::string ChildProcess::ReadAll(std::chrono::milliseconds timeout) {
  const std::uint64_t deadline = MonotonicMilliseconds() + static_cast<std::uint64_t>(timeout.count());
  while (output_ >= 0) {
    const std::uint64_t now = MonotonicMilliseconds();
    if (now >= deadline) break;
    pollfd watch{output_, POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(deadline - now));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t count = read(output_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      close(output_);
      output_ = -1;
      break;
    }
    pending_.append(buffer, static_cast<std::size_t>(count));
  }
  return std::exchange(pending_, {});
}

// Non-blocking, and recorded only once: an exit gives its code, a signal its negative number, so a
// child killed with SIGKILL gives -9.
void ChildProcess::Reap() {
  if (pid_ <= 0 || status_) return;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
}

bool ChildProcess::Running() {
  Reap();
  return pid_ > 0 && !status_;
}

void ChildProcess::Signal(int signal) {
  if (Running()) kill(pid_, signal);
}

// Polls every 2 ms. It returns nullopt on timeout, and the recorded status, or none, for a child
// never started.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const std::uint64_t deadline = MonotonicMilliseconds() + static_cast<std::uint64_t>(timeout.count());
  for (;;) {
    Reap();
    if (status_ || pid_ <= 0) return status_;
    if (MonotonicMilliseconds() >= deadline) return std::nullopt;
    SleepMilliseconds(2);
  }
}

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The set must already be blocked (BlockStopSignals) in every thread, or a signal may be delivered
// to a handler instead of to sigwait.
int WaitForStopSignal() {
  sigset_t set = StopSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  return signal;
}

// The watcher polls in 100 ms steps, so joining it waits at most about that long.
ParentLink::~ParentLink() {
  if (watch_.joinable()) {
    watch_.request_stop();
    watch_.join();
  }
}

// Standard input is the socket the parent's LinkStandardInput made. Whatever the parent sends is
// read and dropped; end of input or a hang-up without data (read treated as 0 bytes) raises the
// stop signal once and ends the thread.
void ParentLink::RaiseStopSignalWhenClosed() {
  watch_ = std::jthread([](std::stop_token stop) {
    constexpr int kLookMilliseconds = 100;
    while (!stop.stop_requested()) {
      pollfd watch{STDIN_FILENO, POLLIN, 0};
      const int ready = poll(&watch, 1, kLookMilliseconds);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;
      char buffer[256];
      const ssize_t count = ready > 0 && (watch.revents & POLLIN) != 0 ? read(STDIN_FILENO, buffer, sizeof buffer) : 0;
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (count > 0) continue;  // the parent sends nothing that needs an answer
      RaiseStopSignal();
      return;
    }
  });
}

// Sends through standard input because it is the child's end of the socket pair. MSG_NOSIGNAL
// turns a closed peer into a failed send instead of SIGPIPE; partial sends continue until the
// whole line with its newline is out.
bool ParentLink::Send(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t count = send(STDIN_FILENO, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

namespace {

// The order must match StopSignal's values, which TakeStopSignal uses as indices.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t gStopSignalSeen[3] = {};
int gStopSignalPipe[2] = {-1, -1};

// Only async-signal-safe work: a flag, and one byte to the non-blocking pipe, so a poll on
// StopSignalDescriptor wakes and a full pipe cannot block the handler. errno is restored for the
// interrupted code.
void OnStopSignal(int signal) {
  const int saved = errno;
  for (int i = 0; i < 3; ++i) {
    if (kStopSignals[i] == signal) gStopSignalSeen[i] = 1;
  }
  const char byte = 1;
  if (gStopSignalPipe[1] >= 0) (void)!write(gStopSignalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

// The pipe is made once; if that fails, the handlers still set their flags, but
// StopSignalDescriptor returns -1.
void CatchStopSignals() {
  if (gStopSignalPipe[0] < 0 && pipe2(gStopSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    gStopSignalPipe[0] = gStopSignalPipe[1] = -1;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

// Clears the flag as it reports it, so several signals of one kind before a take count as one.
bool TakeStopSignal(StopSignal which) {
  const auto index = static_cast<int>(which);
  if (gStopSignalSeen[index] == 0) return false;
  gStopSignalSeen[index] = 0;
  return true;
}

int StopSignalDescriptor() { return gStopSignalPipe[0]; }

// Reads until the non-blocking pipe is empty, so the next poll waits for a new signal.
void ClearStopSignalDescriptor() {
  char buffer[64];
  while (gStopSignalPipe[0] >= 0 && read(gStopSignalPipe[0], buffer, sizeof buffer) > 0) {
  }
}

// Falls back to the working directory when /proc/self/exe cannot be read; ProgramPath returns an
// empty string instead.
std::string ProgramDirectory() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

std::string ProgramPath() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}

}  // namespace platform
