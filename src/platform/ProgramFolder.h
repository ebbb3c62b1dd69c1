#pragma once

#include <optional>
#include <string>

namespace quorvel::platform {

// The folder that holds the running program's own binary, read from
// /proc/self/exe, so that the daemon names the quorvel-open installed
// beside it (build/bin for `make run`, /usr/bin for the package, PREFIX/bin
// after `cmake --install`).
//
// No state: safe from any thread.
class ProgramFolder {
 public:
  // The absolute folder, or none when /proc cannot say. A binary replaced
  // while it runs (a package upgrade) still names its folder.
  static std::optional<std::string> ofRunningProgram();

  // The absolute path of a program of ours beside the running one; the bare
  // name (found on PATH) when the folder cannot be read.
  static std::string siblingProgram(const std::string& name);
};

}  // namespace quorvel::platform
