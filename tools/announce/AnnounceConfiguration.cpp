#include "AnnounceConfiguration.h"

#include <arpa/inet.h>

#include <algorithm>

#include "daemon/DiskMounter.h"
#include "daemon/ValueReading.h"
#include "launchers/DirectoryFinder.h"

namespace quorvel {

namespace {

const char* const CONFIG_FILE_NAME = "Quorvel Config.plist";

}  // namespace

std::optional<platform::PropertyValue> AnnounceConfiguration::daemonConfiguration() {
  DiskMounter daemon;
  return daemon._getConfigDictionary();
}

ConfiguredDestinations AnnounceConfiguration::destinationsOf(
    const std::optional<platform::PropertyValue>& config) {
  ConfiguredDestinations result;
  if (!config) return result;
  result.joinsGroups = boolValue(config->find("JoinIGMP"));
  const platform::PropertyValue* list = config->find("MulticastAddresses");
  if (list == nullptr) return result;
  const platform::PropertyValue::Array* entries = list->asArray();
  if (entries == nullptr) {
    result.notes.push_back("MulticastAddresses in the configuration is not a list");
    return result;
  }
  for (size_t i = 0; i < entries->size(); ++i) {
    std::string which = "group entry " + std::to_string(i + 1) + " of MulticastAddresses";
    const platform::PropertyValue::Array* entry = (*entries)[i].asArray();
    if (entry == nullptr || entry->size() != 2) {
      result.notes.push_back(which + " is not a [group, port] pair; the daemon skips it");
      continue;
    }
    const std::string* group = (*entry)[0].asString();
    if (group == nullptr) {
      result.notes.push_back(which + " has no group text; the daemon skips it");
      continue;
    }
    in_addr address{};
    if (inet_aton(group->c_str(), &address) == 0) {
      result.notes.push_back(which + ": \"" + *group + "\" is no IPv4 address; skipped");
      continue;
    }
    int32_t port = intValue(&(*entry)[1]);
    if (port < 1 || port > 65535) {
      result.notes.push_back(which + ": its port is not from 1 to 65535, so the daemon cannot "
                             "listen there; skipped");
      continue;
    }
    result.destinations.push_back({*group, static_cast<uint16_t>(port)});
  }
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
  std::vector<std::string> paths;
  if (auto user = DirectoryFinder::UserApplicationSupportDirectory()) {
    paths.push_back(*user + "/" + CONFIG_FILE_NAME);
  }
  if (auto local = DirectoryFinder::LocalApplicationSupportDirectory()) {
    paths.push_back(*local + "/" + CONFIG_FILE_NAME);
  }
  return paths;
}

}  // namespace quorvel
