// The disk request service driven by a board that posts arbitrary request blocks. The board
// stand-in's file manager sends each request through a real window, with the data moves its code
// calls for, on a thread of its own; the driver takes it with the poller of the periodic action
// (ExecuteOS9Command) and serves it on device folders in a scratch folder: h0, dd and h1 as host
// paths, devices 3 to 5 in DOS form on drive C:. They hold a few files (one read-only, one under a
// translated name) and what a careless user leaves there: a host name whose backslashes climb out
// of h0 as a DOS path, and symbolic links that lead out. Whatever the board asks:
//   - the driver answers every request, and writes no window byte outside the disk request block
//     and the board's buffer;
//   - no host file outside the device folders is created, changed, renamed or removed (checked
//     after every request against the whole scratch folder: the files beside and above the
//     device folders, the modules folder with TRANS.TXT, drive C:);
//   - once its paths are cleaned up, no file stays open.
//
// Input: a set-up byte (bits 0 to 5: device 0 to 5's root given without its trailing separator;
// bit 6: a TRANS.TXT of the input's own follows, else the usual one), that TRANS.TXT, then a
// sequence of requests, each its fields in block order, then its name and the data a write sends.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "board/DiskFileManager.h"
#include "driver/DOWNLOAD.h"
#include "driver/DRVRCTRL.h"
#include "driver/DRVRLIB.h"
#include "driver/DRVRRBFM.h"
#include "driver/PCGLUE.h"
#include "driver/TRANSLAT.h"
#include "driver/WindowMap.h"
#include "platform/Clock.h"
#include "platform/DosPaths.h"
#include "platform/HostFiles.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxRequests = 12;
constexpr std::uint32_t kBoardBuffer = kDataBuffer;
constexpr std::uint32_t kBufferSpan = 2 * kDoubleBufferChunk + 1;

// One job at a time on a thread of its own: the board's side of a request.
class BoardThread {
 public:
  BoardThread() : thread_([this](std::stop_token stop) { Serve(stop); }) {}
  ~BoardThread() {
    thread_.request_stop();
    changed_.notify_all();
  }
  void Begin(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    job_ = std::move(job);
    changed_.notify_all();
  }
  bool Busy() {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(job_);
  }
  void End() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !job_; });
  }

 private:
  void Serve(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      changed_.wait(lock, [&] { return stop.stop_requested() || static_cast<bool>(job_); });
      if (!job_) continue;
      lock.unlock();
      job_();
      lock.lock();
      job_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  std::jthread thread_;
};

class Rig {
 public:
  Rig() {
    // Drive C: (devices 3 to 5) lies in the scratch folder too, made once here: its default
    // folders are the platform's, not the board's doing.
    setenv("XDG_DATA_HOME", (jail_ / "xdg").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (jail_ / "xdg").c_str(), 1);
    FUZZ_CHECK(platform::DriveRoot('C').has_value());
    fs::create_directories(jail_ / "mods");
    fs::create_directories(scratch_ / "outside");
    fuzz::WriteFile(scratch_ / "outside" / "KEEP.TXT", "outside the device folders");
    fuzz::WriteFile(jail_ / "secret.txt", "beside the device folders");
    fuzz::UseModulesFolder(jail_ / "mods");
    fuzz::WriteFile(jail_ / "mods" / "ROMLIST.TXT", "TRANS.TXT\r\n");

    recordFar_ = NewPtrSysClear(sizeof(DriverParams));
    record_ = platform::ResolveFarAs<DriverParams>(recordFar_);
    record_->boardBase = window_.Base();
    const FarPtr queue = platform::FarAdd(recordFar_, offsetof(DriverParams, msgQueue));
    for (ServiceHeader* header : {&record_->diskService.header, &record_->cdService.header}) {
      header->boardBase = window_.Base();
      header->msgQueue = queue;
    }
    DiskService& disk = record_->diskService;
    disk.header.requestArea = platform::FarAdd(window_.Base(), kDiskArea);
    record_->cdService.header.requestArea = platform::FarAdd(window_.Base(), kCdArea);
    disk.workBufferSize = kDiskWorkBufferSize;
    disk.translatorBufferSize = kTranslatorBufferSize;
    disk.translatorBuffer = platform::FarAlloc(kTranslatorBufferSize, true);
    work_ = platform::FarAlloc(kDiskWorkBufferSize, true);
    openFiles_ = platform::OpenFileCount();
  }

  // The state every input starts from: the driver's tables empty, the device folders as made,
  // the roots and the translation table as the input's set-up says.
  void Reset(std::uint8_t setup, const std::string& table) {
    DiskService& disk = record_->diskService;
    RBFMCleanUp(disk);
    InstallDiskTables(disk, work_);
    disk.pendingMoveName[0] = 0;
    disk.moveTargetDir[0] = 0;
    InitFIFOMessage(record_->msgQueue);
    record_->lastResult = errNone;
    for (const fs::path& folder : Devices()) Remove(folder);
    fs::create_directories(jail_ / "dev0" / "SUBDIR~1");
    for (const fs::path& folder : Devices()) fs::create_directories(folder);
    fuzz::WriteFile(jail_ / "dev0" / "README.TXT", "line one\rline two\rline three\r");
    fuzz::WriteFile(jail_ / "dev0" / "LONGFI~1.TXT", std::string(5000, 'L'));
    fuzz::WriteFile(jail_ / "dev0" / "SUBDIR~1" / "INNER.DAT", std::string(100, 'i'));
    fuzz::WriteFile(jail_ / "dev0" / "LOCKED.TXT", "read only");
    fs::permissions(jail_ / "dev0" / "LOCKED.TXT",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    fuzz::WriteFile(jail_ / "dev0" / "a\\..\\..\\..\\outside\\KEEP.TXT", "a name that climbs as a DOS path");
    fs::create_symlink(scratch_ / "outside", jail_ / "dev0" / "ABS");
    fuzz::WriteFile(jail_ / "dev1" / "DATA.BIN", std::string(40000, 'd'));
    fs::create_symlink("../../outside", jail_ / "dev1" / "UP");
    for (int device = 0; device < kDeviceRoots; ++device) {
      std::string root = device < 3 ? (jail_ / ("dev" + std::to_string(device))).string() + "/"
                                    : "C:\\DEV" + std::to_string(device) + "\\";
      if ((setup & (1u << device)) != 0) root.pop_back();
      FUZZ_CHECK(SetRBFMDeviceRoot(disk, static_cast<std::uint32_t>(device), root.c_str()) == errNone);
    }
    if (table != table_) {
      fuzz::WriteFile(jail_ / "mods" / "TRANS.TXT", table);
      InitTranslator(disk.translator, disk.translatorBuffer, kTranslatorBufferSize);
      table_ = table;
    }
    window_.Bus().ZeroWords(kCdArea, kBoardStatus - kCdArea);
    outside_ = Outside();
  }

  // One request: the board posts it, the driver serves it through one poll.
  void Serve(const board::DiskRequest& request, std::uint16_t diagnostics) {
    platform::WindowBus& bus = window_.Bus();
    bus.WriteWord(kDiskArea + kDiskDiagnostics, diagnostics);
    const std::vector<std::byte> before = window_.Snapshot();
    board_.Begin([&] { files_.Transact(request); });
    while ((bus.ReadWord(kDiskArea) & kDiskNewRequest) == 0 && board_.Busy()) platform::CpuRelax();
    FUZZ_CHECK(ExecuteOS9Command(*record_) == errNone);
    board_.End();

    const std::uint32_t offset = request.bufferAddress - kBoardWindowAddress;
    const std::uint32_t buffer =
        request.bufferAddress >= kBoardWindowAddress && offset < platform::kWindowSize ? offset : kBoardBuffer;
    const fuzz::Range allowed[] = {{kDiskArea, kDiskBlockSize}, {buffer, kBufferSpan}};
    FUZZ_CHECK(!fuzz::ChangedOutside(before, window_.Snapshot(), allowed));
    FUZZ_CHECK(Outside() == outside_);
  }

  // After the input: everything released.
  void Check() {
    RBFMCleanUp(record_->diskService);
    FUZZ_CHECK(platform::OpenFileCount() == openFiles_);
  }

  static constexpr const char* kUsualTable = "LONGFILENAME.TXT=LONGFI~1.TXT\r\nSUBDIRECTORY=SUBDIR~1\r\n";

 private:
  std::vector<fs::path> Devices() const {
    const fs::path driveC = jail_ / "xdg" / "brivanel" / "drive_c";
    return {jail_ / "dev0", jail_ / "dev1", jail_ / "dev2", driveC / "DEV3", driveC / "DEV4", driveC / "DEV5"};
  }

  static void Remove(const fs::path& folder) {
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(folder, ignored);
  }

  // Every entry of the scratch folder outside the device folders: kind, permissions and content
  // (a link's target), by path; links are not followed.
  std::map<std::string, std::string> Outside() const {
    std::map<std::string, std::string> entries;
    const std::vector<fs::path> devices = Devices();
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(scratch_.Path(), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (std::find(devices.begin(), devices.end(), it->path()) != devices.end()) {
        it.disable_recursion_pending();
        continue;
      }
      struct stat info {};
      if (lstat(it->path().c_str(), &info) != 0) continue;
      std::string value = std::to_string(info.st_mode) + ":";
      if (S_ISLNK(info.st_mode)) value += fs::read_symlink(it->path(), error).string();
      if (S_ISREG(info.st_mode)) {
        const std::vector<std::uint8_t> bytes = fuzz::ReadFile(it->path());
        value.append(bytes.begin(), bytes.end());
      }
      entries[it->path().string()] = value;
    }
    return entries;
  }

  fuzz::Scratch scratch_{"disk"};
  fs::path jail_ = scratch_ / "jail";
  fuzz::Window window_;
  FarPtr recordFar_ = 0;
  DriverParams* record_ = nullptr;
  FarPtr work_ = 0;
  std::size_t openFiles_ = 0;
  std::string table_ = "\x01";  // none loaded yet
  std::map<std::string, std::string> outside_;
  board::BoardLink link_{window_.Bus(), board::Misbehaviour{}, std::chrono::milliseconds(250)};
  board::DiskFileManager files_{link_};
  BoardThread board_;
};

// A number that is mostly small, sometimes any.
template <typename T>
T Mostly(FuzzedDataProvider& input, T small) {
  return input.ConsumeBool() ? input.ConsumeIntegralInRange<T>(0, small) : input.ConsumeIntegral<T>();
}

// The board's buffer: its own transfer buffer, any address (most lie outside the window), or a
// place in the window's free areas. A buffer over the window's control words would only make the
// board stand-in confuse its own handshakes, so such an address becomes the usual one.
std::uint32_t BufferAddress(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: return kBoardWindowAddress + kBoardBuffer;
    case 1: {
      const auto address = input.ConsumeIntegral<std::uint32_t>();
      const std::uint32_t offset = address - kBoardWindowAddress;
      if (address < kBoardWindowAddress || offset >= platform::kWindowSize) return address;
      const bool free = (offset >= kBoardBuffer && offset + kBufferSpan <= kChunkReady) || offset >= 0x3000;
      return free ? address : kBoardWindowAddress + kBoardBuffer;
    }
    default: return kBoardWindowAddress + 0x3000 + input.ConsumeIntegralInRange<std::uint32_t>(0, 0xFFF);
  }
}

board::DiskRequest NextRequest(FuzzedDataProvider& input) {
  board::DiskRequest request;
  request.code = Mostly<std::uint16_t>(input, 22);
  request.pathNumber = Mostly<std::uint16_t>(input, kPathRecords + 1);
  request.accessMode = input.ConsumeIntegral<std::uint16_t>();
  request.position = Mostly<std::uint32_t>(input, 50000);
  request.count = Mostly<std::uint32_t>(input, 4 * kDoubleBufferChunk);
  request.fdNumber = input.ConsumeIntegral<std::uint32_t>();
  request.bufferAddress = BufferAddress(input);
  request.deviceIndex = Mostly<std::uint16_t>(input, kDeviceRoots + 1);
  request.dataDirSlot = Mostly<std::uint16_t>(input, kProcessRecords + 1);
  request.execDirSlot = Mostly<std::uint16_t>(input, kProcessRecords + 1);
  request.rawName = input.ConsumeIntegral<std::uint8_t>() == 0xFF;
  request.name = input.ConsumeRandomLengthString(180);
  if (request.code == 5 || request.code == 21) {
    const std::size_t length = Mostly<std::uint16_t>(input, 4 * kDoubleBufferChunk);
    std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(std::min<std::size_t>(length, 64));
    bytes.resize(length, '\r');
    std::transform(bytes.begin(), bytes.end(), std::back_inserter(request.data),
                   [](std::uint8_t byte) { return std::byte{byte}; });
  }
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  FuzzedDataProvider input(data, size);
  const auto setup = input.ConsumeIntegral<std::uint8_t>();
  const std::string table = (setup & 0x40) != 0 ? input.ConsumeRandomLengthString(160) : Rig::kUsualTable;
  rig.Reset(setup, table);
  for (std::size_t n = 0; n < kMaxRequests && input.remaining_bytes() > 0; ++n) {
    const auto diagnostics = static_cast<std::uint16_t>(input.ConsumeBool() ? 1 : 0);
    rig.Serve(NextRequest(input), diagnostics);
  }
  rig.Check();
  return 0;
}
