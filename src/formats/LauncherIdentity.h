#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// Which file a launcher is: the device and inode it was written to, and the
// SHA-256 (lower-case hex) of the bytes written.
struct LauncherIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string sha256;
  bool operator==(const LauncherIdentity&) const = default;
};

}  // namespace quorvel
