#pragma once

#include <optional>
#include <string>

namespace quorvel::platform {

// The folder that holds the running program's own binary (from
// /proc/self/exe), so that the daemon finds the programs installed beside
// it: build/bin under make run, PREFIX/bin after an install. None when it
// cannot be read. Safe from any thread.
std::optional<std::string> executableDirectory();

}  // namespace quorvel::platform
