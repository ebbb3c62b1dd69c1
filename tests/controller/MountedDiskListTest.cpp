#include "controller/MountedDiskList.h"

#include <gtest/gtest.h>

#include <vector>

#include "controller/ProcessingFixture.h"

namespace quorvel {
namespace {

using testkit::mounted;

TEST(MountedDiskListTest, LooksUpAndRemovesByRecordKeepingTheOrder) {
  MountedDiskList list;
  DiskRef a = mounted("u1", "A"), b = mounted("u2", "B"), c = mounted("u3", "C");
  DiskRef noUuid = testkit::makeEvent(EVENT_DISK_MOUNTED, std::string("m"), std::string("i"),
                                      std::nullopt, std::string("N"));
  for (const DiskRef& disk : {a, b, noUuid, c}) list.push_back(disk);

  EXPECT_EQ(list.find("u2"), b);
  EXPECT_EQ(list.find("u4"), nullptr);
  list.erase(b);
  list.erase(mounted("u1", "A"));  // an equal record that is not listed
  EXPECT_EQ(list.snapshot(), (std::vector<DiskRef>{a, noUuid, c}));
  EXPECT_EQ(list.find("u2"), nullptr);
  list.erase(noUuid);
  list.erase(a);
  EXPECT_EQ(list.snapshot(), (std::vector<DiskRef>{c}));
  EXPECT_EQ(list.find("u3"), c);
}

TEST(MountedDiskListTest, ASecondRecordOfOneUuidTakesTheFirstOnesPlace) {
  MountedDiskList list;
  DiskRef first = mounted("u1", "First"), other = mounted("u2", "Other"),
          second = mounted("u1", "Second"), third = mounted("u1", "Third");
  for (const DiskRef& disk : {first, other, second, third}) list.push_back(disk);

  EXPECT_EQ(list.find("u1"), first);
  list.erase(first);
  EXPECT_EQ(list.find("u1"), second);
  list.erase(third);
  EXPECT_EQ(list.find("u1"), second);
  list.erase(second);
  EXPECT_EQ(list.find("u1"), nullptr);
  EXPECT_EQ(list.snapshot(), (std::vector<DiskRef>{other}));
}

}  // namespace
}  // namespace quorvel
