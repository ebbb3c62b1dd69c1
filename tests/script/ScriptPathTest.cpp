#include "script/ScriptPath.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace quorvel::script {
namespace {

using namespace std::string_literals;

TEST(ScriptPath, ConvertsExactlyBothWays) {
  struct Case {
    std::string posix;
    std::string script;
  } cases[] = {
      {"/", ""},
      {"/home/u/Desktop", "home:u:Desktop"},
      {"/home/u/Desktop/", "home:u:Desktop:"},
      {"/home/u/Desktop/a:b.app", "home:u:Desktop:a/b.app"},
      {"/a//b", "a::b"},
      {"//", ":"},
      {"/x/../y", "x:..:y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScriptPath::fromPosix(c.posix), c.script) << c.posix;
    EXPECT_EQ(ScriptPath::toPosix(c.script), c.posix) << c.script;
  }
  EXPECT_FALSE(ScriptPath::fromPosix("relative/path").has_value());
  EXPECT_FALSE(ScriptPath::fromPosix("").has_value());

  std::mt19937 random(7);
  const std::string alphabet = "/:.a \\\"\n\0"s;
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  for (int round = 0; round < 2000; ++round) {
    std::string posix = "/";
    for (int i = 0; i < round % 24; ++i) posix += alphabet[pick(random)];
    ASSERT_EQ(ScriptPath::toPosix(*ScriptPath::fromPosix(posix)), posix);
    std::string script = posix.substr(1);
    ASSERT_EQ(ScriptPath::fromPosix(ScriptPath::toPosix(script)), script);
  }
}

TEST(ScriptPath, FoldersAndItems) {
  EXPECT_EQ(ScriptPath::folderFromPosix("/home/u/Desktop"), "home:u:Desktop:");
  EXPECT_EQ(ScriptPath::folderFromPosix("/home//u/./Desk:top/"), "home:u:Desk/top:");
  EXPECT_EQ(ScriptPath::folderFromPosix("/"), "");
  EXPECT_FALSE(ScriptPath::folderFromPosix("Desktop").has_value());

  EXPECT_EQ(ScriptPath::itemPath("home:u:a/b", true), "/home/u/a:b");
  EXPECT_EQ(ScriptPath::itemPath("home:u:dir:", false), "/home/u/dir");
  EXPECT_FALSE(ScriptPath::itemPath("home:u:dir:", true).has_value());
  for (const std::string& refused :
       {""s, ":"s, "home::u"s, "home:.:u"s, "home:u:.."s, "..:etc"s, "home:u\0x"s}) {
    EXPECT_FALSE(ScriptPath::itemPath(refused, false).has_value()) << refused;
  }
}

}  // namespace
}  // namespace quorvel::script
