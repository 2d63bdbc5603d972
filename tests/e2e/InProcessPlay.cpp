#include "tests/e2e/InProcessPlay.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>

#include "board/ModulesFolder.h"
#include "board/Sha256.h"
#include "platform/Clock.h"
#include "platform/FarPtr.h"
#include "platform/Process.h"
#include "player/core/Document.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Once this passes, ControlBreak ends the polling loop and marks the outcome hung, so a stuck play
// fails instead of blocking.
constexpr auto kPlayDeadline = 120s;
constexpr auto kBoardEndGrace = 30s;
// 200 sectors of 2352 bytes make a 470400-byte disc image.
constexpr std::size_t kImageSectors = 200;
constexpr std::size_t kImageSectorSize = 2352;

// The front end of the test: the player's lines, the stand-in's output, and the end of the play
// when the stand-in ends.
class TestHost : public brivanel::PlayerHost {
 public:
  TestHost(platform::ChildProcess& board, InProcessPlay::Outcome& outcome)
      : board_(board), outcome_(outcome), deadline_(std::chrono::steady_clock::now() + kPlayDeadline) {}

  void PlayMessage(const std::string& text) override { outcome_.player.push_back(text); }
  // Play resets this count and runs another OnPlayCdi round only while it is above zero.
  void PostPlayCdi() override { ++posted; }
  bool PumpMessages() override {
    Drain();
    if (board_.Running()) return true;
    Drain();
    outcome_.boardGone = true;
    return false;
  }
  // The deadline is measured from when Play built this host.
  bool ControlBreak() override {
    if (std::chrono::steady_clock::now() < deadline_) return false;
    outcome_.hung = true;
    return true;
  }
  void IdleWork(long) override {}
  void PollSerial() override { Drain(); }
  void SetTitle(const std::string&) override {}
  void MessageBox(const std::string& text) override { outcome_.player.push_back("message box: " + text); }
  void IdleWait() override { platform::SleepMilliseconds(1); }

  void Drain() {
    // With 0 ms, ReadLine takes only lines already waiting, so draining does not stall the play.
    while (std::optional<std::string> line = board_.ReadLine(0ms)) {
      outcome_.board.push_back({*line, std::chrono::steady_clock::now()});
    }
  }

  int posted = 0;

 private:
  platform::ChildProcess& board_;
  InProcessPlay::Outcome& outcome_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

InProcessPlay::InProcessPlay() {
  environment.Set("XDG_CONFIG_HOME", dir / "config");
  environment.Set("XDG_DATA_HOME", dir / "data");
  environment.Set("XDG_RUNTIME_DIR", dir.Path().string());
  std::string error;
  if (!board::WriteModulesFolder(dir / "modules", {}, error)) ADD_FAILURE() << error;
  if (!driver.Load(brivanel::DriverLibrary::DefaultPathFrom(std::string(KESTRUNE_BIN_DIR)), error))
    ADD_FAILURE() << error;
  const std::string folder = dir / "modules/";
  // A length-prefixed string: byte 0 holds the length, so a 30-character path gives 31 bytes
  // starting with 30.
  std::vector<std::uint8_t> counted(folder.size() + 1);
  counted[0] = static_cast<std::uint8_t>(folder.size());
  std::memcpy(counted.data() + 1, folder.data(), folder.size());
  const std::uint16_t selector = platform::AllocSelector(std::as_writable_bytes(std::span(counted)));
  ParamBlock pb{};
  pb.csParam[0] = selector;
  EXPECT_EQ(driver.InitOS9Folder(pb), errNone);
  // The selector exists only across the InitOS9Folder call.
  platform::FreeSelector(selector);
  fs::create_directories(H0());
  // All three drive paths name h0 with a trailing slash.
  settings.h0Path = settings.ddPath = settings.h1Path = H0() + "/";
  settings.baseAddress = "CC00";
  settings.showDebug = 1;
  std::string sector(kImageSectorSize, '\0');
  // Byte i of each sector is (i * 13 + 5) mod 251, e.g. 5, 18, 31, and all 200 sectors are
  // identical.
  for (std::size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<char>((i * 13 + 5) % 251);
  std::string disc;
  for (std::size_t i = 0; i < kImageSectors; ++i) disc += sector;
  image = dir.Write("disc.cd", disc);
}

InProcessPlay::Outcome InProcessPlay::Play(const std::vector<std::string>& boardArguments, bool withDisc) {
  Outcome outcome;
  platform::ChildProcess board;
  std::vector<std::string> arguments = {"--window", window.Name()};
  arguments.insert(arguments.end(), boardArguments.begin(), boardArguments.end());
  std::string error;
  if (!board.Start(testing_support::BuiltProgram("cdiboard"), arguments, true, error)) {
    ADD_FAILURE() << error;
    return outcome;
  }
  // Waits up to 30 s for a first line beginning "console: "; otherwise the outcome is returned
  // with started still false.
  const std::optional<std::string> first = board.ReadLine(30s);
  if (!first || first->rfind("console: ", 0) != 0) {
    ADD_FAILURE() << "cdiboard did not start: " << first.value_or("(no output)");
    return outcome;
  }
  TestHost host(board, outcome);
  outcome.start = Clock::now();
  {
    brivanel::CBrivanelDoc document(settings, driver, host);
    if (withDisc) document.SetSourcePath(image);
    outcome.started = document.StartPlay();
    // For example, one post from StartPlay gives one round, and the loop stops if that round posts
    // nothing; there are at most four rounds.
    for (int round = 0; round < 4 && host.posted > 0; ++round) {
      host.posted = 0;
      document.OnPlayCdi();
    }
    outcome.loopEnd = Clock::now();
    // A play that ended during the loop is not ended a second time.
    if (!document.Ended()) document.EndPlay();
    outcome.ended = document.Ended();
    outcome.failure = document.FailureCode();
  }
  const auto grace = Clock::now() + kBoardEndGrace;
  while (board.Running() && Clock::now() < grace) {
    if (std::optional<std::string> line = board.ReadLine(100ms)) outcome.board.push_back({*line, Clock::now()});
  }
  if (board.Running()) board.Signal(SIGTERM);
  while (std::optional<std::string> line = board.ReadLine(500ms)) outcome.board.push_back({*line, Clock::now()});
  outcome.boardStatus = board.Wait(10s);
  return outcome;
}

InProcessPlay::Outcome InProcessPlay::ScriptPlay(const std::vector<std::string>& script, bool withDisc) {
  std::string text;
  for (const std::string& line : script) text += line + "\n";
  // scripts_ numbers the files script0.txt, script1.txt and so on, so several plays in one test
  // keep separate scripts.
  const std::string file = dir.Write("script" + std::to_string(scripts_++) + ".txt", text);
  return Play({"--script", file}, withDisc);
}

// Substring match over lines in the order they were read.
const InProcessPlay::BoardLine* InProcessPlay::Outcome::Line(const std::string& text) const {
  for (const BoardLine& line : board) {
    if (line.text.find(text) != std::string::npos) return &line;
  }
  return nullptr;
}

bool InProcessPlay::Outcome::PlayerSaid(const std::string& text) const {
  for (const std::string& line : player) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string InProcessPlay::Outcome::BoardText() const {
  std::string text;
  for (const BoardLine& line : board) text += line.text + "\n";
  return text;
}

std::string InProcessPlay::Outcome::PlayerText() const {
  std::string text;
  // Unlike BoardText, this adds no separator between lines.
  for (const std::string& line : player) text += line;
  return text;
}

std::map<std::string, std::string> InProcessPlay::Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    // Keys are relative to folder, so snapshots taken at different times compare entry by entry.
    const std::string name = fs::relative(entry.path(), folder).string();
    if (entry.is_directory()) {
      entries[name] = "D";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // The permission bits come first, so a change of mode alone also shows as a difference.
    entries[name] = std::to_string(static_cast<unsigned>(fs::status(entry.path()).permissions())) + ":" + content.str();
  }
  return entries;
}

std::string InProcessPlay::Sha256Hex(const std::string& bytes) {
  board::Sha256 hash;
  hash.Update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  return board::DigestHex(hash.Finish());
}
