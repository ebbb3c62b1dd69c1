// The real daemon shows a disk in the sidebar and in a notification, opens
// it through the notification's Open with the quorvel-open beside its own
// binary, and takes both back on SIGTERM; the configuration switches each
// way off.

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/DaemonTestSupport.h"
#include "support/FakeNotifications.h"
#include "support/SessionBus.h"
#include "support/Udp.h"

namespace quorvel::e2etest {
namespace {

const Listener LISTENER = {"239.255.77.82", 47182};
const TestDisk DISK = {"00:11:22:33:44:01", "10.99.0.20", "uuid-shown", "Shown Disk"};

class PresentationTest : public DaemonEndToEndTest {
 protected:
  void SetUp() override {
    DaemonEndToEndTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    bus_ = std::make_unique<testkit::SessionBus>();
    std::string whyNot;
    if (!bus_->start(&whyNot)) GTEST_SKIP() << whyNot;
    // A copy of the daemon with a recorder for quorvel-open beside it: the
    // daemon looks for it in its own binary's folder.
    const std::string bin = root() + "/bin";
    ASSERT_TRUE(platform::FileManager::createDirectory(bin));
    program_ = bin + "/quorvel";
    testkit::writeFile(program_, testkit::readFile(testkit::daemonProgram()));
    ASSERT_EQ(chmod(program_.c_str(), 0755), 0);
    opened_ = root() + "/opened";
    testkit::writeFile(bin + "/quorvel-open", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> " +
                                                  testkit::shellQuote(opened_) + "\n");
    ASSERT_EQ(chmod((bin + "/quorvel-open").c_str(), 0755), 0);
    gtk_ = home() + "/.config/gtk-3.0/bookmarks";
    ASSERT_TRUE(platform::FileManager::createDirectory(home() + "/.config/gtk-3.0"));
    testkit::writeFile(gtk_, "file:///home/me/Music Music\n");
  }

  // The configuration with extra keys.
  void writeConfigWith(const std::string& keys) {
    ASSERT_NO_FATAL_FAILURE(writeConfig({LISTENER}));
    const std::string path = userSupport() + "/Quorvel Config.plist";
    std::string text = testkit::readFile(path);
    text.insert(text.find("<key>JoinIGMP</key>"), keys);
    testkit::writeFile(path, text);
  }

  void start(testkit::DaemonProcess& daemon) {
    std::string whyNot;
    ASSERT_TRUE(daemon.start(program_, {},
                             {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                              {"DISPLAY", std::nullopt},
                              {"XDG_CURRENT_DESKTOP", std::nullopt}},
                             &whyNot))
        << whyNot;
    ASSERT_NO_FATAL_FAILURE(waitUntilListening(daemon, 1));
  }

  std::unique_ptr<testkit::SessionBus> bus_;
  std::string program_;
  std::string opened_;
  std::string gtk_;
};

TEST_F(PresentationTest, DiskShowsInTheSidebarAndANotificationThatOpensIt) {
  testkit::FakeNotifications service(bus_->address(), {"actions", "body", "body-markup"});
  ASSERT_TRUE(service.ready());
  ASSERT_NO_FATAL_FAILURE(writeConfigWith(""));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(start(daemon));

  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", DISK));
  ASSERT_TRUE(testkit::waitFor([&] { return !service.notifications().empty(); }, BOUND))
      << daemon.output();
  const auto shown = service.notifications().front();
  EXPECT_EQ(shown.summary, "Disk Shown Disk is available");
  // The sidebar's files are written once the turn's disks are all shown.
  const std::string bookmarks =
      "file:///home/me/Music Music\nsmb://10.99.0.20/Shown%20Disk Shown Disk\n";
  EXPECT_TRUE(testkit::waitFor([&] { return testkit::readFile(gtk_) == bookmarks; }, BOUND))
      << testkit::readFile(gtk_);
  EXPECT_EQ(testkit::listFolder(desktop()), std::vector<std::string>{"Shown Disk.desktop"});

  service.invokeAction(shown.id, "default");
  // The recorder's file exists from the moment its shell opens it, before
  // the line is written: wait for the whole line.
  ASSERT_TRUE(testkit::waitFor(
      [&] {
        const std::string recorded = testkit::readFile(opened_);
        return !recorded.empty() && recorded.back() == '\n';
      },
      BOUND))
      << daemon.output();
  EXPECT_EQ(testkit::readFile(opened_), "1|smb://guest:@10.99.0.20/Shown%20Disk\n");

  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_EQ(testkit::readFile(gtk_), "file:///home/me/Music Music\n");
  EXPECT_EQ(service.closed(), std::vector<uint32_t>{shown.id});
  EXPECT_TRUE(testkit::listFolder(desktop()).empty());
}

TEST_F(PresentationTest, SwitchedOffWaysShowNothing) {
  testkit::FakeNotifications service(bus_->address(), {"actions", "body"});
  ASSERT_TRUE(service.ready());
  ASSERT_NO_FATAL_FAILURE(writeConfigWith(
      "<key>SidebarBookmarks</key><false/><key>Notifications</key><false/>"));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(start(daemon));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", DISK));
  ASSERT_TRUE(desktopBecomes({"Shown Disk.desktop"})) << daemon.output();
  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  // Neither way ran: no notification, no bookmark, not even a record.
  EXPECT_TRUE(service.notifications().empty());
  EXPECT_EQ(testkit::readFile(gtk_), "file:///home/me/Music Music\n");
  for (const std::string& name : testkit::listFolder(home() + "/.local/state/quorvel")) {
    EXPECT_EQ(name.rfind("bookmarks-", 0), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace quorvel::e2etest
