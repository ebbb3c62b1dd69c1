// The real daemon, driven by quorvel-announce: launchers that follow the
// disks, the first line, the signals, and a main thread that sleeps.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "e2e/DaemonTestSupport.h"
#include "support/SessionBus.h"
#include "support/Udp.h"

namespace quorvel::e2etest {
namespace {

const Listener FIRST = {"239.255.77.78", 47177};
const Listener SECOND = {"239.255.77.79", 47178};

const TestDisk ALPHA = {"00:11:22:33:44:01", "10.99.0.20", "uuid-alpha", "Alpha"};
const TestDisk BETA = {"00:11:22:33:44:02", "10.99.0.21", "uuid-beta", "Beta"};
const TestDisk GAMMA = {"00:11:22:33:44:02", "10.99.0.21", "uuid-gamma", "Gamma"};

TEST_F(DaemonEndToEndTest, LaunchersFollowTheDisksWithoutASessionBus) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  // Without a session bus the framework cannot be prepared; the daemon says
  // so first and works all the same.
  ASSERT_FALSE(daemon.logEntries().empty());
  EXPECT_EQ(daemon.logEntries().front(), FRAMEWORK_FAILED);

  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", ALPHA));
  ASSERT_TRUE(desktopBecomes({"Alpha.desktop"})) << daemon.output();
  EXPECT_NE(testkit::readFile(desktop() + "/Alpha.desktop").find("smb://guest:@10.99.0.20/Alpha"),
            std::string::npos);

  // A report of the same disk only refreshes it; one that is not listed yet
  // publishes it. Beta's launcher shows that the refresh was handled too.
  ASSERT_NO_FATAL_FAILURE(announce("disk_status", ALPHA));
  ASSERT_NO_FATAL_FAILURE(announce("disk_status", BETA));
  ASSERT_TRUE(desktopBecomes({"Alpha.desktop", "Beta.desktop"})) << daemon.output();

  // A new label publishes the disk anew under it.
  TestDisk renamed = ALPHA;
  renamed.label = "Alpha Two";
  ASSERT_NO_FATAL_FAILURE(announce("disk_status", renamed));
  ASSERT_TRUE(desktopBecomes({"Alpha Two.desktop", "Beta.desktop"})) << daemon.output();

  ASSERT_NO_FATAL_FAILURE(announce("disk_unmounted", ALPHA));
  ASSERT_TRUE(desktopBecomes({"Beta.desktop"})) << daemon.output();

  // "no_disk" withdraws every disk of that box, and only those.
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", GAMMA));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", ALPHA));
  ASSERT_TRUE(desktopBecomes({"Alpha.desktop", "Beta.desktop", "Gamma.desktop"})) << daemon.output();
  ASSERT_NO_FATAL_FAILURE(sendWith({"no_disk", "--mac", BETA.mac, "--to", FIRST.group, "--port",
                                    std::to_string(FIRST.port), "--interface",
                                    senderOf(BETA), "-q"}));
  ASSERT_TRUE(desktopBecomes({"Alpha.desktop"})) << daemon.output();

  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_TRUE(testkit::listFolder(desktop()).empty());
}

// A daemon that is killed cannot withdraw its launcher; the next one removes
// it at start. A user's launcher on the same desktop stays.
TEST_F(DaemonEndToEndTest, LauncherOfAKilledDaemonGoesAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));
  const std::string users = "[Desktop Entry]\nType=Application\nName=Editor\nExec=true\n";
  testkit::writeFile(desktop() + "/editor.desktop", users);
  {
    testkit::DaemonProcess daemon;
    ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
    ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", ALPHA));
    ASSERT_TRUE(desktopBecomes({"Alpha.desktop", "editor.desktop"})) << daemon.output();
    ASSERT_TRUE(daemon.signal(SIGKILL));
    ASSERT_TRUE(daemon.waitForExit(BOUND));
  }
  EXPECT_EQ(testkit::listFolder(desktop()),
            (std::vector<std::string>{"Alpha.desktop", "editor.desktop"}));

  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  ASSERT_TRUE(desktopBecomes({"editor.desktop"})) << daemon.output();
  EXPECT_EQ(testkit::readFile(desktop() + "/editor.desktop"), users);
  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
}

// The desktop's metadata service (gvfs).
const std::string METADATA_SERVICE = "/usr/libexec/gvfsd-metadata";

// A step on the main thread that the test holds: marking a launcher as
// trusted asks the desktop's metadata service over the session bus, and on
// this bus that service is started on demand by a program that first waits
// for the test. It records that it runs, so the test learns the moment the
// step waits, and once released it becomes the real metadata service, so
// the step ends as it would on a desktop.
TEST_F(DaemonEndToEndTest, SigTermWhileTheMainThreadServesAPublicationWaitsForTheStep) {
  if (!testkit::exists(METADATA_SERVICE)) GTEST_SKIP() << "no gvfs metadata service";
  const std::string services = root() + "/bus-services";
  const std::string started = root() + "/metadata-started";
  const std::string release = root() + "/metadata-release";
  const std::string holder = root() + "/hold-metadata";
  ASSERT_TRUE(platform::FileManager::createDirectory(services));
  testkit::writeFile(holder, "#!/bin/sh\n: > " + testkit::shellQuote(started) +
                                 "\nwhile [ ! -e " + testkit::shellQuote(release) +
                                 " ]; do sleep 0.02; done\nexec " + METADATA_SERVICE + "\n");
  ASSERT_EQ(chmod(holder.c_str(), 0700), 0);
  testkit::writeFile(services + "/org.gtk.vfs.Metadata.service",
                     "[D-BUS Service]\nName=org.gtk.vfs.Metadata\nExec=" + holder + "\n");
  testkit::SessionBus bus;
  std::string whyNot;
  // gvfs's own daemon, without which GIO keeps no metadata, and the held
  // metadata service.
  if (!bus.start(&whyNot, {.installed = {"org.gtk.vfs.Daemon"}, .folders = {services}})) {
    GTEST_SKIP() << whyNot;
  }
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));

  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(
      daemon, testkit::EnvironmentChanges{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
  // The daemon logs that a listener started before it joins the group.
  ASSERT_TRUE(testkit::waitFor([] { return testkit::groupJoined(FIRST.group); }, BOUND));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", ALPHA));
  ASSERT_TRUE(testkit::waitFor([&] { return testkit::exists(started); }, BOUND))
      << daemon.output();
  EXPECT_EQ(testkit::listFolder(desktop()), std::vector<std::string>{"Alpha.desktop"});

  ASSERT_TRUE(daemon.signal(SIGTERM));
  // The signal waits for the step; nothing ends while the step is held.
  EXPECT_FALSE(daemon.waitForExit(300ms)) << daemon.output();
  EXPECT_EQ(daemon.countEntries(TERMINATING), 0u);

  testkit::writeFile(release, "");
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_TRUE(testkit::listFolder(desktop()).empty());
  // The step ran to its end: the mark was set, not given up.
  for (const std::string& entry : daemon.logEntries()) {
    EXPECT_EQ(entry.find("cannot be marked as trusted"), std::string::npos) << entry;
  }
}

TEST_F(DaemonEndToEndTest, WithASessionBusTheFirstLineIsSuccess) {
  testkit::SessionBus bus;
  std::string whyNot;
  if (!bus.start(&whyNot)) GTEST_SKIP() << whyNot;
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));

  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(
      daemon, testkit::EnvironmentChanges{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
  ASSERT_FALSE(daemon.logEntries().empty());
  EXPECT_EQ(daemon.logEntries().front(), FRAMEWORK_LOADED);
  EXPECT_EQ(daemon.countEntries(FRAMEWORK_FAILED), 0u);

  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
}

TEST_F(DaemonEndToEndTest, SigTermWithTwoDisksRemovesBothAndLogsOnceBeforeTheEndpointsStop) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST, SECOND}));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", ALPHA, 0));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", BETA, 1));
  ASSERT_TRUE(desktopBecomes({"Alpha.desktop", "Beta.desktop"})) << daemon.output();

  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_TRUE(testkit::listFolder(desktop()).empty());
}

TEST_F(DaemonEndToEndTest, TwoSigTermsInQuickSuccessionEndAsOne) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", ALPHA));
  ASSERT_TRUE(desktopBecomes({"Alpha.desktop"})) << daemon.output();

  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_TRUE(testkit::listFolder(desktop()).empty());
}

// The handler is installed before the first line is written, so a signal
// sent once that line is out meets the handler; what it must not do is cut
// the start-up short. A few rounds, since the daemon may already be waiting
// by the time the line is seen.
TEST_F(DaemonEndToEndTest, SigTermDuringStartUpStillEndsInOrder) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST, SECOND}));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testkit::DaemonProcess daemon;
    ASSERT_TRUE(daemon.start(testkit::daemonProgram(), {}, withoutSessionBus()));
    // Watched without pauses, to signal as early as the handler allows.
    const auto deadline = std::chrono::steady_clock::now() + BOUND;
    while (daemon.logEntries().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_FALSE(daemon.logEntries().empty()) << daemon.output();
    EXPECT_EQ(daemon.logEntries().front(), FRAMEWORK_FAILED);
    ASSERT_TRUE(daemon.signal(SIGTERM));
    ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));

    // The set-up completed before the termination.
    std::vector<std::string> entries = daemon.logEntries();
    auto terminating = std::find(entries.begin(), entries.end(), TERMINATING);
    EXPECT_EQ(std::count(entries.begin(), terminating, STARTED), 2) << daemon.output();
  }
}

// Ctrl-C and a closed terminal end the daemon as SIGTERM does; SIGQUIT
// keeps its default, which leaves the launchers for the next start.
TEST_F(DaemonEndToEndTest, SigIntAndSigHupEndTheDaemonAsSigTermDoes) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));
  struct Case {
    int signalNumber;
    bool orderly;
  };
  for (const Case& c : {Case{SIGINT, true}, Case{SIGHUP, true}, Case{SIGQUIT, false}}) {
    SCOPED_TRACE("signal " + std::to_string(c.signalNumber));
    testkit::DaemonProcess daemon;
    ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
    ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", ALPHA));
    ASSERT_TRUE(desktopBecomes({"Alpha.desktop"})) << daemon.output();

    ASSERT_TRUE(daemon.signal(c.signalNumber));
    if (c.orderly) {
      ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
      EXPECT_EQ(testkit::listFolder(desktop()), std::vector<std::string>{});
      continue;
    }
    std::optional<int> status = daemon.waitForExit(BOUND);
    ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == c.signalNumber)
        << testkit::describeStatus(status) << "\n" << daemon.output();
    EXPECT_EQ(daemon.countEntries(TERMINATING), 0u);
    EXPECT_EQ(testkit::listFolder(desktop()), std::vector<std::string>{"Alpha.desktop"});
    ASSERT_TRUE(testkit::removeTree(desktop() + "/Alpha.desktop"));
  }
}

// Context switches of the main thread (its thread id is the process id), or
// none when they cannot be read.
std::optional<long> mainThreadSwitches(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/status");
  std::string line;
  long total = 0;
  int found = 0;
  while (std::getline(status, line)) {
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      if (line.rfind(key, 0) == 0) {
        total += std::stol(line.substr(std::string(key).size()));
        ++found;
      }
    }
  }
  if (found != 2) return std::nullopt;
  return total;
}

// The scheduler state letter of the main thread, or '?'.
char mainThreadState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

// Between events the main thread blocks; the event-processing thread's
// half-second ticks are that other thread's. Each wake-up of the main
// thread costs it a context switch, so a polling loop shows up at once.
TEST_F(DaemonEndToEndTest, TheMainThreadSleepsWhileNothingHappens) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  ASSERT_TRUE(testkit::waitFor([&] { return mainThreadState(daemon.pid()) == 'S'; }, BOUND));

  std::optional<long> before = mainThreadSwitches(daemon.pid());
  ASSERT_TRUE(before);
  std::this_thread::sleep_for(3s);  // the window watched, not a wait for something
  std::optional<long> after = mainThreadSwitches(daemon.pid());
  ASSERT_TRUE(after);
  EXPECT_LE(*after - *before, 2) << "the main thread woke up without anything to do";

  // The same count moves as soon as there is something to do: it is the
  // thread that serves the datagrams.
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", ALPHA));
  ASSERT_TRUE(desktopBecomes({"Alpha.desktop"})) << daemon.output();
  std::optional<long> busy = mainThreadSwitches(daemon.pid());
  ASSERT_TRUE(busy);
  EXPECT_GT(*busy, *after);

  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
}

}  // namespace
}  // namespace quorvel::e2etest
