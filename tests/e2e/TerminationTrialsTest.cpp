// SIGTERM, SIGINT or SIGHUP (in turn) at random moments while disk events
// flow: a fresh daemon each trial, fed by several boxes at once (disks
// appearing, reported, renamed, unmounted and reported gone), ended after a
// random delay. Every trial must
// end with exit status 0 and an empty desktop, whatever the daemon was doing
// when the signal came: publishing, waiting for the main thread, withdrawing.
//
// QUORVEL_E2E_TRIALS sets the number of trials for longer local runs.

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "e2e/DaemonTestSupport.h"

namespace quorvel::e2etest {
namespace {

const Listener LISTENER = {"239.255.77.80", 47179};

int trialCount() {
  const char* configured = std::getenv("QUORVEL_E2E_TRIALS");
  if (configured != nullptr) {
    int count = std::atoi(configured);
    if (count > 0) return count;
  }
  return 30;
}

class TerminationTrialsTest : public DaemonEndToEndTest {
 protected:
  // A box repeating the event (an event, then its reports) every period.
  // It sends from the disk's own server, as a box does.
  void startRepeating(const std::vector<std::string>& event, const std::string& period,
                      const TestDisk& disk) {
    std::vector<std::string> arguments = event;
    std::vector<std::string> to = destination(0, senderOf(disk));
    arguments.insert(arguments.end(), to.begin(), to.end());
    arguments.insert(arguments.end(), {"--every", period});
    auto box = std::make_unique<testkit::DaemonProcess>();
    std::string whyNot;
    ASSERT_TRUE(box->start(testkit::announceProgram(), arguments, {}, &whyNot)) << whyNot;
    boxes_.push_back(std::move(box));
  }

  static std::vector<std::string> raw(const std::string& text) { return {"--raw", text}; }

  // Disks that stay, one that comes and goes and changes its label, and a
  // box that keeps saying it has no disk while its disk is reported.
  void startTraffic() {
    const TestDisk one = {"00:11:22:33:55:01", "10.99.0.30", "trial-one", "One"};
    const TestDisk two = {"00:11:22:33:55:01", "10.99.0.30", "trial-two", "Two"};
    const TestDisk three = {"00:11:22:33:55:02", "10.99.0.31", "trial-three", "Three"};
    const TestDisk four = {"00:11:22:33:55:03", "10.99.0.32", "trial-four", "Four"};
    startRepeating(fields("disk_mounted", one), "0.05", one);
    startRepeating(fields("disk_mounted", two), "0.07", two);
    startRepeating(fields("disk_mounted", three), "0.05", three);
    startRepeating(raw("event:disk_unmounted;mac:" + three.mac + ";uuid:" + three.uuid + ";"),
                   "0.09", three);
    startRepeating(raw("event:disk_status;mac:" + three.mac + ";ip:" + three.ip +
                       ";uuid:" + three.uuid + ";label:Three Renamed;"),
                   "0.11", three);
    startRepeating(fields("disk_mounted", four), "0.06", four);
    startRepeating(raw("event:no_disk;mac:" + four.mac + ";"), "0.13", four);
  }

  void stopTraffic() {
    for (auto& box : boxes_) box->signal(SIGTERM);
    for (auto& box : boxes_) {
      if (!box->waitForExit(BOUND)) box->kill();
    }
    boxes_.clear();
  }

  void TearDown() override {
    stopTraffic();
    DaemonEndToEndTest::TearDown();
  }

  std::vector<std::unique_ptr<testkit::DaemonProcess>> boxes_;
};

TEST_F(TerminationTrialsTest, ATerminationSignalAtRandomMomentsAlwaysExitsZeroAndLeavesNoLauncher) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({LISTENER}));
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delayMilliseconds(0, 1500);
  bool sawLaunchers = false;

  const int trials = trialCount();
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int trial = 0; trial < trials; ++trial) {
    const int delay = delayMilliseconds(random);
    const int signalNumber = signals[trial % 3];
    SCOPED_TRACE("trial " + std::to_string(trial) + ", signal " + std::to_string(signalNumber) +
                 " after " + std::to_string(delay) + " ms");
    testkit::DaemonProcess daemon;
    ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
    ASSERT_NO_FATAL_FAILURE(startTraffic());
    // The random moment itself: nothing to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    sawLaunchers = sawLaunchers || !testkit::listFolder(desktop()).empty();
    ASSERT_TRUE(daemon.signal(signalNumber));
    ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
    stopTraffic();
    ASSERT_EQ(testkit::listFolder(desktop()), std::vector<std::string>{}) << daemon.output();
  }
  // Otherwise the trials proved nothing about launchers.
  EXPECT_TRUE(sawLaunchers);
}

}  // namespace
}  // namespace quorvel::e2etest
