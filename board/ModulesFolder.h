// The stand-in's modules folder (cdiboard --make-modules): everything the driver downloads into a
// board, made here so that no real board software is needed.
//
// ROMLIST.TXT lists, in download order and with CR LF line ends, the bootstrap BOOTSTRP; KERNEL;
// the modules each selection rule chooses between (0_ROM / 0_ROMBG, NVR32 / NVR8, INITCDI / INITCDR
// / INITCD2, the "C" and "G" twins VIDEO.C / VIDEO.G, FMVSTUFF / FMVSTUF1); the modules always
// downloaded (CDFM, UCM, RBF, SCF, PIPEMAN, SHELL, SYSGO); PREVIEW (large enough for every
// preview capability); NVRAM.BIN (32 KB); and TRANS.TXT, a sample name translation table. Every
// module file is an OS-9/68000 module named like its file, with valid header parity and CRC; two
// of those always downloaded, PIPEMAN and SYSGO, have odd sizes, so that every download sends a
// padded last chunk and loads the next module right after the unpadded end. The output is the
// same at every run.
//
// One pair of twins only: the download's variant rule excludes one file and is then spent, so a
// second pair would be downloaded whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace board {

struct ModulesFolderOptions {
  // 0: the standard sizes. Otherwise the modules always downloaded grow until all module files
  // together hold about this many bytes (for download benchmarks).
  std::uint64_t modulesBytes = 0;
};

struct ModulesFolderFile {
  std::string name;
  std::uint32_t size = 0;
};

// The files of the folder in ROMLIST.TXT order, with their sizes; an empty list and an error text
// when the options cannot be met.
std::vector<ModulesFolderFile> PlanModulesFolder(const ModulesFolderOptions& options, std::string& error);

// Writes the folder (created if missing). Returns false with an error naming the file at fault.
bool WriteModulesFolder(const std::filesystem::path& folder, const ModulesFolderOptions& options, std::string& error);

}  // namespace board
