#include "daemon/ListenerConfiguration.h"

#include "base/PropertyValue.h"
#include "daemon/ConfigurationKeys.h"
#include "daemon/ValueReading.h"

namespace quorvel {

ListenerConfiguration ListenerConfiguration::read(
    const std::optional<PropertyValue>& config) {
  auto lookUp = [&config](const char* key) -> const PropertyValue* {
    return config ? config->find(key) : nullptr;
  };

  ListenerConfiguration result;
  result.refreshRate = intValue(lookUp(KEY_REFRESH_RATE));
  result.joinIGMP = boolValue(lookUp(KEY_JOIN_IGMP));

  // A value that is no list is as good as no value.
  const PropertyValue* addresses = lookUp(KEY_MULTICAST_ADDRESSES);
  const PropertyValue::Array* entries =
      addresses != nullptr ? addresses->asArray() : nullptr;
  if (entries == nullptr) {
    result.addressesNotAList = addresses != nullptr;
    return result;
  }
  for (size_t position = 0; position < entries->size(); ++position) {
    const PropertyValue::Array* pair = (*entries)[position].asArray();
    if (pair == nullptr || pair->size() != 2) {
      result.skipped.push_back({position, Skip::NOT_A_PAIR});
      continue;
    }
    const std::string* group = (*pair)[0].asString();
    if (group == nullptr) {
      result.skipped.push_back({position, Skip::NO_GROUP_TEXT});
      continue;
    }
    result.entries.push_back({*group, intValue(&(*pair)[1]), position});
  }
  return result;
}

}  // namespace quorvel
