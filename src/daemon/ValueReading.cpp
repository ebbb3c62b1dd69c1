#include "daemon/ValueReading.h"

#include <cmath>
#include <limits>
#include <string>

#include "base/PropertyValue.h"

namespace quorvel {

namespace {

constexpr int64_t INT32_LOWEST = std::numeric_limits<int32_t>::min();
constexpr int64_t INT32_HIGHEST = std::numeric_limits<int32_t>::max();

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

size_t skipWhiteSpace(const std::string& text, size_t at) {
  while (at < text.size() && isWhiteSpace(text[at])) ++at;
  return at;
}

int32_t inRangeOrZero(int64_t number) {
  if (number < INT32_LOWEST || number > INT32_HIGHEST) return 0;
  return static_cast<int32_t>(number);
}

int32_t textIntValue(const std::string& text) {
  size_t at = skipWhiteSpace(text, 0);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // One past the 32-bit range is enough to know the number is out of it;
  // stop accumulating there so that long digit runs cannot overflow.
  constexpr int64_t LIMIT = INT32_HIGHEST + 2;
  int64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > LIMIT) magnitude = LIMIT;
  }
  return inRangeOrZero(negative ? -magnitude : magnitude);
}

int32_t realIntValue(double number) {
  if (std::isnan(number)) return 0;
  double whole = std::trunc(number);
  if (whole < static_cast<double>(INT32_LOWEST) || whole > static_cast<double>(INT32_HIGHEST)) {
    return 0;
  }
  return static_cast<int32_t>(whole);
}

bool textBoolValue(const std::string& text) {
  size_t at = skipWhiteSpace(text, 0);
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  while (at < text.size() && text[at] == '0') ++at;
  if (at >= text.size()) return false;
  char c = text[at];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

int32_t intValue(const PropertyValue* value) {
  if (value == nullptr) return 0;
  if (const int64_t* number = value->asInteger()) return inRangeOrZero(*number);
  if (const double* number = value->asReal()) return realIntValue(*number);
  if (const bool* flag = value->asBoolean()) return *flag ? 1 : 0;
  if (const std::string* text = value->asString()) return textIntValue(*text);
  return 0;
}

bool boolValue(const PropertyValue* value) {
  if (value == nullptr) return false;
  if (const bool* flag = value->asBoolean()) return *flag;
  if (const int64_t* number = value->asInteger()) return *number != 0;
  if (const double* number = value->asReal()) return *number != 0.0;
  if (const std::string* text = value->asString()) return textBoolValue(*text);
  return false;
}

}  // namespace quorvel
