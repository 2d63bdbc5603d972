// Whole plays of the headless player against the embedded board stand-in, in folders of the test's
// own: settings, data, the board window, a modules folder written by cdiboard, and device folders.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Process.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

class HeadlessPlay : public ::testing::Test {
 protected:
  HeadlessPlay();
  ~HeadlessPlay() override;

  struct Outcome {
    int status = -1;
    std::string output;
    std::vector<std::string> lines;
    // The player's own lines (those beginning with ">>> "), in order.
    std::vector<std::string> PlayerLines() const;
    bool Has(const std::string& text) const { return output.find(text) != std::string::npos; }
  };

  // Runs brivanel --headless with the modules folder and h0, the given script (one command a
  // line) and further options; waits for the end.
  Outcome Play(const std::vector<std::string>& script, std::vector<std::string> options = {},
               std::chrono::seconds limit = std::chrono::seconds(120));
  // Starts a play without waiting.
  bool Start(platform::ChildProcess& player, const std::vector<std::string>& script, std::vector<std::string> options);
  static Outcome Finish(platform::ChildProcess& player, std::chrono::seconds limit);

  std::string Modules() const { return dir / "modules"; }
  std::string H0() const { return dir / "h0"; }
  const std::string& Window() const { return window_; }
  // Reads output lines of a running player until one holds text (at most limit); what was read.
  static std::string ReadUntil(platform::ChildProcess& player, const std::string& text,
                               std::chrono::seconds limit = std::chrono::seconds(60));
  // Process ids of the board stand-ins attached to the test's window.
  std::vector<int> BoardProcesses() const;
  // The console link a stand-in leaves for the test's window.
  std::string ConsoleLink() const { return dir / (window_.substr(1) + ".console"); }
  // Runs one of the built tools (mkcdi, mkmpeg) to make a test's files; the test fails unless it
  // ends with status 0.
  static void Run(const std::string& program, const std::vector<std::string>& arguments);
  // The absolute blocks of the audio tracks in a table of contents as the board's cdtoc prints it:
  // the track entries (not A0, A1, A2) whose control says audio.
  static std::vector<std::uint32_t> AudioTrackBlocks(const std::vector<std::string>& lines);

  testing_support::TempFolder dir;
  testing_support::ScopedEnvironment environment;

 private:
  std::string window_;
  int scripts_ = 0;
};
