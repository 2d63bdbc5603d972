#include "board/DiskShell.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/ByteOrder.h"
#include "platform/Profile.h"

namespace board {
namespace {

constexpr std::uint16_t kShellProcess = 2;
constexpr std::uint16_t kRead = 0x01;
constexpr std::uint16_t kUpdate = 0x03;
constexpr std::uint16_t kDirectory = 0x80;
constexpr std::uint16_t kExec = 0x04;
constexpr std::uint32_t kEntrySize = 32;
constexpr std::uint32_t kTransfer = 32768;
constexpr std::uint16_t kEndOfFile = os9EndOfFile;

// The OS-9 number of a reply, with a link failure as "not ready".
int ErrorOf(const DiskReply& reply) {
  if (reply.status != LinkStatus::done) return kErrorNotReady;
  return reply.result;
}

struct Entry {
  std::string name;
  std::uint32_t number = 0;
  bool deleted = false;
};

Entry DecodeEntry(const std::byte* raw) {
  Entry entry;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(raw);
  entry.deleted = bytes[0] == 0;
  for (int i = 0; i < 29 && bytes[i] != 0; ++i) {
    entry.name += static_cast<char>(bytes[i] & 0x7F);
    if ((bytes[i] & 0x80) != 0) break;
  }
  entry.number = platform::Big24(std::span(bytes, 32), 29);
  return entry;
}

std::string AttributeText(std::uint8_t attributes) {
  const char letters[] = "dsewrewr";
  std::string text(8, '-');
  for (int bit = 7; bit >= 0; --bit) {
    if ((attributes & (1u << bit)) != 0) text[static_cast<std::size_t>(7 - bit)] = letters[7 - bit];
  }
  return text;
}

// One line describing a 16-byte file descriptor.
std::string DescriptorLine(const std::vector<std::byte>& fd, const std::string& name) {
  if (fd.size() < 16) return "  (no descriptor)  " + name + "\n";
  auto byte = [&](int i) { return std::to_integer<unsigned>(fd[static_cast<std::size_t>(i)]); };
  char line[160];
  std::snprintf(line, sizeof line, "  %2u.%-2u  %04u/%02u/%02u %02u:%02u  %s  %9u  %s\n", byte(1), byte(2),
                1900 + byte(3), byte(4), byte(5), byte(6), byte(7),
                AttributeText(static_cast<std::uint8_t>(byte(0))).c_str(), platform::Big32(fd, 9), name.c_str());
  return line;
}

std::string Printable(const std::vector<std::byte>& data) {
  std::string text(reinterpret_cast<const char*>(data.data()), data.size());
  std::replace(text.begin(), text.end(), '\r', '\n');
  return text;
}

std::pair<std::string, std::string> SplitLast(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return {".", path};
  return {cut == 0 ? path.substr(0, 1) : path.substr(0, cut), path.substr(cut + 1)};
}

}  // namespace

void DiskShell::Reset() {
  std::lock_guard lock(mutex_);
  attached_ = false;
  dataDevice_ = 0;
  execDevice_ = 0;
}

std::optional<DiskShell::Target> DiskShell::Locate(const std::string& path) const {
  if (path.empty()) return std::nullopt;
  if (path[0] != '/') return Target{dataDevice_, path};
  const std::size_t end = path.find('/', 1);
  const std::string device = path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  const char* names[] = {"h0", "dd", "h1"};
  for (std::uint16_t i = 0; i < 3; ++i) {
    if (platform::EqualNoCase(device, names[i])) return Target{i, path};
  }
  return std::nullopt;
}

DiskReply DiskShell::Request(DiskCode code, const Target& target, std::uint16_t mode, std::uint16_t path,
                             std::uint32_t count, std::vector<std::byte> data, std::uint32_t position,
                             std::uint32_t fdNumber) {
  DiskRequest request;
  request.code = static_cast<std::uint16_t>(code);
  request.deviceIndex = target.device;
  request.dataDirSlot = slot_;
  request.execDirSlot = slot_;
  request.accessMode = mode;
  request.name = target.name;
  request.pathNumber = path;
  request.count = count;
  request.data = std::move(data);
  request.position = position;
  request.fdNumber = fdNumber;
  return files_.Transact(request);
}

int DiskShell::Attach() {
  if (attached_) return 0;
  DiskRequest chd;
  chd.code = static_cast<std::uint16_t>(DiskCode::chd);
  chd.dataDirSlot = kShellProcess;
  chd.name = "/h0";
  DiskReply reply = files_.Transact(chd);
  if (const int error = ErrorOf(reply); error != 0) return error;
  slot_ = reply.dataDirSlot;
  chd.accessMode = kExec;
  reply = files_.Transact(chd);
  if (const int error = ErrorOf(reply); error != 0) return error;
  attached_ = true;
  return 0;
}

int DiskShell::Open(const Target& target, std::uint16_t mode, std::uint16_t& path) {
  const DiskReply reply = Request(DiskCode::open, target, mode);
  path = reply.pathNumber;
  return ErrorOf(reply);
}

void DiskShell::Close(std::uint16_t path) { Request(DiskCode::close, Target{}, 0, path); }

int DiskShell::ReadEntries(const Target& target, std::uint16_t mode, std::uint16_t& path,
                           std::vector<std::byte>& entries) {
  if (const int error = Open(target, mode, path); error != 0) return error;
  entries.clear();
  for (;;) {
    const DiskReply read = Request(DiskCode::read, Target{}, 0, path, 16 * kEntrySize);
    entries.insert(entries.end(), read.data.begin(), read.data.end());
    if (read.result == kEndOfFile || (read.result == 0 && read.data.empty())) return 0;
    if (const int error = ErrorOf(read); error != 0) {
      Close(path);
      return error;
    }
  }
}

void DiskShell::AddCommands(Console& console) {
  auto add = [&](const char* name, const char* arguments, const char* summary,
                 int (DiskShell::*method)(Console&, const CommandLine&)) {
    console.AddCommand({name, arguments, summary, [this, method](Console& c, const CommandLine& line, std::stop_token) {
                          std::lock_guard lock(mutex_);
                          if (const int error = Attach(); error != 0) return error;
                          return (this->*method)(c, line);
                        }});
  };
  console.AddCommand(
      {"chd", "PATH", "change the data directory", [this](Console& c, const CommandLine& line, std::stop_token) {
         std::lock_guard lock(mutex_);
         if (const int error = Attach(); error != 0) return error;
         return ChangeDirectory(c, line, false);
       }});
  console.AddCommand(
      {"chx", "PATH", "change the execution directory", [this](Console& c, const CommandLine& line, std::stop_token) {
         std::lock_guard lock(mutex_);
         if (const int error = Attach(); error != 0) return error;
         return ChangeDirectory(c, line, true);
       }});
  add("dir", "[-e] [PATH]", "list a directory (-e: with its file descriptors)", &DiskShell::Directory);
  add("list", "PATH", "show a text file line by line", &DiskShell::List);
  add("copy", "FROM TO", "copy a file", &DiskShell::Copy);
  console.AddCommand({"del", "PATH", "delete a file", [this](Console& c, const CommandLine& line, std::stop_token) {
                        std::lock_guard lock(mutex_);
                        if (const int error = Attach(); error != 0) return error;
                        return Delete(c, line, false);
                      }});
  console.AddCommand(
      {"deldir", "PATH", "delete an empty directory", [this](Console& c, const CommandLine& line, std::stop_token) {
         std::lock_guard lock(mutex_);
         if (const int error = Attach(); error != 0) return error;
         return Delete(c, line, true);
       }});
  add("makdir", "PATH", "make a directory", &DiskShell::MakeDirectory);
  add("rename", "PATH DIRECTORY", "move a file into another directory", &DiskShell::Rename);
  add("build", "PATH TEXT", "write TEXT to a new file, lines separated by \\n", &DiskShell::Build);
  add("attr", "PATH", "show a file's attributes", &DiskShell::Attributes);
  add("size", "PATH [BYTES]", "show a file's size, or extend it", &DiskShell::Size);
  add("fdinfo", "PATH", "show the file descriptor of an open file", &DiskShell::FdInfo);
  console.AddCommand({"disktime", "COUNT [GAP_MS]",
                      "time COUNT small disk requests made GAP_MS apart (the PC idle in between)",
                      [this](Console& c, const CommandLine& line, std::stop_token stop) {
                        std::lock_guard lock(mutex_);
                        if (const int error = Attach(); error != 0) return error;
                        return Timing(c, line, stop);
                      }});
}

// The round trip of a request that finds the PC idle: the median and the 99th percentile of
// COUNT change-directory requests to ".", GAP_MS apart.
int DiskShell::Timing(Console& console, const CommandLine& line, std::stop_token stop) {
  if (line.arguments.empty() || line.arguments.size() > 2) return kErrorBadParameter;
  const unsigned long count = std::strtoul(line.arguments[0].c_str(), nullptr, 10);
  const unsigned long gap = line.arguments.size() == 2 ? std::strtoul(line.arguments[1].c_str(), nullptr, 10) : 20;
  if (count == 0 || count > 100000 || gap > 10000) return kErrorBadParameter;
  std::vector<double> microseconds;
  for (unsigned long i = 0; i < count && !stop.stop_requested(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap));
    DiskRequest chd;
    chd.code = static_cast<std::uint16_t>(DiskCode::chd);
    chd.dataDirSlot = 2;
    chd.name = ".";
    const auto start = std::chrono::steady_clock::now();
    const DiskReply reply = files_.Transact(chd, stop);
    if (reply.status != LinkStatus::done) return kErrorNotReady;
    microseconds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  if (microseconds.empty()) return 0;
  std::sort(microseconds.begin(), microseconds.end());
  char text[128];
  std::snprintf(text, sizeof text, "disk requests %zu median %.0f us p99 %.0f us\n", microseconds.size(),
                microseconds[microseconds.size() / 2], microseconds[microseconds.size() * 99 / 100]);
  console.Print(text);
  return 0;
}

int DiskShell::ChangeDirectory(Console&, const CommandLine& line, bool exec) {
  if (line.arguments.size() != 1) return kErrorBadParameter;
  const std::optional<Target> target = Locate(line.arguments[0]);
  if (!target) return kErrorPathNameNotFound;
  DiskRequest chd;
  chd.code = static_cast<std::uint16_t>(DiskCode::chd);
  chd.deviceIndex = target->device;
  chd.dataDirSlot = kShellProcess;
  chd.accessMode = exec ? kExec : 0;
  chd.name = target->name;
  const DiskReply reply = files_.Transact(chd);
  if (const int error = ErrorOf(reply); error != 0) return error;
  (exec ? execDevice_ : dataDevice_) = target->device;
  return 0;
}

int DiskShell::Directory(Console& console, const CommandLine& line) {
  bool extended = false;
  std::string path = ".";
  for (const std::string& argument : line.arguments) {
    if (argument == "-e") {
      extended = true;
    } else {
      path = argument;
    }
  }
  const std::optional<Target> target = Locate(path);
  if (!target) return kErrorPathNameNotFound;
  std::uint16_t number = 0;
  std::vector<std::byte> entries;
  if (const int error = ReadEntries(*target, kDirectory | kRead, number, entries); error != 0) return error;
  std::string text = "Directory of " + path + "\n";
  if (extended) text += " Owner  Last modified     Attributes      Size  Name\n";
  for (std::size_t at = 0; at + kEntrySize <= entries.size(); at += kEntrySize) {
    const Entry entry = DecodeEntry(entries.data() + at);
    if (entry.deleted || entry.name == "." || entry.name == "..") continue;
    if (!extended) {
      text += "  " + entry.name + "\n";
      continue;
    }
    const DiskReply fd = Request(DiskCode::fdByNumber, Target{}, 0, number, 0, {}, 0, entry.number);
    text += DescriptorLine(fd.result == 0 ? fd.data : std::vector<std::byte>(), entry.name);
  }
  Close(number);
  console.Print(text);
  return 0;
}

int DiskShell::List(Console& console, const CommandLine& line) {
  if (line.arguments.size() != 1) return kErrorBadParameter;
  const std::optional<Target> target = Locate(line.arguments[0]);
  if (!target) return kErrorPathNameNotFound;
  std::uint16_t path = 0;
  if (const int error = Open(*target, kRead, path); error != 0) return error;
  int error = 0;
  while (Request(DiskCode::getEof, Target{}, 0, path).result == 0) {
    const DiskReply read = Request(DiskCode::readLine, Target{}, 0, path, 256);
    if ((error = ErrorOf(read)) != 0) break;
    console.Print(Printable(read.data));
    if (read.data.empty()) break;
  }
  Close(path);
  return error;
}

int DiskShell::Copy(Console&, const CommandLine& line) {
  if (line.arguments.size() != 2) return kErrorBadParameter;
  const std::optional<Target> from = Locate(line.arguments[0]);
  const std::optional<Target> to = Locate(line.arguments[1]);
  if (!from || !to) return kErrorPathNameNotFound;
  std::uint16_t source = 0;
  if (const int error = Open(*from, kRead, source); error != 0) return error;
  const DiskReply created = Request(DiskCode::create, *to, kUpdate);
  if (const int error = ErrorOf(created); error != 0) {
    Close(source);
    return error;
  }
  int error = 0;
  for (;;) {
    const DiskReply read = Request(DiskCode::read, Target{}, 0, source, kTransfer);
    if (read.result == kEndOfFile) break;
    if ((error = ErrorOf(read)) != 0) break;
    const DiskReply written = Request(DiskCode::write, Target{}, 0, created.pathNumber,
                                      static_cast<std::uint32_t>(read.data.size()), read.data);
    if ((error = ErrorOf(written)) != 0) break;
  }
  if (error == 0) error = ErrorOf(Request(DiskCode::getPosition, Target{}, 0, created.pathNumber));
  Close(source);
  Close(created.pathNumber);
  return error;
}

int DiskShell::Delete(Console&, const CommandLine& line, bool) {
  if (line.arguments.size() != 1) return kErrorBadParameter;
  const std::optional<Target> target = Locate(line.arguments[0]);
  if (!target) return kErrorPathNameNotFound;
  return ErrorOf(Request(DiskCode::remove, *target));
}

int DiskShell::MakeDirectory(Console&, const CommandLine& line) {
  if (line.arguments.size() != 1) return kErrorBadParameter;
  const std::optional<Target> target = Locate(line.arguments[0]);
  if (!target) return kErrorPathNameNotFound;
  return ErrorOf(Request(DiskCode::makeDirectory, *target));
}

// A file moves to another directory the OS-9 way: its entry is marked deleted in the directory
// it leaves and appended to the directory it joins.
int DiskShell::Rename(Console&, const CommandLine& line) {
  if (line.arguments.size() != 2) return kErrorBadParameter;
  const auto [folder, name] = SplitLast(line.arguments[0]);
  const std::optional<Target> from = Locate(folder);
  const std::optional<Target> to = Locate(line.arguments[1]);
  if (!from || !to || name.empty()) return kErrorPathNameNotFound;

  std::uint16_t source = 0;
  std::vector<std::byte> entries;
  if (const int error = ReadEntries(*from, kDirectory | kUpdate, source, entries); error != 0) return error;
  std::optional<std::size_t> found;
  for (std::size_t at = 0; at + kEntrySize <= entries.size() && !found; at += kEntrySize) {
    const Entry entry = DecodeEntry(entries.data() + at);
    if (!entry.deleted && platform::EqualNoCase(entry.name, name)) found = at;
  }
  if (!found) {
    Close(source);
    return kErrorPathNameNotFound;
  }
  std::vector<std::byte> moved(entries.begin() + static_cast<std::ptrdiff_t>(*found),
                               entries.begin() + static_cast<std::ptrdiff_t>(*found + kEntrySize));
  std::vector<std::byte> deleted = moved;
  deleted[0] = std::byte{0};

  // The target is opened before the entry is marked deleted: the PC keeps a deleted entry as a
  // pending move until the next append, so a rename that cannot reach its target must not leave
  // one behind.
  std::uint16_t target = 0;
  std::vector<std::byte> targetEntries;
  if (const int error = ReadEntries(*to, kDirectory | kUpdate, target, targetEntries); error != 0) {
    Close(source);
    return error;
  }
  Request(DiskCode::seek, Target{}, 0, source, 0, {}, static_cast<std::uint32_t>(*found));
  int error = ErrorOf(Request(DiskCode::write, Target{}, 0, source, kEntrySize, deleted));
  Close(source);
  if (error == 0) {
    Request(DiskCode::seek, Target{}, 0, target, 0, {}, static_cast<std::uint32_t>(targetEntries.size()));
    error = ErrorOf(Request(DiskCode::write, Target{}, 0, target, kEntrySize, moved));
  }
  Close(target);
  return error;
}

int DiskShell::Build(Console&, const CommandLine& line) {
  if (line.arguments.empty()) return kErrorBadParameter;
  const std::optional<Target> target = Locate(line.arguments[0]);
  if (!target) return kErrorPathNameNotFound;
  const std::size_t start = line.rest.find(line.arguments[0]) + line.arguments[0].size();
  std::string text = start < line.rest.size() ? line.rest.substr(start) : std::string();
  text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
  const DiskReply created = Request(DiskCode::create, *target, kUpdate);
  if (const int error = ErrorOf(created); error != 0) return error;
  int error = 0;
  for (std::size_t at = 0; at <= text.size() && error == 0;) {
    std::size_t end = text.find("\\n", at);
    if (end == std::string::npos) end = text.size();
    std::string lineText = text.substr(at, end - at) + "\r";
    std::vector<std::byte> data(lineText.size());
    std::memcpy(data.data(), lineText.data(), lineText.size());
    const auto count = static_cast<std::uint32_t>(data.size());
    error = ErrorOf(Request(DiskCode::writeLine, Target{}, 0, created.pathNumber, count, std::move(data)));
    at = end + 2;
  }
  Close(created.pathNumber);
  return error;
}

int DiskShell::Attributes(Console& console, const CommandLine& line) {
  if (line.arguments.size() != 1) return kErrorBadParameter;
  const std::optional<Target> target = Locate(line.arguments[0]);
  if (!target) return kErrorPathNameNotFound;
  std::uint16_t path = 0;
  if (const int error = Open(*target, kRead, path); error != 0) return error;
  int error = ErrorOf(Request(DiskCode::setAttributes, Target{}, 0, path));
  const DiskReply fd = Request(DiskCode::fdOfPath, Target{}, 0, path);
  if (error == 0) error = ErrorOf(fd);
  if (error == 0 && !fd.data.empty()) {
    console.Print(AttributeText(std::to_integer<std::uint8_t>(fd.data[0])) + "\n");
  }
  Close(path);
  return error;
}

int DiskShell::Size(Console& console, const CommandLine& line) {
  if (line.arguments.empty() || line.arguments.size() > 2) return kErrorBadParameter;
  const std::optional<Target> target = Locate(line.arguments[0]);
  if (!target) return kErrorPathNameNotFound;
  std::uint16_t path = 0;
  if (const int error = Open(*target, line.arguments.size() == 2 ? kUpdate : kRead, path); error != 0) return error;
  int error = 0;
  if (line.arguments.size() == 2) {
    char* end = nullptr;
    const unsigned long bytes = std::strtoul(line.arguments[1].c_str(), &end, 10);
    error = *end != '\0' ? kErrorBadParameter
                         : ErrorOf(Request(DiskCode::setSize, Target{}, 0, path, static_cast<std::uint32_t>(bytes)));
  }
  const DiskReply size = Request(DiskCode::getSize, Target{}, 0, path);
  if (error == 0) error = ErrorOf(size);
  if (error == 0) console.Print(std::to_string(size.count) + "\n");
  Close(path);
  return error;
}

int DiskShell::FdInfo(Console& console, const CommandLine& line) {
  if (line.arguments.size() != 1) return kErrorBadParameter;
  const std::optional<Target> target = Locate(line.arguments[0]);
  if (!target) return kErrorPathNameNotFound;
  std::uint16_t path = 0;
  int error = Open(*target, kRead, path);
  if (error == os9FileNotAccessible) error = Open(*target, kDirectory | kRead, path);
  if (error != 0) return error;
  const DiskReply fd = Request(DiskCode::fdOfPath, Target{}, 0, path);
  const DiskReply position = Request(DiskCode::getPosition, Target{}, 0, path);
  error = ErrorOf(fd);
  if (error == 0) {
    console.Print(DescriptorLine(fd.data, line.arguments[0]));
    console.Print("  position " + std::to_string(position.position) + "\n");
  }
  Close(path);
  return error;
}

}  // namespace board
