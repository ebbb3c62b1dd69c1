// Notifications through a fake notification service on a private session
// bus: what Notify is given, the escaping, the Open action that runs
// quorvel-open (a recorder here), the replacement on withdrawal, the burst
// limit, and a session without any service.

#include "presentation/DiskNotifier.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FileManager.h"
#include "support/Disks.h"
#include "support/FakeNotifications.h"
#include "support/LogCapture.h"
#include "support/SessionBus.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testkit::FakeNotifications;

constexpr auto BOUND = 20s;
const std::vector<std::string> MARKUP = {"actions", "body", "body-markup"};
const std::string NO_SERVICE_PREFIX = "No notification service on the session bus (";

DiskRef disk(const std::string& label, const std::string& uuid = "4f1c-22") {
  return testkit::makeDisk("disk_mounted", "00:11:22:33:44:55", "10.0.0.5", uuid, label);
}

class DiskNotifierTest : public testkit::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    if (HasFatalFailure()) return;
    bus_ = std::make_unique<testkit::SessionBus>();
    std::string whyNot;
    if (!bus_->start(&whyNot)) GTEST_SKIP() << whyNot;
    // The recorder that stands in for quorvel-open beside the binary.
    programs_ = root() + "/bin";
    opened_ = root() + "/opened";
    ASSERT_TRUE(platform::FileManager::createDirectory(programs_));
    testkit::writeFile(programs_ + "/quorvel-open",
                       "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> " +
                           testkit::shellQuote(opened_) + "\n");
    ASSERT_EQ(chmod((programs_ + "/quorvel-open").c_str(), 0755), 0);
  }

  void startService(const std::vector<std::string>& capabilities = MARKUP) {
    service_ = std::make_unique<FakeNotifications>(bus_->address(), capabilities);
    ASSERT_TRUE(service_->ready());
  }

  std::shared_ptr<DiskNotifier> notifier(size_t limit = 5, double window = 60.0) {
    DiskNotifier::Options options;
    options.limit = limit;
    options.windowSeconds = window;
    options.openerProgram = programs_ + "/quorvel-open";
    return DiskNotifier::create(options);
  }

  std::vector<FakeNotifications::Notify> waitForNotifications(size_t count) {
    EXPECT_TRUE(testkit::waitFor([&] { return service_->notifications().size() >= count; }, BOUND))
        << service_->notifications().size();
    return service_->notifications();
  }

  std::unique_ptr<testkit::SessionBus> bus_;
  std::unique_ptr<FakeNotifications> service_;
  std::string programs_;
  std::string opened_;
};

TEST_F(DiskNotifierTest, PublicationNotifiesWithOneOpenActionAndWithdrawalReplacesIt) {
  ASSERT_NO_FATAL_FAILURE(startService());
  auto notifications = notifier();
  DiskRef usb = disk("USB");
  notifications->publish(usb);
  auto calls = service_->notifications();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].appName, "Quorvel");
  EXPECT_EQ(calls[0].replacesId, 0u);
  EXPECT_EQ(calls[0].appIcon, "drive-removable-media");
  EXPECT_EQ(calls[0].summary, "Disk USB is available");
  EXPECT_EQ(calls[0].body, "USB on 10.0.0.5");
  EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Open"}));
  EXPECT_EQ(calls[0].hints["category"], "device.added");
  EXPECT_EQ(calls[0].expireTimeout, -1);

  notifications->withdraw(usb, RemovalReason::UNMOUNTED);
  calls = service_->notifications();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].replacesId, calls[0].id);
  EXPECT_EQ(calls[1].summary, "Disk USB was removed");
  EXPECT_TRUE(calls[1].actions.empty());
  EXPECT_EQ(calls[1].hints["category"], "device.removed");
  EXPECT_TRUE(service_->closed().empty());
}

// A notification still up when the daemon stops is closed: its Open would
// reach no daemon.
TEST_F(DiskNotifierTest, StoppingClosesWhatIsShown) {
  ASSERT_NO_FATAL_FAILURE(startService());
  auto notifications = notifier();
  DiskRef usb = disk("USB");
  notifications->publish(usb);
  notifications->withdraw(usb, RemovalReason::DAEMON_STOPPED);
  ASSERT_EQ(service_->notifications().size(), 1u);
  EXPECT_EQ(service_->closed(), std::vector<uint32_t>{service_->notifications()[0].id});
}

TEST_F(DiskNotifierTest, LabelIsEscapedOnlyWhereTheBodyTakesMarkup) {
  const std::string label = "<b>Tom & \"Jerry's\"</b>\nsecond line";
  for (bool markup : {true, false}) {
    SCOPED_TRACE(markup);
    ASSERT_NO_FATAL_FAILURE(startService(markup ? MARKUP : std::vector<std::string>{"actions", "body"}));
    notifier()->publish(disk(label));
    auto calls = service_->notifications();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, "Disk <b>Tom & \"Jerry's\"</b> second line is available");
    EXPECT_EQ(calls[0].body,
              markup ? "&lt;b&gt;Tom &amp; &quot;Jerry&apos;s&quot;&lt;/b&gt; second line on 10.0.0.5"
                     : "<b>Tom & \"Jerry's\"</b> second line on 10.0.0.5");
    service_.reset();
  }
}

// Open runs quorvel-open from the program folder with the disk's URL as its
// one argument; a look-alike signal from another client runs nothing.
TEST_F(DiskNotifierTest, OpenRunsQuorvelOpenWithTheUrlAndOnlyForTheService) {
  ASSERT_NO_FATAL_FAILURE(startService());
  auto notifications = notifier();
  notifications->publish(disk("My USB%", "1"));
  notifications->publish(disk("Photos", "2"));
  auto calls = service_->notifications();
  ASSERT_EQ(calls.size(), 2u);

  testkit::sendLookAlikeAction(bus_->address(), calls[0].id, "default");
  service_->invokeAction(calls[1].id, "other");
  service_->invokeAction(calls[1].id, "default");
  // The recorder's file exists from the moment its shell opens it, before
  // the line is written: wait for the whole line.
  ASSERT_TRUE(testkit::waitFor(
      [&] {
        const std::string recorded = testkit::readFile(opened_);
        return !recorded.empty() && recorded.back() == '\n';
      },
      BOUND));
  EXPECT_EQ(testkit::readFile(opened_), "1|smb://guest:@10.0.0.5/Photos\n");

  service_->invokeAction(calls[0].id, "default");
  ASSERT_TRUE(testkit::waitFor(
      [&] { return testkit::readFile(opened_).find("My%20USB%25\n") != std::string::npos; },
      BOUND));
  EXPECT_EQ(testkit::readFile(opened_),
            "1|smb://guest:@10.0.0.5/Photos\n1|smb://guest:@10.0.0.5/My%20USB%25\n");
}

// Seven disks at once: five notifications, then one for the other two once
// the window lets one more through. (The window is a few seconds here: the
// seven publications take a few milliseconds.)
TEST_F(DiskNotifierTest, BurstBeyondTheLimitBecomesOneNotification) {
  ASSERT_NO_FATAL_FAILURE(startService());
  auto notifications = notifier(5, 3.0);
  for (int i = 1; i <= 7; ++i) {
    notifications->publish(disk("Disk" + std::to_string(i), std::to_string(i)));
  }
  EXPECT_EQ(service_->notifications().size(), 5u);
  auto calls = waitForNotifications(6);
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[5].summary, "2 disks are available");
  EXPECT_EQ(calls[5].body, "Disk6, Disk7");
  EXPECT_TRUE(calls[5].actions.empty());
}

// A disk that goes while it waits never shows; one that waits alone shows
// as itself.
TEST_F(DiskNotifierTest, DiskThatGoesWhileItWaitsNeverShows) {
  ASSERT_NO_FATAL_FAILURE(startService());
  auto notifications = notifier(5, 3.0);
  for (int i = 1; i <= 5; ++i) {
    notifications->publish(disk("Disk" + std::to_string(i), std::to_string(i)));
  }
  notifications->publish(disk("Gone", "6"));
  notifications->publish(disk("Stays", "7"));
  notifications->withdraw(disk("Gone", "6"), RemovalReason::UNMOUNTED);
  auto calls = waitForNotifications(6);
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[5].summary, "Disk Stays is available");
  EXPECT_EQ(calls[5].actions, (std::vector<std::string>{"default", "Open"}));
  EXPECT_TRUE(service_->closed().empty());
}

TEST_F(DiskNotifierTest, WithoutAServiceOneLineAtStartAndNothingElse) {
  testkit::LogCapture log;
  auto notifications = notifier();
  DiskRef usb = disk("USB");
  notifications->publish(usb);
  notifications->withdraw(usb, RemovalReason::UNMOUNTED);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].level, 6);
  EXPECT_EQ(log.entries()[0].text.rfind(NO_SERVICE_PREFIX, 0), 0u) << log.entries()[0].text;
}

TEST_F(DiskNotifierTest, WithoutASessionBusOneLineAtStart) {
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root() + "/no-bus").c_str(), 1);
  testkit::LogCapture log;
  auto notifications = notifier();
  notifications->publish(disk("USB"));
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].text.rfind(NO_SERVICE_PREFIX, 0), 0u) << log.entries()[0].text;
}

}  // namespace
}  // namespace quorvel
