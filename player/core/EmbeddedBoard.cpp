/*
 * Runs the cdiboard program as a child process on the claimed window and watches it until it ends.
 * Start passes the claim's descriptor to the child as descriptor 3 and learns the console path
 * from the child's first output line. Check reads the player link for "script done" while the
 * child runs, and otherwise collects its exit status. Stop closes the link and waits for the child
 * in 50 ms steps, draining its output meanwhile. started_ gates Drain, Check and Stop, and is
 * cleared once the child has been reaped or let go.
 */
#include "player/core/EmbeddedBoard.h"

#include <vector>

namespace brivanel {

using namespace std::chrono_literals;

namespace {

// The descriptor on which the stand-in finds the player's claim on the window.
constexpr int kClaimDescriptor = 3;
// How long a stand-in that was let go may take to end before it is killed.
constexpr auto kEndingTime = 5000ms;

}  // namespace

bool EmbeddedBoard::Start(const std::string& window, const platform::WindowClaim& claim,
                          const std::optional<std::string>& script, std::string& error) {
  if (!claim.Held()) {
    error = "the board window " + window + " is not claimed by this player";
    return false;
  }
  // For example, window W and script S give: --window W --player-link --claim-fd 3 --script S.
  std::vector<std::string> arguments = {"--window", window, "--player-link", "--claim-fd",
                                        std::to_string(kClaimDescriptor)};
  if (script) {
    arguments.push_back("--script");
    arguments.push_back(*script);
  }
  const std::string program = platform::ProgramDirectory() + "/cdiboard";
  // A fresh ChildProcess is set up before the link and the inherited descriptor are configured on
  // it.
  process_ = platform::ChildProcess();
  process_.LinkStandardInput();
  process_.Inherit(claim.Descriptor(), kClaimDescriptor);
  if (!process_.Start(program, arguments, false, error)) return false;
  // Waits up to 10 s for a line starting with "console: ". For example, "console: /dev/pts/5" sets
  // console_ to "/dev/pts/5".
  const std::optional<std::string> first = process_.ReadLine(10s);
  const std::string prefix = "console: ";
  if (!first || first->rfind(prefix, 0) != 0) {
    error = "the board stand-in " + program + " did not start (it printed no console line)";
    // On failure process_ is replaced and started_ stays false, so Check, Drain and Stop do
    // nothing afterwards.
    process_ = platform::ChildProcess();
    return false;
  }
  console_ = first->substr(prefix.size());
  started_ = true;
  return true;
}

void EmbeddedBoard::Drain() {
  while (started_ && process_.ReadLine(0ms)) {
  }
}

EmbeddedBoard::State EmbeddedBoard::Check(std::string& text) {
  if (!started_) return State::running;
  if (process_.Running()) {
    // Link lines other than "script done" are read and dropped. The loop returns at the first
    // "script done", and lines after it wait for the next Check.
    while (const std::optional<std::string> line = process_.ReadLinkLine(0ms)) {
      if (*line == "script done") return State::scriptDone;
    }
    return State::running;
  }
  // Without a status, code becomes -1 and the text says "signal 1". A negative status is shown as
  // a signal, so -9 gives "signal 9", while 2 gives "exit status 2".
  const std::optional<int> status = process_.Wait(0ms);
  started_ = false;
  if (status && *status == 0) return State::finished;
  const int code = status.value_or(-1);
  text = std::string("the board stand-in ended unexpectedly (") + (code < 0 ? "signal " : "exit status ") +
         std::to_string(code < 0 ? -code : code) + ")";
  return State::failed;
}

void EmbeddedBoard::Stop() {
  if (!started_) return;
  process_.CloseLink();
  // At most 100 waits of 50 ms each (5000 ms), ending early once the child stops running.
  for (auto waited = 0ms; waited < kEndingTime && process_.Running(); waited += 50ms) {
    Drain();
    process_.Wait(50ms);
  }
  started_ = false;
  process_ = platform::ChildProcess();
}

}  // namespace brivanel
