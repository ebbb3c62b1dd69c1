#include "events/Queue.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel {
namespace {


DiskRef from(const std::string& sender, const std::string& uuid) {
  auto disk = std::make_shared<Disk>();
  disk->setEventName(std::string("disk_status"));
  disk->setUuid(uuid);
  disk->setSenderAddress(sender);
  return disk;
}

std::vector<std::string> drained(Queue& queue) {
  std::vector<std::string> order;
  while (DiskRef disk = queue.dequeue()) order.push_back(*disk->uuid());
  return order;
}

// Senders take turns, each one's records in the order they came: a backlog
// of one host delays another host's record by a turn, not by the backlog.
TEST(QueueTest, SendersTakeTurns) {
  Queue queue;
  for (const char* uuid : {"a1", "a2", "a3", "a4"}) queue.enqueue(from("10.0.0.1", uuid));
  queue.enqueue(from("10.0.0.2", "b1"));
  queue.enqueue(from("10.0.0.3", "c1"));
  queue.enqueue(from("10.0.0.3", "c2"));
  EXPECT_EQ(queue.count(), 7u);
  std::vector<std::string> inOrder;
  for (const DiskRef& disk : queue.elementsForTesting()) inOrder.push_back(*disk->uuid());
  EXPECT_EQ(inOrder, (std::vector<std::string>{"a1", "a2", "a3", "a4", "b1", "c1", "c2"}))
      << "a snapshot keeps the order of arrival";
  EXPECT_EQ(queue.dequeue()->uuid(), "a1");
  // A sender that comes now waits for those already waiting, once each.
  queue.enqueue(from("10.0.0.4", "d1"));
  EXPECT_EQ(drained(queue),
            (std::vector<std::string>{"b1", "c1", "a2", "d1", "c2", "a3", "a4"}));
  EXPECT_EQ(queue.count(), 0u);
}

// A full queue keeps room for a host with far fewer waiting than the host
// with the most: that host's newest record goes instead.
TEST(QueueTest, AFullQueueMakesRoomForAHostWithFewerWaiting) {
  Queue queue(4);
  for (const char* uuid : {"a1", "a2", "a3", "a4"}) ASSERT_TRUE(queue.enqueue(from("A", uuid)));
  std::string displaced;
  EXPECT_TRUE(queue.enqueue(from("B", "b1"), &displaced));
  EXPECT_EQ(displaced, "A");
  displaced.clear();
  EXPECT_TRUE(queue.enqueue(from("B", "b2"), &displaced));
  EXPECT_EQ(displaced, "A");
  // Two each: nobody gives way any more, and A's own go nowhere.
  displaced.clear();
  EXPECT_FALSE(queue.enqueue(from("B", "b3"), &displaced));
  EXPECT_FALSE(queue.enqueue(from("A", "a5"), &displaced));
  EXPECT_TRUE(displaced.empty());
  EXPECT_EQ(drained(queue), (std::vector<std::string>{"a1", "b1", "a2", "b2"}));
}

TEST(QueueTest, FirstInFirstOut) {
  Queue queue;
  EXPECT_EQ(queue.count(), 0u);
  EXPECT_EQ(queue.dequeue(), nullptr);

  auto first = std::make_shared<Disk>();
  auto second = std::make_shared<Disk>();
  queue.enqueue(first);
  queue.enqueue(second);
  EXPECT_EQ(queue.count(), 2u);

  auto snapshot = queue.elementsForTesting();
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[0], first);
  EXPECT_EQ(snapshot[1], second);

  EXPECT_EQ(queue.dequeue(), first);
  EXPECT_EQ(snapshot.size(), 2u) << "a snapshot does not follow the queue";
  EXPECT_EQ(queue.count(), 1u);
  EXPECT_EQ(queue.dequeue(), second);
  EXPECT_EQ(queue.dequeue(), nullptr);
  EXPECT_EQ(queue.count(), 0u);
}

TEST(QueueTest, HandsTheSameRecordOn) {
  Queue queue;
  std::weak_ptr<Disk> watch;
  {
    auto disk = std::make_shared<Disk>();
    watch = disk;
    queue.enqueue(disk);
  }
  EXPECT_FALSE(watch.expired()) << "the queue holds its records";
  DiskRef taken = queue.dequeue();
  EXPECT_EQ(taken, watch.lock());
  taken.reset();
  EXPECT_TRUE(watch.expired()) << "once taken, the queue no longer holds it";
}

}  // namespace
}  // namespace quorvel
