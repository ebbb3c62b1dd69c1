#pragma once

#include <string>

namespace quorvel {

// `quorvel --status [--json]`: what the daemon running for this user and
// desktop folder reports in its status file. It only reads: it creates no
// folder and no file, and takes no lock.
//
// Stateless; runs in the process of the command, not in the daemon.
class StatusCommand {
 public:
  static constexpr int EXIT_RUNNING = 0;
  static constexpr int EXIT_NOT_RUNNING = 1;

  // The text (or JSON document) for standard output and the exit status:
  // EXIT_RUNNING with the status, EXIT_NOT_RUNNING when no daemon runs for
  // the desktop folder or its status cannot be read.
  static int run(bool json, std::string* output);
};

}  // namespace quorvel
