#include "install/FileCopy.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

namespace setup {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// The new file that takes the destination's place once it is complete; removed when abandoned.
class ReplacementFile {
 public:
  explicit ReplacementFile(std::filesystem::path destination) : destination_(std::move(destination)) {
    temporary_ = destination_;
    temporary_ += ".setup-new";
  }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() {
    file_.reset();
    if (!committed_) {
      std::error_code ignored;
      std::filesystem::remove(temporary_, ignored);
    }
  }

  std::FILE* Open() {
    file_.reset(std::fopen(temporary_.c_str(), "wb"));
    return file_.get();
  }

  // Closes the new file and renames it over the destination.
  CopyResult Commit() {
    std::FILE* file = file_.release();
    if (std::fclose(file) != 0) return WriteFailure(errno);
    std::error_code error;
    std::filesystem::rename(temporary_, destination_, error);
    if (error) return {CopyFailure::otherError, error.message()};
    committed_ = true;
    return {};
  }

  static CopyResult WriteFailure(int code) {
    bool full = code == ENOSPC || code == EFBIG || code == EDQUOT;
    return {full ? CopyFailure::shortWrite : CopyFailure::otherError, std::strerror(code)};
  }

 private:
  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  FilePointer file_;
  bool committed_ = false;
};

// Copies 1,024-byte blocks until a read returns nothing.
CopyResult CopyBlocks(std::FILE* source, std::FILE* destination) {
  char buffer[1024];
  for (;;) {
    std::size_t got = std::fread(buffer, 1, sizeof buffer, source);
    if (got == 0) break;
    if (std::fwrite(buffer, 1, got, destination) != got) return {CopyFailure::shortWrite, std::strerror(errno)};
  }
  if (std::ferror(source)) return {CopyFailure::otherError, "read error"};
  return {};
}

bool CanReplace(const std::filesystem::path& destination) {
  std::error_code error;
  auto status = std::filesystem::status(destination, error);
  if (!std::filesystem::exists(status)) return true;
  return std::filesystem::is_regular_file(status) && !IsReadOnly(destination);
}

CopyResult CopyReplacing(CopyMethod method, std::FILE* source, const std::filesystem::path& destination) {
  if (!CanReplace(destination)) return {CopyFailure::cannotCreate, "the file is read-only or not a plain file"};
  ReplacementFile replacement(destination);
  std::FILE* out = replacement.Open();
  if (!out) return {CopyFailure::cannotCreate, std::strerror(errno)};
  TrailingData trailing;
  if (method == CopyMethod::plain) {
    CopyResult result = CopyBlocks(source, out);
    if (result.failure != CopyFailure::none) return result;
  } else {
    ExpandOutcome outcome = ExpandStream(source, out);
    if (outcome.status == ExpandStatus::writeFailed) return {CopyFailure::shortWrite, outcome.detail, {}};
    if (outcome.status != ExpandStatus::ok) return {CopyFailure::otherError, outcome.detail, {}};
    trailing = outcome.trailing;
  }
  CopyResult result = replacement.Commit();
  result.trailing = trailing;
  return result;
}

CopyResult Append(std::FILE* source, const std::filesystem::path& destination) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(destination, error) || IsReadOnly(destination)) {
    return {CopyFailure::cannotAppend, "the file is missing, read-only or not a plain file"};
  }
  auto oldSize = std::filesystem::file_size(destination, error);
  if (error) return {CopyFailure::cannotAppend, error.message()};
  FilePointer out(std::fopen(destination.c_str(), "ab"));
  if (!out) return {CopyFailure::cannotAppend, std::strerror(errno)};
  CopyResult result = CopyBlocks(source, out.get());
  if (result.failure == CopyFailure::none && std::fclose(out.release()) != 0) {
    result = ReplacementFile::WriteFailure(errno);
  }
  out.reset();
  if (result.failure != CopyFailure::none) {
    std::error_code ignored;
    std::filesystem::resize_file(destination, oldSize, ignored);
  }
  return result;
}

}  // namespace

bool CanReadAndWriteIn(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator listing(folder, error);
  if (error) return false;
  std::random_device device;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path probe = folder / (".setup-access-" + std::to_string(device()));
    FilePointer file(std::fopen(probe.c_str(), "wbx"));
    if (file) {
      file.reset();
      std::filesystem::remove(probe, error);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool IsReadOnly(const std::filesystem::path& file) {
  std::error_code error;
  auto status = std::filesystem::status(file, error);
  if (error || !std::filesystem::exists(status)) return false;
  return (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
}

void AllowProgramsToRun(const std::filesystem::path& file) {
  char head[4] = {};
  {
    FilePointer in(std::fopen(file.c_str(), "rb"));
    if (!in || std::fread(head, 1, sizeof head, in.get()) < 2) return;
  }
  bool program = std::memcmp(head,
                             "\x7F"
                             "ELF",
                             4) == 0 ||
                 (head[0] == '#' && head[1] == '!');
  if (!program) return;
  namespace fs = std::filesystem;
  std::error_code error;
  fs::perms perms = fs::status(file, error).permissions();
  if (error) return;
  fs::perms add = fs::perms::none;
  if ((perms & fs::perms::owner_read) != fs::perms::none) add |= fs::perms::owner_exec;
  if ((perms & fs::perms::group_read) != fs::perms::none) add |= fs::perms::group_exec;
  if ((perms & fs::perms::others_read) != fs::perms::none) add |= fs::perms::others_exec;
  fs::permissions(file, add, fs::perm_options::add, error);
}

CopyResult CopyInto(CopyMethod method, std::FILE* source, const std::filesystem::path& destination) {
  if (method == CopyMethod::append) return Append(source, destination);
  return CopyReplacing(method, source, destination);
}

}  // namespace setup
