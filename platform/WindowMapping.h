// Internal: how the back ends hand a mapped window to the bus registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct WindowMapping {
  void* base = nullptr;         // start of the mapping
  std::size_t length = 0;       // length of the mapping
  std::byte* window = nullptr;  // the 16 KB window inside it
  std::byte* side = nullptr;    // the strobe log, or nullptr
  int fd = -1;
  std::string description;
};

bool MapSharedMemoryWindow(std::string_view objectName, WindowMapping& mapping, std::string& error);
bool MapIsaWindow(std::uint16_t segment, WindowMapping& mapping, std::string& error);
void UnmapWindow(WindowMapping& mapping);

}  // namespace platform
