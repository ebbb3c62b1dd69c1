// A pause of the whole process (SIGSTOP, or a laptop's suspend) longer than
// the expiry age, while the box keeps reporting: the reports wait in the
// socket, and the launcher must not blink when the process goes on.
//
// The real daemon would make this test wait for minutes, so a child process
// of the test runs the daemon's parts (controller and endpoint on the main
// run loop) with the expiry periods shortened: the check every 0.25 s, an
// age of 1 s, and a check counts as late 0.25 s after its time.
//
// Nothing of the disk may wait in the controller's queue at the stop: a
// report drained after the pause would refresh the disk by itself, and the
// test would pass without the late check's catch-up. It fails without it:
//   sed -i 's/self->_catchUpAfterPause();/(void)self;/' src/controller/Controller.cpp

#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "controller/Controller.h"
#include "net/Server.h"
#include "platform/RunLoop.h"
#include "support/LauncherWay.h"
#include "support/NetNamespace.h"
#include "support/TempHome.h"
#include "support/Udp.h"
#include "support/Wait.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t PORT = 47290;
// Listeners of the child, on PORT and the ports above it.
constexpr int LISTENERS = 40;
const std::string REPORT =
    "event:disk_status;mac:00:11:22:33:44:01;ip:10.99.0.20;uuid:uuid-alpha;label:Alpha;";
// A second disk of the box, which it reports once before the pause.
const std::string OTHER_DISK =
    "event:disk_mounted;mac:00:11:22:33:44:01;ip:10.99.0.20;uuid:uuid-beta;label:Beta;";

class PauseTest : public testkit::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    if (HasFatalFailure()) return;
    QUORVEL_REQUIRE_NETNS();
  }
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    TempHome::TearDown();
  }

  // Forks the child that serves the port until it is killed.
  void startChild() {
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    Controller::Options options;
    options.expiryCheckInterval = 0.25;
    options.expectedUpdateInterval = 1.0;
    options.expiryCheckLateness = 0.25;
    testkit::addLauncherWay(options);
    std::shared_ptr<Controller> controller = Controller::create(options);
    std::vector<std::unique_ptr<Server>> servers;
    for (int i = 0; i < LISTENERS; ++i) {
      servers.push_back(std::make_unique<Server>());
      servers.back()->startOnPort(PORT + i);
      servers.back()->setDelegate(controller);
    }
    for (;;) platform::RunLoop::main().runOnce();
  }

  pid_t child_ = -1;
};

TEST_F(PauseTest, ReportsThatWaitedThroughAPauseKeepTheLauncher) {
  ASSERT_NO_FATAL_FAILURE(startChild());
  const std::string launcher = desktop() + "/Alpha.desktop";
  ASSERT_TRUE(testkit::waitFor([&] {
    testkit::sendDatagram("127.0.0.1", PORT, REPORT);
    return testkit::exists(launcher);
  }, 20s));

  // The queue takes its records in order and a turn takes all that wait:
  // once the second disk's launcher is there, every report of the first
  // that was sent is handled, and only the second's may still wait.
  ASSERT_TRUE(testkit::waitFor([&] {
    testkit::sendDatagram("127.0.0.1", PORT, OTHER_DISK);
    return testkit::exists(desktop() + "/Beta.desktop");
  }, 20s));

  // Every removal of the launcher from here on shows in this watch.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, desktop().c_str(), IN_DELETE | IN_MOVED_FROM), 0);

  ASSERT_EQ(kill(child_, SIGSTOP), 0);
  // A busy network: datagrams of no interest wait on every listener, ahead
  // of the reports, so after the pause the main thread reads for a while
  // before it gets to them.
  // The reports' own listener holds the most, which its receive buffer
  // keeps.
  for (int i = 0; i < LISTENERS; ++i) {
    for (int n = 0; n < (i == 0 ? 1500 : 100); ++n) {
      testkit::sendDatagram("127.0.0.1", static_cast<uint16_t>(PORT + i), "event:noise;");
    }
  }
  // The box reports every 0.1 s, well within the age, during the pause and
  // after it.
  std::atomic<bool> sending{true};
  std::thread box([&] {
    while (sending) {
      testkit::sendDatagram("127.0.0.1", PORT, REPORT);
      std::this_thread::sleep_for(100ms);
    }
  });
  // The pause itself is what is tested: longer than the age of 1 s.
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(kill(child_, SIGCONT), 0);
  // Several expiry checks after the pause.
  std::this_thread::sleep_for(1s);
  sending = false;
  box.join();

  std::string removed;
  char buffer[4096];
  ssize_t length;
  while ((length = read(watch, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0) removed += std::string(event->name) + " ";
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  EXPECT_EQ(removed.find("Alpha.desktop"), std::string::npos) << "removed: " << removed;
  EXPECT_TRUE(testkit::exists(launcher));
}

}  // namespace
}  // namespace quorvel
