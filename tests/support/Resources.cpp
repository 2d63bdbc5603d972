#include "tests/support/Resources.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define KESTRUNE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUNE_ASAN 1
#endif
#endif

#ifdef KESTRUNE_ASAN
// The sanitizer runtime's count of bytes allocated and not freed (the allocator's own interface,
// declared here because GCC installs no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "platform/FarPtr.h"

namespace testing_support {
namespace {

std::size_t CountEntries(const std::string& folder, const std::string& prefix) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

std::size_t HeapBytes() {
#ifdef KESTRUNE_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

}  // namespace

Resources CurrentResources() {
  Resources resources;
  resources.descriptors = CountEntries("/proc/self/fd", "");
  resources.shmObjects = CountEntries("/dev/shm", "kestrune-test-" + std::to_string(getpid()) + "-");
  resources.selectors = platform::SelectorsInUse();
  resources.heapBytes = HeapBytes();
  return resources;
}

bool AddressSanitizerBuild() {
#ifdef KESTRUNE_ASAN
  return true;
#else
  return false;
#endif
}

std::ostream& operator<<(std::ostream& out, const Resources& resources) {
  return out << resources.descriptors << " descriptors, " << resources.shmObjects << " shared-memory objects, "
             << resources.selectors << " selectors, " << resources.heapBytes << " heap bytes";
}

}  // namespace testing_support
