#include "daemon/ListenerConfiguration.h"

#include "base/PropertyValue.h"
#include "daemon/ConfigurationKeys.h"
#include "daemon/ValueReading.h"

namespace quorvel {

namespace {

// A text with no digit where the number would begin, after blanks and a
// sign: it reads as 0, which is not what its writer meant.
std::string notANumber(const PropertyValue& value) {
  const std::string* text = value.asString();
  if (text == nullptr) return std::string();
  size_t at = text->find_first_not_of(" \t\n\v\f\r");
  if (at != std::string::npos && ((*text)[at] == '+' || (*text)[at] == '-')) ++at;
  if (at < text->size() && (*text)[at] >= '0' && (*text)[at] <= '9') return std::string();
  return text->empty() ? std::string("\"\"") : *text;
}

}  // namespace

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
    const PropertyValue& port = (*pair)[1];
    result.entries.push_back({*group, intValue(&port), position, notANumber(port)});
  }
  return result;
}

}  // namespace quorvel
