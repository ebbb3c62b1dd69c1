#pragma once

#include <cstdint>

namespace quorvel {

class PropertyValue;

// The readings of configuration values as numbers and flags. They accept a
// value of any kind, or none (nullptr) for a missing one, and never fail:
// a value that has no such reading gives 0 or false.
//
// intValue:
//   integer    its value
//   real       its whole part, the fraction cut off toward zero
//   boolean    1 or 0
//   text       the decimal integer at its start, after leading white space
//              and an optional sign; 0 when it starts with anything else
//   otherwise  0 (dictionaries, arrays, dates, bytes, missing)
// A number outside the signed 32-bit range, whether an integer, a real or
// the digits of a text, reads as 0 as well, the same as a missing value:
// cutting it down to 32 bits would turn a wrong port or period into an
// unrelated valid one.
//
// boolValue:
//   boolean    its value
//   integer    true when it is not 0
//   real       true when it is not 0 (a NaN is not 0)
//   text       true when, after leading white space, an optional sign and
//              leading zeros, it begins with Y, y, T, t or a digit 1 to 9
//   otherwise  false
//
// Pure functions, callable from any thread.
int32_t intValue(const PropertyValue* value);
bool boolValue(const PropertyValue* value);

}  // namespace quorvel
