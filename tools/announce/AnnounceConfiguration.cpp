#include "AnnounceConfiguration.h"

#include <arpa/inet.h>

#include <algorithm>
#include <utility>

#include "daemon/ConfigurationFile.h"
#include "daemon/ListenerConfiguration.h"

namespace quorvel {

std::optional<PropertyValue> AnnounceConfiguration::daemonConfiguration() {
  return ConfigurationFile::read(ConfigurationFile::Lookup::READ_ONLY);
}

ConfiguredDestinations AnnounceConfiguration::destinationsOf(
    const std::optional<PropertyValue>& config) {
  const ListenerConfiguration listeners = ListenerConfiguration::read(config);
  ConfiguredDestinations result;
  result.joinsGroups = listeners.joinIGMP;
  if (listeners.addressesNotAList) {
    result.notes.push_back("MulticastAddresses in the configuration is not a list");
    return result;
  }
  auto which = [](size_t position) {
    return "group entry " + std::to_string(position + 1) + " of MulticastAddresses";
  };
  // The daemon's skips and this tool's own, in the order of the list.
  std::vector<std::pair<size_t, std::string>> notes;
  for (const ListenerConfiguration::SkippedEntry& skipped : listeners.skipped) {
    notes.emplace_back(skipped.position,
                       which(skipped.position) +
                           (skipped.reason == ListenerConfiguration::Skip::NOT_A_PAIR
                                ? " is not a [group, port] pair; the daemon skips it"
                                : " has no group text; the daemon skips it"));
  }
  for (const ListenerConfiguration::Entry& entry : listeners.entries) {
    in_addr address{};
    if (inet_aton(entry.group.c_str(), &address) == 0) {
      notes.emplace_back(entry.position,
                         which(entry.position) + ": \"" + entry.group + "\" is no IPv4 address; skipped");
      continue;
    }
    if (entry.port < 1 || entry.port > 65535) {
      notes.emplace_back(entry.position,
                         which(entry.position) + ": its port is not from 1 to 65535, so the daemon "
                         "cannot listen there; skipped");
      continue;
    }
    result.destinations.push_back({entry.group, static_cast<uint16_t>(entry.port)});
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& note : notes) result.notes.push_back(std::move(note.second));
  return result;
}

std::vector<AnnounceDestination> AnnounceConfiguration::resolve(
    const AnnounceOptions& options, const ConfiguredDestinations& configured) {
  if (options.to && options.port) return {{*options.to, *options.port}};
  std::vector<AnnounceDestination> destinations;
  for (const AnnounceDestination& entry : configured.destinations) {
    AnnounceDestination destination{options.to.value_or(entry.address),
                                    options.port.value_or(entry.port)};
    if (std::find(destinations.begin(), destinations.end(), destination) == destinations.end()) {
      destinations.push_back(destination);
    }
  }
  return destinations;
}

std::vector<std::string> AnnounceConfiguration::configurationPaths() {
  return ConfigurationFile::paths(ConfigurationFile::Lookup::READ_ONLY);
}

}  // namespace quorvel
