#pragma once

#include <optional>
#include <string>
#include <vector>

#include "AnnounceCommandLine.h"
#include "AnnounceSender.h"
#include "base/PropertyValue.h"

namespace quorvel {

// The destinations the daemon's configuration names, read the way the
// daemon reads it.
struct ConfiguredDestinations {
  // One per group entry the daemon would listen on, in the file's order.
  std::vector<AnnounceDestination> destinations;
  // Why group entries were passed over, for the user.
  std::vector<std::string> notes;
  // JoinIGMP: without it the daemon hears no group, only its ports.
  bool joinsGroups = false;
};

// Where quorvel-announce sends by default: the [group, port] entries of
// MulticastAddresses in the configuration that the daemon itself would read
// (the user's file, else the machine-wide one), looked up and read by the
// daemon's own code so that the two can never disagree.
//
// Stateless; the lookup only reads, and creates no folder.
class AnnounceConfiguration {
 public:
  // The daemon's configuration dictionary, or none without one.
  static std::optional<PropertyValue> daemonConfiguration();

  // The destinations of a configuration dictionary. Entries the daemon
  // skips, or whose listener could not start (a port outside 1 to 65535, a
  // group that is no IPv4 address), are passed over with a note.
  static ConfiguredDestinations destinationsOf(const std::optional<PropertyValue>& config);

  // Where this run sends: the --to and --port of the command line, each one
  // left out taken from every configured entry, without repeats.
  static std::vector<AnnounceDestination> resolve(const AnnounceOptions& options,
                                                  const ConfiguredDestinations& configured);

  // The two files the daemon looks at, for messages.
  static std::vector<std::string> configurationPaths();
};

}  // namespace quorvel
