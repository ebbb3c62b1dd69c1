#pragma once

#include <string>
#include <string_view>

namespace quorvel::platform {

// Digests of bytes, through GLib.
//
// No state: safe from any thread.
class Checksum {
 public:
  // The SHA-256 of the bytes, in lower-case hex.
  static std::string sha256(std::string_view bytes);
};

}  // namespace quorvel::platform
