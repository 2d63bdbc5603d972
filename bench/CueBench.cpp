// Disc images through their readers: sectors per second through the cue sheet reader next to the
// raw image reader on the same bytes (a data track file and an audio track file against the one
// raw file they were cut from), read as the CD service reads, 16 sectors at a time; and opening a
// cue sheet of 99 tracks, each in a file of its own.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchFolder.h"
#include "platform/CueSheet.h"
#include "platform/DiscReader.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "kestrune-cuebench";

const fs::path& TempFolder() { return bench::BenchFolder(kProgram); }

constexpr std::size_t kSector = 2352;
constexpr std::size_t kSectors = 20000;  // about 47 MB
constexpr std::size_t kDataSectors = 12000;
constexpr std::size_t kChunkSectors = 16;

void WriteSectors(const fs::path& path, std::size_t first, std::size_t count) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> sector(kSector);
  for (std::size_t s = first; s < first + count; ++s) {
    for (std::size_t b = 0; b < kSector; ++b) sector[b] = static_cast<char>(s + b);
    out.write(sector.data(), static_cast<std::streamsize>(kSector));
  }
}

// The raw image and the cue sheet of the same bytes, written once.
void WriteImages() {
  static const bool written = [] {
    WriteSectors(TempFolder() / "disc.bin", 0, kSectors);
    WriteSectors(TempFolder() / "data.bin", 0, kDataSectors);
    WriteSectors(TempFolder() / "audio.bin", kDataSectors, kSectors - kDataSectors);
    std::ofstream(TempFolder() / "disc.cue")
        << "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
           "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    std::string sheet;
    for (int track = 1; track <= 99; ++track) {
      char name[32];
      std::snprintf(name, sizeof name, "Track %02d.bin", track);
      WriteSectors(TempFolder() / name, 0, 10);
      sheet += "FILE \"" + std::string(name) + "\" BINARY\n  TRACK " + (track < 10 ? "0" : "") + std::to_string(track) +
               (track == 1 ? " MODE2/2352" : " AUDIO") + "\n    INDEX 00 00:00:00\n    INDEX 01 00:00:02\n";
    }
    std::ofstream(TempFolder() / "tracks99.cue") << sheet;
    return true;
  }();
  (void)written;
}

void ReadThrough(benchmark::State& state, const platform::DiscReader& reader) {
  std::vector<std::uint8_t> buffer(kChunkSectors * kSector);
  for (auto _ : state) {
    for (std::int64_t at = 0; at < reader.Size(); at += static_cast<std::int64_t>(buffer.size())) {
      std::size_t got = 0;
      if (!reader.Read(at, buffer, got)) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSectors));
}

void BM_RawReaderSectors(benchmark::State& state) {
  WriteImages();
  std::string error;
  const auto reader = platform::RawImageReader::Open((TempFolder() / "disc.bin").string(), error);
  if (!reader) return state.SkipWithError(error.c_str());
  ReadThrough(state, *reader);
}

void BM_CueReaderSectors(benchmark::State& state) {
  WriteImages();
  std::string error;
  const auto reader = platform::CueSheetReader::Open((TempFolder() / "disc.cue").string(), error);
  if (!reader) return state.SkipWithError(error.c_str());
  ReadThrough(state, *reader);
}

void BM_OpenCueSheetOf99Tracks(benchmark::State& state) {
  WriteImages();
  const std::string cue = (TempFolder() / "tracks99.cue").string();
  for (auto _ : state) {
    std::string error;
    const auto reader = platform::OpenDiscReader(cue, error);
    if (!reader || reader->OwnTracks().size() != 99) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(reader.get());
  }
}

}  // namespace

BENCHMARK(BM_RawReaderSectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CueReaderSectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCueSheetOf99Tracks)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return bench::RunBenchmarks(argc, argv, kProgram); }
