// Notifications through a fake notification service on a private session
// bus: what Notify is given, the escaping, the Open action that runs
// quorvel-open (a recorder here), the replacement on withdrawal and what
// follows a notification that the service closed, the burst limit, the
// closing at stop, and a session whose service is missing or never answers.

#include "presentation/DiskNotifier.h"

#include <sys/stat.h>

#include <algorithm>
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

bool contains(const std::vector<uint32_t>& ids, uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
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

  void TearDown() override {
    // The notifier's thread ends before the bus and the service go.
    notifiers_.clear();
    service_.reset();
    bus_.reset();
    TempHome::TearDown();
  }

  void startService(const std::vector<std::string>& capabilities = MARKUP,
                    FakeNotifications::Behaviour behaviour = {}) {
    service_ = std::make_unique<FakeNotifications>(bus_->address(), capabilities, behaviour);
    ASSERT_TRUE(service_->ready());
  }

  std::shared_ptr<DiskNotifier> notifier(size_t limit = 5, double window = 60.0,
                                         double answerSeconds = 10.0) {
    DiskNotifier::Options options;
    options.limit = limit;
    options.windowSeconds = window;
    options.openerProgram = programs_ + "/quorvel-open";
    options.answerSeconds = answerSeconds;
    notifiers_.push_back(DiskNotifier::create(options));
    return notifiers_.back();
  }

  std::vector<FakeNotifications::Notify> waitForNotifications(size_t count) {
    EXPECT_TRUE(testkit::waitFor([&] { return service_->notifications().size() >= count; }, BOUND))
        << service_->notifications().size();
    return service_->notifications();
  }

  bool waitUntilClosed(uint32_t id) {
    return testkit::waitFor([&] { return contains(service_->closed(), id); }, BOUND);
  }

  std::unique_ptr<testkit::SessionBus> bus_;
  std::unique_ptr<FakeNotifications> service_;
  std::vector<std::shared_ptr<DiskNotifier>> notifiers_;
  std::string programs_;
  std::string opened_;
};

TEST_F(DiskNotifierTest, PublicationNotifiesWithOneOpenActionAndWithdrawalReplacesIt) {
  ASSERT_NO_FATAL_FAILURE(startService());
  auto notifications = notifier();
  DiskRef usb = disk("USB");
  notifications->publish(usb);
  auto calls = waitForNotifications(1);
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
  calls = waitForNotifications(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].replacesId, calls[0].id);
  EXPECT_EQ(calls[1].summary, "Disk USB was removed");
  EXPECT_TRUE(calls[1].actions.empty());
  EXPECT_EQ(calls[1].hints["category"], "device.removed");
  EXPECT_TRUE(service_->closed().empty());
}

// The service closes each notification a second after it shows it, as
// Plasma's does: the withdrawal then shows anew, since replacing what has
// closed updates an entry nobody sees; a disk that comes back closes its
// "was removed" whether or not it replaced anything.
TEST_F(DiskNotifierTest, WithdrawalAfterTheServiceClosedTheNoticeShowsANewOne) {
  ASSERT_NO_FATAL_FAILURE(startService(MARKUP, {.closeAfterSeconds = 1.0}));
  auto notifications = notifier();
  DiskRef usb = disk("USB");
  notifications->publish(usb);
  const uint32_t available = waitForNotifications(1)[0].id;
  ASSERT_TRUE(testkit::waitFor([&] { return contains(service_->expired(), available); }, BOUND));
  // The service's signals reach the notifier in the order sent: once the
  // Open of a later notice has run, the closing has been seen too.
  notifications->publish(disk("Probe", "probe"));
  const uint32_t probe = waitForNotifications(2)[1].id;
  service_->invokeAction(probe, "default");
  ASSERT_TRUE(testkit::waitFor([&] { return !testkit::readFile(opened_).empty(); }, BOUND));

  notifications->withdraw(usb, RemovalReason::EXPIRED);
  auto calls = waitForNotifications(3);
  EXPECT_EQ(calls[2].summary, "Disk USB was removed");
  EXPECT_EQ(calls[2].replacesId, 0u);
  EXPECT_NE(calls[2].id, available);

  notifications->publish(usb);
  ASSERT_TRUE(waitUntilClosed(calls[2].id));
  calls = waitForNotifications(4);
  EXPECT_EQ(calls[3].summary, "Disk USB is available");
  EXPECT_EQ(calls[3].replacesId, 0u);
  EXPECT_EQ(service_->closed(), std::vector<uint32_t>{calls[2].id});
}

TEST_F(DiskNotifierTest, DiskThatComesBackClosesTheRemovalThatReplacedItsNotice) {
  ASSERT_NO_FATAL_FAILURE(startService());
  auto notifications = notifier();
  DiskRef usb = disk("USB");
  notifications->publish(usb);
  waitForNotifications(1);
  notifications->withdraw(usb, RemovalReason::UNMOUNTED);
  waitForNotifications(2);
  notifications->publish(usb);
  auto calls = waitForNotifications(3);
  ASSERT_TRUE(waitUntilClosed(calls[1].id));
  EXPECT_EQ(calls[1].replacesId, calls[0].id);
  EXPECT_EQ(calls[2].summary, "Disk USB is available");
  EXPECT_EQ(service_->open(), std::vector<uint32_t>{calls[2].id});
}

// A notification still up when the daemon stops is closed, whatever it
// says: an "available" whose Open would reach no daemon, a "was removed",
// a burst's, and one whose id is still on its way at the stop.
TEST_F(DiskNotifierTest, StoppingClosesEveryNotificationStillShown) {
  ASSERT_NO_FATAL_FAILURE(startService());
  auto notifications = notifier(2, 1.0);
  for (const char* name : {"A", "B", "C", "D"}) notifications->publish(disk(name, name));
  auto calls = waitForNotifications(3);
  ASSERT_EQ(calls[2].summary, "2 disks are available");
  notifications->withdraw(disk("B", "B"), RemovalReason::UNMOUNTED);
  calls = waitForNotifications(4);
  ASSERT_EQ(calls[3].summary, "Disk B was removed");
  ASSERT_EQ(service_->open().size(), 3u);

  notifications->withdraw(disk("A", "A"), RemovalReason::DAEMON_STOPPED);
  notifications->publish(disk("E", "E"));
  notifications->stop();
  ASSERT_TRUE(testkit::waitFor([&] { return service_->open().empty(); }, BOUND))
      << service_->open().size();
  // Once stopped it shows nothing more.
  notifications->publish(disk("F", "F"));
  notifications->withdraw(disk("C", "C"), RemovalReason::UNMOUNTED);
  const size_t sent = service_->notifications().size();
  notifications.reset();
  notifiers_.clear();
  EXPECT_EQ(service_->notifications().size(), sent);
  EXPECT_TRUE(service_->open().empty());
}

TEST_F(DiskNotifierTest, LabelIsEscapedOnlyWhereTheBodyTakesMarkup) {
  const std::string label = "<b>Tom & \"Jerry's\"</b>\nsecond line";
  for (bool markup : {true, false}) {
    SCOPED_TRACE(markup);
    ASSERT_NO_FATAL_FAILURE(startService(markup ? MARKUP : std::vector<std::string>{"actions", "body"}));
    notifier()->publish(disk(label));
    auto calls = waitForNotifications(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, "Disk <b>Tom & \"Jerry's\"</b> second line is available");
    EXPECT_EQ(calls[0].body,
              markup ? "&lt;b&gt;Tom &amp; &quot;Jerry&apos;s&quot;&lt;/b&gt; second line on 10.0.0.5"
                     : "<b>Tom & \"Jerry's\"</b> second line on 10.0.0.5");
    notifiers_.clear();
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
  auto calls = waitForNotifications(2);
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
  auto calls = waitForNotifications(6);
  ASSERT_EQ(calls.size(), 6u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(calls[i].summary, "Disk Disk" + std::to_string(i + 1) + " is available");
  EXPECT_EQ(calls[5].summary, "2 disks are available");
  EXPECT_EQ(calls[5].body, "Disk6, Disk7");
  EXPECT_TRUE(calls[5].actions.empty());
}

// When a burst's disks all go, nothing of theirs stays that offers Open: the
// first withdrawals replace, those beyond the limit close, and the burst's
// notice closes with the last of its disks, not before.
TEST_F(DiskNotifierTest, AfterABurstGoesNothingStaysThatOpensADisk) {
  ASSERT_NO_FATAL_FAILURE(startService());
  auto notifications = notifier(2, 1.0);
  for (const char* name : {"A", "B", "C", "D"}) notifications->publish(disk(name, name));
  auto calls = waitForNotifications(3);
  const uint32_t burst = calls[2].id;
  ASSERT_EQ(calls[2].summary, "2 disks are available");

  notifications->withdraw(disk("C", "C"), RemovalReason::NO_DISK);
  notifications->withdraw(disk("A", "A"), RemovalReason::NO_DISK);
  // A's "was removed" went out after C's withdrawal was handled.
  ASSERT_EQ(waitForNotifications(4)[3].summary, "Disk A was removed");
  EXPECT_FALSE(contains(service_->closed(), burst));
  notifications->withdraw(disk("B", "B"), RemovalReason::NO_DISK);
  notifications->withdraw(disk("D", "D"), RemovalReason::NO_DISK);
  ASSERT_TRUE(waitUntilClosed(burst));
  // What stays open is, by its latest Notify, a "was removed".
  auto offersOpen = [&] {
    const auto sent = service_->notifications();
    for (uint32_t id : service_->open()) {
      auto latest = std::find_if(sent.rbegin(), sent.rend(),
                                 [&](const FakeNotifications::Notify& call) { return call.id == id; });
      if (latest == sent.rend() || !latest->actions.empty()) return true;
    }
    return false;
  };
  ASSERT_TRUE(testkit::waitFor([&] { return !offersOpen(); }, BOUND));
  EXPECT_FALSE(contains(service_->open(), burst));
  EXPECT_LE(service_->open().size(), 2u);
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
  ASSERT_TRUE(testkit::waitFor([&] { return !log.entries().empty(); }, BOUND));
  notifications->stop();
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].level, 6);
  EXPECT_EQ(log.entries()[0].text.rfind(NO_SERVICE_PREFIX, 0), 0u) << log.entries()[0].text;
}

TEST_F(DiskNotifierTest, WithoutASessionBusOneLineAtStart) {
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root() + "/no-bus").c_str(), 1);
  testkit::LogCapture log;
  auto notifications = notifier();
  notifications->publish(disk("USB"));
  ASSERT_TRUE(testkit::waitFor([&] { return !log.entries().empty(); }, BOUND));
  notifications->stop();
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].text.rfind(NO_SERVICE_PREFIX, 0), 0u) << log.entries()[0].text;
}

// A service that owns the name and never answers: publication does not
// wait for it, its first timeout marks it absent with one line and nothing
// more is sent to it; a new owner of the name is asked again and used.
TEST_F(DiskNotifierTest, SilentServiceIsLeftAfterItsFirstTimeoutUntilANewOwnerAppears) {
  ASSERT_NO_FATAL_FAILURE(startService(MARKUP, {.silent = true}));
  testkit::LogCapture log;
  auto notifications = notifier(5, 60.0, 0.3);
  for (const char* name : {"A", "B", "C"}) notifications->publish(disk(name, name));
  notifications->withdraw(disk("B", "B"), RemovalReason::UNMOUNTED);
  ASSERT_TRUE(testkit::waitFor([&] { return !log.entries().empty(); }, BOUND));
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].level, testkit::LEVEL_INFORMATION);
  EXPECT_EQ(log.entries()[0].text, NO_SERVICE_PREFIX + "Timeout was reached); disks are shown without notifications");
  EXPECT_EQ(service_->calls("GetCapabilities"), 1u);
  EXPECT_EQ(service_->calls("Notify"), 0u);

  service_.reset();
  ASSERT_NO_FATAL_FAILURE(startService());
  ASSERT_TRUE(testkit::waitFor([&] { return service_->calls("GetCapabilities") == 1; }, BOUND));
  notifications->publish(disk("E", "E"));
  auto calls = waitForNotifications(1);
  EXPECT_EQ(calls[0].summary, "Disk E is available");
  EXPECT_EQ(log.entries().size(), 1u);
}

}  // namespace
}  // namespace quorvel
