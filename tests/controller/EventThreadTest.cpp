// The real event-processing thread with its run loop and timers. The thread
// of a controller never ends, so each test withdraws what it published
// before its temporary HOME goes.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "controller/ProcessingFixture.h"
#include "platform/RunLoop.h"
#include "support/LauncherWay.h"
#include "support/Wait.h"

namespace quorvel::testkit {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// The periods of a controller that nobody configured.
TEST(ControllerOptionsTest, DrainExpiryCheckAndAgeDefaultToHalfASecondThirtyAndTwoMinutes) {
  Controller::Options options;
  EXPECT_EQ(options.drainInterval, 0.5);
  EXPECT_EQ(options.expiryCheckInterval, 30.0);
  EXPECT_EQ(options.expectedUpdateInterval, 120.0);
  EXPECT_EQ(options.expiryCheckLateness, 5.0);
}

// The thread's timers run on shortened periods; the defaults are asserted
// above.
constexpr double DRAIN_PERIOD = 0.05;
constexpr double EXPIRY_PERIOD = 0.3;

class EventThreadTest : public TempHome {
 protected:
  void TearDown() override {
    if (controller_) controller_->unmountAll();
    TempHome::TearDown();
  }

  // Starts a controller with its thread and has the thread publish
  // "Photos", the launcher steps served here on the main thread.
  void startAndPublish() {
    started_ = steady_clock::now();
    Controller::Options options;
    options.drainInterval = DRAIN_PERIOD;
    options.expiryCheckInterval = EXPIRY_PERIOD;
    options.clock = [clock = clock_] { return clock->now(); };
    testkit::addLauncherWay(options);
    controller_ = Controller::create(options);
    ASSERT_NE(controller_, nullptr);
    event_ = mounted("u1", "Photos");
    peer().diskEventQueue().enqueue(event_);
    ASSERT_TRUE(waitFor([&] { return peer()._isDiskMounted(event_); }));
  }
  ControllerTestPeer peer() const { return ControllerTestPeer(controller_); }
  bool photosListed() const { return peer()._isDiskMounted(event_); }
  std::string launcherPath() const { return desktop() + "/Photos.desktop"; }

  // The clock was read on one thread, not this one.
  void expectTheClockReadOnOneOtherThread() const {
    std::set<std::thread::id> readers = clock_->readers();
    ASSERT_EQ(readers.size(), 1u);
    EXPECT_NE(*readers.begin(), std::this_thread::get_id());
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  LogCapture log_;
  steady_clock::time_point started_;
  std::shared_ptr<Controller> controller_;
  DiskRef event_;
};

TEST_F(EventThreadTest, TheThreadDrainsTheQueueEveryDrainPeriod) {
  ASSERT_NO_FATAL_FAILURE(startAndPublish());
  // Published by the first drain, a drain period after the start.
  EXPECT_GE(steady_clock::now() - started_, milliseconds(49));
  EXPECT_TRUE(exists(launcherPath()));
  EXPECT_EQ(peer().diskEventQueue().count(), 0u);

  // Later drains keep coming.
  peer().diskEventQueue().enqueue(
      makeEvent(EVENT_DISK_UNMOUNTED, "00:11:22:33:44:55", std::nullopt, "u1", std::nullopt));
  EXPECT_TRUE(waitFor([&] { return !photosListed(); }));
  EXPECT_FALSE(exists(launcherPath()));

  // Publication read the clock on the event-processing thread only.
  expectTheClockReadOnOneOtherThread();
}

TEST_F(EventThreadTest, TheThreadChecksForExpiredDisksEveryExpiryPeriod) {
  ASSERT_NO_FATAL_FAILURE(startAndPublish());
  clock_->advance(seconds(200));
  ASSERT_TRUE(waitFor([&] { return !photosListed(); }));
  EXPECT_GE(steady_clock::now() - started_, milliseconds(295));
  EXPECT_EQ(log_.count(expiryLine("Photos", "200.000000")), 1u);
  EXPECT_FALSE(exists(launcherPath()));

  // The drain and the check ran on the same thread.
  expectTheClockReadOnOneOtherThread();
}

// The run loop the event-processing thread is built on, driven the same way.
TEST(EventThreadRunLoopTest, ATimerFiresAPeriodAfterSchedulingAndDropsMissedPeriods) {
  constexpr auto period = milliseconds(100);
  std::mutex mutex;
  std::vector<steady_clock::time_point> firings;
  steady_clock::time_point scheduled;

  std::thread thread([&] {
    std::unique_ptr<platform::RunLoop> loop = platform::RunLoop::createForCurrentThread();
    scheduled = steady_clock::now();
    std::unique_ptr<platform::RunLoopSource> timer = loop->addRepeatingTimer(0.1, [&] {
      std::lock_guard<std::mutex> lock(mutex);
      firings.push_back(steady_clock::now());
      // The thread is busy for six periods during the first firing.
      if (firings.size() == 1) std::this_thread::sleep_for(6 * period);
    });
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (firings.size() >= 4) break;
      }
      loop->runTurn(43200.0);
    }
  });
  thread.join();

  ASSERT_EQ(firings.size(), 4u);
  EXPECT_GE(firings[0] - scheduled, period - milliseconds(1));
  // The late firing comes once; the next ones keep a full period apart
  // instead of catching up the six missed periods.
  EXPECT_GE(firings[1] - firings[0], 6 * period);
  EXPECT_GE(firings[2] - firings[1], period / 2);
  EXPECT_GE(firings[3] - firings[2], period / 2);
}

// Launcher steps handed over from another thread run on the main thread,
// whether or not the handing thread has a run loop of its own.
TEST(EventThreadRunLoopTest, WorkForTheMainThreadRunsThereFromAnyThread) {
  for (bool ownLoop : {true, false}) {
    SCOPED_TRACE(ownLoop);
    std::thread::id ranOn;
    std::atomic<bool> done{false};
    std::thread thread([&] {
      std::unique_ptr<platform::RunLoop> loop;
      if (ownLoop) loop = platform::RunLoop::createForCurrentThread();
      platform::RunLoop::performOnMainThreadAndWait([&] { ranOn = std::this_thread::get_id(); });
      done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done.load(); }));
    thread.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace quorvel::testkit
