#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/PropertyListNesting.h"
#include "base/PropertyValue.h"

namespace quorvel::platform {

// The property-list forms that libplist reads and writes, and the one door
// to it: lists in, values out, and back. Stateless and safe from any
// thread.
enum class PropertyListFormat { XML, BINARY };

// Parses a property list in either form (the form is told by its first
// bytes). None for anything that does not parse. A dictionary entry whose
// key holds a NUL byte is left out: no key the system reads has one. A list
// beyond the nesting limits (base/PropertyListNesting) gives none, with the
// reason in whyNot when given ("it is nested deeper than 64 levels").
std::optional<PropertyValue> parsePropertyList(std::string_view bytes,
                                               std::string* whyNot = nullptr);

// The value written out in the given form; none if the library refuses it.
// Tools and tests use this to make configuration files.
std::optional<std::string> serializePropertyList(const PropertyValue& value,
                                                 PropertyListFormat format);

}  // namespace quorvel::platform
