#include <chrono>
#include <climits>
#include <cstring>
#include <sstream>

#include "DiskMounterTestSupport.h"
#include "support/LogCapture.h"
#include "support/Udp.h"
#include "support/Wait.h"

namespace quorvel::daemontest {
namespace {

using testkit::LogCapture;

// Where the system caps receive buffers below 1 MB, each endpoint warns at
// its start; these tests are about the lines around it.
std::vector<std::string> withoutBufferWarnings(std::vector<std::string> texts) {
  std::erase_if(texts, [](const std::string& text) {
    return text.starts_with("Server receive buffer is ");
  });
  return texts;
}

constexpr const char* GROUP = "239.255.7.1";
constexpr const char* OTHER_GROUP = "239.255.7.2";

// The summary line of a listener that joins nothing.
std::string listensWithoutJoining(const std::string& group, uint16_t port) {
  return "Listener for group " + group + " at port " + std::to_string(port) +
         ": joins no group, as JoinIGMP is not true; only datagrams sent to this machine arrive";
}

// ---------------------------------------------------------------------------
// Configuration lookup

TEST_F(DiskMounterFixture, ConfigurationComesFromTheUserFileUnlessItIsEmptyOrUnusable) {
  using Format = platform::PropertyListFormat;
  const PropertyValue userEntries =
      dictionary({{"MulticastAddresses", list({entry(GROUP, 5000)})}});
  const PropertyValue localEntries = dictionary(
      {{"MulticastAddresses", list({entry(OTHER_GROUP, 6000)})}, {"JoinIGMP", flag(true)}});
  const PropertyValue joinOnly = dictionary({{"JoinIGMP", flag(true)}});
  const PropertyValue empty = dictionary({});
  auto xml = [](const PropertyValue& value) {
    return *platform::serializePropertyList(value, Format::XML);
  };
  auto binary = [](const PropertyValue& value) {
    return *platform::serializePropertyList(value, Format::BINARY);
  };

  struct Case {
    const char* name;
    std::optional<std::string> user;   // file contents, none for no file
    std::optional<std::string> local;
    std::optional<PropertyValue> expected;
  };
  const Case cases[] = {
      {"neither file", std::nullopt, std::nullopt, std::nullopt},
      {"user file only", xml(userEntries), std::nullopt, userEntries},
      {"user file hides the local one", xml(userEntries), xml(localEntries), userEntries},
      {"a single user key hides the local file", xml(joinOnly), xml(localEntries), joinOnly},
      {"empty user dictionary", xml(empty), xml(localEntries), localEntries},
      {"user top level is a list", xml(list({integer(1)})), xml(localEntries), localEntries},
      {"user file does not parse", std::string("<plist><dict>"), xml(localEntries),
       localEntries},
      {"binary user file", binary(userEntries), xml(localEntries), userEntries},
      {"binary local file", std::nullopt, binary(localEntries), localEntries},
      {"both empty: the local empty dictionary", xml(empty), xml(empty), empty},
      {"empty user dictionary, no local file", xml(empty), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(userConfigPath().c_str());
    unlink(localConfigPath().c_str());
    if (c.user) writeRaw(userConfigPath(), *c.user);
    if (c.local) writeRaw(localConfigPath(), *c.local);
    std::optional<PropertyValue> found = steps()._getConfigDictionary();
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (found) {
      EXPECT_TRUE(*found == *c.expected);
    }
  }
}

// ---------------------------------------------------------------------------
// Listener set-up

TEST_F(DiskMounterFixture, OneStartedEndpointPerEntryOfTwoElements) {
  uint16_t first = testkit::freeUdpPort();
  uint16_t third = testkit::freeUdpPort();
  writeUserConfig(dictionary({
      {"JoinIGMP", flag(false)},
      {"MulticastAddresses",
       list({entry(GROUP, first), list({text(GROUP), integer(first), integer(1)}),
             entry(OTHER_GROUP, third)})},
  }));
  mounter_->setLocalIpAddresses(Addresses{"kept"});

  LogCapture log;
  steps()._initializeServers();
  EXPECT_EQ(ports(), (std::vector<uint64_t>{first, third}));
  for (const auto& server : servers()) {
    EXPECT_NE(server->socketSource(), nullptr);
    EXPECT_EQ(server->delegate(), controller_);
    EXPECT_FALSE(server->multicastGroup());
    EXPECT_TRUE(server->multicastSourceAddresses().empty());
  }
  // Recorded without joins too, so that the watcher can tell a real change.
  EXPECT_EQ(mounter_->localIpAddresses(),
            std::optional<Addresses>(steps()._getLocalIPAdresses()));
  EXPECT_EQ(withoutBufferWarnings(log.texts()),
            (std::vector<std::string>{"Using the configuration file " + userConfigPath(),
                                      "Server has been started!", "Server has been started!",
                                      listensWithoutJoining(GROUP, first),
                                      listensWithoutJoining(OTHER_GROUP, third)}));
}

TEST_F(DiskMounterFixture, ValuesOfTheWrongKindSkipTheEntryOrReadAsMissing) {
  const uint16_t port = testkit::freeUdpPort();
  const PropertyValue date = PropertyValue::fromDate(PropertyValue::Date(std::chrono::hours(1)));
  struct Case {
    const char* name;
    PropertyValue addresses;
    std::vector<uint64_t> ports;  // of the endpoints made, 0 for a refused start
  };
  const Case cases[] = {
      {"addresses are a text", text("239.1.1.1"), {}},
      {"addresses are a dictionary", dictionary({{"a", entry(GROUP, port)}}), {}},
      {"addresses are a number", integer(5), {}},
      {"empty list", list({}), {}},
      {"entries of other kinds",
       list({text(GROUP), dictionary({}), integer(port), list({}), list({text(GROUP)})}),
       {}},
      {"group that is no text", list({list({integer(5), integer(port)}),
                                      list({list({text(GROUP)}), integer(port)})}),
       {}},
      {"port that is a list", list({list({text(GROUP), list({integer(port)})})}), {0}},
      {"port that is a dictionary", list({list({text(GROUP), dictionary({})})}), {0}},
      {"port that is a date", list({list({text(GROUP), date})}), {0}},
      {"port that is data", list({list({text(GROUP), PropertyValue::fromData({1})})}), {0}},
      {"port beyond 32 bits", list({entry(GROUP, (1LL << 32) + port)}), {0}},
      {"negative port", list({entry(GROUP, -static_cast<int64_t>(port))}), {0}},
      {"port written as digits", list({list({text(GROUP), text(std::to_string(port))})}),
       {port}},
      {"port text starting with a letter",
       list({list({text(GROUP), text("x" + std::to_string(port))})}), {0}},
      {"port as a real", list({list({text(GROUP), PropertyValue::fromReal(port + 0.75)})}),
       {port}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeUserConfig(dictionary({
        {"MulticastAddresses", c.addresses},
        {"JoinIGMP", dictionary({})},
        {"IGMPMembershipRefreshRate", list({integer(5)})},
    }));
    steps()._initializeServers();
    EXPECT_EQ(ports(), c.ports);
    EXPECT_EQ(mounter_->IGMPMembershipRefreshRate(), 0);
    EXPECT_EQ(mounter_->IGMPMembershipRefreshTimer(), nullptr);
  }
}

TEST_F(DiskMounterFixture, ASecondSetUpStopsEveryOldEndpointBeforeTheNewOnesBind) {
  uint16_t shared = testkit::freeUdpPort();
  uint16_t own = testkit::freeUdpPort();
  writeUserConfig(dictionary(
      {{"MulticastAddresses", list({entry(GROUP, shared), entry(OTHER_GROUP, shared),
                                    entry(GROUP, own)})}}));
  steps()._initializeServers();
  ASSERT_EQ(ports(), (std::vector<uint64_t>{shared, shared, own}));

  LogCapture log;
  steps()._initializeServers();
  EXPECT_EQ(ports(), (std::vector<uint64_t>{shared, shared, own}));
  // The same file says nothing new about itself; the listeners speak anew.
  EXPECT_EQ(withoutBufferWarnings(log.texts()), (std::vector<std::string>{
                             "Server has been stopped!", "Server has been stopped!",
                             "Server has been stopped!", "Server has been started!",
                             "Server has been started!", "Server has been started!",
                             listensWithoutJoining(GROUP, shared),
                             listensWithoutJoining(OTHER_GROUP, shared),
                             listensWithoutJoining(GROUP, own)}));
  for (const auto& server : servers()) EXPECT_NE(server->socketSource(), nullptr);
}

TEST_F(DiskMounterFixture, WithoutAConfigurationTheOldEndpointsAreStoppedAndNoneMade) {
  writeUserConfig(dictionary({{"MulticastAddresses", list({entry(GROUP, testkit::freeUdpPort()),
                                                          entry(GROUP, testkit::freeUdpPort())})},
                              {"IGMPMembershipRefreshRate", integer(60)}}));
  steps()._initializeServers();
  ASSERT_EQ(servers().size(), 2u);
  ASSERT_NE(mounter_->IGMPMembershipRefreshTimer(), nullptr);

  ASSERT_EQ(unlink(userConfigPath().c_str()), 0);
  LogCapture log;
  steps()._initializeServers();
  EXPECT_TRUE(servers().empty());
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{
                "No configuration file found: looked for \"Quorvel Config.plist\" in " +
                    userSupport() + " and " + localSupport(),
                "Server has been stopped!", "Server has been stopped!",
                "No listener is running, so no disk event can arrive"}));
  EXPECT_EQ(mounter_->IGMPMembershipRefreshRate(), 0);
  EXPECT_EQ(mounter_->IGMPMembershipRefreshTimer(), nullptr);
}

TEST_F(DiskMounterFixture, OnlyAPositiveRefreshRateSchedulesTheRefresh) {
  struct Case {
    const char* name;
    std::optional<PropertyValue> rate;
    int64_t read;
    bool timer;
  };
  const Case cases[] = {
      {"missing", std::nullopt, 0, false},
      {"zero", integer(0), 0, false},
      {"negative", integer(-5), -5, false},
      {"beyond 32 bits", integer(1LL << 40), 0, false},
      {"text that is no number", text("soon"), 0, false},
      {"seconds", integer(30), 30, true},
      {"seconds as digits", text(" 45"), 45, true},
      {"a real cut toward zero", PropertyValue::fromReal(2.9), 2, true},
      {"the largest 32-bit number", integer(INT32_MAX), INT32_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PropertyValue::Dictionary config{{"JoinIGMP", flag(false)}};
    if (c.rate) config.emplace("IGMPMembershipRefreshRate", *c.rate);
    writeUserConfig(dictionary(std::move(config)));
    steps()._initializeServers();
    EXPECT_EQ(mounter_->IGMPMembershipRefreshRate(), c.read);
    ASSERT_EQ(mounter_->IGMPMembershipRefreshTimer() != nullptr, c.timer);
    if (c.timer) {
      EXPECT_TRUE(mounter_->IGMPMembershipRefreshTimer()->isValid());
    }
  }
}

TEST_F(DiskMounterFixture, RefreshWithoutMembershipsDoesNothing) {
  writeUserConfig(dictionary({{"MulticastAddresses", list({entry(GROUP, testkit::freeUdpPort())})},
                              {"JoinIGMP", flag(false)}}));
  steps()._initializeServers();
  ASSERT_EQ(servers().size(), 1u);
  LogCapture log;
  steps()._refreshIGMPMembership();
  servers().clear();
  log.clear();
  steps()._refreshIGMPMembership();
  mounter_->setServerArray(nullptr);
  steps()._refreshIGMPMembership();
  EXPECT_TRUE(log.entries().empty());
}

// ---------------------------------------------------------------------------
// Joins, refresh and delivery on real interfaces

class DiskMounterNetworkTest : public DiskMounterFixture {
 protected:
  void SetUp() override {
    std::string whyNot;
    if (!testkit::enterPrivateNetworkNamespace(&whyNot) || !testkit::addVethPair(&whyNot)) {
      GTEST_SKIP() << "no private network namespace: " << whyNot;
    }
    DiskMounterFixture::SetUp();
  }
};

constexpr uint16_t PORT = 5600;

TEST_F(DiskMounterNetworkTest, JoinsEachGroupOnEveryLocalAddressAndDeliversToTheController) {
  writeUserConfig(dictionary({
      {"JoinIGMP", flag(true)},
      {"MulticastAddresses",
       list({entry(GROUP, PORT), entry(OTHER_GROUP, PORT), entry("10.1.1.1", PORT + 1)})},
  }));
  const Addresses local = steps()._getLocalIPAdresses();
  ASSERT_EQ(local.size(), 3u);  // lo's test address and both veth ends

  LogCapture log;
  steps()._initializeServers();
  ASSERT_EQ(ports(), (std::vector<uint64_t>{PORT, PORT, PORT + 1}));
  EXPECT_EQ(mounter_->localIpAddresses(), std::optional<Addresses>(local));
  EXPECT_EQ(servers()[0]->multicastGroup(), std::optional<std::string>(GROUP));
  EXPECT_EQ(servers()[0]->multicastSourceAddresses(), local);
  EXPECT_EQ(servers()[1]->multicastGroup(), std::optional<std::string>(OTHER_GROUP));
  EXPECT_EQ(servers()[1]->multicastSourceAddresses(), local);
  // A group that is no multicast address is refused on every address, and
  // the endpoint stays, listening on its port.
  EXPECT_TRUE(servers()[2]->multicastSourceAddresses().empty());
  EXPECT_EQ(log.count("Server cannot join multicast group 10.1.1.1 at port " +
                      std::to_string(PORT + 1)),
            3u);

  // Sent from the box's own address, which the whole test network on lo is.
  const std::string status =
      "event:disk_status;mac:00:11:22:33:44:55;ip:10.99.0.50;label:USB;uuid:";
  const std::string from = "10.99.0.50";
  ASSERT_TRUE(testkit::sendDatagram(GROUP, PORT, status + "1", from));
  ASSERT_TRUE(testkit::sendDatagram(OTHER_GROUP, PORT, status + "2", from));
  EXPECT_TRUE(testkit::waitFor([&] { return peer().diskEventQueue().count() == 2; }));
}

TEST_F(DiskMounterNetworkTest, RefreshDropsAndJoinsAgainEveryRecordedMembership) {
  writeUserConfig(dictionary({{"JoinIGMP", flag(true)},
                              {"MulticastAddresses", list({entry(GROUP, PORT)})}}));
  steps()._initializeServers();
  ASSERT_EQ(servers().size(), 1u);
  Server& server = *servers()[0];
  const Addresses joined = server.multicastSourceAddresses();
  ASSERT_EQ(joined.size(), 3u);

  LogCapture log;
  steps()._refreshIGMPMembership();
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(server.multicastSourceAddresses(), joined);

  // Behind the endpoint's back the system forgets the membership on the
  // second address: the refresh's drop there is refused, its join works.
  ASSERT_TRUE(rawMembership(server, IP_DROP_MEMBERSHIP, GROUP, joined[1]));
  steps()._refreshIGMPMembership();
  EXPECT_EQ(log.texts(), (std::vector<std::string>{dropRefused(GROUP, joined[1], PORT)}));
  EXPECT_FALSE(rawMembership(server, IP_ADD_MEMBERSHIP, GROUP, joined[1]));  // joined again
}

TEST_F(DiskMounterNetworkTest, TheRefreshTimerRunsTheRefreshOnTheRunLoop) {
  writeUserConfig(dictionary({{"JoinIGMP", flag(true)},
                              {"IGMPMembershipRefreshRate", integer(1)},
                              {"MulticastAddresses", list({entry(GROUP, PORT)})}}));
  steps()._initializeServers();
  ASSERT_NE(mounter_->IGMPMembershipRefreshTimer(), nullptr);
  Server& server = *servers()[0];
  const std::string first = server.multicastSourceAddresses().at(0);

  // The refresh shows itself by the drop the system refuses.
  ASSERT_TRUE(rawMembership(server, IP_DROP_MEMBERSHIP, GROUP, first));
  LogCapture log;
  EXPECT_TRUE(testkit::waitFor([&] { return log.count(dropRefused(GROUP, first, PORT)) > 0; },
                               std::chrono::seconds(5)));
}

// ---------------------------------------------------------------------------
// Local addresses

TEST_F(DiskMounterNetworkTest, LocalAddressesAreTheSystemsInItsOrder) {
  ASSERT_TRUE(testkit::runCommand("ip addr add 127.0.0.2/8 dev lo && "
                                  "ip addr add 10.99.0.9/24 dev lo && "
                                  "ip -6 addr add fd00::1/64 dev qa nodad"));
  const std::string listing = root() + "/addresses";
  ASSERT_TRUE(testkit::runCommand("ip -o -4 addr show > '" + listing + "'"));
  Addresses expected;
  std::istringstream lines(testkit::readFile(listing));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word;
    while (words >> word && word != "inet") {
    }
    words >> word;
    std::string address = word.substr(0, word.find('/'));
    if (address != "127.0.0.1") expected.push_back(address);
  }
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(steps()._getLocalIPAdresses(), expected);
}

// ---------------------------------------------------------------------------
// The comparison of address lists

TEST(AddressListComparisonTest, TheSetOfAddressesCountsNotItsOrderOrRepeats) {
  using Recorded = std::optional<Addresses>;
  struct Case {
    const char* name;
    Recorded recorded;
    Addresses current;
    bool differ;
  };
  const Case cases[] = {
      {"same order", Addresses{"X", "Y"}, {"X", "Y"}, false},
      {"other order", Addresses{"X", "Y"}, {"Y", "X"}, false},
      {"one more", Addresses{"X", "Y"}, {"X", "Y", "Z"}, true},
      {"one less", Addresses{"X", "Y"}, {"X"}, true},
      {"one replaced", Addresses{"X", "Y"}, {"X", "Z"}, true},
      {"all gone", Addresses{"X"}, {}, true},
      {"none recorded, none now", std::nullopt, {}, false},
      {"empty recorded, none now", Addresses{}, {}, false},
      {"none recorded, one now", std::nullopt, {"X"}, true},
      {"listed twice now", Addresses{"X"}, {"X", "X"}, false},
      {"listed twice before", Addresses{"X", "X"}, {"X"}, false},
      {"exact text only", Addresses{"10.0.0.1"}, {"10.0.0.01"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(localAddressListsDiffer(c.recorded, c.current), c.differ);
  }
}

}  // namespace
}  // namespace quorvel::daemontest
