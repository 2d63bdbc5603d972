// The player's side of the driver in a test: the parameter block and device control entry it
// passes on every call, host memory lent through far pointers, and a board window and a modules
// folder of the test's own. Arguments go into csParam word by word, high word first, here rather
// than through the driver's own packing routines, so that every call also checks the word order.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "board/Board.h"
#include "driver/Kestrune.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestWindow.h"

namespace driver_tests {

using Args = std::array<std::uint32_t, 5>;
// configBytes: [0] option bits (0x08 8 KB NVRAM, 0x10 variant "G", 0x20 FMV off), [1] video, [2]
// system mode (0 preview, 1 CD-i, 2 CD-RTOS), [3] host option byte.
using Config = std::array<std::uint8_t, 4>;

inline constexpr Config kCdiConfig = {0, 0, 1, 0};
inline constexpr Config kCdRtosConfig = {0, 0, 2, 0};
inline constexpr Config kPreviewConfig = {0, 0, 0, 0};

// Host memory lent to the driver: a segment with a selector of its own, freed with the object.
class FarBuffer {
 public:
  explicit FarBuffer(std::size_t size);
  explicit FarBuffer(std::string_view content);
  ~FarBuffer();
  FarBuffer(const FarBuffer&) = delete;
  FarBuffer& operator=(const FarBuffer&) = delete;

  FarPtr Far() const;
  std::span<std::byte> Bytes() { return bytes_; }
  // The bytes up to the first zero byte.
  std::string Text() const;

 private:
  std::vector<std::byte> bytes_;
  std::uint16_t selector_ = 0;
};

// A zero-terminated text in host memory.
inline FarBuffer CString(std::string_view text) { return FarBuffer(std::string(text) + '\0'); }

// What a process holds that a driver could leave behind.
struct Holdings {
  std::size_t selectors = 0;
  std::size_t windows = 0;
  std::size_t openFiles = 0;
  bool operator==(const Holdings&) const = default;
};
Holdings HeldNow();

// The board stand-in's options for a test: no terminal, the given identity, flags and fault.
board::BoardOptions BoardWith(std::uint16_t identity = 0, std::uint16_t flags = board::kExtendedLayoutFlags,
                              board::BootFault fault = board::BootFault::none, const char* misbehaviour = "none");

// The names of the modules the board found in its memory when OS-9 last started.
std::vector<std::string> LoadedModules(const board::BoardObservations& seen);

// An OS-9 module of size bytes in a file named like it.
void WriteModule(const std::filesystem::path& folder, const std::string& name, std::uint32_t size);

// Waits (bounded) until done() holds; false when it never did.
bool WaitUntil(const std::function<bool()>& done);

class DriverHost {
 public:
  DriverHost();
  ~DriverHost();
  DriverHost(const DriverHost&) = delete;
  DriverHost& operator=(const DriverHost&) = delete;

  // The window: the driver maps it by this name. The test's own attachment (Bus) is there from
  // the start; DropWindow releases it, so that only what the driver holds is left.
  const std::string& WindowName() const { return windowName_; }
  platform::WindowBus& Bus();
  void DropWindow();

  // The modules folder.
  const std::filesystem::path& Folder() const { return folder_.Path(); }
  // Writes the stand-in's complete folder with `cdiboard --make-modules`.
  void MakeModules();
  // ROMLIST.TXT: the names, each followed by CR LF.
  void WriteList(const std::vector<std::string>& names);
  // An OS-9 module named like its file.
  void WriteModule(const std::string& name, std::uint32_t size);
  void WriteFile(const std::string& name, std::string_view content);
  // SPRAM.BIN as a close would have left it for this configuration.
  void WriteConfig(const Config& config);
  std::string ReadFile(const std::string& name) const;
  bool Exists(const std::string& name) const;

  // The entry points, as the player calls them: base address and modules folder (Prepare), then
  // open.
  void Prepare();
  void Prepare(const std::filesystem::path& folder);
  std::int16_t Open();
  std::int16_t Close();
  std::int16_t Control(std::uint16_t code, const Args& args = {});
  std::int16_t Status(std::uint16_t code, Args& results);
  // Status a0; the call must succeed.
  std::uint32_t StatusValue(std::uint16_t code);
  // Controls 709 and 809.
  std::int16_t SetConfig(const Config& config);
  Config GetConfig();

  // Stops and resumes the board's processor through its configuration register, as a halt does
  // and without the reset a run begins with: a held board takes nothing from the window.
  void HoldBoard();
  void ReleaseBoard();

  ParamBlock& Block() { return pb_; }
  DeviceControlEntry& Entry() { return dce_; }
  // The driver's record while it is open.
  DriverParams* Record() const;

 private:
  std::string windowName_;
  std::unique_ptr<testing_support::TestWindow> window_;
  testing_support::ScopedWindowSettings settings_;
  testing_support::TempFolder folder_;
  std::uint8_t savedFolderGlobal_[sizeof gOndrOS9ModulesFolder];
  FarPtr savedBase_;
  ParamBlock pb_{};
  DeviceControlEntry dce_{};
};

// A test with the driver open on the stand-in's modules folder and a board in a thread.
class OpenDriver : public ::testing::Test {
 protected:
  void TearDown() override {
    if (gIsOpen != 0) {
      EXPECT_EQ(host.Close(), errNone);
    }
  }
  // Writes the folder and the saved configuration, starts the board and opens the driver.
  void Open(const Config& config = kCdiConfig, board::BoardOptions options = BoardWith());
  board::Board& Board() { return board_->Get(); }
  board::BoardObservations Seen() { return board_->Get().Observe(); }

  DriverHost host;

 private:
  std::optional<board::BoardThread> board_;
};

}  // namespace driver_tests
