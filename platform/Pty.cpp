#include "platform/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

namespace platform {
namespace {

std::string Failed(const char* call, int error) { return std::string(call) + " failed: " + std::strerror(error); }

bool MakeRaw(int fd, std::string& error) {
  termios attributes{};
  if (tcgetattr(fd, &attributes) != 0) {
    error = Failed("tcgetattr", errno);
    return false;
  }
  cfmakeraw(&attributes);
  if (tcsetattr(fd, TCSANOW, &attributes) != 0) {
    error = Failed("tcsetattr", errno);
    return false;
  }
  return true;
}

// Waits for input on fd and reads what is there.
std::size_t ReadWithin(int fd, std::span<char> into, std::chrono::milliseconds timeout) {
  if (fd < 0 || into.empty()) return 0;
  pollfd watch{fd, POLLIN, 0};
  int ready = poll(&watch, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return 0;
  if ((watch.revents & POLLIN) == 0) {
    // A hung-up line reports POLLHUP at once; wait out the time so that callers do not spin.
    std::this_thread::sleep_for(timeout);
    return 0;
  }
  ssize_t count = read(fd, into.data(), into.size());
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

}  // namespace

std::string RuntimeDirectory() {
  const char* directory = std::getenv("XDG_RUNTIME_DIR");
  if (directory != nullptr && *directory != '\0') return directory;
  // A fixed name in a folder everybody writes to: somebody else may have made it first, to read
  // or redirect what is left there. It is taken only when it is this user's private folder.
  const uid_t user = getuid();
  const char* temporary = std::getenv("TMPDIR");
  const std::string base = temporary != nullptr && *temporary == '/' ? temporary : "/tmp";
  const std::string folder = base + "/kestrune-" + std::to_string(user);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != user ||
      (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return {};
  }
  return folder;
}

PseudoTerminal::PseudoTerminal(PseudoTerminal&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      holder_(std::exchange(other.holder_, -1)),
      path_(std::move(other.path_)),
      link_(std::move(other.link_)) {}

PseudoTerminal& PseudoTerminal::operator=(PseudoTerminal&& other) noexcept {
  if (this != &other) {
    Close();
    master_ = std::exchange(other.master_, -1);
    holder_ = std::exchange(other.holder_, -1);
    path_ = std::move(other.path_);
    link_ = std::move(other.link_);
  }
  return *this;
}

PseudoTerminal::~PseudoTerminal() { Close(); }

void PseudoTerminal::Close() {
  if (!link_.empty()) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(link_, ignored) == path_) std::filesystem::remove(link_, ignored);
    link_.clear();
  }
  if (holder_ >= 0) close(holder_);
  if (master_ >= 0) close(master_);
  holder_ = master_ = -1;
  path_.clear();
}

bool PseudoTerminal::Open(std::string& error) {
  Close();
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    error = Failed("posix_openpt", errno);
    return false;
  }
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    error = Failed("grantpt/unlockpt/ptsname_r", errno);
    close(master);
    return false;
  }
  int holder = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (holder < 0) {
    error = Failed("open of the terminal side", errno);
    close(master);
    return false;
  }
  if (!MakeRaw(holder, error) || fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
    if (error.empty()) error = Failed("fcntl(O_NONBLOCK)", errno);
    close(holder);
    close(master);
    return false;
  }
  master_ = master;
  holder_ = holder;
  path_ = name;
  return true;
}

bool PseudoTerminal::Publish(const std::string& linkPath, std::string& error) {
  if (master_ < 0) {
    error = "no terminal to publish";
    return false;
  }
  // A new link under a temporary name, then renamed over whatever was there: never a moment
  // without a link, and a stale one left by a killed program is simply replaced.
  const std::string temporary = linkPath + ".new";
  std::error_code failure;
  std::filesystem::remove(temporary, failure);
  std::filesystem::create_symlink(path_, temporary, failure);
  if (!failure) std::filesystem::rename(temporary, linkPath, failure);
  if (failure) {
    error = "cannot link " + linkPath + " to " + path_ + ": " + failure.message();
    return false;
  }
  link_ = linkPath;
  return true;
}

std::size_t PseudoTerminal::Read(std::span<char> into, std::chrono::milliseconds timeout) {
  return ReadWithin(master_, into, timeout);
}

std::size_t PseudoTerminal::Write(std::string_view text) {
  std::size_t written = 0;
  while (master_ >= 0 && written < text.size()) {
    ssize_t count = write(master_, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
  }
  return written;
}

void PseudoTerminal::WaitUntilRead(std::chrono::milliseconds patience) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kLook = std::chrono::milliseconds(5);
  int unread = 0;
  int before = -1;
  auto lastTaken = Clock::now();
  while (holder_ >= 0 && ioctl(holder_, FIONREAD, &unread) == 0 && unread > 0) {
    const auto now = Clock::now();
    if (unread != before) {
      before = unread;
      lastTaken = now;
    } else if (now - lastTaken >= patience) {
      return;
    }
    std::this_thread::sleep_for(kLook);
  }
}

}  // namespace platform
