#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DiskEventDatagram.h"

namespace quorvel {

// What one run of quorvel-announce was asked to do.
struct AnnounceOptions {
  // The event and its fields; unused when raw is set.
  DiskEventFields fields;
  // A payload sent exactly as given instead of an event.
  std::optional<std::string> raw;
  // The destination; each one left out comes from the daemon's
  // configuration.
  std::optional<std::string> to;
  std::optional<uint16_t> port;
  // Interface name or IPv4 address that multicast leaves by and that the
  // datagrams come from.
  std::optional<std::string> interface;
  // Repeat every this many seconds; count limits the datagrams sent to each
  // destination (none: until SIGINT or SIGTERM).
  std::optional<double> everySeconds;
  std::optional<uint64_t> count;
  int ttl = 1;
  bool ttlGiven = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// The outcome of reading the command line: the options, or the reason the
// command line is wrong.
struct AnnounceCommandLineResult {
  std::optional<AnnounceOptions> options;
  std::string error;
};

// Reads and checks quorvel-announce's command line. Everything that can be
// told from the arguments alone is checked here, so that a wrong command
// line sends nothing. Stateless.
class AnnounceCommandLine {
 public:
  // The arguments without the program name.
  static AnnounceCommandLineResult parse(const std::vector<std::string>& arguments);

  // The --help text.
  static std::string helpText();

  // A note for an --every so long that the daemon withdraws the disk
  // between two reports; none otherwise.
  static std::optional<std::string> intervalNote(const AnnounceOptions& options);
};

}  // namespace quorvel
