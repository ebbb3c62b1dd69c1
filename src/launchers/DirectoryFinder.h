#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

// Locates the user's desktop folder and the daemon's support directories,
// the folder "Quorvel" in the user's and in the machine's configuration
// folder. A support directory is created, with its parents, each time it is
// asked for; the desktop is only located.
//
// No state and no cache: every call searches afresh, from any thread.
class DirectoryFinder {
 public:
  static std::optional<std::string> desktopDirectory();
  static std::optional<std::string> LocalApplicationSupportDirectory();
  static std::optional<std::string> UserApplicationSupportDirectory();

  static std::optional<std::string> _findOrCreateDirectory(uint64_t folder, uint64_t domain,
                                                           const std::optional<std::string>& component);
};

}  // namespace quorvel
