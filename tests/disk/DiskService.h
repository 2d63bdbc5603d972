// The disk service under test: a driver record built for the disk service alone on a mapped test
// window, a player-like polling loop on its own thread, and the board's file manager on the
// caller's thread, all over the real shared-memory window and real host folders. DiskRig is used
// by the tests and by the benchmarks.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/DiskFileManager.h"
#include "driver/DRVRCTRL.h"
#include "driver/DRVRLIB.h"
#include "driver/DRVRRBFM.h"
#include "driver/PCGLUE.h"
#include "driver/TRANSLAT.h"
#include "driver/WindowMap.h"
#include "tests/driver/ModulesFolder.h"
#include "tests/support/TestWindow.h"

class DiskRig {
 public:
  DiskRig();
  virtual ~DiskRig();
  DiskRig(const DiskRig&) = delete;
  DiskRig& operator=(const DiskRig&) = delete;

  // Starts the player's polling loop (after the folders and translation are set up).
  void StartPolling();
  void StopPolling();
  void Diagnostics(bool on);
  // Loads TRANS.TXT text into the translator of device 0.
  std::int16_t Translate(const std::string& table);
  // Messages queued so far (the polling loop must be stopped).
  std::vector<std::string> Messages();

  board::DiskReply Send(board::DiskRequest request);
  board::DiskReply Chd(std::uint16_t device, std::uint16_t pid, const std::string& name, bool exec = false);
  board::DiskReply Open(const std::string& name, std::uint16_t mode, std::uint16_t device = 0);
  board::DiskReply Create(const std::string& name, std::uint16_t device = 0);
  board::DiskReply Close(std::uint16_t path);
  board::DiskReply Read(std::uint16_t path, std::uint32_t count, bool line = false);
  board::DiskReply Write(std::uint16_t path, const std::string& data, bool line = false);
  board::DiskReply Seek(std::uint16_t path, std::uint32_t position);
  board::DiskReply Simple(board::DiskCode code, std::uint16_t path, std::uint32_t count = 0);
  board::DiskReply ByName(board::DiskCode code, const std::string& name, std::uint16_t device = 0);

  // Sets a device's root as the player's control does.
  std::int16_t SetRoot(int device, const std::string& root);

  std::string Root(int device) const { return folders_.dir / ("dev" + std::to_string(device)); }
  board::DiskFileManager& Files() { return *files_; }
  testing_support::TempFolder& Folders() { return folders_.dir; }
  DriverParams& Record() { return *record_; }

  testing_support::TestWindow window;

 private:
  ModulesFolder folders_;
  testing_support::ScopedWindowSettings settings_{window.Name()};
  FarPtr recordPointer_ = 0;
  DriverParams* record_ = nullptr;
  std::vector<std::byte> workBuffer_;
  std::vector<std::byte> translatorBuffer_;
  std::uint16_t workSelector_ = 0;
  std::uint16_t translatorSelector_ = 0;
  std::atomic<bool> polling_{false};
  std::thread poller_;
  std::unique_ptr<board::BoardLink> link_;
  std::unique_ptr<board::DiskFileManager> files_;
};

class DiskServiceTest : public ::testing::Test, public DiskRig {};

inline std::string Text(const std::vector<std::byte>& data) {
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

inline std::vector<std::byte> Bytes(const std::string& text) {
  std::vector<std::byte> bytes(text.size());
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}
