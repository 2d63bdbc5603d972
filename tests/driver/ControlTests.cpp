// The driver's entry points and control and status codes, called as the player calls them, with
// the board stand-in answering: refusals before open and after close, the csParam word order,
// re-installation (701, 740, 711), the saved configuration (709), the non-volatile memory (745),
// the host channel and ring, the host area, and the translation table (712).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/WindowMap.h"
#include "tests/driver/DriverHost.h"

namespace {

using namespace driver_tests;

// The long the driver leaves at window offset 0x2FD2 after a warm restart (740).
constexpr std::uint32_t kWarmStartAddress = 0x002E8000;

// Copies bytes straight out of the window, so tests see byte order exactly as stored.
std::string WindowBytes(platform::WindowBus& bus, std::uint32_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  bus.CopyOut(offset, std::as_writable_bytes(std::span(bytes)));
  return bytes;
}

// The eight bytes SPRAM.BIN should hold for a configuration: two zeros, the four configuration
// bytes in reverse, then 0 and 1. For example, {0xC8, 1, 2, 0x5A} gives 00 00 5A 02 01 C8 00 01.
std::string SavedRecord(const Config& config) {
  return std::string{0,
                     0,
                     static_cast<char>(config[3]),
                     static_cast<char>(config[2]),
                     static_cast<char>(config[1]),
                     static_cast<char>(config[0]),
                     0,
                     1};
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// --- Entry points ------------------------------------------------------------------------------

TEST(EntryPoints, CallsWithoutAnOpenDriverOrAPreparedEntryAreRefused) {
  // No board is running yet: each call before open is refused and the code is also left in
  // ioResult. Prime answers errRead.
  DriverHost host;
  host.MakeModules();
  Args results{};
  EXPECT_EQ(host.Control(738), errNotOpened);
  EXPECT_EQ(host.Block().ioResult, errNotOpened);
  EXPECT_EQ(host.Status(800, results), errNotOpened);
  EXPECT_EQ(host.Close(), errClose);
  EXPECT_EQ(host.Block().ioResult, errClose);
  EXPECT_EQ(_DRVRPRIME(&host.Block()), errRead);

  board::BoardThread board(host.Bus(), BoardWith());
  // A zero dCtlStorage makes open fail before anything happens: gParams stays 0 and the board is
  // never booted.
  host.Entry().dCtlStorage = 0;
  EXPECT_EQ(host.Open(), errNullStorage);
  EXPECT_EQ(gParams, 0u);
  EXPECT_EQ(board.Get().Observe().boots, 0u);

  host.Entry().dCtlStorage = 1;
  ASSERT_EQ(host.Open(), errNone);
  // Zeroing the storage after a good open makes control, status and close refuse, even though
  // gIsOpen stays 1.
  host.Entry().dCtlStorage = 0;
  EXPECT_EQ(host.Control(738), errNotOpened);
  EXPECT_EQ(host.Status(800, results), errNotOpened);
  EXPECT_EQ(host.Close(), errClose);
  EXPECT_EQ(gIsOpen, 1);

  host.Entry().dCtlStorage = 1;
  // Once the storage is back, close succeeds. A second close is refused, and so is control after
  // it.
  EXPECT_EQ(host.Close(), errNone);
  EXPECT_EQ(host.Close(), errClose);
  EXPECT_EQ(host.Control(738), errNotOpened);
}

TEST(EntryPoints, OpenFillsTheDeviceControlEntryAndASecondOpenChangesNothing) {
  DriverHost host;
  host.MakeModules();
  board::BoardThread board(host.Bus(), BoardWith());
  // dCtlFlags goes from 0x0001 to 0x6F21 on open and to 0x6F01 on close.
  host.Entry().dCtlFlags = 0x0001;
  ParamBlock address{};
  address.csParam[0] = 0xD000;
  // InitBaseAddress sets the board offset from csParam[0], but open then replaces it with
  // 0xCC000000.
  ASSERT_EQ(_DRVRINITBASEADDRESS(&address), errNone);
  EXPECT_EQ(gISABoardOffset, 0xD0000000u);

  ASSERT_EQ(host.Open(), errNone);
  EXPECT_EQ(gISABoardOffset, 0xCC000000u);
  const FarPtr record = gParams;
  EXPECT_EQ(host.StatusValue(820), record);
  EXPECT_EQ(host.Entry().dCtlFlags, 0x6F21);
  EXPECT_EQ(host.Entry().dCtlDelay, 1);
  EXPECT_EQ(host.Entry().dCtlSlot, 0);
  EXPECT_EQ(host.Entry().dCtlDevBase, host.Record()->boardBase);

  // A second open returns errNone but leaves ioResult, the parameter record and the boot count as
  // they were.
  host.Block().ioResult = 12345;
  EXPECT_EQ(host.Open(), errNone);
  EXPECT_EQ(host.Block().ioResult, 12345);
  EXPECT_EQ(gParams, record);
  EXPECT_EQ(board.Get().Observe().boots, 1u);

  EXPECT_EQ(host.Close(), errNone);
  EXPECT_EQ(host.Entry().dCtlFlags, 0x6F01);
  EXPECT_TRUE(WaitUntil([&] { return !board.Get().Observe().running; })) << "close halts the board";
}

class ControlCodes : public OpenDriver {};

TEST_F(ControlCodes, UnknownCodesAndBadIndexesAreRefused) {
  Open();
  Args results{};
  struct Case {
    bool control;
    std::uint16_t code;
    Args args;
    std::int16_t result;
  };
  FarBuffer root(256);
  // Codes outside the known ranges are refused by both control and status. Index 1 of 700, and
  // 736/836 before 712, are refused too.
  const Case cases[] = {
      {true, 999, {}, errControl},
      {true, 64, {}, errControl},
      {false, 999, {}, errStatus},
      {false, 849, {}, errStatus},
      {true, 700, {0, 1}, errControl},
      {true, 736, {root.Far(), 0}, errControl},  // no process table yet
      {true, 836, {root.Far(), 0}, errControl},
  };
  for (const Case& c : cases) {
    const std::int16_t result = c.control ? host.Control(c.code, c.args) : host.Status(c.code, results);
    EXPECT_EQ(result, c.result) << c.code;
    EXPECT_EQ(host.Block().ioResult, c.result) << c.code;
  }
  FarBuffer readBuffer(kReadBufferSize);
  // Once 700 has accepted index 0, a second buffer at index 1 is refused and the first one stays
  // in the record.
  ASSERT_EQ(host.Control(700, {readBuffer.Far(), 0}), errNone);
  FarBuffer other(kReadBufferSize);
  EXPECT_EQ(host.Control(700, {other.Far(), 1}), errControl);
  EXPECT_EQ(host.Record()->cdService.readBuffer, readBuffer.Far());

  FarBuffer work(kDiskWorkBufferSize);
  ASSERT_EQ(host.Control(712, {work.Far(), 0}), errNone);
  // After 712, index 6 is refused and index 5 accepted. The root read back through 836 ends with a
  // '/'.
  EXPECT_EQ(host.Control(736, {root.Far(), 6}), errControl);
  EXPECT_EQ(host.Control(836, {root.Far(), 6}), errControl);
  EXPECT_EQ(host.Control(736, {CString("/h0root").Far(), 5}), errNone);
  EXPECT_EQ(host.Control(836, {root.Far(), 5}), errNone);
  EXPECT_EQ(root.Text(), "/h0root/");  // a root gains its separator
}

TEST_F(ControlCodes, ArgumentsAndResultsTravelHighWordFirst) {
  Open();
  ParamBlock& pb = host.Block();
  pb.csCode = 731;
  pb.csParam[0] = 0x1234;
  pb.csParam[1] = 0x5678;
  ASSERT_EQ(_DRVRCONTROL(&pb, &host.Entry()), errNone);
  // 731's two words land in the window high word first, each big-endian: 0x1234, 0x5678 becomes
  // bytes 12 34 56 78 at 0x2040.
  EXPECT_EQ(WindowBytes(host.Bus(), 0x2040, 4), "\x12\x34\x56\x78");

  struct Case {
    std::uint16_t code;
    std::vector<std::uint16_t> words;
  };
  const Case cases[] = {
      {831, {0x1234, 0x5678}},
      {800, {0x0000, 0xDC80, 0x0000, 0xDC80}},
      {812, {0x0000, 0xE5E0, 0x0000, 0x8000}},
      {881, {0x0000, 0x001E}},
  };
  for (const Case& c : cases) {
    // csParam is filled with 0xFFFF first, so any word the status call fails to write would show.
    std::fill(std::begin(pb.csParam), std::end(pb.csParam), 0xFFFF);
    pb.csCode = c.code;
    ASSERT_EQ(_DRVRSTATUS(&pb, &host.Entry()), errNone) << c.code;
    EXPECT_EQ(std::vector<std::uint16_t>(pb.csParam, pb.csParam + c.words.size()), c.words) << c.code;
  }

  EXPECT_EQ(host.Control(702, {0x0001'8000}), errNone);
  // 0x00018000 comes back through 802 as 0xFFFF8000: only the low word is kept, sign-extended.
  EXPECT_EQ(host.StatusValue(802), 0xFFFF'8000u);
  EXPECT_EQ(host.Control(735, {0x12AB, 0x0034'5678}), errNone);
  // The result is AB 34 56 78: the low byte of the first argument, then the low three bytes of the
  // second.
  EXPECT_EQ(WindowBytes(host.Bus(), 0x2044, 4), "\xAB\x34\x56\x78");
}

TEST_F(ControlCodes, ThePeriodicActionReturnsTheStickyResultAndResetsTheEntrysTimer) {
  Open();
  host.Entry().dCtlCurTicks = 99;
  host.Entry().dCtlDelay = 7;
  // The periodic action (65) resets the entry's timer, with curTicks 0 and delay 1, whatever it
  // held.
  EXPECT_EQ(host.Control(65), errNone);
  EXPECT_EQ(host.Entry().dCtlCurTicks, 0);
  EXPECT_EQ(host.Entry().dCtlDelay, 1);
  EXPECT_EQ(host.Control(702, {static_cast<std::uint16_t>(errNoTransferAck)}), errNone);
  EXPECT_EQ(host.StatusValue(802), static_cast<std::uint32_t>(std::int32_t{errNoTransferAck}));
  // 702 stores a result that 65 keeps returning until 702 clears it.
  EXPECT_EQ(host.Control(65), errNoTransferAck);
  EXPECT_EQ(host.Control(702, {0}), errNone);
  EXPECT_EQ(host.Control(65), errNone);

  const auto* queue = platform::ResolveFarAs<MsgQueue>(host.StatusValue(804));
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue, &host.Record()->msgQueue);
  EXPECT_EQ(queue->count, 0);

  // Bit 0 of 739's argument sets bit 0 of window word 0x2056 (0x101 gives 1), the diagnostics word
  // mirrors 0x2056, and showMessages follows.
  EXPECT_EQ(host.Control(739, {0x101}), errNone);
  EXPECT_EQ(host.Bus().ReadWord(0x2056) & 1, 1);
  EXPECT_EQ(host.Bus().ReadWord(kestrune::kDiskArea + kestrune::kDiskDiagnostics), host.Bus().ReadWord(0x2056));
  EXPECT_EQ(host.Record()->showMessages, 1);
  EXPECT_EQ(host.Control(739, {0}), errNone);
  EXPECT_EQ(host.Bus().ReadWord(0x2056) & 1, 0);
  EXPECT_EQ(host.Bus().ReadWord(kestrune::kDiskArea + kestrune::kDiskDiagnostics), host.Bus().ReadWord(0x2056));
  EXPECT_EQ(host.Record()->showMessages, 0);
}

// --- Re-installation ------------------------------------------------------------------------------

TEST_F(ControlCodes, ResetDownloadsAgainAndRestartReusesTheBoardsModules) {
  Open();
  const std::uint32_t downloaded = Seen().byteCount;
  FarBuffer readBuffer(kReadBufferSize);
  FarBuffer work(kDiskWorkBufferSize);
  FarBuffer params(32);
  // Eight int32 values, of which kept[0] and kept[3] are checked after each re-installation.
  const std::int32_t values[8] = {16, 0, -1, 7, 0, 0, 0, 0};
  std::memcpy(params.Bytes().data(), values, sizeof values);
  ASSERT_EQ(host.Control(700, {readBuffer.Far(), 0}), errNone);
  ASSERT_EQ(host.Control(712, {work.Far(), 0}), errNone);
  ASSERT_EQ(host.Control(730, {params.Far()}), errNone);
  ASSERT_EQ(host.Control(736, {CString("/somewhere/h1").Far(), 2}), errNone);
  ASSERT_EQ(host.Control(720, {1}), errNone);
  ASSERT_EQ(host.Control(739, {1}), errNone);
  ASSERT_EQ(host.SetConfig({0x01, 0, 1, 0}), errNone);

  struct Case {
    std::uint16_t code;
    bool warm;
  };
  // Each case runs in turn: cold reset, warm restart, then cold again. Every re-installation must
  // keep the buffers, configuration, settings and root set before it.
  for (const Case c : {Case{701, false}, Case{740, true}, Case{701, false}}) {
    const board::BoardObservations before = Seen();
    ASSERT_EQ(host.Control(c.code), errNone) << c.code;
    const board::BoardObservations after = Seen();
    EXPECT_EQ(after.boots, before.boots + 1) << c.code;
    EXPECT_EQ(after.os9Starts, before.os9Starts + 1) << c.code;
    EXPECT_EQ(after.warmStart, c.warm) << c.code;
    EXPECT_EQ(after.chunks.empty(), c.warm) << c.code;
    // A cold reset downloads as many bytes as open did. A warm restart sends no chunks and reuses
    // the modules already on the board.
    EXPECT_EQ(after.byteCount, c.warm ? 0u : downloaded) << c.code;
    EXPECT_EQ(LoadedModules(after), LoadedModules(before)) << c.code;
    if (c.warm) {
      EXPECT_EQ(host.Bus().ReadLong(0x2FD2), kWarmStartAddress);
    }

    const DriverParams& record = *host.Record();
    EXPECT_EQ(record.cdService.readBuffer, readBuffer.Far()) << c.code;
    EXPECT_EQ(record.diskService.workBuffer, work.Far()) << c.code;
    EXPECT_EQ(record.msgQueue.count, 0) << c.code;
    EXPECT_EQ(host.GetConfig(), (Config{0x01, 0, 1, 0})) << c.code;
    EXPECT_EQ(host.StatusValue(850), 0x1Fu) << c.code;
    EXPECT_EQ(host.Bus().ReadWord(0x2036), 0x0001) << c.code;
    EXPECT_EQ(host.Bus().ReadWord(0x2056), 0x0001) << c.code;
    EXPECT_EQ(host.Bus().ReadWord(kestrune::kDiskArea + kestrune::kDiskDiagnostics), 0x0001) << c.code;
    EXPECT_EQ(host.Bus().ReadLong(0x2040), 0x08080808u) << c.code;
    FarBuffer copy(32);
    ASSERT_EQ(host.Control(830, {copy.Far()}), errNone);
    std::int32_t kept[8];
    std::memcpy(kept, copy.Bytes().data(), sizeof kept);
    EXPECT_EQ(kept[0], 16) << c.code;
    EXPECT_EQ(kept[3], 7) << c.code;
    FarBuffer root(256);
    ASSERT_EQ(host.Control(836, {root.Far(), 2}), errNone);
    EXPECT_EQ(root.Text(), "/somewhere/h1/") << c.code;
  }
}

TEST_F(ControlCodes, ResetIfChangedResetsOnlyForWhatTheDownloadDependsOn) {
  Open();
  struct Case {
    const char* what;
    Config config;
    std::int32_t clock;
    std::int32_t startValue;
    std::uint16_t performed;
    const char* module;  // one the new download must bring
  };
  const Case cases[] = {
      {"nothing changed", kCdiConfig, 16, 0, 740, nullptr},
      {"bit 0x01 of byte 0", {0x01, 0, 1, 0}, 16, 0, 740, nullptr},
      {"bit 0x80 of byte 0", {0x80, 0, 1, 0}, 16, 0, 740, nullptr},
      {"bit 0x40 of byte 0", {0x40, 0, 1, 0}, 16, 0, 740, nullptr},
      {"boardParams value 0", kCdiConfig, 20, 0, 740, nullptr},
      {"8 KB NVRAM", {0x08, 0, 1, 0}, 16, 0, 701, "NVR8"},
      {"variant", {0x10, 0, 1, 0}, 16, 0, 701, "VIDEO.G"},
      {"FMV off", {0x20, 0, 1, 0}, 16, 0, 701, nullptr},
      {"video standard", {0, 1, 1, 0}, 16, 0, 701, nullptr},
      {"system mode", kCdRtosConfig, 16, 0, 701, "0_ROMBG"},
      {"host option byte", {0, 0, 1, 9}, 16, 0, 701, nullptr},
      {"boardParams value 1", kCdiConfig, 16, 5, 701, nullptr},
  };
  // Each case starts from kCdiConfig and the standard parameters, freshly installed with 701, so
  // that 711 compares against a known download.
  for (const Case& c : cases) {
    // From the standard state, re-installed: 711 then finds nothing changed.
    ASSERT_EQ(host.SetConfig(kCdiConfig), errNone);
    FarBuffer params(32);
    const std::int32_t standard[8] = {16, 0, -1, 0, 0, 0, 0, 0};
    std::memcpy(params.Bytes().data(), standard, sizeof standard);
    ASSERT_EQ(host.Control(730, {params.Far()}), errNone);
    ASSERT_EQ(host.Control(701), errNone);

    ASSERT_EQ(host.SetConfig(c.config), errNone) << c.what;
    const std::int32_t values[8] = {c.clock, c.startValue, -1, 0, 0, 0, 0, 0};
    std::memcpy(params.Bytes().data(), values, sizeof values);
    ASSERT_EQ(host.Control(730, {params.Far()}), errNone);
    const board::BoardObservations before = Seen();
    EXPECT_EQ(host.Control(711), errNone) << c.what;
    // 711 leaves in csCode the code it actually performed: 701 when something the download depends
    // on changed, 740 otherwise.
    EXPECT_EQ(host.Block().csCode, c.performed) << c.what;
    const board::BoardObservations after = Seen();
    EXPECT_EQ(after.boots, before.boots + 1) << c.what;
    EXPECT_EQ(after.warmStart, c.performed == 740) << c.what;
    if (c.module != nullptr) {
      EXPECT_TRUE(Has(LoadedModules(after), c.module)) << c.what;
    }
    // Straight after the re-installation nothing differs, so a second 711 only restarts warm.
    EXPECT_EQ(host.Control(711), errNone) << c.what;
    EXPECT_EQ(host.Block().csCode, 740) << c.what << ": once installed, nothing has changed";
  }
}

TEST_F(ControlCodes, SetModulesFolderTakesEffectAtTheNextReset) {
  Open();
  testing_support::TempFolder other;
  const std::string list = "BOOTSTRP\r\nKERNEL\r\nEXTRA\r\n";
  other.Write("ROMLIST.TXT", list);
  WriteModule(other.Path(), "BOOTSTRP", 1024);
  WriteModule(other.Path(), "KERNEL", 4000);
  WriteModule(other.Path(), "EXTRA", 2222);
  const std::string path = other.Path().string() + "/";
  // 743 takes a length-prefixed path: one count byte, then the folder with its trailing '/'.
  FarBuffer folder(std::string(1, static_cast<char>(path.size())) + path);
  ASSERT_EQ(host.Control(743, {folder.Far()}), errNone);
  // The new folder is read only at the 701 reset: its modules are loaded and SPRAM.BIN is written
  // into it.
  ASSERT_EQ(host.Control(701), errNone);
  EXPECT_EQ(LoadedModules(Seen()), (std::vector<std::string>{"KERNEL", "EXTRA"}));
  EXPECT_EQ(other.Read("SPRAM.BIN"), SavedRecord(kCdiConfig));

  // A 64-character path is refused. The folder set before stays in use through both a warm and a
  // cold reset.
  const std::string tooLong = "/" + std::string(63, 'x');
  FarBuffer refused(std::string(1, static_cast<char>(tooLong.size())) + tooLong);
  EXPECT_EQ(host.Control(743, {refused.Far()}), errBadParam);
  EXPECT_EQ(host.Control(740), errNone);
  EXPECT_EQ(host.Control(701), errNone);
  EXPECT_EQ(LoadedModules(Seen()), (std::vector<std::string>{"KERNEL", "EXTRA"}));
}

TEST_F(ControlCodes, PlaySpeedProgramsTheTimerOnlyWhereFullMotionVideoAllows) {
  Open();
  struct Case {
    Config config;
    std::uint32_t speed;
    std::uint32_t timer;
    std::uint16_t slowBit;
    std::uint32_t speedZero;
  };
  // The timer value that open programs and that FMV configurations keep for every speed except 0.
  constexpr std::uint32_t kNormal = 0x0001DA73;
  const Case cases[] = {
      {kCdiConfig, 20, kNormal, 0, 0},  // FMV in use: only 0 and 75
      {kCdiConfig, 5, kNormal, 0, 0},           {kCdiConfig, 0, 0x0000FFFF, 0, 1},
      {kCdiConfig, 75, kNormal, 0, 0},          {{0x20, 0, 1, 0}, 5, 0x0005CCCB, 0x0002, 0},  // FMV off: any speed
      {{0x20, 0, 1, 0}, 150, 0x00016D39, 0, 0}, {{0x20, 0, 1, 0}, 10, 0x0004CCCC, 0x0002, 0},
  };
  // 0x2FF0 holds the programmed timer, and bit 0x0002 of 0x2056 is the slow bit checked per case.
  EXPECT_EQ(host.Bus().ReadLong(0x2FF0), kNormal) << "open programs normal speed";
  for (const Case& c : cases) {
    ASSERT_EQ(host.SetConfig(c.config), errNone);
    EXPECT_EQ(host.Control(710, {c.speed}), errNone) << c.speed;
    EXPECT_EQ(host.Bus().ReadLong(0x2FF0), c.timer) << c.speed;
    EXPECT_EQ(host.Bus().ReadWord(0x2056) & 0x0002, c.slowBit) << c.speed;
    // Only speed 0 sets status 803, and it programs 0x0000FFFF.
    EXPECT_EQ(host.StatusValue(803), c.speedZero) << c.speed;
  }
}

TEST(ReinstallationFaults, AFailedReinstallationIsReportedAndTheDriverStillClosesCleanly) {
  struct Case {
    const char* what;
    std::uint16_t code;
    std::function<void(DriverHost&)> damage;
    board::BoardOptions replacement;  // the board found at the reinstallation
    std::int16_t result;
  };
  const Case cases[] = {
      {"701, BOOTSTRP too big", 701, [](DriverHost& host) { host.WriteModule("BOOTSTRP", 1442); }, BoardWith(),
       errBootstrapTooBig},
      {"740, no ROMLIST.TXT", 740, [](DriverHost& host) { std::filesystem::remove(host.Folder() / "ROMLIST.TXT"); },
       BoardWith(), errOpen},
      {"701, a board that stops taking chunks", 701, [](DriverHost&) {},
       BoardWith(0, board::kExtendedLayoutFlags, board::BootFault::none, "silent@download"), errNoTransferAck},
      {"740, a board that has no modules to restart from", 740, [](DriverHost&) {}, BoardWith(), errBoardNotRunning},
  };
  // Each case opens with a good board and a work buffer. It then damages the modules, swaps in the
  // replacement board, and expects the re-installation to fail while the driver stays open and
  // still closes.
  for (const Case& c : cases) {
    const Holdings before = HeldNow();
    DriverHost host;
    host.MakeModules();
    {
      // The board is held in an optional so its thread can be ended and a new one started on the
      // same bus mid-test.
      std::optional<board::BoardThread> board;
      board.emplace(host.Bus(), BoardWith());
      ASSERT_EQ(host.Open(), errNone) << c.what;
      FarBuffer work(kDiskWorkBufferSize);
      ASSERT_EQ(host.Control(712, {work.Far(), 0}), errNone);
      c.damage(host);
      board.reset();
      board.emplace(host.Bus(), c.replacement);
      EXPECT_EQ(host.Control(c.code), c.result) << c.what;
      EXPECT_EQ(gIsOpen, 1) << c.what;
      EXPECT_EQ(host.Close(), errNone) << c.what;
    }
    // The window is dropped before holdings are compared, so the case must end with exactly what
    // it started with.
    host.DropWindow();
    EXPECT_EQ(HeldNow(), before) << c.what;
  }
}

// --- Configuration and non-volatile memory ------------------------------------------------------------

TEST(Configuration, SetConfigRoundTripsThroughSpramAcrossCloseAndOpen) {
  struct Case {
    Config set;
    Config reopened;
    const char* module;
    std::uint8_t run;  // the last value a run writes to the configuration register
  };
  // Bits 0x80 and 0x40 of byte 0 do not survive close and open: 0xC8 reopens as 0x08, 0x70 as 0x30
  // and 0x40 as 0x00. The other bytes are kept.
  const Case cases[] = {
      {{0xC8, 1, 2, 0x5A}, {0x08, 1, 2, 0x5A}, "NVR8", 0x2F},
      {{0x70, 0, 0, 0}, {0x30, 0, 0, 0}, "VIDEO.G", 0x27},
      {{0x40, 0, 1, 0x01}, {0x00, 0, 1, 0x01}, "INITCDI", 0x27},
  };
  for (const Case& c : cases) {
    DriverHost host;
    host.MakeModules();
    {
      board::BoardThread board(host.Bus(), BoardWith());
      ASSERT_EQ(host.Open(), errNone);
      ASSERT_EQ(host.SetConfig(c.set), errNone);
      EXPECT_EQ(host.GetConfig(), c.set);
      EXPECT_EQ(host.ReadFile("SPRAM.BIN"), SavedRecord(c.set));
      // The window copy at 0x2FF8 keeps the configuration bytes in order, unlike the reversed
      // SPRAM.BIN record.
      EXPECT_EQ(WindowBytes(host.Bus(), 0x2FF8, 4), std::string(c.set.begin(), c.set.end()));
      ASSERT_EQ(host.Close(), errNone);
    }
    board::BoardThread board(host.Bus(), BoardWith());
    ASSERT_EQ(host.Open(), errNone);
    EXPECT_EQ(host.GetConfig(), c.reopened);
    EXPECT_EQ(host.ReadFile("SPRAM.BIN"), SavedRecord(c.reopened));
    const board::BoardObservations seen = board.Get().Observe();
    EXPECT_TRUE(Has(LoadedModules(seen), c.module)) << c.module;
    ASSERT_FALSE(seen.configWrites.empty());
    EXPECT_EQ(seen.configWrites.back(), c.run);
    EXPECT_EQ(host.Close(), errNone);
  }
}

TEST(NvramSave, WritesTheBoardsMemoryToNvramBinAndTheNextOpenLoadsIt) {
  struct Case {
    Config config;
    std::size_t size;
    bool fromDownload;  // the stand-in's 32 KB image only fits the 32 KB memory
  };
  for (const Case c : {Case{kCdiConfig, 32768, true}, Case{{0x08, 0, 1, 0}, 8192, false}}) {
    DriverHost host;
    host.MakeModules();
    host.WriteConfig(c.config);
    const std::string image = host.ReadFile("NVRAM.BIN");
    {
      board::BoardThread board(host.Bus(), BoardWith());
      ASSERT_EQ(host.Open(), errNone);
      // 745 needs the disk work buffer from 712. Refused, it leaves NVRAM.BIN untouched.
      EXPECT_EQ(host.Control(745), errControl) << "no disk work buffer yet";
      EXPECT_EQ(host.ReadFile("NVRAM.BIN"), image);

      FarBuffer work(kDiskWorkBufferSize);
      ASSERT_EQ(host.Control(712, {work.Far(), 0}), errNone);
      ASSERT_EQ(board.Get().GetConsole().Execute("nvram 16 0xA5", {}), 0);
      const std::uint32_t date = host.Bus().ReadLong(0x2FEC);
      ASSERT_EQ(host.Control(745), errNone);
      // A save leaves the long at window 0x2FEC unchanged.
      EXPECT_EQ(host.Bus().ReadLong(0x2FEC), date);
      const board::BoardObservations seen = board.Get().Observe();
      EXPECT_EQ(seen.nvramUploads, 1u);
      EXPECT_EQ(seen.lastNvramUpload.status, board::LinkStatus::done);
      EXPECT_EQ(seen.lastNvramUpload.bytes, c.size);

      std::string expected = c.fromDownload ? image : std::string(c.size, '\0');
      expected[16] = '\xA5';
      EXPECT_EQ(host.ReadFile("NVRAM.BIN"), expected);
      // Only the finished file should remain after the save.
      EXPECT_FALSE(host.Exists("NVRAM.BIN.NEW"));
      ASSERT_EQ(host.Close(), errNone);
    }
    // Reopening sends the saved file down with the other modules, and the console then reads byte
    // 16 back from board memory.
    board::BoardThread board(host.Bus(), BoardWith());
    ASSERT_EQ(host.Open(), errNone);
    ASSERT_EQ(board.Get().GetConsole().Execute("nvram 16", {}), 0);
    const std::string transcript = board.Get().GetConsole().Transcript();
    EXPECT_NE(transcript.find("nvram: " + std::to_string(c.size) + " bytes loaded from the download"),
              std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find("nvram 0x0010: 0xA5"), std::string::npos) << transcript;
    EXPECT_EQ(host.Close(), errNone);
  }
}

// Each chunk of the upload may take the time 1,250,000 reads of a window word took on the board's
// ISA bus (0.625 s), however fast the reads go here.
TEST(NvramSave, ABoardSendingEachChunkWithinTheBusTimeOfTheCountIsWaitedFor) {
  DriverHost host;
  host.MakeModules();
  host.WriteConfig({0x08, 0, 1, 0});  // 8 KB: three chunks
  board::BoardThread board(host.Bus(),
                           BoardWith(0, board::kExtendedLayoutFlags, board::BootFault::none, "late:350@nvram"));
  ASSERT_EQ(host.Open(), errNone);
  FarBuffer work(kDiskWorkBufferSize);
  ASSERT_EQ(host.Control(712, {work.Far(), 0}), errNone);
  ASSERT_EQ(board.Get().GetConsole().Execute("nvram 16 0xA5", {}), 0);
  // With each chunk 350 ms late, every chunk stays inside the 0.625 s allowance, so the save
  // completes.
  ASSERT_EQ(host.Control(745), errNone);
  const std::string saved = host.ReadFile("NVRAM.BIN");
  ASSERT_EQ(saved.size(), 8192u);
  EXPECT_EQ(saved[16], '\xA5');
  EXPECT_EQ(host.Close(), errNone);
}

TEST(NvramSave, AnUploadTheBoardDoesNotFinishEndsWithNoTransferAck) {
  // A board that goes quiet or aborts mid-upload fails the save. The file and the 0x2FEC long stay
  // as they were, and the driver still closes.
  for (const char* misbehaviour : {"silent@nvram", "abort:2@nvram"}) {
    DriverHost host;
    host.MakeModules();
    const std::string image = host.ReadFile("NVRAM.BIN");
    board::BoardThread board(host.Bus(),
                             BoardWith(0, board::kExtendedLayoutFlags, board::BootFault::none, misbehaviour));
    ASSERT_EQ(host.Open(), errNone) << misbehaviour;
    FarBuffer work(kDiskWorkBufferSize);
    ASSERT_EQ(host.Control(712, {work.Far(), 0}), errNone);
    const std::uint32_t date = host.Bus().ReadLong(0x2FEC);
    EXPECT_EQ(host.Control(745), errNoTransferAck) << misbehaviour;
    EXPECT_EQ(host.Bus().ReadLong(0x2FEC), date) << misbehaviour;
    EXPECT_EQ(host.ReadFile("NVRAM.BIN"), image) << misbehaviour;
    EXPECT_EQ(board.Get().Observe().nvramUploads, 1u) << misbehaviour;
    EXPECT_EQ(host.Close(), errNone) << misbehaviour;
  }
}

// --- Host channel, ring and host area ------------------------------------------------------------

class HostChannel : public OpenDriver {
 protected:
  // At most 30 bytes are copied. A longer text is cut to the message's size.
  std::int16_t Send(std::string_view text) {
    FarBuffer message(30);
    std::memcpy(message.Bytes().data(), text.data(), std::min<std::size_t>(text.size(), 30));
    return host.Control(781, {message.Far()});
  }
  // The buffer is filled with 'x' first so Text() shows only what 880 wrote. The size is the room
  // given to 880: 4 yields three characters and 1 yields none.
  std::string Ring(std::uint32_t size, std::int16_t expected = errNone) {
    FarBuffer buffer(64);
    std::fill(buffer.Bytes().begin(), buffer.Bytes().end(), std::byte{'x'});
    EXPECT_EQ(host.Control(880, {buffer.Far(), size}), expected);
    return buffer.Text();
  }
  std::vector<std::string> Messages() { return Seen().hostMessages; }
};

TEST_F(HostChannel, MessagesReachTheBoardAndAWaitingMessageRefusesTheNext) {
  Open();
  // 780 writes its argument as a big-endian word at 0x219C.
  EXPECT_EQ(host.Control(780, {1}), errNone);
  EXPECT_EQ(WindowBytes(host.Bus(), 0x219C, 2), std::string("\x00\x01", 2));
  EXPECT_EQ(host.Control(780, {0}), errNone);
  EXPECT_EQ(WindowBytes(host.Bus(), 0x219C, 2), std::string("\x00\x00", 2));

  EXPECT_EQ(Send("HELLO BOARD"), errNone);
  EXPECT_TRUE(WaitUntil([&] { return Messages() == std::vector<std::string>{"HELLO BOARD"}; }));

  // While the board is held nothing takes messages: the first one waits in the window with flag
  // byte 1, and the next one with text is refused.
  host.HoldBoard();
  ASSERT_TRUE(WaitUntil([&] { return !Seen().running; }));
  EXPECT_EQ(Send("FIRST"), errNone);
  EXPECT_EQ(Send("SECOND"), errWrite);
  EXPECT_EQ(WindowBytes(host.Bus(), 0x219C, 8), std::string("\x01\x00"
                                                            "FIRST\0",
                                                            8));
  // A message that begins with a zero byte is always written.
  EXPECT_EQ(Send(std::string("\0LATE", 5)), errNone);
  // The 30 Z bytes replace the waiting message, so after release the board has received two
  // messages in all: HELLO BOARD and the Zs.
  EXPECT_EQ(Send(std::string(30, 'Z')), errNone);
  host.ReleaseBoard();
  EXPECT_TRUE(WaitUntil([&] { return Messages().size() == 2; }));
  EXPECT_EQ(Messages().back(), std::string(30, 'Z'));
  EXPECT_EQ(Send("THIRD"), errNone);
  EXPECT_TRUE(WaitUntil([&] { return Messages().size() == 3 && Messages().back() == "THIRD"; }));
  // A null message pointer is refused.
  EXPECT_EQ(host.Control(781, {0}), errControl);
}

TEST_F(HostChannel, RingTextReachesTheHostInPiecesOfTheBuffersSize) {
  Open();
  // The ring holds 30 bytes, as status 881 reports.
  EXPECT_EQ(host.StatusValue(881), 30u);
  EXPECT_EQ(Ring(64), "");
  ASSERT_EQ(Board().GetConsole().Execute("hostsend HELLO", {}), 0);
  EXPECT_EQ(Ring(1), "");
  EXPECT_EQ(Ring(4), "HEL");
  EXPECT_EQ(Ring(64), "LO\n");
  EXPECT_EQ(Ring(64), "");
  // The ring's 30 bytes wrap around: this text starts at offset 6 and ends at offset 3.
  ASSERT_EQ(Board().GetConsole().Execute("hostsend ABCDEFGHIJKLMNOPQRSTUVWXYZ", {}), 0);
  EXPECT_EQ(Ring(64), "ABCDEFGHIJKLMNOPQRSTUVWXYZ\n");
  // The read index ends where the wrapped text ended.
  EXPECT_EQ(host.Record()->hostChannel.ringReadIndex, 3);
  EXPECT_EQ(host.Control(880, {0, 64}), errControl);
}

TEST_F(HostChannel, WithoutTheExtendedLayoutChannelAndRingAreRefused) {
  // Without the extended layout flags, 780 still works, but 781 and 880 refuse and leave the
  // buffer untouched.
  Open(kCdiConfig, BoardWith(0, 0x0000));
  EXPECT_EQ(host.Control(780, {1}), errNone);
  EXPECT_EQ(Send("HELLO"), errControl);
  EXPECT_EQ(Ring(64, errControl), std::string(64, 'x'));
  // The host area then spans 64 + 3528 + 64 = 3656 bytes.
  EXPECT_EQ(host.StatusValue(843), 64u + 3528u + 64u);
}

TEST(HostArea, MovesStayInsideTheSizeOfStatus843) {
  struct Layout {
    std::uint16_t flags;
    std::uint32_t start;
    std::uint32_t size;
  };
  for (const Layout layout : {Layout{0x0100, 0x21DC, 3592}, Layout{0x0000, 0x219C, 3656}}) {
    DriverHost host;
    host.MakeModules();
    board::BoardThread board(host.Bus(), BoardWith(0, layout.flags));
    ASSERT_EQ(host.Open(), errNone);
    FarBuffer data(4000);
    for (std::size_t i = 0; i < 4000; ++i) data.Bytes()[i] = std::byte(static_cast<std::uint8_t>(i * 7 + 1));
    // Moves are refused until status 843 has reported the area's size.
    EXPECT_EQ(host.Control(741, {data.Far(), 1, 0}), errBadParam) << "before status 843";
    EXPECT_EQ(host.StatusValue(843), layout.size);

    struct Case {
      bool pointer;
      std::uint32_t count;
      std::uint32_t offset;
      std::int16_t result;
    };
    // Counts and offsets are checked against the size without wrapping. The last byte fits, two
    // bytes from it do not, and a zero count, 0xFFFFFFFF values or a null pointer are refused.
    const Case cases[] = {
        {true, layout.size, 0, errNone},
        {true, 1, layout.size - 1, errNone},
        {true, 2, layout.size - 1, errBadParam},
        {true, 1, layout.size, errBadParam},
        {true, 0, 0, errBadParam},
        {true, 0xFFFFFFFF, 0, errBadParam},
        {true, 1, 0xFFFFFFFF, errBadParam},
        {false, 1, 0, errBadParam},
    };
    for (const Case& c : cases) {
      const FarPtr pointer = c.pointer ? data.Far() : 0;
      EXPECT_EQ(host.Control(741, {pointer, c.count, c.offset}), c.result) << c.count << " at " << c.offset;
      // 741 writes into the area and 842 reads from it, and both apply the same bounds.
      EXPECT_EQ(host.Control(842, {pointer, c.count, c.offset}), c.result) << c.count << " at " << c.offset;
    }

    ASSERT_EQ(host.Control(741, {data.Far(), 100, 10}), errNone);
    EXPECT_EQ(WindowBytes(host.Bus(), layout.start + 10, 100),
              std::string(reinterpret_cast<const char*>(data.Bytes().data()), 100));
    FarBuffer back(100);
    ASSERT_EQ(host.Control(842, {back.Far(), 100, 10}), errNone);
    EXPECT_TRUE(std::equal(back.Bytes().begin(), back.Bytes().end(), data.Bytes().begin()));

    // A request in progress takes the data buffer: the area shrinks to its first 64 bytes.
    host.Bus().WriteWord(0x20A4, 0x8000);
    EXPECT_EQ(host.StatusValue(843), layout.size - 3528);
    EXPECT_EQ(host.Control(741, {data.Far(), 65, 0}), layout.flags != 0 ? errBadParam : errNone);
    host.Bus().WriteWord(0x20A4, 0);
    EXPECT_EQ(host.Close(), errNone);
  }
}

// --- Translation table ------------------------------------------------------------------------------

TEST(Translation, SetDiskBuffersReportsABadTranslationFile) {
  struct Case {
    const char* what;
    std::optional<std::string> table;  // none: the stand-in's sample
    bool translatorBuffer;
    std::int16_t result;
    std::int16_t entries;
  };
  // 712 loads TRANS.TXT into the translator buffer. Without that buffer nothing is loaded and no
  // error is reported. A bad file fails 712 with errBadTranslationFile.
  const Case cases[] = {
      {"the stand-in's sample", std::nullopt, true, errNone, 6},
      {"no translator buffer", std::nullopt, false, errNone, 0},
      {"an empty file", "", true, errNone, 0},
      {"a last line without its line end", "ALPHA_LONG_NAME=ALPHA.TXT\r\nBETA_LONG=BETA", true, errNone, 2},
      {"first characters differ", "ALPHA_LONG_NAME=XALPHA.TXT\r\n", true, errBadTranslationFile, 0},
      {"groups out of order", "BETA_LONG=BETA\r\nALPHA_LONG=ALPHA\r\n", true, errBadTranslationFile, 0},
      {"a long name of 32 characters", std::string(32, 'A') + "=AB\r\n", true, errBadTranslationFile, 0},
      {"a short name of 14 characters", "ALONG=" + std::string(14, 'A') + "\r\n", true, errBadTranslationFile, 0},
      {"no '='", "ALPHA_LONG_NAME ALPHA\r\nB=B\r\n", true, errBadTranslationFile, 0},
  };
  for (const Case& c : cases) {
    DriverHost host;
    host.MakeModules();
    if (c.table) host.WriteFile("TRANS.TXT", *c.table);
    board::BoardThread board(host.Bus(), BoardWith());
    ASSERT_EQ(host.Open(), errNone) << c.what;
    FarBuffer work(kDiskWorkBufferSize);
    FarBuffer translator(kTranslatorBufferSize);
    // Whether a table is loaded depends on the second pointer, the translator buffer.
    EXPECT_EQ(host.Control(712, {work.Far(), c.translatorBuffer ? translator.Far() : 0}), c.result) << c.what;
    if (c.result == errNone) {
      EXPECT_EQ(host.Record()->diskService.translator.entryCount, c.entries) << c.what;
    }
    EXPECT_EQ(host.Close(), errNone) << c.what;
  }
}

TEST(Translation, AResetReloadsTheTableAndReportsItsErrors) {
  DriverHost host;
  host.MakeModules();
  board::BoardThread board(host.Bus(), BoardWith());
  ASSERT_EQ(host.Open(), errNone);
  FarBuffer work(kDiskWorkBufferSize);
  FarBuffer translator(kTranslatorBufferSize);
  ASSERT_EQ(host.Control(712, {work.Far(), translator.Far()}), errNone);
  // The groups are out of order, so both kinds of reset report the bad table, yet the driver stays
  // open.
  host.WriteFile("TRANS.TXT", "ZULU=Z\r\nALPHA=A\r\n");
  EXPECT_EQ(host.Control(740), errBadTranslationFile);
  EXPECT_EQ(host.Control(701), errBadTranslationFile);
  EXPECT_EQ(gIsOpen, 1);
  // Once corrected, the file loads at the next reset with its two entries.
  host.WriteFile("TRANS.TXT", "ALPHA=A\r\nZULU=Z\r\n");
  EXPECT_EQ(host.Control(701), errNone);
  EXPECT_EQ(host.Record()->diskService.translator.entryCount, 2);
  EXPECT_EQ(host.Close(), errNone);
}

}  // namespace
