// The processes of a program running on a given window, for tests that check that nothing of a
// play is left behind.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Ids of the running processes of program (its file name) that have argument among their
// arguments; a process that has ended and was not yet reaped does not count.
std::vector<int> RunningProcesses(const std::string& program, const std::string& argument);

}  // namespace testing_support
