// What the test process holds at a moment, for tests that repeat something many times and check
// that nothing grows: open file descriptors, the shared-memory objects of this process's test
// windows, far-pointer selectors, and heap bytes in use.
#pragma once

#include <cstddef>
#include <ostream>

namespace testing_support {

struct Resources {
  std::size_t descriptors = 0;  // entries of /proc/self/fd
  std::size_t shmObjects = 0;   // /dev/shm objects named after this process's test windows
  std::size_t selectors = 0;
  std::size_t heapBytes = 0;  // bytes the allocator has handed out and not had back
};

Resources CurrentResources();

// Whether this is the AddressSanitizer build, whose LeakSanitizer finds a lost block in a single round.
bool AddressSanitizerBuild();

std::ostream& operator<<(std::ostream& out, const Resources& resources);

}  // namespace testing_support
