#include "events/Disk.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/Disks.h"

namespace quorvel {
namespace {

using testkit::makeDisk;

TEST(DiskTest, EqualityIsAskedOfTheReceiver) {
  const Text none;
  struct Case {
    const char* name;
    DiskRef receiver, argument;
    bool equal;
  };
  const Case cases[] = {
      {"all fields equal", makeDisk("e", "m", "i", "u", "l"), makeDisk("e", "m", "i", "u", "l"), true},
      {"absent label in receiver matches a label", makeDisk("e", "m", "i", "u", none),
       makeDisk("e", "m", "i", "u", "l"), true},
      {"present label in receiver, absent in argument", makeDisk("e", "m", "i", "u", "l"),
       makeDisk("e", "m", "i", "u", none), false},
      {"empty is not absent", makeDisk("e", "m", "i", "u", ""), makeDisk("e", "m", "i", "u", none),
       false},
      {"case matters", makeDisk("e", "m", "i", "u", "Photos"), makeDisk("e", "m", "i", "u", "photos"),
       false},
      {"a differing event name", makeDisk("disk_mounted", "m", "i", "u", "l"),
       makeDisk("disk_status", "m", "i", "u", "l"), false},
      {"a differing ip", makeDisk("e", "m", "i", "u", "l"), makeDisk("e", "m", "j", "u", "l"), false},
      {"all absent equals anything", makeDisk(none, none, none, none, none),
       makeDisk("e", "m", "i", "u", "l"), true},
      {"all absent equals all absent", makeDisk(none, none, none, none, none),
       makeDisk(none, none, none, none, none), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.receiver->isEqual(*c.argument), c.equal);
  }
}

TEST(DiskTest, LastUpdateTimeIsNotCompared) {
  DiskRef a = makeDisk("e", "m", "i", "u", "l");
  DiskRef b = makeDisk("e", "m", "i", "u", "l");
  a->setLastUpdateTime(std::chrono::steady_clock::now());
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_TRUE(b->isEqual(*a));
}

TEST(DiskTest, LastUpdateTimeIsReadAndWrittenWhole) {
  Disk disk;
  EXPECT_FALSE(disk.lastUpdateTime().has_value());
  const Date early = Date(std::chrono::seconds(1000));
  const Date late = Date(std::chrono::seconds(2000000000)) + std::chrono::nanoseconds(123456789);
  disk.setLastUpdateTime(late);
  EXPECT_EQ(disk.lastUpdateTime(), late);

  // A reader on another thread only ever sees one of the values written.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 100000; ++i) disk.setLastUpdateTime(i % 2 ? early : late);
    done = true;
  });
  while (!done) {
    auto seen = disk.lastUpdateTime();
    ASSERT_TRUE(seen == early || seen == late);
  }
  writer.join();
  disk.setLastUpdateTime(std::nullopt);
  EXPECT_FALSE(disk.lastUpdateTime().has_value());
}

}  // namespace
}  // namespace quorvel
