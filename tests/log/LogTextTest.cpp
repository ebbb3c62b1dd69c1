#include "log/LogText.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The escape itself has its table with the other text rules
// (tests/base/TextRulesTest.cpp); here, what a log line makes of a field.
TEST(LogTextTest, DescribesAFieldEscapedOrAsAbsent) {
  EXPECT_EQ(describe(std::optional<std::string>("Holiday Photos")), "Holiday Photos");
  EXPECT_EQ(describe(std::optional<std::string>("a\nForged line\\")), "a\\nForged line\\\\");
  EXPECT_EQ(describe(std::optional<std::string>("")), "");
  EXPECT_EQ(describe(std::nullopt), "(null)");
}

}  // namespace
}  // namespace quorvel
