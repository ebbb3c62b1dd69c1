#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel {

// The deepest nesting of dictionaries and arrays that is read (the top
// level counts as one), and the most values a binary list may expand to
// (a value that several containers refer to counts once for each). Past
// either, a list is refused before anything recurses over it: a list 30,000
// levels deep would overflow the stack, and a binary list whose containers
// share their elements level after level would take for ever to unfold.
inline constexpr int MAXIMUM_PROPERTY_LIST_DEPTH = 64;
inline constexpr size_t MAXIMUM_PROPERTY_LIST_VALUES = 1 << 20;

// Why a property list (XML or binary, told by its first bytes) must not be
// parsed because it goes beyond the limits above ("it is nested deeper than
// 64 levels"), or nullptr when it may be. Counted in one pass over the
// bytes, without parsing and without recursion. Stateless.
const char* checkPropertyListNesting(std::string_view bytes);

}  // namespace quorvel
