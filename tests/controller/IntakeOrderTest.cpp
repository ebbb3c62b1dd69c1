// The duplicate test that respects the order of events, and the bounds of
// the event queue and of the mounted-disk list.
#include "controller/Controller.h"
#include "controller/ControllerTestPeer.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "controller/ProcessingFixture.h"
#include "events/EventParser.h"
#include "log/LogText.h"
#include "net/SenderAddress.h"
#include "net/Server.h"
#include "support/LauncherWay.h"
#include "support/LogCapture.h"

namespace quorvel {
namespace {

using testkit::FakeClock;
using testkit::makeEvent;
using testkit::mounted;

std::shared_ptr<Controller> controllerWithoutThread(const std::shared_ptr<FakeClock>& clock,
                                                    size_t queueLimit = Queue::DEFAULT_LIMIT,
                                                    size_t listLimit = 1024) {
  Controller::Options options;
  options.startEventThread = false;
  options.clock = [clock] { return clock->now(); };
  options.eventQueueLimit = queueLimit;
  options.mountedDiskLimit = listLimit;
  testkit::addLauncherWay(options);
  return Controller::create(options);
}

// The rule as a plain scan of the waiting records, newest first: the first
// one that concerns the same disk decides.
bool sameText(const Text& a, const Text& b) { return a && b && *a == *b; }
bool isNoDisk(const Disk& disk) { return disk.eventName() == std::string(EVENT_NO_DISK); }

bool concerns(const Disk& waiting, const Disk& incoming) {
  if (sameText(waiting.uuid(), incoming.uuid())) return true;
  if (isNoDisk(waiting) && sameText(waiting.macAddress(), incoming.macAddress())) return true;
  return isNoDisk(incoming) && sameText(waiting.macAddress(), incoming.macAddress());
}

bool modelIsUnique(const std::deque<DiskRef>& waiting, const Disk& incoming) {
  for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
    if (concerns(**it, incoming)) return !(*it)->isEqual(incoming);
  }
  return true;
}

TEST(IntakeOrderTest, DuplicateTestAgreesWithALinearModel) {
  auto clock = std::make_shared<FakeClock>();
  auto controller = controllerWithoutThread(clock);
  ControllerTestPeer peer(controller);
  std::mt19937 random(20261218);

  // Few values per field, so that equal, empty and absent ones meet often.
  auto pick = [&](std::initializer_list<const char*> values) -> Text {
    size_t n = std::uniform_int_distribution<size_t>(0, values.size())(random);
    if (n == values.size()) return std::nullopt;
    return std::string(values.begin()[n]);
  };
  std::deque<DiskRef> model;
  int dropped = 0, queued = 0;
  for (int step = 0; step < 20000; ++step) {
    if (std::uniform_int_distribution<int>(0, 2)(random) == 0) {
      DiskRef taken = peer.diskEventQueue().dequeue();
      DiskRef expected = model.empty() ? nullptr : model.front();
      if (!model.empty()) model.pop_front();
      ASSERT_EQ(taken, expected) << "at step " << step;
      continue;
    }
    DiskRef incoming = makeEvent("", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    incoming->setEventName(pick({"disk_mounted", "disk_status", "disk_unmounted", "no_disk"}));
    incoming->setMacAddress(pick({"m1", "m2", ""}));
    incoming->setIpAddress(pick({"10.0.0.1", ""}));
    incoming->setUuid(pick({"u1", "u2", "u3", ""}));
    incoming->setLabel(pick({"A", ""}));

    bool expected = modelIsUnique(model, *incoming);
    ASSERT_EQ(peer._isUniqueEvent(incoming), expected)
        << "at step " << step << " for event:" << describe(incoming->eventName())
        << ";mac:" << describe(incoming->macAddress()) << ";uuid:"
        << describe(incoming->uuid()) << " with " << model.size() << " waiting";
    if (expected) {
      ASSERT_TRUE(peer.diskEventQueue().enqueue(incoming));
      model.push_back(incoming);
      ++queued;
    } else {
      ++dropped;
    }
  }
  // The generator must exercise both answers.
  EXPECT_GT(dropped, 300);
  EXPECT_GT(queued, 1000);
  EXPECT_EQ(peer.diskEventQueue().elementsForTesting(),
            std::vector<DiskRef>(model.begin(), model.end()));
}

class IntakeBoundTest : public ::testing::Test {
 protected:
  void receive(Controller& controller, const std::string& text) {
    controller.serverReceivedDataFromAddress(server_, Bytes(text.begin(), text.end()),
                                             ipv4SocketAddress("10.0.0.9", 5000));
  }
  Server server_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

TEST_F(IntakeBoundTest, AFullQueueDropsTheNewRecordAndLogsOnceAMinute) {
  auto controller = controllerWithoutThread(clock_, 3);
  ControllerTestPeer peer(controller);
  testkit::LogCapture log;
  // "no_disk" datagrams, which the parser does not report.
  auto noDisk = [](int n) { return "event:no_disk;mac:m" + std::to_string(n); };
  for (int n = 0; n < 10; ++n) receive(*controller, noDisk(n));

  // Nothing that waited is lost: the first three stay, in order.
  std::vector<DiskRef> waiting = peer.diskEventQueue().elementsForTesting();
  ASSERT_EQ(waiting.size(), 3u);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(waiting[n]->macAddress(), "m" + std::to_string(n));

  const std::string reason = "Disk event dropped: 3 events wait in the event queue, its limit";
  std::vector<testkit::LogEntry> entries = log.entries();
  ASSERT_EQ(entries.size(), 1u) << "one line for seven refusals within a minute";
  EXPECT_EQ(entries[0].text,
            reason + " (1 refused since the last such line, the last from 10.0.0.9)");
  EXPECT_EQ(entries[0].level, testkit::LEVEL_ERROR);

  clock_->advance(std::chrono::seconds(59));
  receive(*controller, noDisk(10));
  EXPECT_EQ(log.entries().size(), 1u);
  clock_->advance(std::chrono::seconds(1));
  receive(*controller, noDisk(11));
  EXPECT_EQ(log.count(reason + " (8 refused since the last such line, the last from 10.0.0.9)"),
            1u);
  EXPECT_EQ(log.entries().size(), 2u);

  // Room again: the next record is queued, and nothing is logged.
  peer.diskEventQueue().dequeue();
  receive(*controller, noDisk(12));
  EXPECT_EQ(peer.diskEventQueue().elementsForTesting().back()->macAddress(), "m12");
  EXPECT_EQ(log.entries().size(), 2u);
}

class ListBoundTest : public testkit::ProcessingTest {};

TEST_F(ListBoundTest, PastTheLimitANewDiskIsNotPublished) {
  auto controller = controllerWithoutThread(clock_, Queue::DEFAULT_LIMIT, 2);
  ControllerTestPeer peer(controller);
  log_.clear();
  for (const char* uuid : {"u1", "u2", "u3", "u4"}) {
    peer.diskEventQueue().enqueue(testkit::status(uuid, std::string("Disk ") + uuid));
  }
  peer._processNextDiskEvent();

  std::vector<DiskRef> listed = controller->mountedDisks();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]->uuid(), "u1");
  EXPECT_EQ(listed[1]->uuid(), "u2");
  EXPECT_EQ(launchersOnDesktop(), (std::vector<std::string>{"Disk u1.desktop", "Disk u2.desktop"}));
  // Records queued here directly have no sender.
  const std::string line =
      "Disk not published: 2 disks are listed, the limit (1 refused since the last such line, "
      "the last from (null))";
  EXPECT_EQ(log_.count(line), 1u);
  // A refused disk_status gets no "is being mounted" line.
  EXPECT_EQ(log_.count(testkit::mountedLine("Disk u3")), 0u);
  EXPECT_EQ(log_.count(testkit::mountedLine("Disk u4")), 0u);

  // Listed disks are still refreshed and published anew; after a
  // withdrawal there is room again.
  peer.diskEventQueue().enqueue(testkit::status("u2", "Renamed"));
  peer.diskEventQueue().enqueue(
      makeEvent(EVENT_DISK_UNMOUNTED, std::string("00:11:22:33:44:55"), std::nullopt,
                std::string("u1"), std::nullopt));
  peer.diskEventQueue().enqueue(mounted("u3", "Disk u3"));
  peer._processNextDiskEvent();
  EXPECT_EQ(launchersOnDesktop(), (std::vector<std::string>{"Disk u3.desktop", "Renamed.desktop"}));
  controller->unmountAll();
}

}  // namespace
}  // namespace quorvel
