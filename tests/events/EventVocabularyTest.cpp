#include "events/EventVocabulary.h"

#include <gtest/gtest.h>

#include "events/EventParser.h"

namespace quorvel {
namespace {

// A record written out as a datagram lists its present fields in one fixed
// order, an empty one empty, and reads back as the same record.
TEST(EventVocabularyTest, DatagramOfARecordReadsBackAsThatRecord) {
  DiskRef disk = EventParser::parse("label:;uuid:u:1;mac:m;event:disk_unmounted");
  ASSERT_TRUE(disk);
  const std::string written = EventVocabulary::datagramOf(*disk);
  EXPECT_EQ(written, "event:disk_unmounted;mac:m;uuid:u:1;label:;");
  DiskRef again = EventParser::parse(written);
  ASSERT_TRUE(again);
  for (const EventVocabulary::Field& field : EventVocabulary::FIELDS) {
    EXPECT_EQ((*again.*field.get)(), (*disk.*field.get)()) << field.key;
  }
  EXPECT_EQ(EventVocabulary::datagramOf(Disk()), "");
}

// Presence, not content, is what an event needs; a name outside the
// vocabulary has no description at all.
TEST(EventVocabularyTest, AnEventIsCarriedWhenEveryFieldItNeedsIsPresent) {
  const EventVocabulary::Event* unmounted = EventVocabulary::findEvent(EVENT_DISK_UNMOUNTED);
  ASSERT_NE(unmounted, nullptr);
  EXPECT_TRUE(unmounted->isCarriedBy(*EventParser::parse("mac:;uuid:")));
  EXPECT_FALSE(unmounted->isCarriedBy(*EventParser::parse("mac:m;label:l")));
  EXPECT_EQ(EventVocabulary::findEvent("Disk_mounted"), nullptr);
  EXPECT_EQ(EventVocabulary::findField("Label"), nullptr);
}

}  // namespace
}  // namespace quorvel
