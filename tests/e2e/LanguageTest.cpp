// The daemon's notifications and `quorvel --status` in the session's
// language, its log in English: the real daemon from build/bin (which finds
// build/share/locale), a fake notification service on a private bus.

#include <sys/wait.h>

#include <memory>
#include <string>

#include "e2e/DaemonTestSupport.h"
#include "support/FakeNotifications.h"
#include "support/SessionBus.h"

namespace quorvel::e2etest {
namespace {

const Listener LISTENER = {"239.255.77.84", 47184};
const TestDisk DISK = {"00:11:22:33:44:31", "10.99.0.31", "uuid-spoken", "Fotos"};

class LanguageTest : public DaemonEndToEndTest {
 protected:
  void SetUp() override {
    DaemonEndToEndTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    bus_ = std::make_unique<testkit::SessionBus>();
    std::string whyNot;
    if (!bus_->start(&whyNot)) GTEST_SKIP() << whyNot;
  }

  // What a session in that language sets.
  testkit::EnvironmentChanges session(const std::string& language) const {
    return {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
            {"DISPLAY", std::nullopt},
            {"LANG", "C.UTF-8"},
            {"LANGUAGE", language},
            {"LC_ALL", std::nullopt},
            {"LC_MESSAGES", std::nullopt}};
  }

  std::string status(const std::string& language) {
    testkit::DaemonProcess command;
    std::string whyNot;
    if (!command.start(testkit::daemonProgram(), {"--status"}, session(language), &whyNot)) {
      return whyNot;
    }
    (void)command.waitForExit(BOUND);
    return command.output();
  }

  std::unique_ptr<testkit::SessionBus> bus_;
};

TEST_F(LanguageTest, NotificationsAndStatusInTheSessionsLanguageTheLogInEnglish) {
  struct Case {
    std::string language;
    std::string available;
    std::string body;
    std::string open;
    std::string removed;
    std::string running;
  };
  const std::vector<Case> cases = {
      {"de", "Datenträger Fotos ist verfügbar", "Fotos auf 10.99.0.31", "Öffnen",
       "Datenträger Fotos wurde entfernt", " läuft (Prozess "},
      {"ja", "ディスク Fotos を利用できます", "Fotos (10.99.0.31)", "開く",
       "ディスク Fotos が取り外されました", " が動作中です (プロセス "},
      {"xx", "Disk Fotos is available", "Fotos on 10.99.0.31", "Open", "Disk Fotos was removed",
       " is running (process "},
  };
  ASSERT_NO_FATAL_FAILURE(writeConfig({LISTENER}));
  for (const Case& c : cases) {
    SCOPED_TRACE("LANGUAGE=" + c.language);
    testkit::FakeNotifications service(bus_->address(), {"actions", "body"});
    ASSERT_TRUE(service.ready());
    testkit::DaemonProcess daemon;
    ASSERT_NO_FATAL_FAILURE(startDaemon(daemon, session(c.language)));

    ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", DISK));
    ASSERT_TRUE(testkit::waitFor([&] { return !service.notifications().empty(); }, BOUND))
        << daemon.output();
    const auto shown = service.notifications().front();
    EXPECT_EQ(shown.summary, c.available);
    EXPECT_EQ(shown.body, c.body);
    EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", c.open}));
    // The log is read by people who search it: it stays English.
    EXPECT_TRUE(daemon.waitForEntry("Placed the launcher Fotos.desktop for disk Fotos (10.99.0.31)",
                                    BOUND))
        << daemon.output();
    const std::string report = status(c.language);
    EXPECT_NE(report.find(c.running), std::string::npos) << report;

    ASSERT_NO_FATAL_FAILURE(announce("disk_unmounted", DISK));
    ASSERT_TRUE(testkit::waitFor([&] { return service.notifications().size() == 2; }, BOUND))
        << daemon.output();
    EXPECT_EQ(service.notifications().back().summary, c.removed);

    ASSERT_TRUE(daemon.signal(SIGTERM));
    ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  }
}

}  // namespace
}  // namespace quorvel::e2etest
