#include "daemon/ValueReading.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/PropertyValue.h"

namespace quorvel {
namespace {


PropertyValue text(const char* value) { return PropertyValue::fromString(value); }
PropertyValue integer(int64_t value) { return PropertyValue::fromInteger(value); }
PropertyValue real(double value) { return PropertyValue::fromReal(value); }
PropertyValue flag(bool value) { return PropertyValue::fromBoolean(value); }

struct IntCase {
  const char* name;
  PropertyValue value;
  int32_t expected;
};

TEST(ValueReadingTest, IntValueReadsEveryKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const IntCase cases[] = {
      {"integer", integer(5000), 5000},
      {"negative integer", integer(-42), -42},
      {"largest 32-bit", integer(2147483647), 2147483647},
      {"lowest 32-bit", integer(-2147483648LL), std::numeric_limits<int32_t>::min()},
      {"one above 32 bits", integer(2147483648LL), 0},
      {"one below 32 bits", integer(-2147483649LL), 0},
      {"2^32 plus a port", integer(4294967296LL + 5000), 0},
      {"real cut toward zero", real(5000.9), 5000},
      {"negative real cut toward zero", real(-7.9), -7},
      {"real within range", real(2147483647.5), 2147483647},
      {"real beyond range", real(3e9), 0},
      {"nan", real(nan), 0},
      {"infinity", real(-inf), 0},
      {"true", flag(true), 1},
      {"false", flag(false), 0},
      {"digits", text("5000"), 5000},
      {"white space and sign", text(" \t\n-12"), -12},
      {"plus sign", text("+7"), 7},
      {"digits then letters", text("80abc"), 80},
      {"fraction text", text("12.9"), 12},
      {"leading zeros", text("007"), 7},
      {"letter first", text("a80"), 0},
      {"sign alone", text("-"), 0},
      {"two signs", text("+-5"), 0},
      {"empty text", text(""), 0},
      {"space inside sign", text("- 5"), 0},
      {"text beyond 32 bits", text("2147483648"), 0},
      {"long digit run", text("99999999999999999999999999"), 0},
      {"text at the 32-bit edge", text("-2147483648"), std::numeric_limits<int32_t>::min()},
      {"array", PropertyValue::fromArray({integer(5)}), 0},
      {"dictionary", PropertyValue::fromDictionary({{"a", integer(5)}}), 0},
      {"date", PropertyValue::fromDate(PropertyValue::Date(std::chrono::seconds(5))), 0},
      {"data", PropertyValue::fromData({'5'}), 0},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(intValue(&c.value), c.expected);
  }
  EXPECT_EQ(intValue(nullptr), 0);
}

struct BoolCase {
  const char* name;
  PropertyValue value;
  bool expected;
};

TEST(ValueReadingTest, BoolValueReadsEveryKind) {
  const BoolCase cases[] = {
      {"true", flag(true), true},
      {"false", flag(false), false},
      {"one", integer(1), true},
      {"zero", integer(0), false},
      {"negative", integer(-3), true},
      {"beyond 32 bits", integer(1LL << 40), true},
      {"real", real(0.25), true},
      {"real zero", real(0.0), false},
      {"YES", text("YES"), true},
      {"yes", text("yes"), true},
      {"true text", text("true"), true},
      {"T", text("T"), true},
      {"digit", text("5"), true},
      {"white space, sign, zeros", text("  -007"), true},
      {"zeros then Y", text("00y"), true},
      {"zero", text("0"), false},
      {"zeros only", text("000"), false},
      {"NO", text("NO"), false},
      {"false text", text("false"), false},
      {"empty", text(""), false},
      {"space only", text("   "), false},
      {"sign only", text("+"), false},
      {"letter", text("x1"), false},
      {"two signs", text("--1"), false},
      {"array", PropertyValue::fromArray({flag(true)}), false},
      {"dictionary", PropertyValue::fromDictionary({{"a", flag(true)}}), false},
      {"date", PropertyValue::fromDate(PropertyValue::Date(std::chrono::seconds(5))), false},
      {"data", PropertyValue::fromData({'Y'}), false},
  };
  for (const BoolCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boolValue(&c.value), c.expected);
  }
  EXPECT_FALSE(boolValue(nullptr));
}

}  // namespace
}  // namespace quorvel
