// The shared-memory back end of the board window: a POSIX shared-memory object holding the 16 KB
// window followed by one page with the strobe log.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/WindowBus.h"
#include "platform/WindowMapping.h"

namespace platform {
namespace {

constexpr std::size_t kSidePageSize = 0x1000;
constexpr std::size_t kObjectSize = kWindowSize + kSidePageSize;

std::string SystemError(const std::string& call, const std::string& what) {
  return call + "(" + what + ") failed: " + std::strerror(errno);
}

}  // namespace

bool MapSharedMemoryWindow(std::string_view objectName, WindowMapping& mapping, std::string& error) {
  const std::string name(objectName);
  if (!IsValidWindowObjectName(name)) {
    error = "invalid shared-memory object name '" + name + "': it must be /NAME without further '/'";
    return false;
  }
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = SystemError("shm_open", name);
    return false;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    error = SystemError("fstat", name);
    close(fd);
    return false;
  }
  if (static_cast<std::size_t>(status.st_size) < kObjectSize && ftruncate(fd, kObjectSize) != 0) {
    error = SystemError("ftruncate", name);
    close(fd);
    return false;
  }
  void* base = mmap(nullptr, kObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    error = SystemError("mmap", name);
    close(fd);
    return false;
  }
  mapping.base = base;
  mapping.length = kObjectSize;
  mapping.window = static_cast<std::byte*>(base);
  mapping.side = mapping.window + kWindowSize;
  mapping.fd = fd;
  mapping.description = "shared memory " + name;
  return true;
}

WindowClaim::~WindowClaim() {
  if (fd_ >= 0) close(fd_);
}

bool WindowClaim::Take(std::uint16_t segment, std::string& error) {
  const WindowSettings settings = CurrentWindowSettings();
  return TakeNamed(settings.backend == WindowBackend::isa ? "/kestrune-claim-isa" : WindowObjectName(segment), error);
}

bool WindowClaim::TakeNamed(std::string_view objectName, std::string& error) {
  const std::string name(objectName);
  if (!IsValidWindowObjectName(name)) {
    error = "invalid shared-memory object name '" + name + "': it must be /NAME without further '/'";
    return false;
  }
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = SystemError("shm_open", name);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? "the board window " + name + " is in use by another running player or board"
                                 : SystemError("flock", name);
    close(fd);
    return false;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  return true;
}

bool WindowClaim::Adopt(int fd, std::string_view objectName, std::string& error) {
  const std::string name(objectName);
  const std::string what = "descriptor " + std::to_string(fd);
  struct stat passed {};
  if (fstat(fd, &passed) != 0) {
    error = SystemError("fstat", what);
    return false;
  }
  int own = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (own < 0) {
    error = SystemError("shm_open", name);
    return false;
  }
  struct stat expected {};
  const bool same = fstat(own, &expected) == 0 && expected.st_dev == passed.st_dev && expected.st_ino == passed.st_ino;
  close(own);
  if (!same) {
    error = what + " is not the board window " + name;
    return false;
  }
  // The lock belongs to the open file the parent shares with this process: taking it again through
  // the shared file succeeds only when that file holds the claim (or nobody does).
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? "the board window " + name + " is in use by another running player or board"
                                 : SystemError("flock", what);
    return false;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (fd_ >= 0 && fd_ != fd) close(fd_);
  fd_ = fd;
  return true;
}

bool RemoveWindowObject(std::string_view name) { return shm_unlink(std::string(name).c_str()) == 0; }

void UnmapWindow(WindowMapping& mapping) {
  if (mapping.base != nullptr) munmap(mapping.base, mapping.length);
  if (mapping.fd >= 0) close(mapping.fd);
  mapping = WindowMapping{};
}

}  // namespace platform
