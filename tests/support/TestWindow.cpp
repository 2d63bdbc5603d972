#include "tests/support/TestWindow.h"

#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

namespace testing_support {

TestWindow::TestWindow() {
  static std::atomic<int> counter{0};
  name_ = "/kestrune-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  platform::RemoveWindowObject(name_);
  std::string error;
  lease_ = platform::WindowLease::Named(name_, error);
  if (!lease_) ADD_FAILURE() << "cannot attach test window " << name_ << ": " << error;
}

TestWindow::~TestWindow() {
  lease_ = platform::WindowLease();
  platform::RemoveWindowObject(name_);
}

ScopedWindowSettings::ScopedWindowSettings(const std::string& objectName) : saved_(platform::CurrentWindowSettings()) {
  platform::SetWindowSettings({platform::WindowBackend::shm, objectName});
}

ScopedWindowSettings::~ScopedWindowSettings() { platform::SetWindowSettings(saved_); }

std::string BuiltProgram(const std::string& name) { return std::string(KESTRUNE_BIN_DIR) + "/" + name; }

}  // namespace testing_support
