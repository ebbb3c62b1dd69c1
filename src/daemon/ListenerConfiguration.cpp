#include "daemon/ListenerConfiguration.h"

#include "daemon/ValueReading.h"
#include "platform/PropertyList.h"

namespace quorvel {

namespace {

constexpr const char* KEY_REFRESH_RATE = "IGMPMembershipRefreshRate";
constexpr const char* KEY_JOIN_IGMP = "JoinIGMP";
constexpr const char* KEY_MULTICAST_ADDRESSES = "MulticastAddresses";

}  // namespace

ListenerConfiguration ListenerConfiguration::read(
    const std::optional<platform::PropertyValue>& config) {
  auto lookUp = [&config](const char* key) -> const platform::PropertyValue* {
    return config ? config->find(key) : nullptr;
  };

  ListenerConfiguration result;
  result.refreshRate = intValue(lookUp(KEY_REFRESH_RATE));
  result.joinIGMP = boolValue(lookUp(KEY_JOIN_IGMP));

  // A value that is no list is as good as no value.
  const platform::PropertyValue* addresses = lookUp(KEY_MULTICAST_ADDRESSES);
  const platform::PropertyValue::Array* entries =
      addresses != nullptr ? addresses->asArray() : nullptr;
  if (entries == nullptr) return result;
  for (const platform::PropertyValue& entry : *entries) {
    const platform::PropertyValue::Array* pair = entry.asArray();
    if (pair == nullptr || pair->size() != 2) continue;
    const std::string* group = (*pair)[0].asString();
    if (group == nullptr) continue;
    result.entries.push_back({*group, intValue(&(*pair)[1])});
  }
  return result;
}

}  // namespace quorvel
