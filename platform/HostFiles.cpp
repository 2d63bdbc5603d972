#include "platform/HostFiles.h"

#include "platform/DosPaths.h"
#include "platform/Profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "platform/DiscReader.h"

namespace platform {
namespace {

constexpr int kLargestHandle = 32767;  // handles are 16-bit signed numbers to the driver

struct DiscHandle {
  std::shared_ptr<const DiscReader> reader;
  std::int64_t position = 0;
};

struct HostFileState {
  std::mutex mutex;
  std::set<int> openHandles;
  // Handles whose reads go to a disc reader, with their positions in the disc's bytes.
  std::map<int, DiscHandle> discs;
  bool standardHandlesTaken = false;
};

HostFileState& State() {
  static HostFileState state;
  return state;
}

// Handles 0, 1 and 2 stay taken (by /dev/null when the process started without them), so that
// no file ever gets a handle the player treats as "no file" or a console stream.
void TakeStandardHandles(HostFileState& state) {
  if (state.standardHandlesTaken) return;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      int opened = open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
  state.standardHandlesTaken = true;
}

DosError FromErrno(int error) {
  switch (error) {
    case 0: return DosError::none;
    case ENOENT: return DosError::fileNotFound;
    case ENOTDIR: return DosError::pathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return DosError::accessDenied;
    case EMFILE:
    case ENFILE: return DosError::tooManyOpenFiles;
    case EBADF: return DosError::invalidHandle;
    case EEXIST: return DosError::fileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return DosError::diskFull;
    case ENOTEMPTY:
    case EBUSY: return DosError::directoryNotEmpty;
    case EINVAL: return DosError::invalidPosition;
    default: return DosError::other;
  }
}

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  auto lower = [](unsigned char c) { return std::tolower(c); };
  const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                 [&](char x, char y) { return lower(x) < lower(y); });
  return less || (EqualNoCase(a, b) && a < b);
}

FileStatus StatusFrom(const struct stat& info) {
  FileStatus status;
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.modified = info.st_mtime;
  status.isDirectory = S_ISDIR(info.st_mode);
  status.readOnly = (info.st_mode & S_IWUSR) == 0;
  status.inode = info.st_ino;
  return status;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

// The host path of a path, "" for a drive that is not mapped.
std::string Host(std::string_view path) {
  const std::optional<std::filesystem::path> host = HostPath(path);
  return host ? host->string() : std::string();
}

bool IsHandleOpen(int handle) {
  HostFileState& state = State();
  std::lock_guard lock(state.mutex);
  return state.openHandles.count(handle) != 0;
}

// Registers a freshly opened descriptor as a handle, or refuses one that does not fit 16 bits.
// A descriptor below 3 (the process lost a standard stream) is moved above them.
DosError AdoptDescriptor(int fd, int& handle) {
  if (fd < 3) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    if (moved < 0) return DosError::tooManyOpenFiles;
    fd = moved;
  }
  if (fd > kLargestHandle) {
    close(fd);
    return DosError::tooManyOpenFiles;
  }
  HostFileState& state = State();
  std::lock_guard lock(state.mutex);
  state.openHandles.insert(fd);
  handle = fd;
  return DosError::none;
}

std::optional<DiscHandle> DiscOf(int handle) {
  HostFileState& state = State();
  std::lock_guard lock(state.mutex);
  const auto found = state.discs.find(handle);
  if (found == state.discs.end()) return std::nullopt;
  return found->second;
}

void MoveDisc(int handle, std::int64_t position) {
  HostFileState& state = State();
  std::lock_guard lock(state.mutex);
  if (const auto found = state.discs.find(handle); found != state.discs.end()) found->second.position = position;
}

// The path of the file open as fd, as the kernel knows it.
std::string PathOfDescriptor(int fd) {
  std::error_code failure;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), failure);
  return failure ? std::string() : path.string();
}

void PrepareHandles() {
  HostFileState& state = State();
  std::lock_guard lock(state.mutex);
  TakeStandardHandles(state);
}

}  // namespace

DosError OpenFile(std::string_view path, OpenAccess access, int& handle) {
  handle = -1;
  PrepareHandles();
  const std::string host = Host(path);
  FileStatus status;
  if (DosError error = StatPath(host, status); error != DosError::none) return error;
  if (status.isDirectory) return DosError::accessDenied;
  if (access == OpenAccess::readWrite && status.readOnly) return DosError::accessDenied;
  int fd = open(host.c_str(), (access == OpenAccess::read ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  return AdoptDescriptor(fd, handle);
}

DosError CreateFile(std::string_view path, int& handle) {
  handle = -1;
  PrepareHandles();
  const std::string host = Host(path);
  FileStatus status;
  if (StatPath(host, status) == DosError::none && (status.isDirectory || status.readOnly)) {
    return DosError::accessDenied;
  }
  int fd = open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno == ENOENT ? DosError::pathNotFound : FromErrno(errno);
  return AdoptDescriptor(fd, handle);
}

DosError CloseFile(int handle) {
  HostFileState& state = State();
  {
    std::lock_guard lock(state.mutex);
    if (state.openHandles.erase(handle) == 0) return DosError::invalidHandle;
    state.discs.erase(handle);
  }
  return close(handle) == 0 ? DosError::none : FromErrno(errno);
}

DosError ReadFile(int handle, std::span<std::byte> buffer, std::size_t& count) {
  count = 0;
  if (!IsHandleOpen(handle)) return DosError::invalidHandle;
  if (std::optional<DiscHandle> disc = DiscOf(handle)) {
    if (!disc->reader->Read(disc->position, std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()),
                            count)) {
      return DosError::other;
    }
    MoveDisc(handle, disc->position + static_cast<std::int64_t>(count));
    return DosError::none;
  }
  while (count < buffer.size()) {
    ssize_t n = read(handle, buffer.data() + count, buffer.size() - count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FromErrno(errno);
    if (n == 0) break;
    count += static_cast<std::size_t>(n);
  }
  return DosError::none;
}

// A write either happens whole or leaves the file as it was: the bytes it would overwrite are
// kept aside and put back, and the file's length restored, when the disk refuses part of it.
DosError WriteFile(int handle, std::span<const std::byte> data, std::size_t& count) {
  count = 0;
  if (!IsHandleOpen(handle)) return DosError::invalidHandle;
  if (DiscOf(handle)) return DosError::accessDenied;
  if (data.empty()) return DosError::none;
  struct stat status {};
  const off_t position = lseek(handle, 0, SEEK_CUR);
  if (position < 0 || fstat(handle, &status) != 0) return FromErrno(errno);
  const off_t overlap = std::clamp<off_t>(status.st_size - position, 0, static_cast<off_t>(data.size()));
  std::vector<std::byte> previous(static_cast<std::size_t>(overlap));
  if (overlap > 0 && pread(handle, previous.data(), previous.size(), position) != overlap) return FromErrno(errno);
  while (count < data.size()) {
    ssize_t n = write(handle, data.data() + count, data.size() - count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      DosError error = n < 0 ? FromErrno(errno) : DosError::diskFull;
      if (!previous.empty()) pwrite(handle, previous.data(), previous.size(), position);
      ftruncate(handle, status.st_size);
      lseek(handle, position, SEEK_SET);
      count = 0;
      return error == DosError::invalidHandle ? DosError::accessDenied : error;
    }
    count += static_cast<std::size_t>(n);
  }
  return DosError::none;
}

DosError SeekFile(int handle, std::int64_t offset, SeekFrom from, std::int64_t& position) {
  if (!IsHandleOpen(handle)) return DosError::invalidHandle;
  if (std::optional<DiscHandle> disc = DiscOf(handle)) {
    const std::int64_t base = from == SeekFrom::start     ? 0
                              : from == SeekFrom::current ? disc->position
                                                          : disc->reader->Size();
    if (offset < -base) return FromErrno(EINVAL);
    position = base + offset;
    MoveDisc(handle, position);
    return DosError::none;
  }
  const int whence = from == SeekFrom::start ? SEEK_SET : from == SeekFrom::current ? SEEK_CUR : SEEK_END;
  off_t result = lseek(handle, static_cast<off_t>(offset), whence);
  if (result < 0) return FromErrno(errno);
  position = result;
  return DosError::none;
}

DosError DeleteFile(std::string_view path) {
  const std::string host = Host(path);
  FileStatus status;
  if (DosError error = StatPath(host, status); error != DosError::none) return error;
  if (status.isDirectory) return DosError::fileNotFound;
  if (status.readOnly) return DosError::accessDenied;
  return unlink(host.c_str()) == 0 ? DosError::none : FromErrno(errno);
}

DosError MakeDirectory(std::string_view path) {
  const std::string host = Host(path);
  if (mkdir(host.c_str(), 0777) == 0) return DosError::none;
  return errno == ENOENT ? DosError::pathNotFound : FromErrno(errno);
}

DosError RemoveDirectory(std::string_view path) {
  const std::string host = Host(path);
  if (rmdir(host.c_str()) == 0) return DosError::none;
  if (errno == ENOENT || errno == ENOTDIR) return DosError::pathNotFound;
  return errno == EEXIST ? DosError::directoryNotEmpty : FromErrno(errno);
}

DosError RenameEntry(std::string_view from, std::string_view to) {
  const std::string source = Host(from);
  const std::string target = Host(to);
  if (!Exists(source)) return DosError::fileNotFound;
  if (Exists(target)) return DosError::accessDenied;  // DOS never replaces an entry by renaming
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return DosError::none;
  return errno == EEXIST ? DosError::accessDenied : FromErrno(errno);
}

DosError ReplaceFile(std::string_view from, std::string_view to) {
  const std::string source = Host(from);
  const std::string target = Host(to);
  if (!Exists(source)) return DosError::fileNotFound;
  FileStatus status;
  if (StatPath(target, status) == DosError::none && (status.readOnly || status.isDirectory)) {
    return DosError::accessDenied;
  }
  return rename(source.c_str(), target.c_str()) == 0 ? DosError::none : FromErrno(errno);
}

DosError StatPath(std::string_view path, FileStatus& status) {
  const std::string host = Host(path);
  struct stat info {};
  if (stat(host.c_str(), &info) != 0) return FromErrno(errno);
  status = StatusFrom(info);
  return DosError::none;
}

DosError ListDirectory(std::string_view path, std::vector<ListedEntry>& entries, ListDetail detail) {
  entries.clear();
  const std::string host = Host(path);
  DIR* dir = opendir(host.c_str());
  if (dir == nullptr) return errno == ENOENT || errno == ENOTDIR ? DosError::pathNotFound : FromErrno(errno);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || std::strchr(entry->d_name, '\\') != nullptr) continue;
    ListedEntry listed{entry->d_name, entry->d_type == DT_DIR, entry->d_type == DT_LNK, {}};
    struct stat info {};
    const bool needStatus = detail == ListDetail::status || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
    if (needStatus && fstatat(dirfd(dir), entry->d_name, &info, 0) == 0) {
      listed.isDirectory = S_ISDIR(info.st_mode);
      listed.status = StatusFrom(info);
    }
    if (entry->d_type == DT_UNKNOWN && fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      listed.isLink = S_ISLNK(info.st_mode);
    }
    entries.push_back(std::move(listed));
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const ListedEntry& a, const ListedEntry& b) { return LessIgnoringCase(a.name, b.name); });
  return DosError::none;
}

bool LiesBeneath(std::string_view root, std::string_view path) {
  if (root.empty()) return false;
  const std::optional<std::filesystem::path> hostRoot = HostPath(root);
  const std::optional<std::filesystem::path> hostPath = HostPath(path);
  if (!hostRoot || !hostPath) return false;
  std::string top = hostRoot->string();
  const std::string full = hostPath->string();
  if (top.size() > 1 && top.back() == '/') top.pop_back();
  std::string below;
  if (full != top) {
    const std::string prefix = top == "/" ? top : top + "/";
    if (full.rfind(prefix, 0) != 0) return false;
    below = full.substr(prefix.size());
  }
  const int rootFd = open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return false;
  // Resolve the longest part of the path that exists; what is missing after it can only be
  // created inside the last folder that was found.
  bool beneath = false;
  for (;;) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, rootFd, below.empty() ? "." : below.c_str(), &how, sizeof how);
    if (fd >= 0) {
      close(static_cast<int>(fd));
      beneath = true;
      break;
    }
    const bool missing = errno == ENOENT || errno == ENOTDIR || errno == EACCES;
    if (!missing || below.empty()) break;
    const std::size_t cut = below.find_last_of('/');
    below = cut == std::string::npos ? std::string() : below.substr(0, cut);
  }
  close(rootFd);
  return beneath;
}

bool ChangeDirectory(std::string_view path) { return chdir(Host(path).c_str()) == 0; }

DosError AdoptDiscImage(int handle, bool& adopted, std::string& error) {
  adopted = false;
  if (!IsHandleOpen(handle)) {
    error = "the disc image's handle " + std::to_string(handle) + " is not open";
    return DosError::invalidHandle;
  }
  if (DiscOf(handle)) return DosError::none;
  const std::string path = PathOfDescriptor(handle);
  std::shared_ptr<DiscReader> reader;
  std::array<std::uint8_t, 64> head{};
  std::size_t got = 0;
  if (!ReadFully(handle, 0, head, got)) {
    error = "cannot read the disc image " + path + ": " + std::strerror(errno);
    return FromErrno(errno);
  }
  if (!(got >= kSyncBytes && HasSectorSync(head)) && !path.empty() &&
      LooksLikeCueSheet(path, std::span(head).first(got))) {
    reader = OpenDiscReader(path, error);
  } else {
    reader = RawImageReader::FromDescriptor(handle, path.empty() ? "of handle " + std::to_string(handle) : path, error);
  }
  if (!reader) return DosError::other;
  HostFileState& state = State();
  std::lock_guard lock(state.mutex);
  state.discs[handle] = DiscHandle{std::move(reader), std::max<std::int64_t>(lseek(handle, 0, SEEK_CUR), 0)};
  adopted = true;
  return DosError::none;
}

std::shared_ptr<const DiscReader> DiscReaderOfHandle(int handle, std::string& error) {
  if (!IsHandleOpen(handle)) {
    error = "the disc image's handle " + std::to_string(handle) + " is not open";
    return nullptr;
  }
  if (std::optional<DiscHandle> disc = DiscOf(handle)) return disc->reader;
  return RawImageReader::FromDescriptor(handle, PathOfDescriptor(handle), error);
}

std::size_t OpenFileCount() {
  HostFileState& state = State();
  std::lock_guard lock(state.mutex);
  return state.openHandles.size();
}

}  // namespace platform
