// A board window of the test's own: a shared-memory object with a name no other test uses,
// removed again at the end.
#pragma once

#include <string>

#include "platform/WindowBus.h"

namespace testing_support {

class TestWindow {
 public:
  TestWindow();
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  const std::string& Name() const { return name_; }
  platform::WindowBus& Bus() { return *lease_; }

 private:
  std::string name_;
  platform::WindowLease lease_;
};

// Points the process's window settings at a shared-memory object for the length of a scope, and
// puts back the settings it found at its end.
class ScopedWindowSettings {
 public:
  explicit ScopedWindowSettings(const std::string& objectName);
  ~ScopedWindowSettings();
  ScopedWindowSettings(const ScopedWindowSettings&) = delete;
  ScopedWindowSettings& operator=(const ScopedWindowSettings&) = delete;

 private:
  platform::WindowSettings saved_;
};

// Path of a program built by this project.
std::string BuiltProgram(const std::string& name);

}  // namespace testing_support
