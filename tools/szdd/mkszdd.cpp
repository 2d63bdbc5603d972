// mkszdd: compresses files into the SZDD format that the setup program expands.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/szdd/SzddWriter.h"

namespace {

constexpr const char* kUsage = R"(Usage: mkszdd INPUT [OUTPUT]
       mkszdd --name NAME
       mkszdd --help
Compresses INPUT into the SZDD format of the classic compression tool. Without OUTPUT, the
compressed file goes next to INPUT under the tool's name for it: the last letter of a
three-letter extension becomes '_' ("SETUP.EXE" gives "SETUP.EX_"), a shorter extension gets a
'_' appended, a name without extension gets "._". The replaced letter is kept in the header.
With --name, prints the compressed name of NAME and compresses nothing; --help shows this text.
)";

bool ReadFile(const std::filesystem::path& file, std::vector<std::uint8_t>& data) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& data) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 2 && args[0] == "--name") {
    std::printf("%s\n", szdd::CompressedNameOf(args[1]).name.c_str());
    return 0;
  }
  if (args.empty() || args.size() > 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::filesystem::path input = args[0];
  szdd::CompressedName name = szdd::CompressedNameOf(input.filename().string());
  std::filesystem::path output = args.size() == 2 ? std::filesystem::path(args[1]) : input.parent_path() / name.name;
  std::vector<std::uint8_t> data;
  if (!ReadFile(input, data)) {
    std::fprintf(stderr, "mkszdd: cannot read %s: %s\n", input.c_str(), std::strerror(errno));
    return 1;
  }
  if (data.size() > 0xFFFFFFFFu) {
    std::fprintf(stderr, "mkszdd: %s is larger than the format's 4 GB\n", input.c_str());
    return 1;
  }
  std::vector<std::uint8_t> compressed = szdd::Compress(data, name.missingCharacter);
  if (!WriteFile(output, compressed)) {
    std::fprintf(stderr, "mkszdd: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}
