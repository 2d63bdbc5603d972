// The player while the board is idle: the processor time the player's process takes over 10
// seconds of an idle board, and the round trip of a disk request that finds the player idle
// (the board's disktime command), from a whole headless play with the board stand-in.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/Process.h"
#include "platform/WindowBus.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Joins KESTRUNE_BIN_DIR, a path defined when the benchmark is built, with the program's name.
std::string Program(const std::string& name) { return std::string(KESTRUNE_BIN_DIR) + "/" + name; }

// Processor time (user and system) of a process, in seconds.
double ProcessSeconds(pid_t pid) {
  // In /proc/PID/stat the command name sits in parentheses and may hold spaces or brackets. So the
  // fields are split only after the last ')'. The +2 skips ") ", so the first field read is field
  // 3, which is why index starts at 3.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int index = 3; fields >> field; ++index) {
    // Fields 14 and 15 are user and system time in clock ticks. For example, 180 + 70 ticks at 100
    // ticks a second give 2.5 seconds.
    if (index == 14) user = std::stoull(field);
    if (index == 15) {
      system = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BM_PlayerIdle(benchmark::State& state) {
  // The folder and window name carry this process's id, so two runs at once don't share files or a
  // window. The environment is set before any child starts, so the children inherit it.
  const fs::path folder = fs::temp_directory_path() / ("kestrune-idle-" + std::to_string(getpid()));
  fs::create_directories(folder / "h0");
  const std::string window = "/kestrune-idle-" + std::to_string(getpid());
  setenv("KESTRUNE_WINDOW", window.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  // The script's sleep comes before disktime, so the board stays quiet while the idle window is
  // measured.
  std::ofstream(folder / "script.txt") << "sleep 12\ndisktime 400 25\n";
  std::string error;
  {
    platform::ChildProcess make;
    make.Start(Program("cdiboard"), {"--make-modules", (folder / "modules").string()}, true, error);
    // Reading until ReadLine gives nothing drains the module maker's output until it ends or is
    // silent for 30 s. The block's end then lets the maker go before the plays.
    while (make.ReadLine(30s)) {
    }
  }
  for (auto _ : state) {
    platform::ChildProcess player;
    if (!player.Start(Program("brivanel"),
                      {"--headless", "--modules", (folder / "modules").string(), "--h0", (folder / "h0").string(),
                       "--script", (folder / "script.txt").string()},
                      true, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    // The measurement starts once the player prints that it waits for requests, or once its output
    // ends or stalls for 30 s.
    while (auto line = player.ReadLine(30s)) {
      if (line->find(">>> Waiting for requests") != std::string::npos) break;
    }
    // One second lets start-up work settle so it isn't counted as idle time.
    std::this_thread::sleep_for(1s);
    const double before = ProcessSeconds(player.Pid());
    std::this_thread::sleep_for(10s);
    const double after = ProcessSeconds(player.Pid());
    // For example, 0.05 s of processor time over the 10 s window gives 0.5 percent.
    state.counters["idle_cpu_percent"] = (after - before) / 10.0 * 100.0;
    while (auto line = player.ReadLine(60s)) {
      double median = 0, p99 = 0;
      unsigned long count = 0;
      // Only a line that fills all three fields sets the counters, and a later matching line
      // overwrites an earlier one.
      if (std::sscanf(line->c_str(), "disk requests %lu median %lf us p99 %lf us", &count, &median, &p99) == 3) {
        state.counters["request_median_us"] = median;
        state.counters["request_p99_us"] = p99;
      }
    }
    player.Wait(30s);
  }
  fs::remove_all(folder);
  platform::RemoveWindowObject(window);
}

// One iteration is one whole headless play, reported in seconds.
BENCHMARK(BM_PlayerIdle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
