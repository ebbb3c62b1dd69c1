#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/PropertyValue.h"

namespace quorvel::platform {

// The largest property-list file that is read.
inline constexpr size_t MAXIMUM_PROPERTY_LIST_FILE_SIZE = 1 << 20;

// Reads a property-list file whose top level is a dictionary. None when the
// file is missing or unreadable, does not parse, or holds something other
// than a dictionary at its top level. When the file is refused for what it
// is (not a regular file, larger than MAXIMUM_PROPERTY_LIST_FILE_SIZE, or
// beyond the limits above), refusal (when given) receives the reason for a
// log line; otherwise it is left empty.
std::optional<PropertyValue> readPropertyListFile(const std::string& path,
                                                  std::string* refusal = nullptr);

}  // namespace quorvel::platform
