#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/LauncherTestSupport.h"
#include "platform/CompiledLauncher.h"
#include "platform/FileManager.h"
#include "support/LogCapture.h"

namespace quorvel {
namespace {

using testing::exists;
using testing::listFolder;
using testing::readFile;
using testing::writeFile;

class LauncherPublishTest : public testing::LauncherTest {
 protected:
  // The launcher stored for this URL, byte for byte.
  static std::string launcherFor(const std::string& url) {
    auto text = platform::CompiledLauncher::shellText(url);
    return text ? *text : std::string("(no launcher for " + url + ")");
  }

  // Publishes from a second thread or from the main thread itself, and
  // checks what every publication leaves behind.
  void publishAndCheck(bool onSecondThread) {
    installFixture("bitmap.ico", userSupport() + "/icon.ico");
    const Date stamp = Date(std::chrono::seconds(1700000000));
    bool iconStepDoneFirst = false;
    int clockCalls = 0;
    clock_ = [&] {
      ++clockCalls;
      // The icon step leaves its PNG copy in the cache before it returns.
      iconStepDoneFirst = listFolder(home() + "/.cache/Quorvel").size() == 1;
      return stamp;
    };
    DiskRef disk = makeDisk("My Disk");
    if (onSecondThread) {
      runOnSecondThread([&] { controller_->_mountDisk(disk); });
    } else {
      controller_->_mountDisk(disk);
    }

    EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{"My Disk.app"});
    EXPECT_TRUE(isExecutableFile(launcher("My Disk")));
    EXPECT_EQ(readFile(launcher("My Disk")), launcherFor("smb://guest:@10.0.0.5/My%20Disk"));
    ASSERT_EQ(controller_->mountedDisks().size(), 1u);
    EXPECT_EQ(controller_->mountedDisks()[0], disk);  // the record itself, no copy
    EXPECT_EQ(disk->lastUpdateTime(), stamp);
    EXPECT_EQ(clockCalls, 1);
    EXPECT_TRUE(iconStepDoneFirst);
  }
};

TEST_F(LauncherPublishTest, FromTheEventThreadWhileTheMainThreadServesItsLoop) {
  publishAndCheck(true);
}

TEST_F(LauncherPublishTest, FromTheMainThreadItselfInLine) { publishAndCheck(false); }

TEST_F(LauncherPublishTest, ShareNameIsPercentEncodedAddressIsNot) {
  struct Case {
    std::string label;
    std::string ip;
    std::string url;
  };
  const Case cases[] = {
      {"Holiday Photos", "192.168.1.20", "smb://guest:@192.168.1.20/Holiday%20Photos"},
      {"50% off?", "10.0.0.5", "smb://guest:@10.0.0.5/50%25%20off%3F"},
      {"a/b:c", "10.0.0.5", "smb://guest:@10.0.0.5/a%2Fb:c"},
      // Not ASCII: the share name carries its UTF-8 bytes, percent-encoded.
      {"M\xc3\xbcll", "10.0.0.5", "smb://guest:@10.0.0.5/M%C3%BCll"},
      {"Disk", "nas.local:445", "smb://guest:@nas.local:445/Disk"},
  };
  int uuid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DiskRef disk = makeDisk(c.label, "uuid-" + std::to_string(++uuid), c.ip);
    controller_->_mountDisk(disk);
    auto alias = controller_->_getAliasPathForDisk(*disk);
    ASSERT_TRUE(alias);
    EXPECT_EQ(readFile(*alias + ".app"), launcherFor(c.url));
  }
}

TEST_F(LauncherPublishTest, ItemInTheWayIsRemovedFirst) {
  const std::string elsewhere = root() + "/elsewhere";
  const std::string path = launcher("Disk");
  struct Case {
    const char* what;
    std::function<void()> place;
  };
  const Case cases[] = {
      {"file", [&] { writeFile(path, "old launcher"); }},
      {"folder with contents",
       [&] {
         ASSERT_TRUE(platform::FileManager::createDirectory(path + "/Contents/Resources"));
         writeFile(path + "/Contents/Resources/main.scpt", "old");
       }},
      {"dangling symlink", [&] { ASSERT_EQ(symlink("/nonexistent/target", path.c_str()), 0); }},
      {"symlink to a folder elsewhere",
       [&] { ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0); }},
  };
  testing::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform::FileManager::createDirectory(elsewhere + "/inner"));
    writeFile(elsewhere + "/inner/keep.txt", "keep");
    c.place();
    auto disk = makeDisk("Disk", std::string("uuid-") + c.what);
    controller_->_mountDisk(disk);

    struct stat info{};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(readFile(path), launcherFor("smb://guest:@10.0.0.5/Disk"));
    EXPECT_EQ(readFile(elsewhere + "/inner/keep.txt"), "keep");
    EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{"Disk.app"});
    platform::FileManager::removeItem(path);
  }
  EXPECT_EQ(log.entries().size(), 0u);
}

// Labels a hostile device might send. Each launcher lands directly in the
// desktop under its mapped name; no label adds a file anywhere else, nor
// makes the launcher's shell text malformed.
TEST_F(LauncherPublishTest, HostileLabelsStayOneFileOnTheDesktop) {
  struct Case {
    std::string label;
    std::string name;
  };
  const Case cases[] = {
      {"$(touch CANARY)", "$(touch CANARY)"},
      {"`touch CANARY`", "`touch CANARY`"},
      {"a/b", "a-b"},
      {"../../x", "..-..-x"},
      {"say \"hi\"\" & \"x", "say \"hi\"\" & \"x"},
      {"it's'; touch CANARY; '", "it's'; touch CANARY; '"},
      {"back\\slash\nnew line", "back\\slash\nnew line"},
      {std::string("nul\0byte", 8), "nul-byte"},
      {"..", ".."},
      {"", ""},
  };
  std::vector<std::string> expected;
  int uuid = 0;
  for (const Case& c : cases) {
    controller_->_mountDisk(makeDisk(c.label, "uuid-" + std::to_string(++uuid)));
    expected.push_back(c.name + ".app");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listFolder(desktop()), expected);
  for (const std::string& name : expected) {
    SCOPED_TRACE(name);
    const std::string path = desktop() + "/" + name;
    EXPECT_TRUE(isExecutableFile(path));
    // Parsed, not run: a launcher must be well-formed shell whatever the label.
    EXPECT_EQ(std::system(("sh -n " + platform::CompiledLauncher::shellQuote(path)).c_str()), 0);
  }
  EXPECT_EQ(controller_->mountedDisks().size(), std::size(cases));
  EXPECT_EQ(listFolder(root()), (std::vector<std::string>{"etc-xdg", "home", "runtime"}));
  EXPECT_EQ(listFolder(home()), (std::vector<std::string>{".cache", ".config", ".local", "Desktop"}));
  EXPECT_FALSE(exists("CANARY"));
}

// A store that fails (the name is too long for the file system) leaves no
// launcher, yet the record is listed: its later removal meets no file.
TEST_F(LauncherPublishTest, FailedStoreStillListsTheRecord) {
  installFixture("bitmap.ico", userSupport() + "/icon.ico");
  testing::LogCapture log;
  DiskRef disk = makeDisk(std::string(300, 'L'));
  controller_->_mountDisk(disk);
  EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{});
  EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{disk});
  EXPECT_TRUE(disk->lastUpdateTime().has_value());
  EXPECT_EQ(log.entries().size(), 0u);  // nor does the icon step complain
}

// A publication that stored its launcher but still waits for the main
// thread's icon step when the daemon tears down never enters the list; the
// last teardown sweep removes its launcher, and those of listed records.
TEST_F(LauncherPublishTest, TeardownSweepRemovesLaunchersOfInterruptedPublications) {
  DiskRef listed = makeDisk("Listed", "uuid-listed");
  controller_->_mountDisk(listed);
  ASSERT_TRUE(exists(launcher("Listed")));

  DiskRef interrupted = makeDisk("Interrupted", "uuid-interrupted");
  std::atomic<bool> done{false};
  std::thread thread = startSecondThread([&] { controller_->_mountDisk(interrupted); }, done);
  // Serve the main loop only until the script has stored the launcher: the
  // icon step then waits, as it would after termination.
  EXPECT_TRUE(testing::waitFor([&] { return exists(launcher("Interrupted")); }));
  EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{listed});

  controller_->removeInterruptedLaunchers();
  EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{});

  // Let the waiting publication finish so the thread can be joined.
  EXPECT_TRUE(testing::waitFor([&] { return done.load(); }));
  thread.join();
  EXPECT_EQ(controller_->mountedDisks().size(), 2u);
}

}  // namespace
}  // namespace quorvel
