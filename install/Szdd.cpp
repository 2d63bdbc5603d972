#include "install/Szdd.h"

#include <mspack.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace setup {

namespace {

constexpr std::uint8_t kSignature[] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};

// libmspack reads and writes through a table of routines and passes each a "file name" it got
// from us; here that name is the address of one of these handles, which the caller owns.
struct Handle {
  std::FILE* file = nullptr;
  std::span<const std::uint8_t> input;
  std::vector<std::uint8_t>* output = nullptr;
  std::int64_t position = 0;
  std::int64_t written = 0;
  std::int64_t limit = -1;  // writes beyond it are counted as overrun and dropped
  bool overrun = false;
  int writeError = 0;
  // Set on the input while the data is decoded: reads then hand out one byte at a time, so that
  // the position says exactly how much of the input the codes used, and end once this output
  // holds its limit, so that whatever follows is never decoded.
  const Handle* fills = nullptr;

  const char* Name() const { return reinterpret_cast<const char*>(this); }
};

Handle* AsHandle(mspack_file* file) { return reinterpret_cast<Handle*>(file); }

mspack_file* Open(mspack_system*, const char* name, int) {
  return reinterpret_cast<mspack_file*>(const_cast<char*>(name));
}

void Close(mspack_file*) {}

int Read(mspack_file* file, void* buffer, int bytes) {
  Handle* handle = AsHandle(file);
  if (bytes < 0) return -1;
  if (handle->fills) {
    if (handle->fills->written >= handle->fills->limit) return 0;
    bytes = std::min(bytes, 1);
  }
  if (handle->file) {
    std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(bytes), handle->file);
    if (got < static_cast<std::size_t>(bytes) && std::ferror(handle->file)) return -1;
    return static_cast<int>(got);
  }
  std::int64_t left = static_cast<std::int64_t>(handle->input.size()) - handle->position;
  std::int64_t count = std::clamp<std::int64_t>(left, 0, bytes);
  std::memcpy(buffer, handle->input.data() + handle->position, static_cast<std::size_t>(count));
  handle->position += count;
  return static_cast<int>(count);
}

int Write(mspack_file* file, void* buffer, int bytes) {
  Handle* handle = AsHandle(file);
  if (bytes < 0) return -1;
  std::int64_t accepted = bytes;
  if (handle->limit >= 0 && handle->written + bytes > handle->limit) {
    handle->overrun = true;
    accepted = std::max<std::int64_t>(0, handle->limit - handle->written);
  }
  if (handle->file) {
    std::size_t put = std::fwrite(buffer, 1, static_cast<std::size_t>(accepted), handle->file);
    if (put < static_cast<std::size_t>(accepted)) {
      handle->writeError = errno;
      return -1;
    }
  } else {
    const auto* bytesIn = static_cast<const std::uint8_t*>(buffer);
    handle->output->insert(handle->output->end(), bytesIn, bytesIn + accepted);
  }
  handle->written += accepted;
  return bytes;
}

int Seek(mspack_file* file, off_t offset, int mode) {
  Handle* handle = AsHandle(file);
  if (handle->file) {
    int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    return fseeko(handle->file, offset, whence) == 0 ? 0 : -1;
  }
  std::int64_t base = mode == MSPACK_SYS_SEEK_START ? 0
                      : mode == MSPACK_SYS_SEEK_CUR ? handle->position
                                                    : static_cast<std::int64_t>(handle->input.size());
  std::int64_t target = base + offset;
  if (target < 0 || target > static_cast<std::int64_t>(handle->input.size())) return -1;
  handle->position = target;
  return 0;
}

off_t Tell(mspack_file* file) {
  Handle* handle = AsHandle(file);
  return handle->file ? ftello(handle->file) : static_cast<off_t>(handle->position);
}

void Message(mspack_file*, const char*, ...) {}

void* Alloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }

void Free(void* pointer) { std::free(pointer); }

void Copy(void* source, void* destination, size_t bytes) { std::memmove(destination, source, bytes); }

mspack_system MakeSystem() {
  mspack_system system{};
  system.open = Open;
  system.close = Close;
  system.read = Read;
  system.write = Write;
  system.seek = Seek;
  system.tell = Tell;
  system.message = Message;
  system.alloc = Alloc;
  system.free = Free;
  system.copy = Copy;
  system.null_ptr = nullptr;
  return system;
}

struct DecompressorDeleter {
  void operator()(msszdd_decompressor* decompressor) const { mspack_destroy_szdd_decompressor(decompressor); }
};

std::string MspackErrorText(int code) {
  switch (code) {
    case MSPACK_ERR_READ: return "read error";
    case MSPACK_ERR_WRITE: return "write error";
    case MSPACK_ERR_SEEK: return "seek error";
    case MSPACK_ERR_NOMEMORY: return "out of memory";
    case MSPACK_ERR_SIGNATURE: return "not an SZDD file";
    case MSPACK_ERR_DATAFORMAT: return "damaged compressed data";
    default: return "expansion error " + std::to_string(code);
  }
}

// The number of input bytes from the handle's position to its end.
std::optional<std::int64_t> BytesLeft(Handle& input) {
  if (!input.file) return static_cast<std::int64_t>(input.input.size()) - input.position;
  off_t position = ftello(input.file);
  if (position < 0 || fseeko(input.file, 0, SEEK_END) != 0) return std::nullopt;
  off_t end = ftello(input.file);
  if (end < 0) return std::nullopt;
  return static_cast<std::int64_t>(end - position);
}

// Runs libmspack from input to output and stops at the header's length: the expansion must
// reach it, and whatever the stream holds beyond it is left out and counted.
ExpandOutcome Expand(Handle& input, Handle& output, std::int64_t limit) {
  mspack_system system = MakeSystem();
  std::unique_ptr<msszdd_decompressor, DecompressorDeleter> decompressor(mspack_create_szdd_decompressor(&system));
  if (!decompressor) return {ExpandStatus::failed, "cannot create the SZDD decompressor", {}};
  msszddd_header* header = decompressor->open(decompressor.get(), input.Name());
  if (!header) return {ExpandStatus::failed, MspackErrorText(decompressor->last_error(decompressor.get())), {}};
  std::int64_t expected = header->length;
  if (limit >= 0 && expected > limit) {
    decompressor->close(decompressor.get(), header);
    return {ExpandStatus::failed, "the header's length of " + std::to_string(expected) + " bytes is too large", {}};
  }
  output.limit = expected;
  input.fills = &output;
  int result = decompressor->extract(decompressor.get(), header, output.Name());
  input.fills = nullptr;
  decompressor->close(decompressor.get(), header);
  if (result == MSPACK_ERR_WRITE) {
    return {ExpandStatus::writeFailed, std::strerror(output.writeError), {}};
  }
  if (result != MSPACK_ERR_OK) return {ExpandStatus::failed, MspackErrorText(result), {}};
  if (output.written != expected) {
    return {ExpandStatus::failed,
            "the data ends after " + std::to_string(output.written) + " of the " + std::to_string(expected) +
                " bytes its header gives",
            {}};
  }
  std::optional<std::int64_t> left = BytesLeft(input);
  if (!left) return {ExpandStatus::failed, "seek error", {}};
  return {ExpandStatus::ok, {}, {*left, output.overrun}};
}

ExpandOutcome CopyStream(std::FILE* source, std::FILE* destination) {
  char buffer[1024];
  for (;;) {
    std::size_t got = std::fread(buffer, 1, sizeof buffer, source);
    if (got == 0) break;
    if (std::fwrite(buffer, 1, got, destination) != got) return {ExpandStatus::writeFailed, std::strerror(errno), {}};
  }
  if (std::ferror(source)) return {ExpandStatus::failed, "read error", {}};
  return {};
}

}  // namespace

bool IsSzdd(std::span<const std::uint8_t> data) {
  return data.size() >= sizeof kSignature && std::equal(std::begin(kSignature), std::end(kSignature), data.begin());
}

ExpandOutcome ExpandStream(std::FILE* source, std::FILE* destination) {
  std::uint8_t head[sizeof kSignature];
  std::size_t got = std::fread(head, 1, sizeof head, source);
  if (std::ferror(source)) return {ExpandStatus::failed, "read error", {}};
  if (std::fseek(source, 0, SEEK_SET) != 0) return {ExpandStatus::failed, "seek error", {}};
  if (!IsSzdd(std::span<const std::uint8_t>(head, got))) return CopyStream(source, destination);
  Handle input;
  input.file = source;
  Handle output;
  output.file = destination;
  return Expand(input, output, -1);
}

std::optional<std::vector<std::uint8_t>> ExpandBytes(std::span<const std::uint8_t> data, std::size_t limit,
                                                     std::string& error, TrailingData* trailing) {
  if (trailing) *trailing = {};
  if (!IsSzdd(data)) {
    if (data.size() > limit) {
      error = "the data is larger than " + std::to_string(limit) + " bytes";
      return std::nullopt;
    }
    return std::vector<std::uint8_t>(data.begin(), data.end());
  }
  Handle input;
  input.input = data;
  std::vector<std::uint8_t> expanded;
  Handle output;
  output.output = &expanded;
  ExpandOutcome outcome = Expand(input, output, static_cast<std::int64_t>(limit));
  if (outcome.status != ExpandStatus::ok) {
    error = outcome.detail;
    return std::nullopt;
  }
  if (trailing) *trailing = outcome.trailing;
  return expanded;
}

}  // namespace setup
