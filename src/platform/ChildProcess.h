#pragma once

#include <chrono>
#include <optional>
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

// Waits at most `bound` for a child of this process that nobody reaps (one
// started with G_SPAWN_DO_NOT_REAP_CHILD) to end, and reaps it. Its wait
// status when it ended (or could not be waited for: then as if killed by
// SIGKILL); none while it still runs at the bound, and it is then left
// running. Callable from any thread.
std::optional<int> waitForChild(int pid, std::chrono::milliseconds bound);

// "exited with status N", "was killed by signal N" (strsignal's name too).
std::string describeWaitStatus(int status);

}  // namespace quorvel::platform
