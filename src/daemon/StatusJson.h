#pragma once

#include <string>

#include "daemon/DaemonStatus.h"

namespace quorvel {

// `quorvel --status --json` for scripts: the same as StatusText, as one
// JSON object, times in UTC (ISO 8601).
//
// No state: safe from any thread.
class StatusJson {
 public:
  // As of the wall-clock time `now`.
  static std::string render(const DaemonStatus& status, double now);
};

}  // namespace quorvel
