#pragma once

#include <string>

#include "daemon/DaemonStatus.h"

namespace quorvel {

// `quorvel --status` for people: what the running daemon serves, its
// configuration, its listeners and each listed disk with its last report
// (local time) and when it expires. Control characters of the daemon's
// texts are shown, not sent to the terminal.
//
// No state: safe from any thread.
class StatusText {
 public:
  // As of the wall-clock time `now`.
  static std::string render(const DaemonStatus& status, double now);
};

}  // namespace quorvel
