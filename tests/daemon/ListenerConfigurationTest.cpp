#include "daemon/ListenerConfiguration.h"

#include <gtest/gtest.h>

#include "base/PropertyValue.h"

namespace quorvel {
namespace {

using Skip = ListenerConfiguration::Skip;

PropertyValue text(const char* value) { return PropertyValue::fromString(value); }
PropertyValue integer(int64_t value) { return PropertyValue::fromInteger(value); }
PropertyValue list(PropertyValue::Array elements) {
  return PropertyValue::fromArray(std::move(elements));
}

std::optional<PropertyValue> configWithAddresses(PropertyValue addresses) {
  PropertyValue::Dictionary entries;
  entries.emplace("MulticastAddresses", std::move(addresses));
  entries.emplace("JoinIGMP", PropertyValue::fromBoolean(true));
  return PropertyValue::fromDictionary(std::move(entries));
}

// Every element of the list either makes an entry or is noted as skipped,
// each with its place in the list, so that a reader can tell the user
// which one the daemon passed over and why.
TEST(ListenerConfigurationTest, EachGroupEntryMakesAnEntryOrIsNotedWithItsPlace) {
  const ListenerConfiguration read = ListenerConfiguration::read(configWithAddresses(list({
      list({text("239.1.1.1"), integer(5000)}),
      list({text("239.1.1.1")}),
      list({integer(5), integer(5000)}),
      text("not an entry"),
      list({text("239.2.2.2"), text("47077")}),
      list({text("a"), integer(1), integer(2)}),
  })));
  EXPECT_TRUE(read.joinIGMP);
  EXPECT_FALSE(read.addressesNotAList);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0].group, "239.1.1.1");
  EXPECT_EQ(read.entries[0].port, 5000);
  EXPECT_EQ(read.entries[0].position, 0u);
  EXPECT_EQ(read.entries[1].group, "239.2.2.2");
  EXPECT_EQ(read.entries[1].port, 47077);
  EXPECT_EQ(read.entries[1].position, 4u);

  const std::pair<size_t, Skip> expected[] = {
      {1, Skip::NOT_A_PAIR}, {2, Skip::NO_GROUP_TEXT}, {3, Skip::NOT_A_PAIR}, {5, Skip::NOT_A_PAIR}};
  ASSERT_EQ(read.skipped.size(), std::size(expected));
  for (size_t i = 0; i < read.skipped.size(); ++i) {
    EXPECT_EQ(read.skipped[i].position, expected[i].first) << i;
    EXPECT_EQ(read.skipped[i].reason, expected[i].second) << i;
  }
}

TEST(ListenerConfigurationTest, AddressesThatAreNoListReadAsMissingAndAreNoted) {
  const ListenerConfiguration notAList =
      ListenerConfiguration::read(configWithAddresses(text("239.1.1.1")));
  EXPECT_TRUE(notAList.addressesNotAList);
  EXPECT_TRUE(notAList.entries.empty());
  EXPECT_TRUE(notAList.skipped.empty());

  for (const std::optional<PropertyValue>& config :
       {std::optional<PropertyValue>(), std::optional<PropertyValue>(PropertyValue::fromDictionary({}))}) {
    const ListenerConfiguration missing = ListenerConfiguration::read(config);
    EXPECT_FALSE(missing.addressesNotAList);
    EXPECT_FALSE(missing.joinIGMP);
    EXPECT_EQ(missing.refreshRate, 0);
    EXPECT_TRUE(missing.entries.empty());
  }
}

}  // namespace
}  // namespace quorvel
