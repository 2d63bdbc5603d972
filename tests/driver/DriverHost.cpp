/*
 * Test harness that runs the driver's entry points in-process against a simulated board.
 * DriverHost stages a modules folder (modules made by the cdiboard program, ROMLIST.TXT,
 * SPRAM.BIN), points the driver at it, then calls open, control, status and close through its own
 * parameter block and control entry. It saves the driver globals it changes (board offset, modules
 * folder) when constructed and restores them when destroyed, closing the driver first if it is
 * still open. FarBuffer gives tests selector-addressed memory to pass as far pointers, and
 * OpenDriver runs module creation, config writing, board start and open in that order.
 */
#include "tests/driver/DriverHost.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "board/Os9Module.h"
#include "platform/HostFiles.h"
#include "platform/Process.h"

namespace driver_tests {

using namespace std::chrono_literals;

// A zero selector is recorded as a test failure, but construction still completes.
FarBuffer::FarBuffer(std::size_t size) : bytes_(size) {
  selector_ = platform::AllocSelector(bytes_);
  EXPECT_NE(selector_, 0) << "no selector for " << size << " bytes";
}

// Copies the characters with no terminator added, so Text reads to the end of the buffer unless
// the content itself holds a zero.
FarBuffer::FarBuffer(std::string_view content) : FarBuffer(content.size()) {
  std::transform(content.begin(), content.end(), bytes_.begin(),
                 [](char c) { return std::byte(static_cast<unsigned char>(c)); });
}

FarBuffer::~FarBuffer() { platform::FreeSelector(selector_); }

FarPtr FarBuffer::Far() const { return platform::MakeFarPtr(selector_, 0); }

// Stops at the first zero byte, so a buffer holding "ab\0cd" yields "ab".
std::string FarBuffer::Text() const {
  std::string text;
  for (std::byte b : bytes_) {
    if (b == std::byte{0}) break;
    text += static_cast<char>(std::to_integer<unsigned char>(b));
  }
  return text;
}

// A snapshot of selectors, window attachments and open files, meant to be compared before and
// after a test to spot anything left held.
Holdings HeldNow() { return {platform::SelectorsInUse(), platform::WindowsAttached(), platform::OpenFileCount()}; }

// Turns the terminal off. If the misbehaviour text fails to parse, a failure is recorded and the
// default misbehaviour is kept.
board::BoardOptions BoardWith(std::uint16_t identity, std::uint16_t flags, board::BootFault fault,
                              const char* misbehaviour) {
  board::BoardOptions options;
  options.terminal = false;
  options.identity = identity;
  options.flags = flags;
  options.fault = fault;
  std::string error;
  const std::optional<board::Misbehaviour> parsed = board::ParseMisbehaviour(misbehaviour, error);
  EXPECT_TRUE(parsed.has_value()) << error;
  if (parsed) options.misbehaviour = *parsed;
  return options;
}

// Lists names in the order the board reports them; a module with a bad CRC is flagged as a failure
// but still listed.
std::vector<std::string> LoadedModules(const board::BoardObservations& seen) {
  std::vector<std::string> names;
  for (const board::LoadedModule& module : seen.modules) {
    EXPECT_TRUE(module.check.crcValid) << module.check.name << ": " << module.check.problem;
    names.push_back(module.check.name);
  }
  return names;
}

// Polls every 200 microseconds for up to 10 seconds. The condition is checked before the deadline,
// so a condition that is already true returns at once.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

DriverHost::DriverHost()
    : window_(std::make_unique<testing_support::TestWindow>()),
      settings_(window_->Name()),
      savedBase_(gISABoardOffset) {
  // The name is kept apart from window_ because DropWindow can clear window_, and the destructor
  // still needs the name to remove the window object.
  windowName_ = window_->Name();
  std::memcpy(savedFolderGlobal_, gOndrOS9ModulesFolder, sizeof savedFolderGlobal_);
  dce_.dCtlStorage = 1;
}

// Closes only while gIsOpen is set. The window is released before its object is removed, and the
// saved globals are put back last.
DriverHost::~DriverHost() {
  if (gIsOpen != 0) Close();
  window_.reset();
  platform::RemoveWindowObject(windowName_);
  std::memcpy(gOndrOS9ModulesFolder, savedFolderGlobal_, sizeof savedFolderGlobal_);
  gISABoardOffset = savedBase_;
}

platform::WindowBus& DriverHost::Bus() {
  if (!window_) ADD_FAILURE() << "the test's own window attachment was dropped";
  return window_->Bus();
}

void DriverHost::DropWindow() { window_.reset(); }

// Output is gathered until no line arrives within 10 seconds and is shown only if the exit code is
// not zero.
void DriverHost::MakeModules() {
  platform::ChildProcess maker;
  std::string error;
  ASSERT_TRUE(
      maker.Start(testing_support::BuiltProgram("cdiboard"), {"--make-modules", Folder().string()}, true, error))
      << error;
  std::string output;
  while (auto line = maker.ReadLine(10s)) output += *line + "\n";
  ASSERT_EQ(maker.Wait(10s), 0) << output;
}

void DriverHost::WriteList(const std::vector<std::string>& names) {
  std::string list;
  // Each name ends with CR LF.
  for (const std::string& name : names) list += name + "\r\n";
  WriteFile("ROMLIST.TXT", list);
}

void WriteModule(const std::filesystem::path& folder, const std::string& name, std::uint32_t size) {
  const std::vector<std::byte> module = board::os9::BuildModule({name, board::os9::ModuleType::program, size, 1});
  // The built module must be exactly the requested size.
  ASSERT_EQ(module.size(), size) << name;
  std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
  ASSERT_TRUE(file.good()) << name;
}

void DriverHost::WriteModule(const std::string& name, std::uint32_t size) {
  driver_tests::WriteModule(Folder(), name, size);
}

void DriverHost::WriteFile(const std::string& name, std::string_view content) {
  std::ofstream file(Folder() / name, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(file.good()) << name;
}

// Makes two zero bytes, the config bytes in reverse order, then 0 and 1; config {A,B,C,D} becomes
// 00 00 D C B A 00 01.
void DriverHost::WriteConfig(const Config& config) {
  const char record[8] = {0,
                          0,
                          static_cast<char>(config[3]),
                          static_cast<char>(config[2]),
                          static_cast<char>(config[1]),
                          static_cast<char>(config[0]),
                          0,
                          1};
  WriteFile("SPRAM.BIN", std::string_view(record, sizeof record));
}

// A missing file gives an empty string.
std::string DriverHost::ReadFile(const std::string& name) const {
  std::ifstream file(Folder() / name, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

bool DriverHost::Exists(const std::string& name) const { return std::filesystem::exists(Folder() / name); }

void DriverHost::Prepare() { Prepare(Folder()); }

// The folder is passed as a length-prefixed string with a trailing slash, addressed by selector in
// csParam[0] and offset in csParam[1]; "/tmp/m" becomes the length byte 7 followed by "/tmp/m/".
void DriverHost::Prepare(const std::filesystem::path& folder) {
  ParamBlock setup{};
  EXPECT_EQ(_DRVRINITBASEADDRESS(&setup), errNone);
  const std::string path = folder.string() + "/";
  FarBuffer counted(std::string(1, static_cast<char>(path.size())) + path);
  setup.csParam[0] = platform::SelectorOf(counted.Far());
  setup.csParam[1] = platform::OffsetOf(counted.Far());
  EXPECT_EQ(_DRVRINITOS9FOLDER(&setup), errNone);
}

std::int16_t DriverHost::Open() {
  Prepare();
  return _DRVROPEN(&pb_, &dce_);
}

std::int16_t DriverHost::Close() { return _DRVRCLOSE(&pb_, &dce_); }

// Each 32-bit argument fills two words, high word first; 0x00120034 gives csParam[0]=0x0012 and
// csParam[1]=0x0034.
std::int16_t DriverHost::Control(std::uint16_t code, const Args& args) {
  pb_.csCode = code;
  for (std::size_t i = 0; i < args.size(); ++i) {
    pb_.csParam[2 * i] = static_cast<std::uint16_t>(args[i] >> 16);
    pb_.csParam[2 * i + 1] = static_cast<std::uint16_t>(args[i]);
  }
  return _DRVRCONTROL(&pb_, &dce_);
}

std::int16_t DriverHost::Status(std::uint16_t code, Args& results) {
  pb_.csCode = code;
  // Cleared so that result words the driver leaves unset read back as zero.
  std::fill(std::begin(pb_.csParam), std::end(pb_.csParam), 0);
  const std::int16_t result = _DRVRSTATUS(&pb_, &dce_);
  for (std::size_t i = 0; i < results.size(); ++i) {
    results[i] = std::uint32_t{pb_.csParam[2 * i]} << 16 | pb_.csParam[2 * i + 1];
  }
  return result;
}

std::uint32_t DriverHost::StatusValue(std::uint16_t code) {
  Args results{};
  EXPECT_EQ(Status(code, results), errNone) << "status " << code;
  return results[0];
}

std::int16_t DriverHost::SetConfig(const Config& config) {
  FarBuffer bytes(4);
  std::memcpy(bytes.Bytes().data(), config.data(), 4);
  // Control 709 takes a far pointer to the four config bytes; GetConfig reads them back with
  // control 809.
  return Control(709, {bytes.Far()});
}

Config DriverHost::GetConfig() {
  FarBuffer bytes(4);
  EXPECT_EQ(Control(809, {bytes.Far()}), errNone);
  Config config{};
  std::memcpy(config.data(), bytes.Bytes().data(), 4);
  return config;
}

void DriverHost::HoldBoard() {
  // Adds 0x0808 to the word written at bus address 0 when the byte at 0x2FF9 is not zero;
  // ReleaseBoard writes 0x2727 on the same rule.
  const std::uint16_t video = Bus().ReadByte(0x2FF9) != 0 ? 0x0808 : 0;
  Bus().WriteWord(0, 0x2626 | video);
}

void DriverHost::ReleaseBoard() {
  const std::uint16_t video = Bus().ReadByte(0x2FF9) != 0 ? 0x0808 : 0;
  Bus().WriteWord(0, 0x2727 | video);
}

DriverParams* DriverHost::Record() const { return platform::ResolveFarAs<DriverParams>(gParams); }

// The modules and SPRAM.BIN must exist before the board is built on the bus, and the board must
// exist before the driver opens.
void OpenDriver::Open(const Config& config, board::BoardOptions options) {
  host.MakeModules();
  host.WriteConfig(config);
  board_.emplace(host.Bus(), std::move(options));
  ASSERT_EQ(host.Open(), errNone);
}

}  // namespace driver_tests
