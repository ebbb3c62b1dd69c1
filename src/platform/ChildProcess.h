#pragma once

#include <string>
#include <vector>

namespace quorvel::platform {

// Starts a program with exactly these arguments, no shell between, and does
// not wait for it; the main run loop collects its exit, so that no zombie
// stays. The first argument is the program's path. False (whyNot says why)
// when it could not be started.
//
// Call it on the main thread.
bool startProgram(const std::vector<std::string>& arguments, std::string* whyNot);

}  // namespace quorvel::platform
