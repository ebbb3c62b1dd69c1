// The real daemon and the session's notification service: a service that
// the bus starts and that never answers holds up neither the listeners, nor
// the disks, nor the stop; one that closes its notifications of itself gets
// a new "was removed", sees it closed when the disk comes back, and has
// nothing of ours left open once the daemon has stopped.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/DaemonTestSupport.h"
#include "support/FakeNotifications.h"
#include "support/SessionBus.h"
#include "support/Udp.h"

namespace quorvel::e2etest {
namespace {

using Clock = std::chrono::steady_clock;

const Listener LISTENER = {"239.255.77.83", 47183};
const TestDisk DISK = {"00:11:22:33:44:02", "10.99.0.21", "uuid-noticed", "Noticed"};

// Far below the five seconds that each call to the service could once
// wait, far above what a loaded machine needs.
constexpr auto QUICK = std::chrono::milliseconds(2500);

class NotificationServiceTest : public DaemonEndToEndTest {
 protected:
  void SetUp() override {
    DaemonEndToEndTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(writeConfig({LISTENER}));
  }

  void TearDown() override {
    bus_.reset();
    // The silent service is the bus's child, not ours, and outlives it.
    const std::string pid = testkit::readFile(silentPidFile());
    if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    DaemonEndToEndTest::TearDown();
  }

  std::string silentPidFile() const { return root() + "/silent-service.pid"; }

  // A notification service the bus starts on the first call to its name:
  // a program that never takes the name, as a notification daemon does that
  // cannot reach a display.
  void installSilentService() {
    const std::string program = root() + "/silent-notification-service";
    testkit::writeFile(program, "#!/bin/sh\necho $$ > " + testkit::shellQuote(silentPidFile()) +
                                    "\nexec sleep 300\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::string services = root() + "/services";
    services_.folders.push_back(services);
    ASSERT_TRUE(platform::FileManager::createDirectory(services));
    testkit::writeFile(services + "/org.freedesktop.Notifications.service",
                       "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" + program +
                           "\n");
  }

  void startBus() {
    bus_ = std::make_unique<testkit::SessionBus>();
    std::string whyNot;
    if (!bus_->start(&whyNot, services_)) GTEST_SKIP() << whyNot;
  }

  void start(testkit::DaemonProcess& daemon) {
    startDaemon(daemon, testkit::EnvironmentChanges{{"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                                                    {"DISPLAY", std::nullopt}});
  }

  static std::string datagram(const std::string& event, const TestDisk& disk) {
    return "event:" + event + ";mac:" + disk.mac + ";ip:" + disk.ip + ";uuid:" + disk.uuid +
           ";label:" + disk.label + ";";
  }

  testkit::SessionBus::Services services_;
  std::unique_ptr<testkit::SessionBus> bus_;
};

TEST_F(NotificationServiceTest, ServiceThatNeverAnswersHoldsNothingUp) {
  ASSERT_NO_FATAL_FAILURE(installSilentService());
  ASSERT_NO_FATAL_FAILURE(startBus());
  if (IsSkipped()) return;
  testkit::DaemonProcess daemon;
  const auto started = Clock::now();
  ASSERT_NO_FATAL_FAILURE(start(daemon));
  EXPECT_LT(Clock::now() - started, QUICK) << daemon.output();

  const std::vector<TestDisk> disks = {{"00:11:22:33:44:11", "10.99.0.31", "uuid-1", "One"},
                                       {"00:11:22:33:44:12", "10.99.0.32", "uuid-2", "Two"},
                                       {"00:11:22:33:44:13", "10.99.0.33", "uuid-3", "Three"}};
  const auto sent = Clock::now();
  for (const TestDisk& disk : disks) {
    ASSERT_TRUE(testkit::sendDatagram(LISTENER.group, LISTENER.port,
                                      datagram("disk_mounted", disk), senderOf(disk)));
  }
  ASSERT_TRUE(desktopBecomes({"One.desktop", "Three.desktop", "Two.desktop"})) << daemon.output();
  EXPECT_LT(Clock::now() - sent, QUICK) << daemon.output();
  // The bus did start the service, which never answers; the daemon's first
  // call to it is still waiting for its bound.
  ASSERT_TRUE(testkit::waitFor([&] { return !testkit::readFile(silentPidFile()).empty(); }, BOUND));

  // A disk that goes now is not held up either.
  ASSERT_TRUE(testkit::sendDatagram(LISTENER.group, LISTENER.port,
                                    datagram("disk_unmounted", disks[0]), senderOf(disks[0])));
  ASSERT_TRUE(desktopBecomes({"Three.desktop", "Two.desktop"})) << daemon.output();

  const auto stopping = Clock::now();
  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_LT(Clock::now() - stopping, QUICK) << daemon.output();
  EXPECT_TRUE(testkit::listFolder(desktop()).empty());
}

TEST_F(NotificationServiceTest, NoticesThatTheServiceClosesAreFollowed) {
  ASSERT_NO_FATAL_FAILURE(startBus());
  if (IsSkipped()) return;
  testkit::FakeNotifications service(bus_->address(), {"actions", "body"},
                                     {.closeAfterSeconds = 1.0});
  ASSERT_TRUE(service.ready());
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(start(daemon));

  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", DISK));
  ASSERT_TRUE(testkit::waitFor([&] { return !service.expired().empty(); }, BOUND))
      << daemon.output();
  ASSERT_NO_FATAL_FAILURE(announce("disk_unmounted", DISK));
  ASSERT_TRUE(testkit::waitFor([&] { return service.notifications().size() == 2; }, BOUND))
      << daemon.output();
  const auto removed = service.notifications()[1];
  EXPECT_EQ(removed.summary, "Disk Noticed was removed");
  EXPECT_EQ(removed.replacesId, 0u);

  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", DISK));
  ASSERT_TRUE(testkit::waitFor([&] { return service.notifications().size() == 3; }, BOUND))
      << daemon.output();
  EXPECT_EQ(service.notifications()[2].summary, "Disk Noticed is available");
  // Closed by the daemon, unless it expired first.
  auto contains = [](const std::vector<uint32_t>& ids, uint32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  ASSERT_TRUE(testkit::waitFor(
      [&] {
        return contains(service.expired(), removed.id) ||
               service.closed() == std::vector<uint32_t>{removed.id};
      },
      BOUND))
      << daemon.output();

  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_TRUE(testkit::waitFor([&] { return service.open().empty(); }, BOUND));
}

}  // namespace
}  // namespace quorvel::e2etest
