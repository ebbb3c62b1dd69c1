#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "net/Server.h"
#include "platform/RunLoop.h"
#include "platform/SocketSource.h"
#include "support/LogCapture.h"
#include "support/NetNamespace.h"
#include "support/Udp.h"
#include "support/Wait.h"

namespace quorvel {
namespace {

using testkit::LogCapture;
using testkit::servePending;
using Addresses = std::vector<std::string>;

constexpr const char* GROUP = "239.255.42.1";
constexpr uint16_t PORT = 5400;

// Three local addresses on three interfaces: lo, and the two ends of a veth
// pair made in the private namespace. One group can be joined once per
// interface.
constexpr const char* X = testkit::TEST_ADDRESS;
constexpr const char* Y = "10.98.0.1";
constexpr const char* Z = "10.97.0.1";

class CountingDelegate : public ServerDelegate {
 public:
  void serverReceivedDataFromAddress(Server&, const Bytes& data, const Bytes&) override {
    payloads.emplace_back(data.begin(), data.end());
  }
  std::vector<std::string> payloads;
};

bool makeThreeInterfaces(std::string* whyNot) {
  return testkit::enterPrivateNetworkNamespace(whyNot) && testkit::addVethPair(whyNot);
}

#define REQUIRE_THREE_INTERFACES()                                      \
  do {                                                                  \
    std::string whyNot;                                                 \
    if (!makeThreeInterfaces(&whyNot))                                  \
      GTEST_SKIP() << "no private network namespace: " << whyNot;       \
  } while (0)

// Joins or leaves behind the endpoint's back, to set up the system's side.
bool rawMembership(Server& server, int option, const char* group, const char* address) {
  return testkit::setMembership(server.socketSource()->native(), option, group, address);
}

std::string joinRefused(const std::string& group, uint64_t port) {
  return "Server cannot join multicast group " + group + " at port " + std::to_string(port);
}
std::string dropRefused(const std::string& group, const std::string& address, uint64_t port) {
  return "Server cannot drop multicast group " + group + " (source addr " + address +
         ") at port " + std::to_string(port);
}

TEST(MulticastTest, JoinsAreRecordedInOrderAndADropForgetsOne) {
  REQUIRE_THREE_INTERFACES();
  Server server;
  server.startOnPort(PORT);
  LogCapture log;
  for (const char* address : {X, Y, Z}) server.joinMulticastGroup(GROUP, address);
  EXPECT_EQ(server.multicastGroup(), std::optional<std::string>(GROUP));
  EXPECT_EQ(server.multicastSourceAddresses(), (Addresses{X, Y, Z}));

  server.dropMulticastGroup(GROUP, Y);
  EXPECT_EQ(server.multicastSourceAddresses(), (Addresses{X, Z}));
  EXPECT_EQ(server.multicastGroup(), std::optional<std::string>(GROUP));
  EXPECT_TRUE(log.entries().empty());

  // The system really left the group on Y: joining it there works again.
  EXPECT_TRUE(rawMembership(server, IP_ADD_MEMBERSHIP, GROUP, Y));
}

TEST(MulticastTest, RefusedJoinsAreLoggedAndRecordNothing) {
  QUORVEL_REQUIRE_NETNS();
  Server server;
  server.startOnPort(PORT);
  server.joinMulticastGroup(GROUP, X);

  struct Case {
    const char* name;
    const char* group;
    const char* address;
  };
  const Case cases[] = {
      {"not a multicast group", "10.1.2.3", X},
      {"group text that does not convert", "not-a-group", X},
      {"address of no local interface", GROUP, "10.99.0.77"},
      {"joined there already", GROUP, X},
      // The same membership written another way is still the same one.
      {"joined there already, other spelling", "0357.255.42.1", X},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    server.joinMulticastGroup(c.group, c.address);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].level, testkit::LEVEL_ERROR);
    EXPECT_EQ(log.entries()[0].text, joinRefused(c.group, PORT));
    EXPECT_EQ(server.multicastGroup(), std::optional<std::string>(GROUP));
    EXPECT_EQ(server.multicastSourceAddresses(), (Addresses{X}));
  }
}

TEST(MulticastTest, JoinAndDropOnAnEndpointWithoutSocketFailInOrder) {
  Server neverStarted;
  Server refused;
  refused.startOnPort(0);
  Server stopped;
  stopped.startOnPort(testkit::freeUdpPort());
  stopped.stop();

  for (Server* server : {&neverStarted, &refused, &stopped}) {
    LogCapture log;
    server->joinMulticastGroup(GROUP, "127.0.0.1");
    server->dropMulticastGroup(GROUP, "127.0.0.1");
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{joinRefused(GROUP, 0),
                                        dropRefused(GROUP, "127.0.0.1", 0)}));
    EXPECT_FALSE(server->multicastGroup());
    EXPECT_TRUE(server->multicastSourceAddresses().empty());
  }
}

TEST(MulticastTest, DropsChangeTheRecordOnlyWhenTheSystemAgrees) {
  QUORVEL_REQUIRE_NETNS();
  Server server;
  server.startOnPort(PORT);
  server.joinMulticastGroup(GROUP, X);

  {
    SCOPED_TRACE("refused drop: no such membership");
    LogCapture log;
    server.dropMulticastGroup("239.255.42.2", X);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{dropRefused("239.255.42.2", X, PORT)}));
    EXPECT_EQ(server.multicastSourceAddresses(), (Addresses{X}));
  }
  {
    SCOPED_TRACE("successful drop for an address the record does not hold");
    ASSERT_TRUE(rawMembership(server, IP_ADD_MEMBERSHIP, "239.255.42.3", "127.0.0.1"));
    LogCapture log;
    server.dropMulticastGroup("239.255.42.3", "127.0.0.1");
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(server.multicastSourceAddresses(), (Addresses{X}));
    EXPECT_EQ(server.multicastGroup(), std::optional<std::string>(GROUP));
  }
  {
    SCOPED_TRACE("an address recorded twice loses one entry per drop");
    ASSERT_TRUE(rawMembership(server, IP_DROP_MEMBERSHIP, GROUP, X));
    server.joinMulticastGroup(GROUP, X);
    ASSERT_EQ(server.multicastSourceAddresses(), (Addresses{X, X}));
    server.dropMulticastGroup(GROUP, X);
    EXPECT_EQ(server.multicastSourceAddresses(), (Addresses{X}));
    ASSERT_TRUE(rawMembership(server, IP_ADD_MEMBERSHIP, GROUP, X));
    server.dropMulticastGroup(GROUP, X);
    EXPECT_TRUE(server.multicastSourceAddresses().empty());
  }
}

TEST(MulticastTest, WalkingACopyWithDropAndJoinKeepsTheRecord) {
  REQUIRE_THREE_INTERFACES();
  Server server;
  server.startOnPort(PORT);
  for (const char* address : {X, Y, Z}) server.joinMulticastGroup(GROUP, address);

  LogCapture log;
  const Addresses copy = server.multicastSourceAddresses();
  for (const std::string& address : copy) {
    server.dropMulticastGroup(GROUP, address);
    server.joinMulticastGroup(GROUP, address);
  }
  EXPECT_EQ(server.multicastSourceAddresses(), (Addresses{X, Y, Z}));
  EXPECT_TRUE(log.entries().empty());
}

TEST(MulticastTest, GroupTextIsKeptAsTheCallerWroteIt) {
  QUORVEL_REQUIRE_NETNS();
  Server server;
  server.startOnPort(PORT);
  // Octal-looking parts convert to 239.1.2.3, yet the record keeps the text.
  server.joinMulticastGroup("239.001.002.003", X);
  EXPECT_EQ(server.multicastGroup(), std::optional<std::string>("239.001.002.003"));
  EXPECT_EQ(server.multicastSourceAddresses(), (Addresses{X}));
}

TEST(MulticastTest, StopKeepsTheRecordAndARestartEmptiesTheList) {
  QUORVEL_REQUIRE_NETNS();
  Server server;
  server.startOnPort(PORT);
  server.joinMulticastGroup(GROUP, X);
  server.stop();
  EXPECT_EQ(server.multicastGroup(), std::optional<std::string>(GROUP));
  EXPECT_EQ(server.multicastSourceAddresses(), (Addresses{X}));

  server.startOnPort(PORT);
  ASSERT_EQ(server.port(), PORT);
  EXPECT_TRUE(server.multicastSourceAddresses().empty());
  EXPECT_EQ(server.multicastGroup(), std::optional<std::string>(GROUP));
}

TEST(MulticastTest, OnlyAJoinedEndpointReceivesTheGroup) {
  QUORVEL_REQUIRE_NETNS();
  auto joinedDelegate = std::make_shared<CountingDelegate>();
  auto otherDelegate = std::make_shared<CountingDelegate>();
  Server joined;
  Server other;
  joined.startOnPort(PORT);
  other.startOnPort(PORT);
  joined.setDelegate(joinedDelegate);
  other.setDelegate(otherDelegate);
  joined.joinMulticastGroup(GROUP, X);
  ASSERT_EQ(joined.multicastSourceAddresses(), (Addresses{X}));

  ASSERT_TRUE(testkit::sendDatagram(GROUP, PORT, "to the group", std::string(X)));
  ASSERT_TRUE(testkit::waitFor([&] { return !joinedDelegate->payloads.empty(); }));
  servePending();
  EXPECT_EQ(joinedDelegate->payloads, (std::vector<std::string>{"to the group"}));
  // Both sockets share the port: the datagram reached the host, but not the
  // endpoint that never joined.
  EXPECT_FALSE(testkit::hasPendingDatagram(other.socketSource()->native()));
  EXPECT_TRUE(otherDelegate->payloads.empty());

  // Once dropped, the group no longer arrives; a datagram to the address
  // shows that everything sent before it has been through.
  other.stop();
  joined.dropMulticastGroup(GROUP, X);
  ASSERT_TRUE(testkit::sendDatagram(GROUP, PORT, "group again", std::string(X)));
  ASSERT_TRUE(testkit::sendDatagram(X, PORT, "marker"));
  ASSERT_TRUE(testkit::waitFor([&] { return joinedDelegate->payloads.size() >= 2; }));
  servePending();
  EXPECT_EQ(joinedDelegate->payloads, (std::vector<std::string>{"to the group", "marker"}));
}

}  // namespace
}  // namespace quorvel
