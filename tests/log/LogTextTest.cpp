#include "log/LogText.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(LogTextTest, EscapesWhatCouldForgeALine) {
  struct Case {
    std::string raw;
    std::string logged;
  };
  const Case cases[] = {
      {"Holiday Photos 2024", "Holiday Photos 2024"},
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x07\x1b\x1f", "\\x07\\x1b\\x1f"},
      {"del\x7f", "del\\x7f"},
      // A backslash is doubled, so that "\\n" sent as text stays apart from
      // an escaped line feed.
      {"back\\slash \\n", "back\\\\slash \\\\n"},
      {"%@ %d \"quoted\" ~", "%@ %d \"quoted\" ~"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(escapeForLog(c.raw), c.logged);
    EXPECT_EQ(describe(std::optional<std::string>(c.raw)), c.logged);
  }
  EXPECT_EQ(describe(std::nullopt), "(null)");
}

}  // namespace
}  // namespace quorvel
