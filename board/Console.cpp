/*
 * Runs the board's shell. Run polls the terminal every 20 ms and passes each byte to OnInput,
 * which edits the typed line under the mutex. Enter hands the finished line to Execute, which
 * parses it and looks the name up in the command table. Before reading input, each pass of Run may
 * first start the ready task (once per shell start) and then the script; the script waits until an
 * armed ready task has been taken and has returned. All output goes through ShowLocked, which
 * writes to the terminal with CR LF line ends and appends to the bounded transcript and the
 * mirror.
 */
#include "board/Console.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <utility>

namespace board {
namespace {

using namespace std::chrono_literals;

// Characters typed past 255 are dropped without echo in OnInput.
constexpr std::size_t kLineMax = 255;
// Past 256 KiB, RecordLocked cuts the transcript to its newest 128 KiB, so trimming happens only
// now and then rather than on every append.
constexpr std::size_t kTranscriptMax = 256 * 1024;
constexpr std::string_view kPrompt = "$ ";
constexpr double kSleepMaxSeconds = 86400;

constexpr char kBackspace = 0x08;
constexpr char kDelete = 0x7F;
constexpr char kCtrlC = 0x03;
constexpr char kCtrlU = 0x15;
constexpr char kCtrlX = 0x18;
constexpr char kEscape = 0x1B;

// Only spaces and tabs are stripped; an all-blank text gives an empty string.
std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

CommandLine ParseLine(std::string_view line) {
  CommandLine parsed;
  std::istringstream words{std::string(line)};
  words >> parsed.name;
  // Arguments are split on any whitespace, so they never contain spaces.
  for (std::string word; words >> word;) parsed.arguments.push_back(word);
  const std::string trimmed = Trim(line);
  // The name is the first word of the trimmed line, so cutting its length off the trimmed line
  // leaves the arguments with their inner spacing kept: "  cdread  1  /h0/OUT " gives rest "1
  // /h0/OUT".
  parsed.rest = Trim(std::string_view(trimmed).substr(std::min(parsed.name.size(), trimmed.size())));
  return parsed;
}

// "\n" becomes "\r\n" on the terminal, which is raw.
std::string TerminalLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

int Sleep(Console& console, const CommandLine& line, std::stop_token stop) {
  if (line.arguments.size() != 1) return kErrorBadParameter;
  char* end = nullptr;
  const double seconds = std::strtod(line.arguments[0].c_str(), &end);
  // The whole argument must parse, and the negated range test also rejects NaN and infinity.
  if (*end != '\0' || !(seconds >= 0 && seconds <= kSleepMaxSeconds)) {
    console.Print("sleep: '" + line.arguments[0] + "' is not a number of seconds from 0 to 86400\n");
    return kErrorBadParameter;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return 0;
}

}  // namespace

Console::Console(ConsoleOptions options) : options_(std::move(options)) {
  // A console without a terminal still works: Run then only sleeps, and PublishTerminal reports
  // the open problem.
  scriptPending_ = !options_.script.empty();
  if (options_.terminal && !terminal_.Open(terminalProblem_)) terminalProblem_ = "no terminal: " + terminalProblem_;
  AddBuiltIns();
}

void Console::AddBuiltIns() {
  AddCommand({"help", "", "list the commands", [](Console& console, const CommandLine&, std::stop_token) {
                std::string text = "Commands:\n";
                for (const ConsoleCommand& command : console.commands_) {
                  char row[160];
                  // The name and argument hint are padded to 24 columns; snprintf cuts any row
                  // longer than 159 characters.
                  std::snprintf(row, sizeof row, "  %-24s %s\n", (command.name + " " + command.arguments).c_str(),
                                command.summary.c_str());
                  text += row;
                }
                console.Print(text);
                return 0;
              }});
  AddCommand({"sleep", "SECONDS", "idle for a while", Sleep});
}

void Console::AddCommand(ConsoleCommand command) { commands_.push_back(std::move(command)); }

bool Console::PublishTerminal(const std::string& linkPath, std::string& error) {
  if (!terminal_.IsOpen()) {
    error = terminalProblem_;
    return false;
  }
  return terminal_.Publish(linkPath, error);
}

void Console::ToTerminalLocked(std::string_view text) {
  if (terminal_.IsOpen()) terminal_.Write(TerminalLineEnds(text));
}

void Console::RecordLocked(std::string_view text) {
  transcript_ += text;
  if (transcript_.size() > kTranscriptMax) transcript_.erase(0, transcript_.size() - kTranscriptMax / 2);
  if (options_.mirror) options_.mirror(text);
}

void Console::ShowLocked(std::string_view text) {
  ToTerminalLocked(text);
  RecordLocked(text);
}

void Console::PromptLocked() {
  ToTerminalLocked(kPrompt);
  promptShown_ = true;
}

void Console::Print(std::string_view text) {
  std::lock_guard lock(mutex_);
  ShowLocked(text);
}

void Console::Report(std::string_view line) {
  std::lock_guard lock(mutex_);
  // While a prompt is shown, the report goes on its own line, and the prompt and the half-typed
  // line are then redrawn so typing can continue.
  if (promptShown_) ToTerminalLocked("\n");
  ShowLocked(std::string(line) + "\n");
  if (promptShown_) ToTerminalLocked(std::string(kPrompt) + line_);
}

void Console::SetShellRunning(bool running) {
  std::lock_guard lock(mutex_);
  // Repeating the same state does nothing, so the ready task is re-armed only on a real start, and
  // each start clears the typed line.
  if (running == shellRunning_) return;
  shellRunning_ = running;
  line_.clear();
  readyTaskPending_ = running;
  if (running) {
    PromptLocked();
  } else {
    promptShown_ = false;
  }
}

void Console::SetReadyTask(std::function<void(Console&, std::stop_token)> task) {
  std::lock_guard lock(mutex_);
  readyTask_ = std::move(task);
}

void Console::SetHostReady(bool ready) {
  std::lock_guard lock(mutex_);
  hostReady_ = ready;
}

int Console::Execute(std::string_view line, std::stop_token stop) {
  const CommandLine parsed = ParseLine(line);
  // A blank line prints nothing and counts as success.
  if (parsed.name.empty()) return 0;
  auto command = std::find_if(commands_.begin(), commands_.end(),
                              [&](const ConsoleCommand& candidate) { return candidate.name == parsed.name; });
  const int error = command == commands_.end() ? kErrorPathNameNotFound : command->run(*this, parsed, stop);
  if (error != 0) {
    char text[32];
    // An unknown name answers kErrorPathNameNotFound; for example, error 56 prints "Error
    // #000:056".
    std::snprintf(text, sizeof text, "Error #000:%03d\n", error);
    Print(text);
  }
  return error;
}

void Console::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    bool scriptNow = false;
    std::function<void(Console&, std::stop_token)> readyTask;
    {
      std::lock_guard lock(mutex_);
      // The flags are read under the mutex, but the task and the script run after it is released,
      // since both call Print.
      if (readyTaskPending_ && shellRunning_ && hostReady_) {
        readyTaskPending_ = false;
        readyTask = readyTask_;
      }
      // The script is held back on the pass that took the ready task and while a task is still
      // armed, so it always follows the title play.
      scriptNow = !readyTask && !readyTaskPending_ && scriptPending_ && shellRunning_ && hostReady_;
    }
    if (readyTask) readyTask(*this, stop);
    if (scriptNow) RunScript(stop);
    char input[256];
    std::size_t count = 0;
    if (terminal_.IsOpen()) {
      count = terminal_.Read(input, 20ms);
    } else {
      std::this_thread::sleep_for(20ms);
    }
    if (count > 0 && options_.inputLog) options_.inputLog(std::string_view(input, count));
    for (std::size_t i = 0; i < count && !stop.stop_requested(); ++i) OnInput(input[i], stop);
  }
}

void Console::RunScript(std::stop_token stop) {
  for (const std::string& line : options_.script) {
    // A stop leaves early without clearing scriptPending_ or calling scriptDone.
    if (stop.stop_requested()) return;
    {
      std::lock_guard lock(mutex_);
      if (!promptShown_) ToTerminalLocked(kPrompt);
      // The line is echoed as if typed; promptShown_ is false while it runs, so a Report during
      // the command does not redraw a prompt.
      promptShown_ = false;
      ToTerminalLocked(line + "\n");
      RecordLocked(std::string(kPrompt) + line + "\n");
    }
    Execute(line, stop);
    std::lock_guard lock(mutex_);
    if (shellRunning_) PromptLocked();
  }
  {
    std::lock_guard lock(mutex_);
    scriptPending_ = false;
  }
  if (options_.scriptDone) options_.scriptDone();
}

void Console::OnInput(char c, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // Input is ignored while OS-9 is not running.
  if (!shellRunning_) return;
  const bool afterCarriageReturn = lastWasCarriageReturn_;
  // Remembering a CR lets CR LF count as one Enter, while a lone LF still enters a line.
  lastWasCarriageReturn_ = c == '\r';
  if (escape_ != 0) {
    // After ESC, '[' or 'O' starts a longer sequence that is swallowed up to a final byte 0x40 to
    // 0x7E; any other byte ends it at once. For the up arrow, ESC [ A: ESC sets 1, '[' sets 2, 'A'
    // sets 0.
    if (escape_ == 1 && (c == '[' || c == 'O')) {
      escape_ = 2;
    } else if (escape_ == 1 || (c >= 0x40 && c <= 0x7E)) {
      escape_ = 0;
    }
    return;
  }
  switch (c) {
    case '\n':
      if (afterCarriageReturn) return;  // the second half of CR LF
      [[fallthrough]];
    case '\r':
      // Unlocked first because Enter and the command it runs take the mutex themselves.
      lock.unlock();
      Enter(stop);
      return;
    case kBackspace:
    case kDelete:
      if (!line_.empty()) {
        line_.pop_back();
        // Backspace, space, backspace erases the echoed character on the terminal.
        ToTerminalLocked("\b \b");
      }
      return;
    case kCtrlU:
    case kCtrlX:
      for (std::size_t i = 0; i < line_.size(); ++i) ToTerminalLocked("\b \b");
      line_.clear();
      return;
    case kCtrlC:
      line_.clear();
      ToTerminalLocked("^C\n");
      PromptLocked();
      return;
    case kEscape: escape_ = 1; return;
    default:
      if (c == '\t') c = ' ';
      // Tabs become spaces; other control characters are ignored.
      if (static_cast<unsigned char>(c) < 0x20 || line_.size() >= kLineMax) return;
      line_ += c;
      ToTerminalLocked(std::string_view(&c, 1));
  }
}

void Console::Enter(std::stop_token stop) {
  std::string line;
  {
    std::lock_guard lock(mutex_);
    line = std::exchange(line_, std::string());
    ToTerminalLocked("\n");
    promptShown_ = false;
    RecordLocked(std::string(kPrompt) + line + "\n");
  }
  Execute(line, stop);
  std::lock_guard lock(mutex_);
  // The prompt comes back only if OS-9 still runs after the command.
  if (shellRunning_) PromptLocked();
}

std::string Console::Transcript() const {
  std::lock_guard lock(mutex_);
  return transcript_;
}

}  // namespace board
