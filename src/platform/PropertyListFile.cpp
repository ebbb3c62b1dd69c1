#include "platform/PropertyListFile.h"

#include "platform/PropertyList.h"
#include "platform/RegularFile.h"

namespace quorvel::platform {

std::optional<PropertyValue> readPropertyListFile(const std::string& path, std::string* refusal) {
  RegularFile::Contents contents = RegularFile::read(path, MAXIMUM_PROPERTY_LIST_FILE_SIZE);
  if (!contents.wasRead()) {
    if (contents.refused() && refusal != nullptr) *refusal = contents.reason;
    return std::nullopt;
  }
  std::optional<PropertyValue> value = parsePropertyList(contents.bytes, refusal);
  if (!value || value->kind() != PropertyValue::Kind::DICTIONARY) return std::nullopt;
  return value;
}

}  // namespace quorvel::platform
