// The shared library's surface: its dynamic symbol table, read from the built file, holds the 28
// entry points and the export table and nothing else; the export table names each entry point by
// its ordinal and points at the symbol of that name.
#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/Kestrune.h"
#include "platform/SharedLibrary.h"

namespace {

// The ordinals and export names the host imports, as the host's import table lists them.
const std::vector<std::string> kEntryPoints = {
    "_DRVROPEN",                // 1
    "_DRVRPRIME",               // 2
    "_DRVRCONTROL",             // 3
    "_DRVRSTATUS",              // 4
    "_DRVRCLOSE",               // 5
    "_DRVRINITOS9FOLDER",       // 6
    "_DRVRINITBASEADDRESS",     // 7
    "_PCDRIVESETBUFFEREDREAD",  // 8
    "_PCDRIVEOPEN",             // 9
    "_PCDRIVECLOSE",            // 10
    "_PCDRIVEGETLISTOFDISCS",   // 11
    "_PCDRIVESELECTDISC",       // 12
    "_PCDRIVETESTUNITREADY",    // 13
    "_PCDRIVEEJECT",            // 14
    "_PCDRIVEPREVENTREMOVAL",   // 15
    "_PCDRIVEALLOWREMOVAL",     // 16
    "_PCDRIVEREADTOC",          // 17
    "_PCDRIVEREAD",             // 18
    "_PCDRIVESETPOS",           // 19
    "_PCDRIVEGETPOS",           // 20
    "_PCDRIVESETBLOCKSIZE",     // 21
    "_PCDRIVEGETBLOCKSIZE",     // 22
    "_PCDRIVEFORMATERROR",      // 23
    "_PCDRIVEPLAYCDDA",         // 24
    "_PCDRIVEPAUSERESUMECDDA",  // 25
    "_PCDRIVESTOPCDDA",         // 26
    "_PCDRIVECONTROLCDDA",      // 27
    "_PCDRIVESTATUSCDDA",       // 28
};

template <typename Record>
bool ReadRecord(std::span<const std::uint8_t> file, std::uint64_t offset, Record& record) {
  if (offset > file.size() || file.size() - offset < sizeof(Record)) return false;
  std::memcpy(&record, file.data() + offset, sizeof(Record));
  return true;
}

// The names of the symbols a 64-bit ELF shared object defines for other objects: every defined
// entry of .dynsym that is not local. problem says what could not be read.
std::set<std::string> DefinedDynamicSymbols(const std::string& path, std::string& problem) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::set<std::string> names;
  Elf64_Ehdr header{};
  if (!ReadRecord(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
    problem = path + " is not a 64-bit ELF file";
    return names;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!ReadRecord(file, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i])) {
      problem = path + ": section header " + std::to_string(i) + " lies outside the file";
      return names;
    }
  }
  for (const Elf64_Shdr& symbols : sections) {
    if (symbols.sh_type != SHT_DYNSYM) continue;
    if (symbols.sh_link >= sections.size()) {
      problem = path + ": .dynsym names no string table";
      return names;
    }
    const Elf64_Shdr& strings = sections[symbols.sh_link];
    for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol{};
      if (!ReadRecord(file, symbols.sh_offset + at, symbol) || symbol.st_name >= strings.sh_size ||
          strings.sh_offset + strings.sh_size > file.size()) {
        problem = path + ": a .dynsym entry lies outside the file";
        return names;
      }
      if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbol.st_info) == STB_LOCAL) continue;
      const char* name = reinterpret_cast<const char*>(file.data() + strings.sh_offset + symbol.st_name);
      names.insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
    }
    return names;
  }
  problem = path + " has no .dynsym section";
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

TEST(LibrarySurface, DynamicSymbolsAreTheEntryPointsAndTheExportTable) {
  std::string problem;
  const std::set<std::string> exported = DefinedDynamicSymbols(KESTRUNE_LIBRARY, problem);
  ASSERT_TRUE(problem.empty()) << problem;
  std::set<std::string> expected(kEntryPoints.begin(), kEntryPoints.end());
  expected.insert(kExportTableSymbol);
  std::vector<std::string> extra, missing;
  std::set_difference(exported.begin(), exported.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  std::set_difference(expected.begin(), expected.end(), exported.begin(), exported.end(), std::back_inserter(missing));
  EXPECT_TRUE(extra.empty()) << extra.size() << " symbols exported beyond the interface:" << Joined(extra);
  EXPECT_TRUE(missing.empty()) << "not exported:" << Joined(missing);
}

TEST(LibrarySurface, ExportTableNamesEachOrdinalAndPointsAtItsSymbol) {
  platform::SharedLibrary library;
  std::string error;
  ASSERT_TRUE(library.Load(KESTRUNE_LIBRARY, error)) << error;
  const auto exports = reinterpret_cast<const KestruneExport* (*)(std::size_t*)>(library.Symbol(kExportTableSymbol));
  ASSERT_NE(exports, nullptr);
  std::size_t count = 0;
  const KestruneExport* rows = exports(&count);
  ASSERT_EQ(count, kEntryPoints.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = kEntryPoints[i];
    EXPECT_EQ(rows[i].ordinal, i + 1) << name;
    EXPECT_EQ(std::string(rows[i].name), name) << "ordinal " << i + 1;
    EXPECT_EQ(reinterpret_cast<void*>(rows[i].entry), library.Symbol(name.c_str())) << name;
  }
}

}  // namespace
