// A modules folder of the test's own: a temporary folder that the driver's modules-folder global
// names while the test runs.
#pragma once

#include <cstring>
#include <string>

#include "driver/Kestrune.h"
#include "tests/support/TempFolder.h"

class ModulesFolder {
 public:
  ModulesFolder() {
    std::memcpy(saved_, gOndrOS9ModulesFolder, sizeof saved_);
    const std::string path = dir.Path().string() + "/";
    gOndrOS9ModulesFolder[0] = static_cast<std::uint8_t>(path.size());
    std::memcpy(gOndrOS9ModulesFolder + 1, path.data(), path.size());
  }
  ~ModulesFolder() { std::memcpy(gOndrOS9ModulesFolder, saved_, sizeof saved_); }
  ModulesFolder(const ModulesFolder&) = delete;
  ModulesFolder& operator=(const ModulesFolder&) = delete;

  testing_support::TempFolder dir;

 private:
  std::uint8_t saved_[sizeof gOndrOS9ModulesFolder];
};

// A counted string.
inline std::string Counted(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }
