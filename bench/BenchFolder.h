// The scratch folder of a benchmark program: made once under the system's temporary folder, named
// after the program, and removed by RunBenchmarks when the benchmarks are done. A folder that
// cannot be made ends the program, since no figure could be measured without it.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

namespace bench {

inline const std::filesystem::path& BenchFolder(const char* program) {
  static const std::filesystem::path folder = [program] {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(program) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "%s: cannot make a scratch folder %s: %s\n", program, pattern.c_str(), std::strerror(errno));
      std::exit(1);
    }
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// Runs the benchmarks the command line asks for, then removes the program's scratch folder.
inline int RunBenchmarks(int argc, char** argv, const char* program) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(BenchFolder(program), ignored);
  return 0;
}

}  // namespace bench
