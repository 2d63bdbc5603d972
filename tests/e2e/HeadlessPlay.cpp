/*
 * Gives each test a board window of its own, settings, data and runtime folders inside the test's
 * temporary folder, and a modules folder that cdiboard --make-modules fills before the test body
 * runs. Start writes the script to a new numbered file and launches brivanel headless on the
 * modules folder, h0 and that script. Finish then gathers output lines until the player ends or
 * the limit passes, and Play chains the two. PlayerLines and AudioTrackBlocks parse the gathered
 * lines, and the destructor frees the window name again.
 */
#include "tests/e2e/HeadlessPlay.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <sstream>

#include "platform/CdFormat.h"
#include "platform/WindowBus.h"
#include "tests/support/Processes.h"
#include "tests/support/TestWindow.h"
#include "tests/support/ToolRun.h"

HeadlessPlay::HeadlessPlay() {
  // The process id keeps parallel test processes apart, and the shared counter keeps fixtures
  // within one process apart; for example, the third fixture in process 4242 gets
  // "/kestrune-e2e-4242-2".
  static std::atomic<int> counter{0};
  window_ = "/kestrune-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  environment.Set("KESTRUNE_WINDOW", window_);
  environment.Set("XDG_CONFIG_HOME", dir / "config");
  environment.Set("XDG_DATA_HOME", dir / "data");
  // The runtime folder is the test folder itself, the same folder ConsoleLink looks in.
  environment.Set("XDG_RUNTIME_DIR", dir.Path().string());
  // CD audio goes to SDL's device that discards it: no test makes a sound, and all play alike.
  environment.Set("SDL_AUDIODRIVER", "dummy");
  std::filesystem::create_directories(H0());
  platform::ChildProcess make;
  std::string error;
  // A failed start is only recorded, so the constructor still reaches the read loop and Wait
  // below.
  if (!make.Start(testing_support::BuiltProgram("cdiboard"), {"--make-modules", Modules()}, true, error)) {
    ADD_FAILURE() << error;
  }
  // The output is read and dropped until ReadLine gives nothing, and only then is the exit status
  // checked.
  while (make.ReadLine(std::chrono::seconds(30))) {
  }
  EXPECT_EQ(make.Wait(std::chrono::seconds(30)), 0);
}

HeadlessPlay::~HeadlessPlay() { platform::RemoveWindowObject(window_); }

std::vector<std::string> HeadlessPlay::Outcome::PlayerLines() const {
  std::vector<std::string> result;
  // The board's console shares the stream: a player line may follow a prompt on the same line.
  for (const std::string& line : lines) {
    // The player's line is cut from its ">>> " onwards, so "x>>> A" yields ">>> A".
    const std::size_t start = line.find(">>> ");
    if (start != std::string::npos) {
      result.push_back(line.substr(start));
    } else if (line.empty() && !result.empty() && result.back() == ">>> Stelvarin Ended!") {
      result.push_back(line);
    }
  }
  return result;
}

bool HeadlessPlay::Start(platform::ChildProcess& player, const std::vector<std::string>& script,
                         std::vector<std::string> options) {
  // Numbering the script files lets several plays in one test keep their own scripts (script0.txt,
  // script1.txt, ...).
  const std::string file = dir.Write("script" + std::to_string(scripts_++) + ".txt", [&] {
    std::string text;
    for (const std::string& line : script) text += line + "\n";
    return text;
  }());
  std::vector<std::string> arguments = {"--headless", "--modules", Modules(), "--h0", H0(), "--script", file};
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::string error;
  const bool started = player.Start(testing_support::BuiltProgram("brivanel"), arguments, true, error);
  EXPECT_TRUE(started) << error;
  return started;
}

HeadlessPlay::Outcome HeadlessPlay::Finish(platform::ChildProcess& player, std::chrono::seconds limit) {
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A read that times out ends the loop early only once the player has exited; otherwise reading
  // goes on until the deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<std::string> line = player.ReadLine(std::chrono::seconds(1));
    if (line) {
      outcome.output += *line + "\n";
      outcome.lines.push_back(*line);
    } else if (!player.Running()) {
      break;
    }
  }
  // Lines still buffered after the exit or the deadline are picked up with short reads.
  while (std::optional<std::string> line = player.ReadLine(std::chrono::milliseconds(100))) {
    outcome.output += *line + "\n";
    outcome.lines.push_back(*line);
  }
  // If the player has not ended 10 s later, the status is -999. A start that failed in Play leaves
  // the Outcome default of -1.
  outcome.status = player.Wait(std::chrono::seconds(10)).value_or(-999);
  return outcome;
}

HeadlessPlay::Outcome HeadlessPlay::Play(const std::vector<std::string>& script, std::vector<std::string> options,
                                         std::chrono::seconds limit) {
  platform::ChildProcess player;
  if (!Start(player, script, std::move(options))) return {};
  return Finish(player, limit);
}

std::string HeadlessPlay::ReadUntil(platform::ChildProcess& player, const std::string& text,
                                    std::chrono::seconds limit) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::optional<std::string> line = player.ReadLine(std::chrono::seconds(1));
    if (line) seen += *line + "\n";
    // The search runs over everything seen so far, so the text may span a line break. A timed-out
    // read with the player gone also stops the loop.
    if (seen.find(text) != std::string::npos || (!line && !player.Running())) break;
  }
  return seen;
}

std::vector<int> HeadlessPlay::BoardProcesses() const { return testing_support::RunningProcesses("cdiboard", window_); }

void HeadlessPlay::Run(const std::string& program, const std::vector<std::string>& arguments) {
  const tool_run::Outcome outcome = tool_run::RunTool(program, arguments);
  ASSERT_EQ(outcome.status, 0) << program << ":\n" << outcome.output;
}

std::vector<std::uint32_t> HeadlessPlay::AudioTrackBlocks(const std::vector<std::string>& lines) {
  std::vector<std::uint32_t> blocks;
  for (const std::string& line : lines) {
    // A cdtoc entry line is five two-digit hex bytes separated by spaces, which makes 5*2+4 = 14
    // characters.
    if (line.size() != 14 || line[2] != ' ' || line[5] != ' ') continue;
    std::array<std::uint8_t, 5> entry{};
    for (std::size_t i = 0; i < entry.size(); ++i) {
      // Byte i starts at offset 3*i: 0, 3, 6, 9 and 12.
      entry[i] = static_cast<std::uint8_t>(std::stoul(line.substr(3 * i, 2), nullptr, 16));
    }
    // Control bit 0x04 marks a data track, and points 0xA0 and above are the A0/A1/A2 entries, so
    // what remains are audio tracks.
    if ((entry[0] & 0x04) != 0 || entry[1] >= 0xA0) continue;
    // The last three bytes are minute, second and frame in BCD. The result is absolute, which is
    // why the tests expect music_ plus kLeadInFrames.
    blocks.push_back(platform::BlockOfBcdMsf(entry[2], entry[3], entry[4]));
  }
  return blocks;
}
