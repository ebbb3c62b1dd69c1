#include <string>

#include <gtest/gtest.h>

#include "controller/LauncherTestSupport.h"

namespace quorvel {
namespace {

using LauncherPathTest = testkit::LauncherTest;

// Whatever the label, the launcher is one visible file directly inside the
// desktop folder: "/", ":" and NUL are replaced, a leading "." too, an empty
// label gets a name, and a long one is cut to fit with ".desktop".
TEST_F(LauncherPathTest, LauncherLiesDirectlyInTheDesktopFolder) {
  struct Case {
    std::string label;
    std::string name;
  };
  const Case cases[] = {
      {"My Disk", "My Disk"},
      {"a/b", "a-b"},
      {"a:b", "a-b"},
      {"/", "-"},
      {std::string("a\0b", 3), "a-b"},
      {"../../x", "-.-..-x"},
      {"..", "-."},
      {".", "-"},
      {".hidden", "-hidden"},
      {"", "Disk"},
      {"say \"hi\"", "say \"hi\""},
      {"Müll\\ \t*?", "Müll\\ \t*?"},
      {std::string(300, 'L'), std::string(247, 'L')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("label: " + c.label);
    auto alias = peer()._getAliasPathForDisk(*makeDisk(c.label));
    ASSERT_TRUE(alias.has_value());
    EXPECT_EQ(*alias, desktop() + "/" + c.name);
    std::string launcherPath = *alias + ".desktop";
    EXPECT_LE(launcherPath.size() - desktop().size() - 1, 255u);
    EXPECT_EQ(launcherPath.rfind('/'), desktop().size());
    EXPECT_EQ(launcherPath.find('\0'), std::string::npos);
  }
}

TEST_F(LauncherPathTest, AliasPathFollowsTheDesktopFolderAnew) {
  auto disk = makeDisk("Disk");
  EXPECT_EQ(peer()._getAliasPathForDisk(*disk), desktop() + "/Disk");
  testkit::writeFile(home() + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  EXPECT_EQ(peer()._getAliasPathForDisk(*disk), home() + "/Bureau/Disk");
}

TEST_F(LauncherPathTest, EncodesALabelAsOnePathElement) {
  struct Case {
    std::string text;
    std::optional<std::string> encoded;
  };
  const Case cases[] = {
      {"My Disk", "My%20Disk"},
      {"", ""},
      {"AZaz09-._~!&'()*+,;=:@", "AZaz09-._~!&'()*+,;=:@"},
      {"$HOME", "%24HOME"},  // Xfce would keep the backslash of \$ in Exec
      {"a/b?c#d%e", "a%2Fb%3Fc%23d%25e"},
      {"\"<>[]{}|\\^`", "%22%3C%3E%5B%5D%7B%7D%7C%5C%5E%60"},
      {std::string("\0\n\r\t\x7f", 5), "%00%0A%0D%09%7F"},
      {"M\xc3\xbcll", std::nullopt},  // not representable in ASCII
      {"\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    EXPECT_EQ(peer()._encodeURLString(c.text), c.encoded);
  }
}

TEST_F(LauncherPathTest, VersionThresholdIsTenSix) {
  const std::pair<int32_t, bool> cases[] = {
      {0, false}, {-1, false}, {0x1058, false}, {0x105F, false}, {0x1060, true}, {0x1070, true},
  };
  for (const auto& [version, direct] : cases) {
    SCOPED_TRACE(version);
    version_ = version;
    EXPECT_EQ(peer().removesLaunchersDirectly(), direct);
  }
}

}  // namespace
}  // namespace quorvel
