// The raw image reader and the choice of a reader by the image's content and name.
#include "platform/DiscReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/CueSheet.h"

namespace platform {

// Offsets advance by the bytes already read, so a short pread resumes where it stopped. A
// zero-byte pread means end of file and still returns true, with count below out.size(). On a
// failed read, count holds what was read before it.
bool ReadFully(int fd, std::int64_t at, std::span<std::uint8_t> out, std::size_t& count) {
  count = 0;
  while (count < out.size()) {
    const ssize_t n =
        ::pread(fd, out.data() + count, out.size() - count, static_cast<off_t>(at + static_cast<std::int64_t>(count)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    count += static_cast<std::size_t>(n);
  }
  return true;
}

std::shared_ptr<RawImageReader> RawImageReader::FromDescriptor(int fd, std::string name, std::string& error) {
  std::shared_ptr<RawImageReader> reader(new RawImageReader());
  reader->name_ = std::move(name);
  // Duplicates fd as its own close-on-exec descriptor numbered 3 or above. The caller keeps fd and
  // closes it itself. If a later check fails, dropping the reader lets the destructor close this
  // duplicate.
  reader->fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (reader->fd_ < 0) {
    error = "cannot take the disc image " + reader->name_ + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat status {};
  // Only a regular file passes: a directory, device or pipe is refused even if it opened.
  if (::fstat(reader->fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "the disc image " + reader->name_ + " is not a file";
    return nullptr;
  }
  return reader;
}

std::shared_ptr<RawImageReader> RawImageReader::Open(const std::string& file, std::string& error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the disc image " + file + ": " + std::strerror(errno);
    return nullptr;
  }
  // FromDescriptor reads through its own duplicate, so the descriptor opened here is closed on
  // success and on failure alike.
  std::shared_ptr<RawImageReader> reader = FromDescriptor(fd, file, error);
  ::close(fd);
  return reader;
}

RawImageReader::~RawImageReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t RawImageReader::Size() const {
  struct stat status {};
  // A failed fstat reports size 0, which callers see as an empty image.
  return ::fstat(fd_, &status) == 0 ? status.st_size : 0;
}

bool RawImageReader::Read(std::int64_t at, std::span<std::uint8_t> out, std::size_t& count) const {
  count = 0;
  // A negative offset reads nothing and still succeeds, with count 0.
  if (at < 0) return true;
  return ReadFully(fd_, at, out, count);
}

bool LooksLikeCueSheet(const std::string& name, std::span<const std::uint8_t> head) {
  if (name.size() >= 4) {
    std::string suffix = name.substr(name.size() - 4);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::tolower(c); });
    if (suffix == ".cue") return true;
  }
  std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  // A UTF-8 byte order mark and leading whitespace are skipped before the first command is
  // compared.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  // Each command ends in a space, so "FILEX" does not match. Only the file's bytes are uppercased,
  // so "file " and "File " match too.
  for (std::string_view command : {"FILE ", "REM ", "CATALOG ", "TITLE ", "PERFORMER ", "SONGWRITER ", "CDTEXTFILE "}) {
    if (text.size() >= command.size() && std::equal(command.begin(), command.end(), text.begin(), [](char a, char b) {
          return a == std::toupper(static_cast<unsigned char>(b));
        })) {
      return true;
    }
  }
  return false;
}

std::shared_ptr<DiscReader> OpenDiscReader(const std::string& file, std::string& error) {
  std::shared_ptr<RawImageReader> raw = RawImageReader::Open(file, error);
  if (!raw) return nullptr;
  std::array<std::uint8_t, 64> head{};
  std::size_t got = 0;
  if (!raw->Read(0, head, got)) {
    error = "cannot read the disc image " + file + ": " + std::strerror(errno);
    return nullptr;
  }
  // A file that opens with sector sync is taken as a raw image even when it is named .cue, because
  // this check runs before the name is looked at.
  if (got >= kSyncBytes && HasSectorSync(head)) return raw;
  // Only the bytes actually read are passed, so the zero fill of a short file is not taken for
  // text.
  if (LooksLikeCueSheet(file, std::span(head).first(got))) return CueSheetReader::Open(file, error);
  return raw;
}

}  // namespace platform
