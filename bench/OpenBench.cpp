// Opening the driver against the board stand-in on its own thread, with a stand-in modules folder
// of about 1 MB of modules.
//
// What is measured:
// - BM_OpenWithDownload: the whole _DRVROPEN (close is not timed): mapping the window, the saved
//   configuration, the board's start with the bootstrap wait (the driver looks at the boot marker
//   every millisecond), the download and the wait for OS-9. Counter: open_ms, the median open.
// - BM_ModuleDownload: only the download, the part of an open that grows with the modules. Each
//   iteration starts the board as open does (InitPlaybackBoardOndr, not timed) and then times
//   DownloadOS9ModulesOndr: reading the files, every chunk and the board's
//   answer to it, NVRAM.BIN, the byte-count check, the start signal and the wait for OS-9. In the
//   same iteration a memcpy of the same bytes (the downloaded files' contents) is timed as the
//   floor of moving them. Counters: download_ms and download_MBps of a download, memcpy_MBps, and
//   the bytes the board counted.
// The counters are medians over the iterations: on a shared machine a few iterations that wait for
// a processor would otherwise decide the mean.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "board/Board.h"
#include "board/ModulesFolder.h"
#include "driver/DOWNLOAD.h"
#include "driver/Kestrune.h"
#include "driver/PCGLUE.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kModulesBytes = 1 << 20;

double Seconds(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A window, a 1 MB modules folder and a board thread of the benchmark's own.
class OpenRig {
 public:
  OpenRig()
      : window_("/kestrune-openbench-" + std::to_string(getpid())),
        folder_(std::filesystem::temp_directory_path() / ("kestrune-openbench-" + std::to_string(getpid()))) {
    platform::SetWindowSettings({platform::WindowBackend::shm, window_});
    std::string error;
    lease_ = platform::WindowLease::Named(window_, error);
    if (!lease_) Fail("cannot attach " + window_ + ": " + error);
    if (!board::WriteModulesFolder(folder_, {.modulesBytes = kModulesBytes}, error)) Fail(error);
    SetModulesFolder();
    board::BoardOptions options;
    options.terminal = false;
    board_ = std::make_unique<board::BoardThread>(*lease_, options);
  }
  ~OpenRig() {
    board_.reset();
    lease_ = platform::WindowLease();
    platform::RemoveWindowObject(window_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  const std::string& Problem() const { return problem_; }
  board::Board& Board() { return board_->Get(); }

  // The contents of the files the board received in the last download, one after another.
  std::vector<char> DownloadedBytes() {
    const board::BoardObservations seen = Board().Observe();
    std::vector<std::string> names;
    for (const board::LoadedModule& module : seen.modules) names.push_back(module.check.name);
    names.emplace_back("NVRAM.BIN");
    std::vector<char> bytes;
    for (const std::string& name : names) {
      std::ifstream file(folder_ / name, std::ios::binary);
      bytes.insert(bytes.end(), std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return bytes;
  }

 private:
  void Fail(const std::string& problem) {
    if (problem_.empty()) problem_ = problem;
  }
  void SetModulesFolder() {
    const std::string path = folder_.string() + "/";
    std::vector<std::byte> counted(path.size() + 1);
    counted[0] = std::byte(static_cast<std::uint8_t>(path.size()));
    std::memcpy(counted.data() + 1, path.data(), path.size());
    const std::uint16_t selector = platform::AllocSelector(counted);
    ParamBlock pb{};
    pb.csParam[0] = selector;
    if (_DRVRINITOS9FOLDER(&pb) != errNone) Fail("the modules folder path is too long: " + path);
    platform::FreeSelector(selector);
    if (_DRVRINITBASEADDRESS(&pb) != errNone) Fail("cannot set the base address");
  }

  std::string window_;
  std::filesystem::path folder_;
  platform::WindowLease lease_;
  std::unique_ptr<board::BoardThread> board_;
  std::string problem_;
};

void BM_OpenWithDownload(benchmark::State& state) {
  OpenRig rig;
  if (!rig.Problem().empty()) {
    state.SkipWithError(rig.Problem().c_str());
    return;
  }
  ParamBlock pb{};
  DeviceControlEntry dce{};
  dce.dCtlStorage = 1;
  std::vector<double> seconds;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::int16_t result = _DRVROPEN(&pb, &dce);
    const auto end = Clock::now();
    state.SetIterationTime(Seconds(start, end));
    seconds.push_back(Seconds(start, end));
    if (result != errNone) {
      state.SkipWithError(("open failed: " + std::to_string(result)).c_str());
      return;
    }
    _DRVRCLOSE(&pb, &dce);
  }
  state.counters["open_ms"] = Median(seconds) * 1000;
  state.counters["bytes"] = rig.Board().Observe().byteCount;
}

void BM_ModuleDownload(benchmark::State& state) {
  OpenRig rig;
  FarPtr base = 0;
  std::uint16_t slot = 0;
  if (!rig.Problem().empty() || kestrune::MapBoard(base, slot) != errNone) {
    state.SkipWithError(rig.Problem().empty() ? "cannot map the window" : rig.Problem().c_str());
    return;
  }
  const std::uint8_t config[4] = {0, 0, 1, 0};
  kestrune::WriteBoardStatus(base, config);
  const std::int32_t params[8] = {16, 0, -1, 0, 0, 0, 0, 0};
  std::vector<char> source;
  std::vector<char> copy;
  std::vector<double> downloadSeconds;
  std::vector<double> memcpySeconds;
  std::uint32_t bytes = 0;
  for (auto _ : state) {
    bool started = false;
    if (kestrune::InitPlaybackBoardOndr(base, started, true, params) != errNone) {
      state.SkipWithError("the board did not start");
      kestrune::UnmapBoard(base);
      return;
    }
    std::uint16_t caps = 0, identity = 0, flags = 0;
    const auto start = Clock::now();
    const std::int16_t result = kestrune::DownloadOS9ModulesOndr(base, started, caps, identity, flags);
    const auto end = Clock::now();
    state.SetIterationTime(Seconds(start, end));
    downloadSeconds.push_back(Seconds(start, end));
    if (result != errNone) {
      state.SkipWithError(("download failed: " + std::to_string(result)).c_str());
      kestrune::UnmapBoard(base);
      return;
    }
    bytes = rig.Board().Observe().byteCount;
    if (source.empty()) {
      source = rig.DownloadedBytes();
      copy.resize(source.size());
    }
    const auto copyStart = Clock::now();
    std::memcpy(copy.data(), source.data(), source.size());
    benchmark::ClobberMemory();
    memcpySeconds.push_back(Seconds(copyStart, Clock::now()));
  }
  kestrune::HaltPlaybackBoardCPU(base);
  kestrune::UnmapBoard(base);
  const double download = Median(downloadSeconds);
  state.counters["bytes"] = bytes;
  state.counters["download_ms"] = download * 1000;
  state.counters["download_MBps"] = static_cast<double>(bytes) / 1e6 / download;
  state.counters["memcpy_MBps"] = static_cast<double>(source.size()) / 1e6 / Median(memcpySeconds);
}

BENCHMARK(BM_OpenWithDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ModuleDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
