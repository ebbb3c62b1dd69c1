// The event-processing side and the main thread at once. A std::thread of
// the test plays the event-processing thread; the test's main thread decides
// when the work handed to it is served.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "controller/ProcessingFixture.h"
#include "support/Wait.h"

namespace quorvel::testkit {
namespace {

using std::chrono::seconds;

using ConcurrencyTest = ProcessingTest;

TEST_F(ConcurrencyTest, UnmountAllCompletesWhileAPublicationWaitsForTheMainThread) {
  deliver({mounted("u1", "Listed")});  // in line on the main thread
  ASSERT_TRUE(exists(launcherPath("Listed")));

  peer().diskEventQueue().enqueue(mounted("u2", "Waiting"));
  std::atomic<bool> drained{false};
  std::thread eventThread = eventProcessingThread([&] {
    peer()._processNextDiskEvent();
    drained = true;
  });
  ASSERT_TRUE(waitWithoutServing([&] { return mainLoopHasWork(); }))
      << "the publication did not hand its first step to the main thread";

  {
    Watchdog watchdog(seconds(20), "unmountAll blocked while a publication waited");
    controller_->unmountAll();
  }
  EXPECT_EQ(listedLabels(), std::vector<std::string>{});
  EXPECT_FALSE(exists(launcherPath("Listed")));
  EXPECT_FALSE(drained.load());  // still waiting: the main thread served nothing yet
  EXPECT_FALSE(exists(launcherPath("Waiting")));

  // Once the main thread serves its loop the publication finishes.
  EXPECT_TRUE(waitFor([&] { return drained.load(); }));
  eventThread.join();
  EXPECT_EQ(listedLabels(), std::vector<std::string>{"Waiting"});
  EXPECT_TRUE(exists(launcherPath("Waiting")));
}

TEST_F(ConcurrencyTest, EventsQueuedDuringADrainWaitForTheNextOne) {
  peer().diskEventQueue().enqueue(mounted("u1", "First"));
  std::atomic<bool> drained{false};
  std::thread eventThread = eventProcessingThread([&] {
    peer()._processNextDiskEvent();
    drained = true;
  });
  ASSERT_TRUE(waitWithoutServing([&] { return mainLoopHasWork(); }));

  // Intake while the drain waits for the main thread.
  peer().diskEventQueue().enqueue(status("u2", "Second"));
  EXPECT_TRUE(waitFor([&] { return drained.load(); }));
  eventThread.join();

  // A drain takes only what waited when it began, so that intake that never
  // stops cannot keep it going.
  EXPECT_EQ(peer().diskEventQueue().count(), 1u);
  EXPECT_EQ(listedLabels(), (std::vector<std::string>{"First"}));

  peer()._processNextDiskEvent();
  EXPECT_EQ(peer().diskEventQueue().count(), 0u);
  EXPECT_EQ(listedLabels(), (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(launchersOnDesktop(), (std::vector<std::string>{"First.desktop", "Second.desktop"}));
}

// Refreshes and expiry checks on one thread, readers and a withdrawal of
// everything on the other: ThreadSanitizer watches the stamps and the list.
TEST_F(ConcurrencyTest, RefreshExpiryAndUnmountAllRunOnTwoThreadsAtOnce) {
  deliver({mounted("u1", "A"), mounted("u2", "B"), mounted("u3", "C")});
  std::vector<DiskRef> listed = controller_->mountedDisks();
  const Date published = clock_->now();

  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::thread eventThread = eventProcessingThread([&] {
    for (int round = 0; !stop.load() && round < 20000; ++round) {
      clock_->advance(seconds(1));
      deliver({status("u1", "A")});
      peer()._updateDiskUpdateTime(listed[1]);
      peer()._checkUpdateTimesAndUnmountDisksIfNecessary();  // C expires after 120 rounds
    }
    finished = true;
  });
  // Every stamp read is one the clock handed out, never a torn value.
  bool sane = true;
  for (int i = 0; i < 2000 && sane; ++i) {
    for (const DiskRef& disk : listed) {
      std::optional<Date> stamp = disk->lastUpdateTime();
      sane = sane && stamp && *stamp >= published && *stamp <= clock_->now();
    }
    peer()._isDiskMounted(listed[0]);
  }
  EXPECT_TRUE(sane);
  EXPECT_TRUE(waitFor([&] { return !peer()._isDiskMounted(listed[2]); }));
  controller_->unmountAll();
  // A report after the withdrawal publishes A anew, which needs the main
  // thread: serve it until the other thread is done.
  stop = true;
  EXPECT_TRUE(waitFor([&] { return finished.load(); }));
  eventThread.join();
  controller_->unmountAll();

  EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{});
  EXPECT_EQ(launchersOnDesktop(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvel::testkit
