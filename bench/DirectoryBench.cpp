// Opening a large directory through the disk service: the board opens a folder of 664 entries
// (the most a directory image holds), reads its whole image in one request and closes it, while
// the player's polling loop runs on its own thread; next to it, in the same run, a plain listing
// of the same folder with readdir and a stat of every entry, and the host layer's catalogue pass
// alone (the one listing the service makes per open). The service lists the folder once per open
// and serves the reads from the image, so it should stay within a small factor of the plain
// listing. All are timed by the wall clock; the service's time includes the request round trips
// between the board's thread and the player's, which on a busy machine wait for a processor.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include "tests/disk/DiskService.h"

namespace {

constexpr int kEntries = 664;
constexpr std::uint16_t kReadDirectory = 0x81;

class Rig : public DiskRig {
 public:
  Rig() {
    for (int i = 0; i < kEntries; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "dev0/many/F%04d.TXT", i);
      Folders().Write(name, std::string(static_cast<std::size_t>(i % 97), 'x'));
    }
    StartPolling();
  }
};

void BM_ServiceOpenAndReadDirectory(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    const board::DiskReply opened = rig.Open("many", kReadDirectory);
    const board::DiskReply read = rig.Read(opened.pathNumber, 32768);
    rig.Close(opened.pathNumber);
    if (!opened.ok() || read.data.size() != (kEntries + 2) * 32u)
      state.SkipWithError("the directory did not open whole");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_PlainReaddirAndStat(benchmark::State& state) {
  Rig rig;
  const std::string folder = rig.Root(0) + "/many";
  for (auto _ : state) {
    DIR* dir = opendir(folder.c_str());
    int listed = 0;
    while (dirent* entry = readdir(dir)) {
      struct stat info {};
      fstatat(dirfd(dir), entry->d_name, &info, 0);
      benchmark::DoNotOptimize(info.st_size);
      ++listed;
    }
    closedir(dir);
    if (listed != kEntries + 2) state.SkipWithError("the folder is not as made");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_HostCatalogue(benchmark::State& state) {
  Rig rig;
  const std::string root = rig.Root(0) + "/";
  const std::string folder = root + "many";
  for (auto _ : state) {
    kestrune::DirCatalog catalog;
    if (kestrune::GetDosCatalog(root.c_str(), folder.c_str(), catalog) != errNone ||
        catalog.entries.size() != kEntries) {
      state.SkipWithError("the catalogue is not whole");
    }
    benchmark::DoNotOptimize(catalog.entries.data());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

BENCHMARK(BM_ServiceOpenAndReadDirectory)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HostCatalogue)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainReaddirAndStat)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
