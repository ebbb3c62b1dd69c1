#include "presentation/LauncherScripts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/MemoryScriptHost.h"
#include "script/ScriptRuntime.h"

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

TEST(LauncherScripts, BothScriptsCompile) {
  for (const std::string& source : {LauncherScripts::launcherScript("10.0.0.2", "Disk", "Disk"),
                                    LauncherScripts::removalScript("Disk.app")}) {
    std::string error;
    EXPECT_TRUE(script::ScriptRuntime::compile(source, &error).has_value())
        << source << ": " << error;
  }
}

// Against the interpreter, on a desktop in memory.
TEST(LauncherScripts, RemovalScriptTrashesOnlyAnItemThatExists) {
  const std::string DESKTOP = "/home/u/Desktop";
  script::MemoryScriptHost host(DESKTOP);
  host.addItem(DESKTOP + "/Other.app");
  host.addItem(DESKTOP + "/Folder \"Disk\".app/inner");
  const auto before = host.paths();
  EXPECT_TRUE(script::ScriptRuntime::run(LauncherScripts::removalScript("Missing.app"), host));
  EXPECT_EQ(host.paths(), before);
  EXPECT_TRUE(host.trashed().empty());
  // A name that would leave the desktop is refused before anything is asked.
  EXPECT_FALSE(script::ScriptRuntime::run(LauncherScripts::removalScript(".."), host));
  EXPECT_TRUE(host.trashed().empty());

  EXPECT_TRUE(script::ScriptRuntime::run(LauncherScripts::removalScript("Folder \"Disk\".app"), host));
  EXPECT_EQ(host.trashed(), std::vector<std::string>{DESKTOP + "/Folder \"Disk\".app"});
  EXPECT_FALSE(host.itemExists(DESKTOP + "/Folder \"Disk\".app/inner"));
  EXPECT_TRUE(host.itemExists(DESKTOP + "/Other.app"));
}

}  // namespace
}  // namespace quorvel
