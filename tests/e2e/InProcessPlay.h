// Plays of the player's playback cycle in the test's own process (the real driver library, loaded
// and imported by ordinal as the player does) against cdiboard running as a process of its own,
// over a board window of the test's own. The test's front end records the player's lines and what
// the board stand-in prints, ends the play when the stand-in ends (as the headless player does),
// and has a generous deadline so that a hang fails the test instead of blocking it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/WindowBus.h"
#include "player/core/AppSettings.h"
#include "player/core/DriverLibrary.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestWindow.h"

class InProcessPlay : public ::testing::Test {
 public:
  using Clock = std::chrono::steady_clock;

  struct BoardLine {
    std::string text;
    Clock::time_point at;  // when the test read it
  };

  struct Outcome {
    bool started = false;            // StartPlay succeeded
    bool ended = false;              // the play went through EndPlay
    bool hung = false;               // the deadline, not the play, ended the polling loop
    bool boardGone = false;          // the stand-in ended while the loop ran
    std::int16_t failure = 0;        // the code the play ended with
    std::optional<int> boardStatus;  // the stand-in's exit status, -signal when a signal ended it
    std::vector<BoardLine> board;
    std::vector<std::string> player;
    Clock::time_point start;
    Clock::time_point loopEnd;

    // The first board line that contains text, or null.
    const BoardLine* Line(const std::string& text) const;
    bool Has(const std::string& text) const { return Line(text) != nullptr; }
    bool PlayerSaid(const std::string& text) const;
    std::string BoardText() const;
    std::string PlayerText() const;
  };

  // Every entry below a folder: "D" for a folder, else the permission bits and the content.
  static std::map<std::string, std::string> Snapshot(const std::string& folder);
  static std::string Sha256Hex(const std::string& bytes);

 protected:
  InProcessPlay();

  // Starts cdiboard with arguments (after --window), runs a play against it, and collects what the
  // stand-in printed until it ends (it is stopped when it has not ended a while after the play).
  Outcome Play(const std::vector<std::string>& boardArguments, bool withDisc = false);
  // A play whose stand-in runs the console commands of script; true when it ended normally.
  Outcome ScriptPlay(const std::vector<std::string>& script, bool withDisc = false);

  std::string H0() const { return dir / "h0"; }

  testing_support::TempFolder dir;
  testing_support::ScopedEnvironment environment;
  testing_support::TestWindow window;
  brivanel::DriverLibrary driver;
  brivanel::AppSettings settings;
  std::string image;  // 200 sectors, each the same pattern

 private:
  testing_support::ScopedWindowSettings windowSettings_{window.Name()};
  int scripts_ = 0;
};
