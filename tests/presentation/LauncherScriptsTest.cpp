#include "presentation/LauncherScripts.h"

#include <string>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace std::string_literals;

TEST(LauncherScripts, LauncherScriptIsTheSixLinesWithEveryPlaceholderEscaped) {
  struct Case {
    std::string address;
    std::string encodedLabel;
    std::string launcherFileName;
    std::string line3;
    std::string line6;
  } cases[] = {
      {"192.168.1.20", "USB%20Disk", "USB Disk.desktop",
       "open location \"smb://guest:@192.168.1.20/USB%20Disk\"\n",
       "store script myScript in (path to desktop as text) & \"USB Disk.desktop\""},
      {"10.0.0.1", "a%22b", "a\"b.desktop", "open location \"smb://guest:@10.0.0.1/a%22b\"\n",
       "store script myScript in (path to desktop as text) & \"a\\\"b.desktop\""},
      {"10.0.0.1\" & \"x", "back%5Cslash", "back\\slash.desktop",
       "open location \"smb://guest:@10.0.0.1\\\" & \\\"x/back%5Cslash\"\n",
       "store script myScript in (path to desktop as text) & \"back\\\\slash.desktop\""},
      {"host\nline", "x\ry", "two\nlines\r.desktop",
       "open location \"smb://guest:@host\\nline/x\\ry\"\n",
       "store script myScript in (path to desktop as text) & \"two\\nlines\\r.desktop\""},
      {"", "", ".desktop", "open location \"smb://guest:@/\"\n",
       "store script myScript in (path to desktop as text) & \".desktop\""},
  };
  for (const Case& c : cases) {
    std::string expected = "script myScript\n"
                           "tell application \"Finder\"\n" +
                           c.line3 +
                           "end tell\n"
                           "end script\n" +
                           c.line6;
    EXPECT_EQ(LauncherScripts::launcherScript(c.address, c.encodedLabel, c.launcherFileName),
              expected)
        << c.launcherFileName;
  }
}

TEST(LauncherScripts, RemovalScriptIsTheSevenLinesWithTheNameEscaped) {
  struct Case {
    std::string component;
    std::string line2;
  } cases[] = {
      {"USB Disk.app", "set myFile to desktopFolder & \"USB Disk.app\"\n"},
      {"say \"hi\".app", "set myFile to desktopFolder & \"say \\\"hi\\\".app\"\n"},
      {"a\\b.app", "set myFile to desktopFolder & \"a\\\\b.app\"\n"},
      {"a\nb\rc.app", "set myFile to desktopFolder & \"a\\nb\\rc.app\"\n"},
  };
  for (const Case& c : cases) {
    std::string expected =
        "set desktopFolder to (path to desktop folder as Unicode text)\n" + c.line2 +
        "tell application \"Finder\"\n"
        "if exists myFile then\n"
        "delete myFile\n"
        "end if\n"
        "end tell";
    EXPECT_EQ(LauncherScripts::removalScript(c.component), expected) << c.component;
  }
}

}  // namespace
}  // namespace quorvel
