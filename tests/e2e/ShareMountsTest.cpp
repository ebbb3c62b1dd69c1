// The shares' mounts against a real smbd in the test's own network
// namespace and the real gvfs on a private session bus: the real daemon
// mounts a listed disk's share when MountShares is on, and every gvfs mount
// of a share goes with its disk, whoever made it. `gio mount -l` is what
// GTK's file choosers list (the same volume monitor), `gio list` of the
// sidebar bookmark's URL what a click on it finds.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/Controller.h"
#include "controller/ControllerTestPeer.h"
#include "e2e/DaemonTestSupport.h"
#include "presentation/ShareMounts.h"
#include "support/DaemonProcess.h"
#include "support/Disks.h"
#include "support/SambaServer.h"
#include "support/SessionBus.h"
#include "support/TempHome.h"
#include "support/TextLines.h"
#include "support/Wait.h"

namespace quorvel::e2etest {
namespace {

using namespace std::chrono_literals;
using testkit::contains;
using testkit::lines;
using testkit::readFile;
using testkit::writeFile;

const std::string HOST = testkit::TEST_ADDRESS;
const TestDisk USB = {"00:11:22:33:44:21", HOST, "uuid-usb", "USB"};
const TestDisk SECRET = {"00:11:22:33:44:21", HOST, "uuid-secret", "Secret"};
const TestDisk PHOTOS = {"00:11:22:33:44:21", HOST, "uuid-photos", "My Photos"};

class ShareMountsTest : public DaemonEndToEndTest {
 protected:
  void SetUp() override {
    DaemonEndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (access("/usr/libexec/gvfsd-smb", X_OK) != 0 &&
        access("/usr/lib/gvfs/gvfsd-smb", X_OK) != 0) {
      GTEST_SKIP() << "gvfs has no smb backend here (package gvfs-backends)";
    }
    if (access(GIO, X_OK) != 0) GTEST_SKIP() << "gio is not installed (libglib2.0-bin)";
    if (testkit::SambaServer::program().empty()) GTEST_SKIP() << "smbd is not installed (samba)";
    samba_ = std::make_unique<testkit::SambaServer>(HOST);
    samba_->addShare("USB", {true, {{"hello.txt", "hello\n"}}});
    samba_->addShare("My Photos", {true, {{"beach.jpg", "jpeg\n"}}});
    samba_->addShare("Secret", {false, {{"secret.txt", "secret\n"}}});
    std::string whyNot;
    ASSERT_TRUE(samba_->start(&whyNot)) << whyNot;
    bus_ = std::make_unique<testkit::SessionBus>();
    // gvfs alone: its daemon mounts and keeps the list of mounts that GIO's
    // volume monitor (and so every GTK file chooser) shows.
    const testkit::SessionBus::Services gvfs = {
        .installed = {"org.gtk.vfs.Daemon", "org.gtk.vfs.Metadata"}, .folders = {}};
    if (!bus_->start(&whyNot, gvfs)) {
      GTEST_SKIP() << "no private session bus with gvfs: " << whyNot;
    }
  }

  void TearDown() override {
    // The bus first: gvfs goes with it, before the server and the HOME.
    bus_.reset();
    samba_.reset();
    DaemonEndToEndTest::TearDown();
  }

  // The configuration of every test, with MountShares as given. No
  // notifications: the bus has no notification service.
  void configure(std::optional<bool> mountShares) {
    ASSERT_NO_FATAL_FAILURE(writeConfig({{"239.255.77.83", 47183}}));
    std::string keys = "<key>Notifications</key><false/>";
    if (mountShares) {
      keys += "<key>MountShares</key>" + std::string(*mountShares ? "<true/>" : "<false/>");
    }
    const std::string path = userSupport() + "/Quorvel Config.plist";
    std::string config = readFile(path);
    config.replace(config.find("<key>JoinIGMP</key>"), 0, keys);
    writeFile(path, config);
  }

  void start(testkit::DaemonProcess& daemon) {
    // The test's own environment, which holds the private bus.
    ASSERT_NO_FATAL_FAILURE(startDaemon(daemon, testkit::EnvironmentChanges{}));
  }

  // The shares gvfs has mounted, as `gio mount -l` shows them: "NAME on
  // HOST -> URI".
  std::vector<std::string> mounts() {
    std::string output;
    testkit::runToEnd(GIO, {"mount", "-l"}, BOUND, &output);
    std::vector<std::string> found;
    for (const std::string& line : lines(output)) {
      if (line.rfind("Mount(", 0) == 0) found.push_back(line.substr(line.find(": ") + 2));
    }
    return found;
  }
  bool mountedCountBecomes(size_t count) {
    return testkit::waitFor([&] { return mounts().size() == count; }, BOUND);
  }
  // gvfs names a share's mount in lower case: "usb on 10.99.0.1".
  bool isMounted(std::string share) {
    for (char& c : share) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& mount : mounts()) {
      if (mount.rfind(share + " on " + HOST + " -> ", 0) == 0) return true;
    }
    return false;
  }

  // What `gio list` finds at the URL without mounting anything.
  std::string listing(const std::string& url) {
    std::string output;
    testkit::runToEnd(GIO, {"list", url}, BOUND, &output);
    return output;
  }

  static int exitStatus(const std::optional<int>& status) {
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  static constexpr const char* GIO = "/usr/bin/gio";
  std::unique_ptr<testkit::SambaServer> samba_;
  std::unique_ptr<testkit::SessionBus> bus_;
};

const std::string PASSWORD_LINE =
    "Left the share Secret on " + HOST +
    " unmounted: it asks for a password, and Quorvel mounts guest shares only";

// MountShares on: each announced guest share is mounted, in the form the
// sidebar bookmark names, so that its click and the file choosers reach the
// files with no question; it goes with the disk on each road, and a locked
// share stays unmounted with one line.
TEST_F(ShareMountsTest, MountedWhileListedAndGoneWhenTheDiskGoes) {
  ASSERT_NO_FATAL_FAILURE(configure(true));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(start(daemon));

  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", USB));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", SECRET));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", PHOTOS));
  ASSERT_TRUE(testkit::waitFor([&] { return isMounted("USB") && isMounted("My Photos"); }, BOUND))
      << daemon.output();
  ASSERT_TRUE(daemon.waitForEntry(PASSWORD_LINE)) << daemon.output();
  EXPECT_TRUE(daemon.waitForEntriesStartingWith("Mounted the share USB on " + HOST + " at smb://", 1))
      << daemon.output();
  EXPECT_EQ(mounts().size(), 2u);
  EXPECT_TRUE(contains(listing("smb://" + HOST + "/USB"), "hello.txt"));
  EXPECT_TRUE(contains(listing("smb://" + HOST + "/My%20Photos"), "beach.jpg"));

  // A report again mounts nothing more, and says nothing more of the locked
  // share.
  ASSERT_NO_FATAL_FAILURE(announce("disk_status", SECRET));
  ASSERT_NO_FATAL_FAILURE(announce("disk_unmounted", USB));
  ASSERT_TRUE(testkit::waitFor([&] { return !isMounted("USB"); }, BOUND)) << daemon.output();
  EXPECT_TRUE(isMounted("My Photos"));
  EXPECT_TRUE(daemon.waitForEntry("Unmounted the share USB on " + HOST + " (unmounted)"));
  EXPECT_EQ(daemon.countEntries(PASSWORD_LINE), 1u);

  daemon.signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_EQ(mounts(), std::vector<std::string>{});
  EXPECT_EQ(daemon.countEntries("Unmounted the share My Photos on " + HOST +
                                " (the daemon stopped)"),
            1u)
      << daemon.output();
}

// A share the user ejects stays ejected while the box keeps reporting the
// disk; only a new announcement (after it went) mounts it again.
TEST_F(ShareMountsTest, AShareTheUserEjectsIsNotMountedAgainUntilAnnouncedAnew) {
  ASSERT_NO_FATAL_FAILURE(configure(true));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(start(daemon));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", USB));
  ASSERT_TRUE(testkit::waitFor([&] { return isMounted("USB"); }, BOUND)) << daemon.output();

  std::string output;
  ASSERT_EQ(exitStatus(testkit::runToEnd(GIO, {"mount", "-u", "smb://" + HOST + "/USB"}, BOUND,
                                         &output)),
            0)
      << output;
  ASSERT_TRUE(mountedCountBecomes(0));
  ASSERT_NO_FATAL_FAILURE(announce("disk_status", USB));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", USB));
  // A second disk's mount shows that the reports before it were handled.
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", PHOTOS));
  ASSERT_TRUE(testkit::waitFor([&] { return isMounted("My Photos"); }, BOUND)) << daemon.output();
  EXPECT_FALSE(isMounted("USB"));

  ASSERT_NO_FATAL_FAILURE(announce("disk_unmounted", USB));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", USB));
  EXPECT_TRUE(testkit::waitFor([&] { return isMounted("USB"); }, BOUND)) << daemon.output();
  daemon.signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_EQ(mounts(), std::vector<std::string>{});
}

// MountShares missing (off): nothing is mounted on arrival, but the share
// that a click on the launcher mounted through quorvel-open goes with the
// disk.
TEST_F(ShareMountsTest, OffByDefaultYetTheOpenersMountGoesWithTheDisk) {
  ASSERT_NO_FATAL_FAILURE(configure(std::nullopt));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(start(daemon));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", USB));
  ASSERT_TRUE(desktopBecomes({"USB.desktop"})) << daemon.output();
  // The launcher is placed after the mount would have been queued.
  EXPECT_EQ(mounts(), std::vector<std::string>{});

  // A file manager that takes the folder (quorvel-open fails where none
  // shows it).
  const std::string applications = home() + "/.local/share/applications";
  ASSERT_TRUE(platform::FileManager::createDirectory(applications));
  testkit::writeFile(applications + "/quorvel-test-files.desktop",
                     "[Desktop Entry]\nType=Application\nName=Files\nExec=/bin/true %U\n"
                     "MimeType=inode/directory;\n");
  testkit::writeFile(home() + "/.config/mimeapps.list",
                     "[Default Applications]\ninode/directory=quorvel-test-files.desktop\n");
  std::string output;
  ASSERT_EQ(exitStatus(testkit::runToEnd(testkit::openProgram(), {"smb://guest:@" + HOST + "/USB"},
                                         BOUND, &output)),
            0)
      << output;
  ASSERT_TRUE(isMounted("USB"));
  ASSERT_NO_FATAL_FAILURE(announce("disk_unmounted", USB));
  EXPECT_TRUE(mountedCountBecomes(0)) << daemon.output();
  EXPECT_TRUE(desktopBecomes({}));
  daemon.signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
}

// Expiry withdraws through the same ways: the controller on a fake clock,
// in this process, with the mounts as its one way.
TEST_F(ShareMountsTest, AnExpiredDiskTakesItsMountAlong) {
  // GIO's connection to the bus ends this process with SIGTERM when the
  // test's bus goes at the end.
  signal(SIGTERM, SIG_IGN);
  auto clock = std::make_shared<Date>(std::chrono::steady_clock::now());
  ShareMounts::Options mountOptions;
  mountOptions.mountOnArrival = true;
  auto shares = std::make_shared<ShareMounts>(mountOptions);
  Controller::Options options;
  options.clock = [clock] { return *clock; };
  options.startEventThread = false;
  options.presenters.push_back({shares, true});
  std::shared_ptr<Controller> controller = Controller::create(options);
  ControllerTestPeer peer(controller);
  peer.diskEventQueue().enqueue(
      testkit::makeDisk("disk_mounted", USB.mac, USB.ip, USB.uuid, USB.label));
  peer._processNextDiskEvent();
  ASSERT_TRUE(shares->waitUntilIdle(BOUND));
  ASSERT_TRUE(isMounted("USB")) << testkit::commandOutput("gio mount -l");

  *clock += std::chrono::seconds(121);
  peer._checkUpdateTimesAndUnmountDisksIfNecessary();
  EXPECT_TRUE(controller->mountedDisks().empty());
  ASSERT_TRUE(shares->waitUntilIdle(BOUND));
  EXPECT_EQ(mounts(), std::vector<std::string>{});
  EXPECT_TRUE(shares->finish(BOUND));
}

}  // namespace
}  // namespace quorvel::e2etest
