#include "presentation/DesktopScriptHost.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DirectoryFinder.h"
#include "platform/FileManager.h"
#include "presentation/LauncherScripts.h"
#include "script/ScriptRuntime.h"
#include "support/FakeOpener.h"
#include "support/TempHome.h"

namespace quorvel {
namespace {

using testkit::listTree;
using testkit::readFile;
using testkit::writeFile;

// The quorvel-open that the build puts beside this test program, as a
// launcher names it when nothing else is said: the running program's own
// folder, symlinks resolved.
std::string openerBesideTheTests() {
  char resolved[PATH_MAX];
  if (realpath(QUORVEL_BIN_DIR, resolved) == nullptr) return "unresolvable " QUORVEL_BIN_DIR;
  return std::string(resolved) + "/quorvel-open";
}

// A script run on the user's desktop, as the daemon runs it.
bool run(const std::string& source, const LauncherDetails* details = nullptr) {
  DesktopScriptHost host(&platform::DirectoryFinder::desktopDirectory, details);
  return script::ScriptRuntime::run(source, host);
}

class DesktopScriptHostTest : public testkit::TempHome {
 protected:
  // The tree that a script may change.
  std::vector<std::string> tree() const { return listTree(home()); }
};

TEST_F(DesktopScriptHostTest, LauncherScriptStoresAnExecutableLauncherOnTheDesktop) {
  const auto before = tree();
  const LauncherDetails details{"USB Disk", std::string("4f1c-22"), std::string("/i/c.png"),
                                std::string("/opt/Quorvel $1/bin/quorvel-open"), {},
                                LauncherForm::RUNS_OPENER, {}};
  ASSERT_TRUE(run(
      LauncherScripts::launcherScript("10.0.0.2", "USB%20Disk", "USB Disk.desktop"), &details));
  std::string launcher = desktop() + "/USB Disk.desktop";
  struct stat info{};
  ASSERT_EQ(lstat(launcher.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(readFile(launcher),
            "[Desktop Entry]\nVersion=1.0\nType=Application\nName=USB Disk\n"
            "Exec=\"/opt/Quorvel \\\\$1/bin/quorvel-open\" \"smb://guest:@10.0.0.2/USB%%20Disk\"\n"
            "Icon=/i/c.png\n"
            "X-Quorvel-Disk=4f1c-22\n");

  // Without details the launcher is named after its file, has no mark, and
  // runs the quorvel-open beside the running program.
  ASSERT_TRUE(run(LauncherScripts::launcherScript("10.0.0.2", "x", "x.desktop")));
  EXPECT_EQ(readFile(desktop() + "/x.desktop"),
            "[Desktop Entry]\nVersion=1.0\nType=Application\nName=x\n"
            "Exec=\"" + openerBesideTheTests() + "\" \"smb://guest:@10.0.0.2/x\"\n");

  auto expected = before;
  expected.push_back("Desktop/USB Disk.desktop");
  expected.push_back("Desktop/x.desktop");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree(), expected);  // no temporary file left behind
}

TEST_F(DesktopScriptHostTest, StoreNeverReplacesAnExistingItem) {
  writeFile(desktop() + "/file.app", "keep me");
  ASSERT_TRUE(platform::FileManager::createDirectory(desktop() + "/folder.app"));
  writeFile(desktop() + "/folder.app/inside", "inside");
  ASSERT_EQ(symlink((root() + "/nowhere").c_str(), (desktop() + "/link.app").c_str()), 0);
  const auto before = tree();
  for (const char* name : {"file", "folder", "link"}) {
    EXPECT_FALSE(run(
        LauncherScripts::launcherScript("10.0.0.2", "x", std::string(name) + ".app")))
        << name;
  }
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(readFile(desktop() + "/file.app"), "keep me");
  EXPECT_EQ(readFile(desktop() + "/folder.app/inside"), "inside");
  EXPECT_FALSE(testkit::exists(root() + "/nowhere"));
}

TEST_F(DesktopScriptHostTest, PathToDesktopFollowsTheDesktopFolderExactly) {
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
      ASSERT_TRUE(platform::FileManager::createDirectory(c.folder));
    }
    writeFile(home() + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + c.entry + "\"\n");
    const auto before = listTree(root());
    EXPECT_EQ(run(LauncherScripts::launcherScript("10.0.0.2", "Disk", "L.app")), c.stored) << c.entry;
    if (c.stored) {
      EXPECT_TRUE(testkit::exists(c.folder + "/L.app")) << c.entry;
      EXPECT_EQ(listTree(root()).size(), before.size() + 1) << c.entry;
    } else {
      EXPECT_EQ(listTree(root()), before) << c.entry;
    }
  }
}

// Which handlers can become a launcher is the interpreter's rule; here the
// launcher is what the desktop gets: the handler's URL in its Exec line, or
// nothing at all for a URL that no launcher may carry.
TEST_F(DesktopScriptHostTest, TheHandlersURLBecomesTheExecLine) {
  auto withURL = [](const std::string& url) {
    return "script myScript\ntell application \"Finder\"\nopen location " + url +
           "\nend tell\nend script\n"
           "store script myScript in (path to desktop as text) & \"x.app\"";
  };
  const auto before = tree();
  EXPECT_FALSE(run(withURL("\"-x\"")));
  EXPECT_EQ(tree(), before);

  ASSERT_TRUE(run(withURL("\"smb://\" & \"h/s\"") +
                  "\nset other to myScript\nstore script other in (path to desktop as text) & "
                  "\"y.app\""));
  EXPECT_NE(readFile(desktop() + "/x.app").find("\" \"smb://h/s\"\n"),
            std::string::npos);
  EXPECT_NE(readFile(desktop() + "/y.app").find("\" \"smb://h/s\"\n"),
            std::string::npos);
}

TEST_F(DesktopScriptHostTest, RemovalScriptMovesTheDesktopItemToTheTrash) {
  writeFile(desktop() + "/File Disk.app", "file");
  ASSERT_TRUE(platform::FileManager::createDirectory(desktop() + "/Folder \"Disk\".app/inner"));
  writeFile(root() + "/target", "target");
  ASSERT_EQ(symlink((root() + "/target").c_str(), (desktop() + "/Link.app").c_str()), 0);

  for (const char* name : {"File Disk.app", "Folder \"Disk\".app", "Link.app"}) {
    EXPECT_TRUE(run(LauncherScripts::removalScript(name))) << name;
    EXPECT_FALSE(testkit::exists(desktop() + "/" + name)) << name;
    EXPECT_TRUE(testkit::exists(trashFiles() + "/" + name)) << name;
  }
  EXPECT_EQ(readFile(trashFiles() + "/File Disk.app"), "file");
  EXPECT_TRUE(testkit::exists(trashFiles() + "/Folder \"Disk\".app/inner"));
  // The link itself went; what it pointed to stays.
  EXPECT_EQ(readFile(root() + "/target"), "target");
  EXPECT_TRUE(testkit::listFolder(desktop()).empty());
}

TEST_F(DesktopScriptHostTest, RemovalScriptDoesNothingWhenTheItemIsMissing) {
  writeFile(desktop() + "/Other.app", "other");
  const auto before = listTree(root());
  EXPECT_TRUE(run(LauncherScripts::removalScript("Missing.app")));
  EXPECT_EQ(listTree(root()), before);
  // A name that would leave the desktop is refused before anything is tested.
  EXPECT_FALSE(run(LauncherScripts::removalScript("..")));
  EXPECT_EQ(listTree(root()), before);
}

}  // namespace
}  // namespace quorvel
