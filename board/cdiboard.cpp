// cdiboard: the board stand-in as a program of its own, and the maker of its modules folder.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "board/Board.h"
#include "board/ModulesFolder.h"
#include "platform/Process.h"
#include "platform/Pty.h"
#include "platform/Signals.h"
#include "platform/WindowBus.h"

namespace {

constexpr const char* kUsage = R"(Usage: cdiboard [OPTIONS]
       cdiboard --make-modules DIR [--modules-size BYTES]
Plays the CD-i board's side of the shared-memory window, in place of the real board. Its first
output line is "console: PATH", the pseudo-terminal of the board's OS-9 console.

Options:
  --segment HEX        window segment to attach (default CC00); the window is the shared-memory
                       object /kestrune-HEX unless KESTRUNE_WINDOW names another
  --window NAME        attach the shared-memory object NAME (/name) instead
  --identity HEX       board identity word the bootstrap writes (default 0000; low byte 02: second
                       CD interface, bit 8: full-motion-video variant 1)
  --flags HEX          board flags word the bootstrap writes (default 0100; a non-zero high byte
                       means the extended layout with host channel and ring)
  --script FILE        run the console commands of FILE, one a line, once OS-9 has started; show
                       their output here as well, and exit 0 when done
  --player-link        standard input is a link to the player that started the stand-in: the
                       stand-in ends when the player closes it or ends, however it ends; with
                       --script it says "script done" there instead of exiting, and the player
                       ends the play (saving the board's memory) before it lets the board go
  --claim-fd FD        hold the claim on the window that the player passes on descriptor FD;
                       without it the stand-in claims the window itself and refuses a window
                       that a running player or board already holds
  --console-log FILE   append every byte the console receives from its terminal to FILE (for a
                       stand-in that a player starts: the environment variable
                       CDIBOARD_CONSOLE_LOG names FILE)
  --fault FAULT        no-boot (never clear the boot marker), no-os9 (OS-9 never runs), miscount
                       (count one byte more than received), none
  --misbehave MODE     none, silent (never answer), late:MS (answer after MS milliseconds), or
                       abort:N (take N chunks, then set the abort word and stop answering);
                       MODE@LIST limits it to some handshakes: moves, download, nvram
  --timeout MS         how long the board waits for the host inside a handshake (default 10000)
  --hostile CASE,...   a hostile or broken board: once OS-9 runs and the host is ready, post the
                       requests of these cases (before the script, if any), show what the host
                       answered, and exit 0 when done. They work on /h0/TARGET.TXT (at least 20000
                       bytes) and write /h0/SCRATCH.DAT. Cases: buffer-address, counts,
                       request-codes, fields, disk-silent, disk-late, disk-late-ack, die-in-write,
                       die-in-read (disk requests); opcode, overrun, cd-silent, cd-late,
                       cd-late-ack, cd-fields, die-in-cd-read (CD requests on the selected disc).
                       The die-in cases kill the stand-in in the middle of a transfer; opcode,
                       overrun, cd-silent and cd-late-ack end the host's play.
  --loopback           link test: send every block move received straight back to the host
  --make-modules DIR   write a complete stand-in modules folder to DIR and exit
  --modules-size BYTES with --make-modules: grow the modules that are always downloaded until the
                       module files hold about BYTES together (for download benchmarks)
  --help               show this text
)";

struct Arguments {
  std::uint16_t segment = platform::kDefaultSegment;
  std::string window;
  bool playerLink = false;
  int claimFd = -1;
  std::string consoleLog;
  std::string scriptFile;
  std::string modulesFolder;
  board::ModulesFolderOptions folderOptions;
  board::BoardOptions options;
};

bool ParseHex16(const std::string& text, std::uint16_t& value) {
  char* end = nullptr;
  unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
  if (text.empty() || text[0] == '-' || *end != '\0' || parsed > 0xFFFF) return false;
  value = static_cast<std::uint16_t>(parsed);
  return true;
}

bool ParsePositive(const std::string& text, std::uint64_t& value) {
  char* end = nullptr;
  unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || *end != '\0' || parsed == 0) return false;
  value = parsed;
  return true;
}

// Returns 0 to go on, -1 to exit successfully, or the exit status.
int Parse(const std::vector<std::string>& args, Arguments& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "cdiboard: %s needs a value\n", arg.c_str());
        return false;
      }
      into = args[++i];
      return true;
    };
    auto hex16 = [&](std::uint16_t& into, const char* what) {
      std::string text;
      if (!value(text)) return false;
      if (ParseHex16(text, into)) return true;
      std::fprintf(stderr, "cdiboard: %s: '%s' is not a hexadecimal %s\n", arg.c_str(), text.c_str(), what);
      return false;
    };
    std::string text;
    std::string error;
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return -1;
    } else if (arg == "--segment") {
      if (!hex16(out.segment, "segment")) return 2;
    } else if (arg == "--window") {
      if (!value(out.window)) return 2;
    } else if (arg == "--identity") {
      if (!hex16(out.options.identity, "identity word")) return 2;
    } else if (arg == "--flags") {
      if (!hex16(out.options.flags, "flags word")) return 2;
    } else if (arg == "--script") {
      if (!value(out.scriptFile)) return 2;
    } else if (arg == "--console-log") {
      if (!value(out.consoleLog)) return 2;
    } else if (arg == "--player-link") {
      out.playerLink = true;
    } else if (arg == "--claim-fd") {
      if (!value(text)) return 2;
      std::uint64_t fd = 0;
      if (!ParsePositive(text, fd) || fd < 3 || fd > 1023) {
        std::fprintf(stderr, "cdiboard: --claim-fd: '%s' is not a descriptor number from 3 to 1023\n", text.c_str());
        return 2;
      }
      out.claimFd = static_cast<int>(fd);
    } else if (arg == "--make-modules") {
      if (!value(out.modulesFolder)) return 2;
    } else if (arg == "--modules-size") {
      if (!value(text)) return 2;
      if (!ParsePositive(text, out.folderOptions.modulesBytes)) {
        std::fprintf(stderr, "cdiboard: --modules-size: '%s' is not a positive number of bytes\n", text.c_str());
        return 2;
      }
    } else if (arg == "--fault") {
      if (!value(text)) return 2;
      auto fault = board::ParseBootFault(text, error);
      if (!fault) {
        std::fprintf(stderr, "cdiboard: --fault: %s\n", error.c_str());
        return 2;
      }
      out.options.fault = *fault;
    } else if (arg == "--hostile") {
      if (!value(text)) return 2;
      auto cases = board::ParseHostileCases(text, error);
      if (!cases) {
        std::fprintf(stderr, "cdiboard: --hostile: %s\n", error.c_str());
        return 2;
      }
      out.options.hostile = *cases;
    } else if (arg == "--loopback") {
      out.options.loopback = true;
    } else if (arg == "--misbehave") {
      if (!value(text)) return 2;
      auto misbehaviour = board::ParseMisbehaviour(text, error);
      if (!misbehaviour) {
        std::fprintf(stderr, "cdiboard: --misbehave: %s\n", error.c_str());
        return 2;
      }
      out.options.misbehaviour = *misbehaviour;
    } else if (arg == "--timeout") {
      if (!value(text)) return 2;
      char* end = nullptr;
      long ms = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || ms <= 0) {
        std::fprintf(stderr, "cdiboard: --timeout: '%s' is not a positive number of milliseconds\n", text.c_str());
        return 2;
      }
      out.options.timeout = std::chrono::milliseconds(ms);
    } else {
      std::fprintf(stderr, "cdiboard: unknown option '%s' (try --help)\n", arg.c_str());
      return 2;
    }
  }
  if (out.folderOptions.modulesBytes != 0 && out.modulesFolder.empty()) {
    std::fprintf(stderr, "cdiboard: --modules-size goes with --make-modules\n");
    return 2;
  }
  return 0;
}

bool ReadScript(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream file(path);
  if (!file) return false;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return true;
}

int MakeModules(const Arguments& arguments) {
  std::string error;
  if (!board::WriteModulesFolder(arguments.modulesFolder, arguments.folderOptions, error)) {
    std::fprintf(stderr, "cdiboard: %s\n", error.c_str());
    return 1;
  }
  std::printf("modules folder written to %s\n", arguments.modulesFolder.c_str());
  return 0;
}

void Mirror(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (const char* log = std::getenv("CDIBOARD_CONSOLE_LOG"); log != nullptr) arguments.consoleLog = log;
  if (int status = Parse(std::vector<std::string>(argv + 1, argv + argc), arguments); status != 0) {
    return status < 0 ? 0 : status;
  }
  if (!arguments.modulesFolder.empty()) return MakeModules(arguments);

  std::atomic<bool> scriptDone = false;
  std::atomic<bool> hostileDone = false;
  platform::ParentLink player;
  if (!arguments.options.hostile.empty()) {
    arguments.options.consoleMirror = Mirror;
    arguments.options.hostileDone = [&hostileDone, alone = arguments.scriptFile.empty()] {
      hostileDone = true;
      if (alone) platform::RaiseStopSignal();
    };
  }
  if (!arguments.scriptFile.empty()) {
    if (!ReadScript(arguments.scriptFile, arguments.options.script)) {
      std::fprintf(stderr, "cdiboard: --script: cannot read '%s'\n", arguments.scriptFile.c_str());
      return 1;
    }
    arguments.options.consoleMirror = Mirror;
    // A player ends the play first, saving the board's memory, and then lets the board go.
    arguments.options.scriptDone = [&scriptDone, &player, linked = arguments.playerLink] {
      scriptDone = true;
      if (!linked || !player.Send("script done")) platform::RaiseStopSignal();
    };
  }
  std::ofstream consoleLog;
  if (!arguments.consoleLog.empty()) {
    consoleLog.open(arguments.consoleLog, std::ios::binary | std::ios::app);
    if (!consoleLog) {
      std::fprintf(stderr, "cdiboard: --console-log: cannot write '%s'\n", arguments.consoleLog.c_str());
      return 1;
    }
    arguments.options.consoleInputLog = [&consoleLog](std::string_view bytes) {
      consoleLog.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      consoleLog.flush();
    };
  }
  platform::BlockStopSignals();
  platform::IgnoreBrokenPipes();
  if (arguments.playerLink) player.RaiseStopSignalWhenClosed();
  std::string error;
  const std::string windowName =
      arguments.window.empty() ? platform::WindowObjectName(arguments.segment) : arguments.window;
  platform::WindowClaim claim;
  const bool claimed =
      arguments.claimFd >= 0 ? claim.Adopt(arguments.claimFd, windowName, error) : claim.TakeNamed(windowName, error);
  if (!claimed) {
    std::fprintf(stderr, "cdiboard: %s; not attaching\n", error.c_str());
    return 1;
  }
  platform::WindowLease window = arguments.window.empty() ? platform::WindowLease::Segment(arguments.segment, error)
                                                          : platform::WindowLease::Named(arguments.window, error);
  if (!window) {
    std::fprintf(stderr, "cdiboard: cannot attach the board window: %s\n", error.c_str());
    return 1;
  }
  if (!window->HasStrobeLog()) {
    std::fprintf(stderr, "cdiboard: %s has no strobe log; the stand-in needs a shared-memory window\n",
                 window->Description().c_str());
    return 1;
  }
  board::Board board(*window, arguments.options);
  board::Console& console = board.GetConsole();
  // The console is also reachable under a name derived from the window's, so that a terminal can
  // find the board of a window without reading this output.
  std::string consolePath = console.TerminalPath();
  const std::string runtime = platform::RuntimeDirectory();
  if (!consolePath.empty() && !runtime.empty() && console.PublishTerminal(runtime + windowName + ".console", error)) {
    consolePath = runtime + windowName + ".console";
  }
  std::printf("console: %s\n", consolePath.empty() ? "none" : consolePath.c_str());
  if (consolePath.empty()) std::fprintf(stderr, "cdiboard: %s\n", console.TerminalProblem().c_str());
  std::printf("board: %s%s, identity %04X, flags %04X\n", window->Description().c_str(),
              arguments.options.loopback ? " (loopback)" : "", arguments.options.identity, arguments.options.flags);
  std::fflush(stdout);

  {
    std::jthread runner([&board](std::stop_token stop) { board.Run(stop); });
    platform::WaitForStopSignal();
  }
  // A player watching for the end of the script reads the console until the board is gone; a
  // linked player has read what it wanted before it let the board go.
  if ((scriptDone || hostileDone) && !arguments.playerLink) console.LetTerminalCatchUp();
  if (!arguments.scriptFile.empty() && !scriptDone) {
    std::fprintf(stderr, "cdiboard: stopped before the script was done\n");
    return 1;
  }
  if (!arguments.options.hostile.empty() && !hostileDone) {
    std::fprintf(stderr, "cdiboard: stopped before the hostile cases were done\n");
    return 1;
  }
  return 0;
}
