#include "platform/DirectoryFinder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/FileManager.h"
#include "support/TempHome.h"

namespace quorvel::platform {
namespace {

using testkit::exists;
using testkit::listFolder;
using testkit::readFile;
using testkit::writeFile;

constexpr const char* CONFIG = "Quorvel Config.plist";

class DirectoryFinderTest : public testkit::TempHome {
 protected:
  std::string userDirsFile() const { return home() + "/.config/user-dirs.dirs"; }
};

TEST_F(DirectoryFinderTest, DesktopFollowsUserDirsFile) {
  struct Case {
    const char* contents;  // of user-dirs.dirs; nullptr: no such file
    std::string expected;  // below HOME when relative
  };
  const Case cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "Schreibtisch"},
      {"# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
       "XDG_DESKTOP_DIR=\"$HOME/My Desk\"\n",
       "My Desk"},
      {"XDG_DESKTOP_DIR=\"/srv/shared desk\"\n", "/srv/shared desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/Bureau/\"\n", "Bureau"},
      {"XDG_DESKTOP_DIR=\"Desktop2\"\n", "Desktop"},  // relative: ignored
      {"XDG_DESKTOP_DIR=\"\"\n", "Desktop"},          // empty: ignored
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "Desktop"},
      {nullptr, "Desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents ? c.contents : "(no file)");
    testkit::removeTree(userDirsFile());
    if (c.contents) writeFile(userDirsFile(), c.contents);
    std::string expected = c.expected[0] == '/' ? c.expected : home() + "/" + c.expected;
    EXPECT_EQ(DirectoryFinder::desktopDirectory(), expected);
  }
}

TEST_F(DirectoryFinderTest, DesktopIsOnlyLocatedNeverCreated) {
  writeFile(userDirsFile(), "XDG_DESKTOP_DIR=\"$HOME/Elsewhere\"\n");
  EXPECT_EQ(DirectoryFinder::desktopDirectory(), home() + "/Elsewhere");
  EXPECT_FALSE(exists(home() + "/Elsewhere"));
}

TEST_F(DirectoryFinderTest, UsersSupportDirectoryIsCreatedOnDemandTheMachineWideOneOnlyFound) {
  std::string deepConfig = root() + "/deep/er/config";
  setenv("XDG_CONFIG_HOME", deepConfig.c_str(), 1);
  std::string deepLocal = root() + "/machine/xdg";
  setenv("XDG_CONFIG_DIRS", (deepLocal + ":/etc/xdg").c_str(), 1);

  // The read-only lookup names the user's folder but makes nothing.
  EXPECT_EQ(DirectoryFinder::userApplicationSupportDirectoryIfAny(), deepConfig + "/Quorvel");
  EXPECT_FALSE(exists(root() + "/deep"));

  EXPECT_EQ(DirectoryFinder::UserApplicationSupportDirectory(), deepConfig + "/Quorvel");
  struct stat info{};
  ASSERT_EQ(stat((deepConfig + "/Quorvel").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The machine-wide folder is the package's: a daemon run as root after a
  // purge must not make it again.
  EXPECT_EQ(DirectoryFinder::LocalApplicationSupportDirectory(CONFIG), deepLocal + "/Quorvel");
  EXPECT_FALSE(exists(root() + "/machine"));

  // Asked again, an existing folder comes back with its contents untouched;
  // removed meanwhile, the user's is made anew.
  writeFile(deepConfig + "/Quorvel/Quorvel Config.plist", "keep");
  EXPECT_EQ(DirectoryFinder::UserApplicationSupportDirectory(), deepConfig + "/Quorvel");
  EXPECT_EQ(readFile(deepConfig + "/Quorvel/Quorvel Config.plist"), "keep");
  testkit::removeTree(deepConfig);
  EXPECT_EQ(DirectoryFinder::UserApplicationSupportDirectory(), deepConfig + "/Quorvel");
  EXPECT_TRUE(exists(deepConfig + "/Quorvel"));
}

TEST_F(DirectoryFinderTest, RelativeXdgFoldersAreIgnored) {
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(DirectoryFinder::UserApplicationSupportDirectory(), home() + "/.config/Quorvel");
  // Only the absolute entries of the list count.
  setenv("XDG_CONFIG_DIRS", ("relative/xdg::" + root() + "/second").c_str(), 1);
  ASSERT_TRUE(platform::FileManager::createDirectory(home() + "/relative/xdg/Quorvel"));
  writeFile(home() + "/relative/xdg/Quorvel/" + CONFIG, "");
  EXPECT_EQ(DirectoryFinder::LocalApplicationSupportDirectory(CONFIG), root() + "/second/Quorvel");
  EXPECT_EQ(DirectoryFinder::localApplicationSupportDirectories(),
            std::vector<std::string>{root() + "/second/Quorvel"});
  // No absolute entry at all: the default.
  setenv("XDG_CONFIG_DIRS", "relative/xdg", 1);
  EXPECT_EQ(DirectoryFinder::localApplicationSupportDirectories(),
            std::vector<std::string>{"/etc/xdg/Quorvel"});
}

// Sessions put folders of their own before /etc/xdg (Plasma its
// kdedefaults, Ubuntu xdg-ubuntu): each file is taken from the first entry
// whose Quorvel folder holds it, each file on its own.
TEST_F(DirectoryFinderTest, EachMachineWideFileComesFromTheFirstEntryThatHoldsIt) {
  const std::string session = root() + "/kdedefaults", vendor = root() + "/xdg-vendor",
                    machine = root() + "/xdg";
  setenv("XDG_CONFIG_DIRS", (session + ":" + vendor + "/:" + machine).c_str(), 1);
  EXPECT_EQ(DirectoryFinder::localApplicationSupportDirectories(),
            (std::vector<std::string>{session + "/Quorvel", vendor + "/Quorvel",
                                      machine + "/Quorvel"}));
  // Held nowhere: where the first would hold it.
  EXPECT_EQ(DirectoryFinder::LocalApplicationSupportDirectory(CONFIG), session + "/Quorvel");

  ASSERT_TRUE(platform::FileManager::createDirectory(machine + "/Quorvel"));
  ASSERT_TRUE(platform::FileManager::createDirectory(vendor + "/Quorvel"));
  writeFile(machine + "/Quorvel/" + CONFIG, "machine");
  writeFile(machine + "/Quorvel/icon.ico", "machine");
  writeFile(vendor + "/Quorvel/icon.ico", "vendor");
  ASSERT_TRUE(platform::FileManager::createDirectory(session + "/Quorvel"));
  EXPECT_EQ(DirectoryFinder::LocalApplicationSupportDirectory(CONFIG), machine + "/Quorvel");
  EXPECT_EQ(DirectoryFinder::LocalApplicationSupportDirectory("icon.ico"), vendor + "/Quorvel");
  EXPECT_EQ(DirectoryFinder::LocalApplicationSupportDirectory("icon.icns"), session + "/Quorvel");

  // A file that stands in the way of a Quorvel folder leaves that entry out.
  writeFile(vendor + "/Quorvel-blocked", "");
  setenv("XDG_CONFIG_DIRS", (vendor + "/Quorvel-blocked/x:" + machine).c_str(), 1);
  EXPECT_EQ(DirectoryFinder::localApplicationSupportDirectories(),
            std::vector<std::string>{machine + "/Quorvel"});
  EXPECT_EQ(DirectoryFinder::LocalApplicationSupportDirectory("icon.ico"), machine + "/Quorvel");
}

// A regular file named Quorvel stands where the folder should be: that
// domain has no support directory, the other one is unaffected.
TEST_F(DirectoryFinderTest, EachDomainAnswersForItselfOnly) {
  writeFile(root() + "/etc-xdg/Quorvel", "not a folder");
  EXPECT_EQ(DirectoryFinder::LocalApplicationSupportDirectory(CONFIG), std::nullopt);
  EXPECT_EQ(DirectoryFinder::UserApplicationSupportDirectory(), userSupport());

  testkit::removeTree(root() + "/etc-xdg/Quorvel");
  testkit::removeTree(userSupport());
  writeFile(userSupport(), "not a folder");
  EXPECT_EQ(DirectoryFinder::UserApplicationSupportDirectory(), std::nullopt);
  EXPECT_EQ(DirectoryFinder::userApplicationSupportDirectoryIfAny(), std::nullopt);
  EXPECT_EQ(DirectoryFinder::LocalApplicationSupportDirectory(CONFIG), localSupport());
  EXPECT_EQ(readFile(userSupport()), "not a folder");

  // A file further up blocks the folder as well.
  setenv("XDG_CONFIG_DIRS", (root() + "/blocked/xdg").c_str(), 1);
  writeFile(root() + "/blocked", "");
  EXPECT_EQ(DirectoryFinder::LocalApplicationSupportDirectory(CONFIG), std::nullopt);
  EXPECT_EQ(listFolder(root() + "/blocked"), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvel::platform
