#include "board/ModulesFolder.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <numeric>

#include "board/Nvram.h"
#include "board/Os9Module.h"

namespace board {
namespace {

using os9::ModuleType;

// The driver sends at most this much of a module file.
constexpr std::uint32_t kModuleFileMax = 262144;

enum class Kind { bootstrap, module, nvramImage, translationTable };

struct Entry {
  const char* name;
  Kind kind;
  ModuleType type;
  std::uint32_t size;
  bool alwaysDownloaded;  // grows when the folder is scaled
};

constexpr std::array<Entry, 23> kCatalogue = {{
    {"BOOTSTRP", Kind::bootstrap, ModuleType::system, 1024, false},
    {"KERNEL", Kind::module, ModuleType::system, 28000, true},
    {"0_ROM", Kind::module, ModuleType::system, 16384, false},
    {"0_ROMBG", Kind::module, ModuleType::system, 18432, false},
    {"NVR32", Kind::module, ModuleType::deviceDriver, 3072, false},
    {"NVR8", Kind::module, ModuleType::deviceDriver, 2816, false},
    {"INITCDI", Kind::module, ModuleType::system, 1280, false},
    {"INITCDR", Kind::module, ModuleType::system, 1280, false},
    {"INITCD2", Kind::module, ModuleType::system, 1344, false},
    {"VIDEO.C", Kind::module, ModuleType::deviceDriver, 12288, false},
    {"VIDEO.G", Kind::module, ModuleType::deviceDriver, 12800, false},
    {"FMVSTUFF", Kind::module, ModuleType::deviceDriver, 40960, false},
    {"FMVSTUF1", Kind::module, ModuleType::deviceDriver, 43008, false},
    {"CDFM", Kind::module, ModuleType::fileManager, 20480, true},
    {"UCM", Kind::module, ModuleType::fileManager, 9216, true},
    {"RBF", Kind::module, ModuleType::fileManager, 14336, true},
    {"SCF", Kind::module, ModuleType::fileManager, 6144, true},
    {"PIPEMAN", Kind::module, ModuleType::fileManager, 2047, true},
    {"SHELL", Kind::module, ModuleType::program, 11264, true},
    {"SYSGO", Kind::module, ModuleType::program, 641, true},
    {"PREVIEW", Kind::module, ModuleType::program, 49152, false},
    {"NVRAM.BIN", Kind::nvramImage, ModuleType::data, Nvram::kLargeSize, false},
    {"TRANS.TXT", Kind::translationTable, ModuleType::data, 0, false},
}};

// Long OS-9 names for h0 and their DOS names, grouped by first character in ascending order.
constexpr std::array<const char*, 6> kTranslations = {
    "CDI_APPLICATION.DATA=CDI_APP.DAT",        "CDI_APPLICATION.START=CDI_APP.STR",
    "MOVIE_SOUNDTRACK.AUDIO=MOVIE_SO.AUD",     "PICTURE_OF_THE_DAY.IMAGE=PICTURE.IMG",
    "PICTURE_OF_THE_NIGHT.IMAGE=PICTUR~1.IMG", "SAVED_GAME_POSITIONS=SAVED_GA.MES",
};

std::string TranslationTable() {
  std::string text;
  for (const char* line : kTranslations) text += std::string(line) + "\r\n";
  return text;
}

std::vector<std::byte> NvramImage() {
  std::vector<std::byte> image(Nvram::kLargeSize);
  constexpr std::string_view kSignature = "KESTRUNE NVRAM";
  std::transform(kSignature.begin(), kSignature.end(), image.begin(),
                 [](char c) { return std::byte(static_cast<unsigned char>(c)); });
  return image;
}

std::vector<std::byte> Contents(const Entry& entry, std::uint32_t size) {
  switch (entry.kind) {
    case Kind::bootstrap:
    case Kind::module: return os9::BuildModule({entry.name, entry.type, size, 1});
    case Kind::nvramImage: return NvramImage();
    case Kind::translationTable: {
      const std::string text = TranslationTable();
      std::vector<std::byte> bytes(text.size());
      std::transform(text.begin(), text.end(), bytes.begin(),
                     [](char c) { return std::byte(static_cast<unsigned char>(c)); });
      return bytes;
    }
  }
  return {};
}

std::uint32_t StandardModulesBytes() {
  return std::accumulate(kCatalogue.begin(), kCatalogue.end(), std::uint32_t{0},
                         [](std::uint32_t sum, const Entry& e) { return sum + (e.kind == Kind::module ? e.size : 0); });
}

}  // namespace

std::vector<ModulesFolderFile> PlanModulesFolder(const ModulesFolderOptions& options, std::string& error) {
  const std::uint32_t standard = StandardModulesBytes();
  const auto growing = static_cast<std::uint32_t>(
      std::count_if(kCatalogue.begin(), kCatalogue.end(), [](const Entry& e) { return e.alwaysDownloaded; }));
  std::uint64_t extraEach = 0;
  if (options.modulesBytes != 0) {
    if (options.modulesBytes < standard) {
      error = "--modules-size " + std::to_string(options.modulesBytes) + " is below the standard folder's " +
              std::to_string(standard) + " bytes of modules";
      return {};
    }
    extraEach = ((options.modulesBytes - standard) / growing) & ~std::uint64_t{1};
    const std::uint32_t largest =
        std::max_element(kCatalogue.begin(), kCatalogue.end(), [](const Entry& a, const Entry& b) {
          return (a.alwaysDownloaded ? a.size : 0) < (b.alwaysDownloaded ? b.size : 0);
        })->size;
    if (largest + extraEach > kModuleFileMax) {
      error = "--modules-size " + std::to_string(options.modulesBytes) + " needs modules larger than the " +
              std::to_string(kModuleFileMax) + " bytes the driver sends of a file";
      return {};
    }
  }
  std::vector<ModulesFolderFile> files;
  for (const Entry& entry : kCatalogue) {
    std::uint32_t size = entry.size + (entry.alwaysDownloaded ? static_cast<std::uint32_t>(extraEach) : 0);
    if (entry.kind == Kind::translationTable) size = static_cast<std::uint32_t>(TranslationTable().size());
    files.push_back({entry.name, size});
  }
  return files;
}

bool WriteModulesFolder(const std::filesystem::path& folder, const ModulesFolderOptions& options, std::string& error) {
  const std::vector<ModulesFolderFile> plan = PlanModulesFolder(options, error);
  if (plan.empty()) return false;
  std::error_code failure;
  std::filesystem::create_directories(folder, failure);
  if (failure) {
    error = "cannot create " + folder.string() + ": " + failure.message();
    return false;
  }
  auto write = [&](const std::string& name, std::span<const std::byte> bytes) {
    const std::filesystem::path path = folder / name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) error = "cannot write " + path.string();
    return static_cast<bool>(file);
  };
  std::string romList;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    romList += plan[i].name + "\r\n";
    if (!write(plan[i].name, Contents(kCatalogue[i], plan[i].size))) return false;
  }
  const std::string_view list(romList);
  return write("ROMLIST.TXT", std::as_bytes(std::span(list.data(), list.size())));
}

}  // namespace board
