#include "events/Queue.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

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
