// The board's serial console: a small OS-9 style shell on a pseudo-terminal. It shows its prompt
// while OS-9 runs, echoes and edits what is typed (backspace/delete, Ctrl-X or Ctrl-U to drop the
// line, Ctrl-C to cancel it), runs commands from a table that the board fills (help and sleep are
// its own), and answers a failure the OS-9 way ("Error #000:216"). The board also reports on it
// (OS-9 start, modules, host messages, preview commands), at any time.
//
// A script (one command a line) runs once OS-9 runs, the host is ready and the ready task (a CD-i
// title's play) is done; its output can be mirrored, for example to standard output. Everything shown is also kept in a
// bounded transcript.
#pragma once

#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "driver/Kestrune.h"
#include "platform/Pty.h"

namespace board {

// OS-9 error numbers the console answers with.
inline constexpr int kErrorBadParameter = 56;
inline constexpr int kErrorPathNameNotFound = os9PathNotFound;
inline constexpr int kErrorWrite = 245;
inline constexpr int kErrorNotReady = 246;

struct CommandLine {
  std::string name;
  std::vector<std::string> arguments;
  std::string rest;  // everything after the name, spaces kept, ends trimmed
};

class Console;

struct ConsoleCommand {
  std::string name;
  std::string arguments;  // for help, e.g. "[OFFSET [VALUE]]"
  std::string summary;
  // Returns 0 or an OS-9 error number.
  std::function<int(Console&, const CommandLine&, std::stop_token)> run;
};

struct ConsoleOptions {
  bool terminal = true;                            // open a pseudo-terminal
  std::vector<std::string> script;                 // run once OS-9 has started
  std::function<void()> scriptDone;                // called when the script has run
  std::function<void(std::string_view)> mirror;    // gets everything shown, with "\n" line ends
  std::function<void(std::string_view)> inputLog;  // gets every byte received from the terminal
};

class Console {
 public:
  explicit Console(ConsoleOptions options);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Commands are added before Run starts; the table is not changed while the console runs.
  void AddCommand(ConsoleCommand command);

  // The terminal's path, or empty when none could be opened (TerminalProblem says why).
  const std::string& TerminalPath() const { return terminal_.Path(); }
  const std::string& TerminalProblem() const { return terminalProblem_; }
  // Makes the terminal reachable under linkPath as well (a link removed with the terminal).
  bool PublishTerminal(const std::string& linkPath, std::string& error);
  // Before the board goes away: lets a connected terminal read the console's last output.
  void LetTerminalCatchUp() { terminal_.WaitUntilRead(std::chrono::seconds(1)); }

  // Output of a command; line ends are "\n".
  void Print(std::string_view text);
  // A line from the board, shown at any time without disturbing the line being typed.
  void Report(std::string_view line);

  // The shell runs while OS-9 runs.
  void SetShellRunning(bool running);
  // The script waits until the host is ready (it has lent the board its buffers and folders).
  void SetHostReady(bool ready);
  // A task that runs on the console's thread each time the shell has started and the host is
  // ready, before the script (the board plays a CD-i title there).
  void SetReadyTask(std::function<void(Console&, std::stop_token)> task);
  // Runs one command line; returns 0 or the OS-9 error number it printed.
  int Execute(std::string_view line, std::stop_token stop);

  // The console's own thread: terminal input and the script.
  void Run(std::stop_token stop);

  std::string Transcript() const;

 private:
  void AddBuiltIns();
  void RunScript(std::stop_token stop);
  void OnInput(char c, std::stop_token stop);
  void Enter(std::stop_token stop);
  void ShowLocked(std::string_view text);
  void RecordLocked(std::string_view text);
  void ToTerminalLocked(std::string_view text);
  void PromptLocked();

  ConsoleOptions options_;
  platform::PseudoTerminal terminal_;
  std::string terminalProblem_;
  std::vector<ConsoleCommand> commands_;

  mutable std::mutex mutex_;
  std::string transcript_;
  std::string line_;
  bool shellRunning_ = false;
  bool promptShown_ = false;
  bool scriptPending_ = false;
  bool hostReady_ = false;
  bool readyTaskPending_ = false;
  std::function<void(Console&, std::stop_token)> readyTask_;
  bool lastWasCarriageReturn_ = false;
  int escape_ = 0;  // inside a terminal escape sequence (cursor keys and the like)
};

}  // namespace board
