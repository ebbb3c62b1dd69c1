#include "platform/ScriptRuntime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launchers/LauncherScripts.h"
#include "platform/FileManager.h"
#include "platform/ScriptPath.h"
#include "support/FakeOpener.h"
#include "support/TempHome.h"

namespace quorvel::platform {
namespace {

using namespace std::string_literals;
using testkit::FakeOpener;
using testkit::listTree;
using testkit::readFile;
using testkit::writeFile;

const std::string SCRIPT_OBJECT =
    "script myScript\n"
    "tell application \"Finder\"\n"
    "open location \"smb://guest:@10.0.0.2/Disk\"\n"
    "end tell\n"
    "end script\n";

std::string storeLine(const std::string& name) {
  return "store script myScript in (path to desktop as text) & \"" +
         LauncherScripts::escapeScriptString(name) + "\"";
}

class ScriptRuntimeTest : public testkit::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_EQ(mkdir((root() + "/tools").c_str(), 0755), 0);
  }
  std::string tools() const { return root() + "/tools"; }
  // The tree that a script may change, without the fake openers.
  std::vector<std::string> tree() const { return listTree(home()); }
};

TEST_F(ScriptRuntimeTest, MalformedScriptsAreCompileErrorsAndDoNothing) {
  const std::string store = storeLine("x.app");
  const std::string open = "tell application \"Finder\"\nopen location \"smb://x\"\nend tell\n";
  std::string deepIfs = "tell application \"Finder\"\n";
  for (int i = 0; i <= ScriptParser::MAX_IF_DEPTH; ++i) deepIfs += "if exists \"tmp\" then\n";
  for (int i = 0; i <= ScriptParser::MAX_IF_DEPTH; ++i) deepIfs += "end if\n";
  deepIfs += "end tell\n";
  const std::string cases[] = {
      // Valid commands first, an error later: nothing at all may run.
      SCRIPT_OBJECT + store + "\nbeep",
      open + SCRIPT_OBJECT + store + "\nreturn",
      SCRIPT_OBJECT + store + " &",
      SCRIPT_OBJECT + store + " \"y\"",
      SCRIPT_OBJECT + store + "\n\"a bare value\"",
      SCRIPT_OBJECT + store + "\nend tell",
      // Spellings and commands the language does not have.
      SCRIPT_OBJECT + "store script myScript into (path to desktop as text) & \"x.app\"",
      SCRIPT_OBJECT + "store script myScript in (path to desktop) & \"x.app\"",
      SCRIPT_OBJECT + "store script myScript in (path to desktop as Unicode text) & \"x.app\"",
      SCRIPT_OBJECT + "store script myScript in (path to desktop folder as text) & \"x.app\"",
      SCRIPT_OBJECT + "store script myScript in (path to home folder as text) & \"x.app\"",
      SCRIPT_OBJECT + "store script myScript in",
      SCRIPT_OBJECT + "store script \"myScript\" in \"x.app\"",
      SCRIPT_OBJECT + "Store script myScript in (path to desktop as text) & \"x.app\"",
      "set x to (\"a\")\n",
      "set x to \"a\" & & \"b\"\n",
      "set x \"a\"\n",
      "set to to \"a\"\n",
      "set desktop to \"a\"\n",
      "(path to desktop as text)\n",
      "on run\nend run\n",
      // Blocks that do not close, or close the wrong block.
      "script myScript\ntell application \"Finder\"\nopen location \"smb://x\"\nend tell\n" + store,
      "script myScript\ntell application \"Finder\"\nopen location \"u\"\nend script\nend tell\n",
      "tell application \"Finder\"\nopen location \"u\"\n",
      "script myScript\nend script extra\n",
      "end\n",
      // Finder commands only within a tell block to Finder, blocks where they belong.
      "open location \"smb://x\"\n",
      "delete \"tmp:x\"\n",
      "if exists \"tmp:x\" then\nend if\n",
      "tell application \"System Events\"\nopen location \"smb://x\"\nend tell\n",
      "tell application Finder\nend tell\n",
      "tell application \"Finder\"\ntell application \"Finder\"\nend tell\nend tell\n",
      "tell application \"Finder\"\nscript s\nend script\nend tell\n",
      "script outer\nscript inner\nend script\nend script\n",
      "tell application \"Finder\"\nif exists \"tmp\" then delete \"tmp\"\nend if\nend tell\n",
      "tell application \"Finder\"\nif \"tmp\" then\nend if\nend tell\n",
      deepIfs,
  };
  FakeOpener opener(tools());
  const auto before = tree();
  for (const std::string& source : cases) {
    std::string error;
    EXPECT_FALSE(ScriptRuntime::compile(source, &error).has_value()) << source;
    EXPECT_FALSE(error.empty()) << source;
    EXPECT_FALSE(ScriptRuntime::run(source)) << source;
  }
  EXPECT_EQ(tree(), before);
  EXPECT_TRUE(opener.calls().empty());
}

TEST_F(ScriptRuntimeTest, WellFormedVariantsCompile) {
  const std::string cases[] = {
      LauncherScripts::launcherScript("10.0.0.2", "Disk", "Disk"),
      LauncherScripts::removalScript("Disk.app"),
      "\n\n  set a to \"x\" & \"y\"  \r\n\tset b to a & (path to desktop as text)\r",
      "tell application \"Finder\"\nif exists \"a\" then\nif exists \"b\" then\ndelete \"b\"\n"
      "end if\nend if\nend tell",
      "",
  };
  for (const std::string& source : cases) {
    std::string error;
    EXPECT_TRUE(ScriptRuntime::compile(source, &error).has_value()) << source << ": " << error;
  }
}

TEST_F(ScriptRuntimeTest, LauncherScriptStoresAnExecutableLauncherOnTheDesktop) {
  const auto before = tree();
  const LauncherDetails details{"USB Disk", std::string("4f1c-22"), std::string("/i/c.png")};
  ASSERT_TRUE(ScriptRuntime::run(
      LauncherScripts::launcherScript("10.0.0.2", "USB%20Disk", "USB Disk.desktop"), &details));
  std::string launcher = desktop() + "/USB Disk.desktop";
  struct stat info{};
  ASSERT_EQ(lstat(launcher.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(readFile(launcher),
            "[Desktop Entry]\nVersion=1.0\nType=Application\nName=USB Disk\n"
            "Exec=gio open \"smb://guest:@10.0.0.2/USB%%20Disk\"\nIcon=/i/c.png\n"
            "X-Quorvel-Disk=4f1c-22\n");

  // Without details the launcher is named after its file and has no mark.
  ASSERT_TRUE(ScriptRuntime::run(LauncherScripts::launcherScript("10.0.0.2", "x", "x.desktop")));
  EXPECT_EQ(readFile(desktop() + "/x.desktop"),
            "[Desktop Entry]\nVersion=1.0\nType=Application\nName=x\n"
            "Exec=gio open \"smb://guest:@10.0.0.2/x\"\n");

  auto expected = before;
  expected.push_back("Desktop/USB Disk.desktop");
  expected.push_back("Desktop/x.desktop");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree(), expected);  // no temporary file left behind
}

TEST_F(ScriptRuntimeTest, StoreNeverReplacesAnExistingItem) {
  writeFile(desktop() + "/file.app", "keep me");
  ASSERT_TRUE(FileManager::createDirectory(desktop() + "/folder.app"));
  writeFile(desktop() + "/folder.app/inside", "inside");
  ASSERT_EQ(symlink((root() + "/nowhere").c_str(), (desktop() + "/link.app").c_str()), 0);
  const auto before = tree();
  for (const char* name : {"file", "folder", "link"}) {
    EXPECT_FALSE(ScriptRuntime::run(
        LauncherScripts::launcherScript("10.0.0.2", "x", std::string(name) + ".app")))
        << name;
  }
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(readFile(desktop() + "/file.app"), "keep me");
  EXPECT_EQ(readFile(desktop() + "/folder.app/inside"), "inside");
  EXPECT_FALSE(testkit::exists(root() + "/nowhere"));
}

TEST_F(ScriptRuntimeTest, StoreWritesOnlyTheFileThatItsTextNames) {
  // Names that would reach outside the desktop, or name no file.
  const std::string refused[] = {"", ".", "..", ":", "..:x.app", ":x.app", "x.app:",
                                 "a::b.app", "..:..:..:x.app", "sub:..:..:x.app"};
  ASSERT_TRUE(FileManager::createDirectory(desktop() + "/sub"));
  const auto before = listTree(root());
  for (const std::string& name : refused) {
    EXPECT_FALSE(ScriptRuntime::run(SCRIPT_OBJECT + storeLine(name))) << name;
  }
  EXPECT_EQ(listTree(root()), before);

  // A "/" of a script path is part of the name; a ":" separates.
  ASSERT_TRUE(ScriptRuntime::run(SCRIPT_OBJECT + storeLine("a/b.app")));
  EXPECT_TRUE(testkit::exists(desktop() + "/a:b.app"));
  ASSERT_TRUE(ScriptRuntime::run(SCRIPT_OBJECT + storeLine("sub:in.app")));
  EXPECT_TRUE(testkit::exists(desktop() + "/sub/in.app"));
}

TEST_F(ScriptRuntimeTest, PathToDesktopFollowsTheDesktopFolderExactly) {
  struct Case {
    std::string entry;   // as written in user-dirs.dirs
    std::string folder;  // where the launcher must land
    bool stored;
  } cases[] = {
      {"$HOME/Desk:top", home() + "/Desk:top", true},
      {"$HOME/with space/", home() + "/with space", true},
      {"$HOME/./dot//Desktop", home() + "/dot/Desktop", true},
      // A ".." cannot be dropped without knowing where links lead: refused.
      {"$HOME/dot/../Desk:top", "", false},
  };
  for (const Case& c : cases) {
    if (c.stored) {
      ASSERT_TRUE(FileManager::createDirectory(c.folder));
    }
    writeFile(home() + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + c.entry + "\"\n");
    const auto before = listTree(root());
    EXPECT_EQ(ScriptRuntime::run(SCRIPT_OBJECT + storeLine("L.app")), c.stored) << c.entry;
    if (c.stored) {
      EXPECT_TRUE(testkit::exists(c.folder + "/L.app")) << c.entry;
      EXPECT_EQ(listTree(root()).size(), before.size() + 1) << c.entry;
    } else {
      EXPECT_EQ(listTree(root()), before) << c.entry;
    }
  }
}

TEST_F(ScriptRuntimeTest, OnlyAPlainOpenLocationHandlerCanBeStored) {
  auto withHandler = [](const std::string& handler) {
    return "set u to \"smb://x\"\nscript myScript\n" + handler + "end script\n" +
           storeLine("x.app");
  };
  const std::string refused[] = {
      withHandler(""),
      withHandler("tell application \"Finder\"\nend tell\n"),
      withHandler("tell application \"Finder\"\nopen location \"a\"\nopen location \"b\"\n"
                  "end tell\n"),
      withHandler("tell application \"Finder\"\nopen location u\nend tell\n"),
      withHandler("tell application \"Finder\"\nopen location (path to desktop as text)\n"
                  "end tell\n"),
      withHandler("tell application \"Finder\"\ndelete \"tmp:x\"\nend tell\n"),
      withHandler("set v to \"a\"\ntell application \"Finder\"\nopen location \"a\"\nend tell\n"),
      withHandler("tell application \"Finder\"\nopen location \"-x\"\nend tell\n"),
      // Not a script object at all.
      "set myScript to \"smb://x\"\n" + storeLine("x.app"),
      storeLine("x.app"),
  };
  const auto before = tree();
  for (const std::string& source : refused) {
    EXPECT_FALSE(ScriptRuntime::run(source)) << source;
  }
  EXPECT_EQ(tree(), before);

  // Literal pieces joined with "&" are still one literal URL; a variable
  // may name the object.
  ASSERT_TRUE(ScriptRuntime::run(
      withHandler("tell application \"Finder\"\nopen location \"smb://\" & \"h/s\"\nend tell\n") +
      "\nset other to myScript\nstore script other in (path to desktop as text) & \"y.app\""));
  EXPECT_NE(readFile(desktop() + "/x.app").find("\nExec=gio open \"smb://h/s\"\n"),
            std::string::npos);
  EXPECT_NE(readFile(desktop() + "/y.app").find("\nExec=gio open \"smb://h/s\"\n"),
            std::string::npos);
}

TEST_F(ScriptRuntimeTest, AFailingCommandEndsTheRun) {
  const std::string source = SCRIPT_OBJECT + storeLine("first.app") + "\n" +
                             storeLine("first.app") + "\n" + storeLine("second.app");
  EXPECT_FALSE(ScriptRuntime::run(source));
  EXPECT_TRUE(testkit::exists(desktop() + "/first.app"));
  EXPECT_FALSE(testkit::exists(desktop() + "/second.app"));

  // An unknown variable is a run error, not a compile error.
  const std::string unknown = SCRIPT_OBJECT + storeLine("third.app") +
                              "\nset a to missing\n" + storeLine("fourth.app");
  ASSERT_TRUE(ScriptRuntime::compile(unknown).has_value());
  EXPECT_FALSE(ScriptRuntime::run(unknown));
  EXPECT_TRUE(testkit::exists(desktop() + "/third.app"));
  EXPECT_FALSE(testkit::exists(desktop() + "/fourth.app"));
}

TEST_F(ScriptRuntimeTest, RemovalScriptMovesTheDesktopItemToTheTrash) {
  writeFile(desktop() + "/File Disk.app", "file");
  ASSERT_TRUE(FileManager::createDirectory(desktop() + "/Folder \"Disk\".app/inner"));
  writeFile(root() + "/target", "target");
  ASSERT_EQ(symlink((root() + "/target").c_str(), (desktop() + "/Link.app").c_str()), 0);

  for (const char* name : {"File Disk.app", "Folder \"Disk\".app", "Link.app"}) {
    EXPECT_TRUE(ScriptRuntime::run(LauncherScripts::removalScript(name))) << name;
    EXPECT_FALSE(testkit::exists(desktop() + "/" + name)) << name;
    EXPECT_TRUE(testkit::exists(trashFiles() + "/" + name)) << name;
  }
  EXPECT_EQ(readFile(trashFiles() + "/File Disk.app"), "file");
  EXPECT_TRUE(testkit::exists(trashFiles() + "/Folder \"Disk\".app/inner"));
  // The link itself went; what it pointed to stays.
  EXPECT_EQ(readFile(root() + "/target"), "target");
  EXPECT_TRUE(testkit::listFolder(desktop()).empty());
}

TEST_F(ScriptRuntimeTest, RemovalScriptDoesNothingWhenTheItemIsMissing) {
  writeFile(desktop() + "/Other.app", "other");
  const auto before = listTree(root());
  EXPECT_TRUE(ScriptRuntime::run(LauncherScripts::removalScript("Missing.app")));
  EXPECT_EQ(listTree(root()), before);
  // A name that would leave the desktop is refused before anything is tested.
  EXPECT_FALSE(ScriptRuntime::run(LauncherScripts::removalScript("..")));
  EXPECT_EQ(listTree(root()), before);
}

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
}  // namespace quorvel::platform
