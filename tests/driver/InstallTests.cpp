// Opening the driver against the board stand-in: which modules the board receives for each
// configuration and identity, NVRAM.BIN and PREVIEW, the bootstrap and the saved configuration,
// and the faults that make an open fail, each of which must leave nothing behind.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "board/Os9Module.h"
#include "platform/HostFiles.h"
#include "platform/Process.h"
#include "tests/driver/DriverHost.h"

namespace {

using namespace driver_tests;
using namespace std::chrono_literals;

constexpr std::uint32_t kNvramAddress = 0x00282000;
constexpr std::uint32_t kModulesAddress = 0x002E8000;
constexpr std::uint32_t kBootstrapModuleSize = 1024;

// Bytes the board received for [from, from + size).
std::uint32_t BytesReceivedAt(const board::BoardObservations& seen, std::uint32_t from, std::uint32_t size) {
  std::uint32_t bytes = 0;
  for (const board::ChunkRecord& chunk : seen.chunks) {
    if (chunk.address >= from && chunk.address < from + size) bytes += chunk.length;
  }
  return bytes;
}

std::uint32_t SizeOf(const DriverHost& host, const std::string& name) {
  return static_cast<std::uint32_t>(std::filesystem::file_size(host.Folder() / name));
}

// The bytes a board receives of these files: each file's chunks, an odd last one padded by a byte.
std::uint32_t BytesSentOf(const DriverHost& host, const std::vector<std::string>& names) {
  std::uint32_t total = 0;
  for (const std::string& name : names) total += (SizeOf(host, name) + 1) / 2 * 2;
  return total;
}

// The modules of the stand-in's folder that a download sends, in folder order, with the choices
// the selection rules make; fmv is null when neither FMVSTUFF nor FMVSTUF1 goes.
std::vector<std::string> StandardModules(const char* rom, const char* nvr, const char* init, const char* video,
                                         const char* fmv) {
  std::vector<std::string> names = {"KERNEL", rom, nvr, init, video};
  if (fmv != nullptr) names.emplace_back(fmv);
  for (const char* always : {"CDFM", "UCM", "RBF", "SCF", "PIPEMAN", "SHELL", "SYSGO", "PREVIEW"})
    names.emplace_back(always);
  return names;
}

std::string SavedRecord(const Config& config, std::uint8_t valid = 1) {
  return std::string{0,
                     0,
                     static_cast<char>(config[3]),
                     static_cast<char>(config[2]),
                     static_cast<char>(config[1]),
                     static_cast<char>(config[0]),
                     0,
                     static_cast<char>(valid)};
}

Config BoardStatus(DriverHost& host) {
  Config status{};
  for (std::size_t i = 0; i < status.size(); ++i)
    status[i] = host.Bus().ReadByte(0x2FF8 + static_cast<std::uint32_t>(i));
  return status;
}

TEST(ModuleSelection, TheBoardLoadsWhatConfigurationAndIdentityChoose) {
  struct Case {
    const char* what;
    Config config;
    std::uint16_t identity;
    std::vector<std::string> modules;
    std::uint32_t nvramBytes;
    std::uint16_t previewCaps;
  };
  const Case cases[] = {
      {"CD-i", kCdiConfig, 0x0000, StandardModules("0_ROM", "NVR32", "INITCDI", "VIDEO.C", "FMVSTUFF"), 32768, 0x1F},
      {"CD-RTOS", kCdRtosConfig, 0x0000, StandardModules("0_ROMBG", "NVR32", "INITCDR", "VIDEO.C", "FMVSTUFF"), 32768,
       0x1F},
      {"preview", kPreviewConfig, 0x0000, StandardModules("0_ROM", "NVR32", "INITCDR", "VIDEO.C", "FMVSTUFF"), 32768,
       0x1F},
      {"8 KB NVRAM",
       {0x08, 0, 1, 0},
       0x0000,
       StandardModules("0_ROM", "NVR8", "INITCDI", "VIDEO.C", "FMVSTUFF"),
       0,
       0x1F},
      {"variant G",
       {0x10, 0, 1, 0},
       0x0000,
       StandardModules("0_ROM", "NVR32", "INITCDI", "VIDEO.G", "FMVSTUFF"),
       32768,
       0x1F},
      {"FMV off",
       {0x20, 0, 1, 0},
       0x0000,
       StandardModules("0_ROM", "NVR32", "INITCDI", "VIDEO.C", nullptr),
       32768,
       0x18},
      {"FMV variant 1", kCdiConfig, 0x0100, StandardModules("0_ROM", "NVR32", "INITCDI", "VIDEO.C", "FMVSTUF1"), 32768,
       0x1F},
      {"FMV variant 1, FMV off",
       {0x20, 0, 1, 0},
       0x0100,
       StandardModules("0_ROM", "NVR32", "INITCDI", "VIDEO.C", nullptr),
       32768,
       0x18},
      {"second CD interface, CD-i", kCdiConfig, 0x0002,
       StandardModules("0_ROM", "NVR32", "INITCD2", "VIDEO.C", "FMVSTUFF"), 32768, 0x1F},
      {"second CD interface, CD-RTOS", kCdRtosConfig, 0x0002,
       StandardModules("0_ROMBG", "NVR32", "INITCD2", "VIDEO.C", "FMVSTUFF"), 32768, 0x1F},
      {"every switch, 625 lines",
       {0x38, 1, 2, 0},
       0x0102,
       StandardModules("0_ROMBG", "NVR8", "INITCD2", "VIDEO.G", nullptr),
       0,
       0x18},
  };
  for (const Case& c : cases) {
    DriverHost host;
    host.MakeModules();
    host.WriteConfig(c.config);
    board::BoardThread board(host.Bus(), BoardWith(c.identity));
    ASSERT_EQ(host.Open(), errNone) << c.what;
    const board::BoardObservations seen = board.Get().Observe();
    EXPECT_EQ(LoadedModules(seen), c.modules) << c.what;
    EXPECT_EQ(BytesReceivedAt(seen, kNvramAddress, 32768), c.nvramBytes) << c.what;
    EXPECT_EQ(seen.byteCount, BytesSentOf(host, c.modules) + c.nvramBytes) << c.what;
    EXPECT_EQ(seen.os9Starts, 1u) << c.what;
    EXPECT_EQ(host.StatusValue(850), c.previewCaps) << c.what;
    EXPECT_EQ(host.Record()->boardIdentity, c.identity) << c.what;
    EXPECT_EQ(host.Record()->boardFlags, board::kExtendedLayoutFlags) << c.what;
    EXPECT_EQ(BoardStatus(host), c.config) << c.what;
    EXPECT_EQ(host.Close(), errNone) << c.what;
  }
}

TEST(ModuleSelection, EachRuleExcludesOneFileOnly) {
  struct Case {
    const char* what;
    std::vector<std::string> list;  // after BOOTSTRP and KERNEL
    Config config;
    std::uint16_t identity;
    std::vector<std::string> modules;  // after KERNEL
  };
  const Case cases[] = {
      {"NVR32 listed again", {"NVR32", "NVR8", "NVR32"}, {0x08, 0, 1, 0}, 0, {"NVR8", "NVR32"}},
      {"0_ROM listed again", {"0_ROM", "0_ROMBG", "0_ROM"}, kCdRtosConfig, 0, {"0_ROMBG", "0_ROM"}},
      {"INITCDI listed again", {"INITCDI", "INITCD2", "INITCDI"}, kCdiConfig, 0x0002, {"INITCD2", "INITCDI"}},
      {"FMVSTUFF listed again", {"FMVSTUFF", "FMVSTUF1", "FMVSTUFF"}, kCdiConfig, 0x0100, {"FMVSTUF1", "FMVSTUFF"}},
      {"a second pair of twins, G left out",
       {"VIDEO.C", "VIDEO.G", "AUDIO.C", "AUDIO.G"},
       kCdiConfig,
       0,
       {"VIDEO.C", "AUDIO.C", "AUDIO.G"}},
      {"a second pair of twins, C left out",
       {"VIDEO.C", "VIDEO.G", "AUDIO.C", "AUDIO.G"},
       {0x10, 0, 1, 0},
       0,
       {"VIDEO.G", "AUDIO.C", "AUDIO.G"}},
      {"BOOTSTRP listed again", {"BOOTSTRP"}, kCdiConfig, 0, {"BOOTSTRP"}},
      {"base names", {"NVR8.OLD", "NVR8.NEW"}, kCdiConfig, 0, {"NVR8.NEW"}},
      {"names compare case-sensitively", {"nvr8", "0_rombg", "initcd2"}, kCdiConfig, 0, {"nvr8", "0_rombg", "initcd2"}},
      {"FMVSTUFF by its full name", {"FMVSTUFF.X", "FMVSTUFF"}, {0x20, 0, 1, 0}, 0, {"FMVSTUFF.X"}},
  };
  for (const Case& c : cases) {
    DriverHost host;
    std::vector<std::string> list = {"BOOTSTRP", "KERNEL"};
    list.insert(list.end(), c.list.begin(), c.list.end());
    host.WriteList(list);
    std::uint32_t size = 3000;
    for (const std::string& name : list) {
      if (host.Exists(name)) continue;
      size += 100;
      host.WriteModule(name, name == "BOOTSTRP" ? kBootstrapModuleSize : size);
    }
    host.WriteConfig(c.config);
    board::BoardThread board(host.Bus(), BoardWith(c.identity));
    ASSERT_EQ(host.Open(), errNone) << c.what;
    std::vector<std::string> expected = {"KERNEL"};
    expected.insert(expected.end(), c.modules.begin(), c.modules.end());
    const board::BoardObservations seen = board.Get().Observe();
    EXPECT_EQ(LoadedModules(seen), expected) << c.what;
    EXPECT_EQ(seen.byteCount, BytesSentOf(host, expected)) << c.what;
  }
}

TEST(ModuleSelection, NvramImageGoesOnlyWithTheSizeTheNvrRuleExpects) {
  const std::vector<std::string> withNvr = {"BOOTSTRP", "KERNEL", "NVR32", "NVR8", "NVRAM.BIN"};
  const std::vector<std::string> withoutNvr = {"BOOTSTRP", "KERNEL", "NVRAM.BIN"};
  struct Case {
    const char* what;
    Config config;
    std::vector<std::string> list;
    std::optional<std::size_t> imageSize;
    std::uint32_t received;
  };
  const Case cases[] = {
      {"32 KB memory, 32 KB image", kCdiConfig, withNvr, 32768, 32768},
      {"32 KB memory, 8 KB image", kCdiConfig, withNvr, 8192, 0},
      {"8 KB memory, 8 KB image", {0x08, 0, 1, 0}, withNvr, 8192, 8192},
      {"8 KB memory, 32 KB image", {0x08, 0, 1, 0}, withNvr, 32768, 0},
      {"an image of another size", kCdiConfig, withNvr, 1000, 0},
      {"an image listed but missing", kCdiConfig, withNvr, std::nullopt, 0},
      {"no NVR32 to exclude: 32 KB expected", {0x08, 0, 1, 0}, withoutNvr, 32768, 32768},
      {"no NVR32 to exclude: 8 KB skipped", {0x08, 0, 1, 0}, withoutNvr, 8192, 0},
  };
  for (const Case& c : cases) {
    DriverHost host;
    host.WriteList(c.list);
    host.WriteModule("BOOTSTRP", kBootstrapModuleSize);
    host.WriteModule("KERNEL", 6000);
    host.WriteModule("NVR32", 3072);
    host.WriteModule("NVR8", 2816);
    if (c.imageSize) host.WriteFile("NVRAM.BIN", std::string(*c.imageSize, '\x5A'));
    host.WriteConfig(c.config);
    board::BoardThread board(host.Bus(), BoardWith());
    ASSERT_EQ(host.Open(), errNone) << c.what;
    const board::BoardObservations seen = board.Get().Observe();
    EXPECT_EQ(BytesReceivedAt(seen, kNvramAddress, 32768), c.received) << c.what;
    const std::uint32_t modules = BytesReceivedAt(seen, kModulesAddress, 0x100000);
    EXPECT_EQ(seen.byteCount, modules + c.received) << c.what;
  }
}

TEST(ModuleSelection, PreviewCapabilitiesFollowTheSizeOfPreview) {
  struct Case {
    const char* name;
    std::uint32_t size;
    std::uint8_t option;
    std::uint16_t caps;
  };
  const Case cases[] = {
      {"PREVIEW", 40924, 0x00, 0x01},   {"PREVIEW", 40926, 0x00, 0x19},  {"PREVIEW", 47998, 0x00, 0x19},
      {"PREVIEW", 48000, 0x00, 0x1D},   {"PREVIEW", 48500, 0x00, 0x1D},  {"PREVIEW", 48998, 0x00, 0x1D},
      {"PREVIEW", 49000, 0x00, 0x1F},   {"PREVIEW", 49000, 0x20, 0x18},  {"PREVIEW", 40924, 0x20, 0x00},
      {"PREVIEW.G", 49000, 0x10, 0x00}, {"PREVIEWS", 49000, 0x00, 0x00},
  };
  for (const Case& c : cases) {
    DriverHost host;
    host.WriteList({"BOOTSTRP", "KERNEL", c.name});
    host.WriteModule("BOOTSTRP", kBootstrapModuleSize);
    host.WriteModule("KERNEL", 2000);
    host.WriteModule(c.name, c.size);
    host.WriteConfig({c.option, 0, 1, 0});
    board::BoardThread board(host.Bus(), BoardWith());
    ASSERT_EQ(host.Open(), errNone) << c.name << " " << c.size;
    EXPECT_EQ(host.StatusValue(850), c.caps) << c.name << " " << c.size;
    EXPECT_EQ(LoadedModules(board.Get().Observe()), (std::vector<std::string>{"KERNEL", c.name}));
  }
  DriverHost host;
  host.WriteList({"BOOTSTRP", "KERNEL", "PREVIEW"});
  host.WriteModule("BOOTSTRP", kBootstrapModuleSize);
  host.WriteModule("KERNEL", 2000);
  board::BoardThread board(host.Bus(), BoardWith());
  ASSERT_EQ(host.Open(), errNone) << "PREVIEW listed but missing";
  EXPECT_EQ(host.StatusValue(850), 0u);
}

TEST(ModuleSelection, OnlyTheFirst64FilesAndTheFirst512BytesOfTheListCount) {
  const std::string longName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  auto fillers = [](std::size_t count, std::size_t length) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = "F" + std::to_string(100 + i);
      names.push_back(name + std::string(length - name.size(), 'X'));
    }
    return names;
  };
  auto with = [](std::vector<std::string> middle, const std::string& last) {
    std::vector<std::string> list = {"BOOTSTRP", "KERNEL"};
    list.insert(list.end(), middle.begin(), middle.end());
    list.push_back(last);
    return list;
  };
  std::vector<std::string> exactly512 = fillers(15, 30);
  exactly512.push_back("F20000");
  std::vector<std::string> past512 = fillers(15, 30);
  past512.push_back("F2000000");
  struct Case {
    const char* what;
    std::vector<std::string> list;
    bool lastLoaded;
  };
  const Case cases[] = {
      {"LAST is the 64th file", with(fillers(61, 4), "LAST"), true},
      {"LAST is the 65th file", with(fillers(62, 4), "LAST"), false},
      {"LAST's line ends at byte 512", with(exactly512, "LAST"), true},
      {"LAST's line ends past byte 512", with(past512, "LAST"), false},
      {"a name is cut to 32 characters", with({}, longName), true},
  };
  for (const Case& c : cases) {
    DriverHost host;
    host.WriteList(c.list);
    host.WriteModule("BOOTSTRP", kBootstrapModuleSize);
    host.WriteModule("KERNEL", 3000);
    const std::string last = c.list.back().substr(0, 32);
    host.WriteModule(last, 2000);
    board::BoardThread board(host.Bus(), BoardWith());
    ASSERT_EQ(host.Open(), errNone) << c.what;
    const std::vector<std::string> expected =
        c.lastLoaded ? std::vector<std::string>{"KERNEL", last} : std::vector<std::string>{"KERNEL"};
    EXPECT_EQ(LoadedModules(board.Get().Observe()), expected) << c.what;
  }
}

TEST(Installation, ListedFilesThatAreMissingAreSkipped) {
  DriverHost host;
  host.MakeModules();
  std::string list = host.ReadFile("ROMLIST.TXT");
  list.insert(list.find("KERNEL"), "GHOST\r\n");
  list.insert(list.find("PREVIEW"), "PHANTOM.G\r\n");
  host.WriteFile("ROMLIST.TXT", list);
  board::BoardThread board(host.Bus(), BoardWith());
  ASSERT_EQ(host.Open(), errNone);
  const std::vector<std::string> expected = StandardModules("0_ROM", "NVR32", "INITCDI", "VIDEO.C", "FMVSTUFF");
  const board::BoardObservations seen = board.Get().Observe();
  EXPECT_EQ(LoadedModules(seen), expected);
  EXPECT_EQ(seen.byteCount, BytesSentOf(host, expected) + 32768);
}

TEST(Installation, AnOddLengthModuleGoesPaddedAndTheNextOneLoadsRightAfterIt) {
  DriverHost host;
  host.WriteList({"BOOTSTRP", "KERNEL", "SHELL", "SYSGO"});
  host.WriteModule("BOOTSTRP", kBootstrapModuleSize);
  host.WriteModule("KERNEL", 5001);
  host.WriteModule("SHELL", 3000);
  host.WriteModule("SYSGO", 641);
  board::BoardThread board(host.Bus(), BoardWith());
  ASSERT_EQ(host.Open(), errNone);
  const board::BoardObservations seen = board.Get().Observe();
  // Chunks of at most 2558 bytes, an odd one padded to the next even length; each module loads at
  // the unpadded end of the one before.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{kModulesAddress, 2558},
                                                                         {kModulesAddress + 2558, 2444},
                                                                         {kModulesAddress + 5001, 2558},
                                                                         {kModulesAddress + 5001 + 2558, 442},
                                                                         {kModulesAddress + 8001, 642}};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks;
  for (const board::ChunkRecord& chunk : seen.chunks) chunks.emplace_back(chunk.address, chunk.length);
  EXPECT_EQ(chunks, expected);
  EXPECT_EQ(seen.byteCount, 2558u + 2444 + 2558 + 442 + 642);
  ASSERT_EQ(seen.modules.size(), 3u);
  const std::uint32_t addresses[] = {kModulesAddress, kModulesAddress + 5001, kModulesAddress + 8001};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen.modules[i].address, addresses[i]) << seen.modules[i].check.name;
    EXPECT_TRUE(seen.modules[i].check.crcValid) << seen.modules[i].check.name;
  }
}

// A chunk may wait the time 10,000,000 reads of a window word took on the board's ISA bus (5 s),
// and so may OS-9's start: a board that answers seconds late, as one that lost its processor for a
// moment would, still starts, however fast the reads go here.
TEST(Installation, ABoardAnsweringWithinTheBusTimeOfTheCountStarts) {
  DriverHost host;
  host.WriteList({"BOOTSTRP", "KERNEL"});
  host.WriteModule("BOOTSTRP", kBootstrapModuleSize);
  host.WriteModule("KERNEL", 2000);
  board::BoardThread board(host.Bus(),
                           BoardWith(0, board::kExtendedLayoutFlags, board::BootFault::none, "late:2500@download"));
  ASSERT_EQ(host.Open(), errNone);
  EXPECT_EQ(board.Get().Observe().os9Starts, 1u);
  EXPECT_EQ(host.Close(), errNone);
}

TEST(Installation, TheBootstrapIsWrittenForTheBoardToRun) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> moduleSize;  // none: an empty file
    std::string described;
  };
  const Case cases[] = {
      {"the stand-in's bootstrap", 1024, "bootstrap: bootstrap module BOOTSTRP, 1024 bytes, CRC ok"},
      {"a bootstrap of 1440 bytes", 1440, "bootstrap: bootstrap module BOOTSTRP, 1440 bytes, CRC ok"},
      {"an empty bootstrap", std::nullopt, "bootstrap: empty bootstrap"},
  };
  for (const Case& c : cases) {
    DriverHost host;
    host.MakeModules();
    if (c.moduleSize) {
      host.WriteModule("BOOTSTRP", *c.moduleSize);
    } else {
      host.WriteFile("BOOTSTRP", "");
    }
    board::BoardThread board(host.Bus(), BoardWith());
    ASSERT_EQ(host.Open(), errNone) << c.what;
    const std::string transcript = board.Get().GetConsole().Transcript();
    EXPECT_NE(transcript.find(c.described), std::string::npos) << c.what << "\n" << transcript;
    EXPECT_EQ(board.Get().Observe().os9Starts, 1u) << c.what;
  }
}

TEST(Installation, TheSavedConfigurationIsReadAndWrittenBack) {
  struct Case {
    const char* what;
    std::optional<std::string> saved;
    Config config;
    const char* nvrModule;
  };
  const Case cases[] = {
      {"no SPRAM.BIN", std::nullopt, kCdiConfig, "NVR32"},
      {"a saved configuration", SavedRecord({0x08, 0, 2, 0x33}), {0x08, 0, 2, 0x33}, "NVR8"},
      {"bits 0x80 and 0x40 are cleared", SavedRecord({0xC8, 0, 2, 0}), {0x08, 0, 2, 0}, "NVR8"},
      {"a record not marked valid", SavedRecord({0x08, 0, 2, 0}, 0), kCdiConfig, "NVR32"},
      {"7 bytes", SavedRecord({0x08, 0, 2, 0}).substr(0, 7), kCdiConfig, "NVR32"},
      {"9 bytes", SavedRecord({0x08, 0, 2, 0}) + "\x7F", {0x08, 0, 2, 0}, "NVR8"},
  };
  for (const Case& c : cases) {
    DriverHost host;
    host.MakeModules();
    if (c.saved) host.WriteFile("SPRAM.BIN", *c.saved);
    board::BoardThread board(host.Bus(), BoardWith());
    ASSERT_EQ(host.Open(), errNone) << c.what;
    EXPECT_EQ(host.GetConfig(), c.config) << c.what;
    EXPECT_EQ(BoardStatus(host), c.config) << c.what;
    EXPECT_EQ(host.ReadFile("SPRAM.BIN"), SavedRecord(c.config)) << c.what;
    const std::vector<std::string> loaded = LoadedModules(board.Get().Observe());
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), c.nvrModule), loaded.end()) << c.what;
  }
}

// --- Faults --------------------------------------------------------------------------------------

enum class Damage { none, noList, shortList, emptyList, bootstrapUnlisted, bootstrapTooBig, noFolder };

void Apply(DriverHost& host, Damage damage) {
  switch (damage) {
    case Damage::none: break;
    case Damage::noList: std::filesystem::remove(host.Folder() / "ROMLIST.TXT"); break;
    case Damage::shortList: host.WriteFile("ROMLIST.TXT", "A\r"); break;
    case Damage::emptyList: host.WriteFile("ROMLIST.TXT", ""); break;
    case Damage::bootstrapUnlisted: {
      const std::string list = host.ReadFile("ROMLIST.TXT");
      host.WriteFile("ROMLIST.TXT", list.substr(list.find("KERNEL")));
      break;
    }
    case Damage::bootstrapTooBig: host.WriteModule("BOOTSTRP", 1442); break;
    case Damage::noFolder: std::filesystem::remove_all(host.Folder()); break;
  }
}

// After a failed open: no record, no selector, no open file, and once the test lets go of its own
// attachment, no window.
void ExpectNothingLeft(DriverHost& host, const Holdings& before, const char* what) {
  EXPECT_EQ(gParams, 0u) << what;
  EXPECT_EQ(gIsOpen, 0) << what;
  EXPECT_EQ(platform::SelectorsInUse(), before.selectors) << what;
  EXPECT_EQ(platform::OpenFileCount(), before.openFiles) << what;
  host.DropWindow();
  EXPECT_EQ(platform::WindowsAttached(), before.windows) << what;
}

TEST(InstallationFaults, AFailedOpenGivesItsResultAndLeavesNothingBehind) {
  struct Case {
    const char* what;
    Damage damage;
    board::BootFault fault;
    const char* misbehaviour;
    std::int16_t result;
  };
  const Case cases[] = {
      {"no ROMLIST.TXT", Damage::noList, board::BootFault::none, "none", errOpen},
      {"a ROMLIST.TXT of 2 bytes", Damage::shortList, board::BootFault::none, "none", errRead},
      {"an empty ROMLIST.TXT", Damage::emptyList, board::BootFault::none, "none", errRead},
      {"BOOTSTRP not listed", Damage::bootstrapUnlisted, board::BootFault::none, "none", errFileNotFound},
      {"a BOOTSTRP of 1442 bytes", Damage::bootstrapTooBig, board::BootFault::none, "none", errBootstrapTooBig},
      {"no modules folder", Damage::noFolder, board::BootFault::none, "none", errSlotPRAMRecord},
      {"a board that never boots", Damage::none, board::BootFault::noBoot, "none", errBoardNotRunning},
      {"a board that never takes a chunk", Damage::none, board::BootFault::none, "silent@download", errNoTransferAck},
      {"a board that miscounts", Damage::none, board::BootFault::miscount, "none", errByteCountMismatch},
      {"an OS-9 that never runs", Damage::none, board::BootFault::noOs9, "none", errBoardNotRunning},
  };
  for (const Case& c : cases) {
    const Holdings before = HeldNow();
    DriverHost host;
    host.MakeModules();
    Apply(host, c.damage);
    {
      board::BoardThread board(host.Bus(), BoardWith(0, board::kExtendedLayoutFlags, c.fault, c.misbehaviour));
      EXPECT_EQ(host.Open(), c.result) << c.what;
      EXPECT_EQ(host.Block().ioResult, c.result) << c.what;
      EXPECT_EQ(host.Entry().dCtlFlags, 0) << c.what;
      EXPECT_EQ(board.Get().Observe().os9Starts, 0u) << c.what;
    }
    ExpectNothingLeft(host, before, c.what);
  }
}

TEST(InstallationFaults, WithoutASelectorOrAWindowTheOpenFailsCleanly) {
  const Holdings before = HeldNow();
  DriverHost host;
  host.MakeModules();
  {
    board::BoardThread board(host.Bus(), BoardWith());
    host.Prepare();
    std::byte cell{};
    std::vector<std::uint16_t> taken;
    for (std::uint16_t selector; (selector = platform::AllocSelector(std::span(&cell, 1))) != 0;)
      taken.push_back(selector);
    const Holdings full = HeldNow();
    EXPECT_EQ(_DRVROPEN(&host.Block(), &host.Entry()), errNoMemory) << "no selector for the record";
    EXPECT_EQ(HeldNow(), full);
    EXPECT_EQ(gParams, 0u);

    platform::FreeSelector(taken.back());
    taken.pop_back();
    const Holdings oneFree = HeldNow();
    EXPECT_EQ(_DRVROPEN(&host.Block(), &host.Entry()), errEmptySlot) << "no selector for the window";
    EXPECT_EQ(HeldNow(), oneFree);
    EXPECT_EQ(gParams, 0u);
    for (std::uint16_t selector : taken) platform::FreeSelector(selector);

    {
      testing_support::ScopedWindowSettings unattachable("not-a-window-name");
      EXPECT_EQ(_DRVROPEN(&host.Block(), &host.Entry()), errEmptySlot) << "a window that cannot be attached";
    }
    EXPECT_EQ(gParams, 0u);
    EXPECT_EQ(board.Get().Observe().boots, 0u);

    ASSERT_EQ(host.Open(), errNone);
    EXPECT_EQ(host.Close(), errNone);
  }
  host.DropWindow();
  EXPECT_EQ(HeldNow(), before);
}

TEST(InstallationFaults, AfterAFailedOpenTheNextOpenStartsAfresh) {
  DriverHost host;
  host.MakeModules();
  {
    board::BoardThread board(host.Bus(), BoardWith(0, board::kExtendedLayoutFlags, board::BootFault::miscount));
    ASSERT_EQ(host.Open(), errByteCountMismatch);
  }
  board::BoardThread board(host.Bus(), BoardWith(0x0100));
  ASSERT_EQ(host.Open(), errNone);
  EXPECT_EQ(host.StatusValue(850), 0x1Fu);
  const DriverParams* record = host.Record();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->boardIdentity, 0x0100);
  EXPECT_EQ(record->msgQueue.count, 0);
  EXPECT_EQ(record->lastResult, 0);
  EXPECT_EQ(LoadedModules(board.Get().Observe()), StandardModules("0_ROM", "NVR32", "INITCDI", "VIDEO.C", "FMVSTUF1"));
}

// --- A board in a process of its own ----------------------------------------------------------------

class BoardProcess {
 public:
  BoardProcess(const DriverHost& host, std::vector<std::string> options) {
    options.insert(options.begin(), {"--window", host.WindowName()});
    std::string error;
    started_ = process_.Start(testing_support::BuiltProgram("cdiboard"), options, true, error);
    EXPECT_TRUE(started_) << error;
    const std::optional<std::string> first = process_.ReadLine(10s);
    EXPECT_TRUE(first.has_value() && first->starts_with("console: ")) << first.value_or("(no output)");
    const std::optional<std::string> second = process_.ReadLine(10s);
    EXPECT_TRUE(second.has_value() && second->find(host.WindowName()) != std::string::npos)
        << second.value_or("(no output)");
  }
  ~BoardProcess() {
    if (process_.Running()) process_.Signal(SIGTERM);
    process_.Wait(10s);
  }
  platform::ChildProcess& Process() { return process_; }
  // Output lines until the process ends (bounded).
  std::string RestOfOutput() {
    std::string output;
    while (auto line = process_.ReadLine(10s)) output += *line + "\n";
    return output;
  }

 private:
  platform::ChildProcess process_;
  bool started_ = false;
};

TEST(BoardInAnotherProcess, TheDriverOpensRestartsAndClosesAgainstIt) {
  const Holdings before = HeldNow();
  DriverHost host;
  host.DropWindow();
  host.MakeModules();
  host.WriteConfig(kCdRtosConfig);
  host.WriteFile("SCRIPT", "modules\n");
  BoardProcess board(host, {"--identity", "0102", "--script", (host.Folder() / "SCRIPT").string()});
  ASSERT_EQ(host.Open(), errNone);
  EXPECT_EQ(host.Record()->boardIdentity, 0x0102);
  EXPECT_EQ(host.StatusValue(850), 0x1Fu);
  EXPECT_EQ(host.Control(740), errNone);
  // The host marks itself ready; the board then runs its script, which lists its modules.
  EXPECT_EQ(host.SetConfig({0x80, 0, 2, 0}), errNone);
  const std::string output = board.RestOfOutput();
  EXPECT_EQ(board.Process().Wait(10s), 0) << output;
  EXPECT_EQ(host.Close(), errNone);
  EXPECT_NE(output.find("OS-9: download of"), std::string::npos) << output;
  EXPECT_NE(output.find("OS-9: warm restart"), std::string::npos) << output;
  const std::size_t listing = output.find("$ modules\n");
  ASSERT_NE(listing, std::string::npos) << output;
  const std::string modules = output.substr(listing);
  EXPECT_NE(modules.find("14 modules at 0x002E8000"), std::string::npos) << modules;
  for (const char* loaded : {"KERNEL ", "0_ROMBG ", "NVR32 ", "INITCD2 ", "VIDEO.C ", "FMVSTUF1 ", "PREVIEW "}) {
    EXPECT_NE(modules.find(loaded), std::string::npos) << loaded << "\n" << modules;
  }
  for (const char* left : {"0_ROM ", "NVR8 ", "INITCDI ", "INITCDR ", "VIDEO.G ", "FMVSTUFF "}) {
    EXPECT_EQ(modules.find(left), std::string::npos) << left << "\n" << modules;
  }
  EXPECT_EQ(HeldNow(), before);
}

TEST(BoardInAnotherProcess, BootFaultsEndTheOpenWithTheirResults) {
  struct Case {
    std::vector<std::string> options;
    std::int16_t result;
  };
  const Case cases[] = {
      {{"--fault", "no-boot"}, errBoardNotRunning},
      {{"--misbehave", "silent@download"}, errNoTransferAck},
      {{"--fault", "miscount"}, errByteCountMismatch},
  };
  for (const Case& c : cases) {
    const Holdings before = HeldNow();
    DriverHost host;
    host.DropWindow();
    host.MakeModules();
    BoardProcess board(host, c.options);
    EXPECT_EQ(host.Open(), c.result) << c.options[1];
    EXPECT_EQ(gParams, 0u);
    EXPECT_EQ(HeldNow(), before) << c.options[1];
  }
}

}  // namespace
