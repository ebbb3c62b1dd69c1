#pragma once

#include <string>
#include <vector>

namespace quorvel {

// What the daemon was asked to do by its command line.
enum class DaemonCommand {
  RUN,          // no arguments, or --verbose: the daemon itself
  HELP,         // --help: the usage text to standard output
  VERSION,      // --version: the version to standard output
  STATUS,       // --status [--json]: what the running daemon reports
  USAGE_ERROR,  // anything else: one line to standard error
};

struct DaemonCommandLineResult {
  DaemonCommand command = DaemonCommand::RUN;
  bool verbose = false;  // --verbose: also log every accepted datagram
  std::string error;     // the one-line message of a usage error
  bool json = false;     // --status --json
};

// The daemon takes no configuration from its command line; it answers
// --help, --version and --status (with --json for scripts), so that trying
// any of them never starts a daemon, and takes --verbose, which logs more.
// Stateless.
class DaemonCommandLine {
 public:
  // Exit statuses of the entry point besides 0.
  static constexpr int EXIT_USAGE = 2;
  static constexpr const char* USAGE =
      "quorvel [--verbose | --help | --version | --status [--json]]";

  // The arguments without the program name.
  static DaemonCommandLineResult parse(const std::vector<std::string>& arguments);

  static std::string helpText();
  static std::string versionText();
};

}  // namespace quorvel
