#include "net/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
using testkit::LogEntry;

constexpr int INFO = testkit::LEVEL_INFORMATION;
constexpr int ERROR = testkit::LEVEL_ERROR;

struct Delivery {
  Server* server;
  Bytes data;
  Bytes address;
};

class RecordingDelegate : public ServerDelegate {
 public:
  void serverReceivedDataFromAddress(Server& server, const Bytes& data,
                                     const Bytes& address) override {
    deliveries.push_back({&server, data, address});
  }
  std::vector<Delivery> deliveries;
};

std::vector<std::pair<int, std::string>> logged(const LogCapture& log) {
  std::vector<std::pair<int, std::string>> lines;
  for (const LogEntry& entry : log.entries()) lines.emplace_back(entry.level, entry.text);
  return lines;
}

int intOption(int fd, int level, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(getsockopt(fd, level, option, &value, &length), 0);
  return value;
}

// What the system grants a socket that asks for 1 MB of receive buffer, and
// the warning the endpoint logs when that is less.
constexpr int ASKED_RECEIVE_BUFFER = 1 << 20;
int grantedReceiveBuffer() {
  FILE* file = std::fopen("/proc/sys/net/core/rmem_max", "r");
  long maximum = LONG_MAX;
  if (file) {
    if (std::fscanf(file, "%ld", &maximum) != 1) maximum = LONG_MAX;
    std::fclose(file);
  }
  return static_cast<int>(std::min<long>(ASKED_RECEIVE_BUFFER, maximum));
}
std::vector<std::pair<int, std::string>> startedLines() {
  std::vector<std::pair<int, std::string>> lines;
  int granted = grantedReceiveBuffer();
  if (granted < ASKED_RECEIVE_BUFFER) {
    lines.emplace_back(testkit::LEVEL_WARNING, "Server receive buffer is " + std::to_string(granted) +
                              " bytes, less than the 1048576 bytes asked for");
  }
  lines.emplace_back(INFO, "Server has been started!");
  return lines;
}

TEST(ServerTest, TheEdgesOfThePortRangeStart) {
  // Port 1 needs privileges and 65535 may be taken on a shared machine; a
  // private namespace has both free.
  QUORVEL_REQUIRE_NETNS();
  for (int32_t port : {1, 65535}) {
    SCOPED_TRACE(port);
    LogCapture log;
    Server server;
    server.startOnPort(port);
    EXPECT_EQ(server.port(), static_cast<uint64_t>(port));
    ASSERT_NE(server.socketSource(), nullptr);
    EXPECT_EQ(logged(log), startedLines());
  }
}

TEST(ServerTest, StartedSocketListensOnEveryInterfaceWithSharingOptions) {
  uint16_t port = testkit::freeUdpPort();
  Server server;
  server.startOnPort(port);
  ASSERT_EQ(server.port(), port);
  int fd = server.socketSource()->native();
  ASSERT_GE(fd, 0);

  EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_TYPE), SOCK_DGRAM);
  EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_REUSEPORT), 1);
  EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_REUSEADDR), 1);
  EXPECT_EQ(intOption(fd, IPPROTO_IP, IP_MULTICAST_ALL), 0);
  // Linux reports twice what it grants.
  EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_RCVBUF), 2 * grantedReceiveBuffer());
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

  sockaddr_in local{};
  socklen_t length = sizeof local;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
  EXPECT_EQ(local.sin_family, AF_INET);
  EXPECT_EQ(ntohs(local.sin_port), port);
  EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_ANY));
}

TEST(ServerTest, TwoEndpointsShareOnePort) {
  uint16_t port = testkit::freeUdpPort();
  Server first;
  Server second;
  first.startOnPort(port);
  second.startOnPort(port);
  EXPECT_EQ(first.port(), port);
  EXPECT_EQ(second.port(), port);
}

// A port outside the range is refused before anything opens; a refused
// bind closes what was opened. Either way the reason and the stop are
// logged, and nothing stays open.
TEST(ServerTest, RefusedStartsLogTheReasonAndLeaveNothingOpen) {
  uint16_t busyPort = testkit::freeUdpPort();
  int holder = testkit::bindPlainUdpSocket(busyPort);
  ASSERT_GE(holder, 0);

  struct Case {
    std::string name;
    std::optional<std::string> address;
    int32_t port;
    int error;
  };
  std::vector<Case> cases = {
      {"port held without sharing", std::nullopt, busyPort, EADDRINUSE},
      {"address of no local interface", std::string("192.0.2.1"), testkit::freeUdpPort(),
       EADDRNOTAVAIL},
  };
  for (int32_t port : {0, -1, 65536, INT32_MIN, INT32_MAX}) {
    cases.push_back({"port " + std::to_string(port), std::nullopt, port, EINVAL});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    size_t before = testkit::openDescriptorCount();
    Server server;
    server.startOnAddress(c.address, c.port);
    EXPECT_EQ(server.port(), 0u);
    EXPECT_EQ(server.socketSource(), nullptr);
    EXPECT_EQ(testkit::openDescriptorCount(), before);
    const std::vector<std::pair<int, std::string>> expected = {
        {ERROR, std::string("Server socket cannot be created. Reason: ") + std::strerror(c.error)},
        {INFO, "Server has been stopped!"},
    };
    EXPECT_EQ(logged(log), expected);
  }
  close(holder);
}

TEST(ServerTest, SmallestAndLargestDatagramsArriveOnceAndWhole) {
  uint16_t port = testkit::freeUdpPort();
  auto delegate = std::make_shared<RecordingDelegate>();
  Server server;
  server.startOnPort(port);
  server.setDelegate(delegate);
  ASSERT_EQ(server.port(), port);

  std::string large(65507, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + 3);
  const std::string payloads[] = {"x", large};
  uint16_t fromPorts[2] = {};
  ASSERT_TRUE(testkit::sendDatagram("127.0.0.1", port, payloads[0], std::nullopt, &fromPorts[0]));
  ASSERT_TRUE(testkit::sendDatagram("127.0.0.1", port, payloads[1], std::nullopt, &fromPorts[1]));

  ASSERT_TRUE(testkit::waitFor([&] { return delegate->deliveries.size() >= 2; }));
  servePending();
  ASSERT_EQ(delegate->deliveries.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Delivery& delivery = delegate->deliveries[i];
    EXPECT_EQ(delivery.server, &server);
    EXPECT_EQ(std::string(delivery.data.begin(), delivery.data.end()), payloads[i]);
    ASSERT_EQ(delivery.address.size(), sizeof(sockaddr_in));
    sockaddr_in sender{};
    std::memcpy(&sender, delivery.address.data(), sizeof sender);
    EXPECT_EQ(sender.sin_family, AF_INET);
    EXPECT_EQ(sender.sin_addr.s_addr, inet_addr("127.0.0.1"));
    EXPECT_EQ(ntohs(sender.sin_port), fromPorts[i]);
  }
}

TEST(ServerTest, EmptyDatagramIsLoggedAndTheNextOneDelivered) {
  uint16_t port = testkit::freeUdpPort();
  auto delegate = std::make_shared<RecordingDelegate>();
  Server server;
  server.startOnPort(port);
  server.setDelegate(delegate);

  LogCapture log;
  ASSERT_TRUE(testkit::sendDatagram("127.0.0.1", port, ""));
  ASSERT_TRUE(testkit::sendDatagram("127.0.0.1", port, "after"));
  ASSERT_TRUE(testkit::waitFor([&] { return !delegate->deliveries.empty(); }));
  servePending();

  ASSERT_EQ(delegate->deliveries.size(), 1u);
  EXPECT_EQ(std::string(delegate->deliveries[0].data.begin(), delegate->deliveries[0].data.end()),
            "after");
  const std::vector<std::pair<int, std::string>> expected = {
      {ERROR, "Server could not read data"}};
  EXPECT_EQ(logged(log), expected);
  EXPECT_EQ(server.port(), port);
}

TEST(ServerTest, WithoutDelegateDatagramsAreReadAndDroppedSilently) {
  uint16_t port = testkit::freeUdpPort();
  Server server;
  server.startOnPort(port);
  int fd = server.socketSource()->native();

  LogCapture log;
  ASSERT_TRUE(testkit::sendDatagram("127.0.0.1", port, "nobody listens"));
  ASSERT_TRUE(testkit::waitReadable(fd, 5000));
  EXPECT_TRUE(testkit::waitFor([&] { return !testkit::hasPendingDatagram(fd); }));
  EXPECT_TRUE(log.entries().empty());
}

TEST(ServerTest, StopTwiceClosesOnceAndFreesThePortAtOnce) {
  uint16_t port = testkit::freeUdpPort();
  auto delegate = std::make_shared<RecordingDelegate>();
  Server server;
  server.startOnPort(port);
  server.setDelegate(delegate);
  size_t open = testkit::openDescriptorCount();

  LogCapture log;
  server.stop();
  EXPECT_EQ(testkit::openDescriptorCount(), open - 1);
  server.stop();
  EXPECT_EQ(testkit::openDescriptorCount(), open - 1);
  EXPECT_EQ(server.port(), 0u);
  EXPECT_EQ(server.socketSource(), nullptr);
  EXPECT_EQ(log.count("Server has been stopped!"), 2u);
  EXPECT_EQ(log.entries().size(), 2u);
  EXPECT_EQ(server.delegate(), delegate);

  // A socket that shares nothing can take the port, and what is sent there
  // now goes to it and not to the stopped endpoint.
  int successor = testkit::bindPlainUdpSocket(port);
  ASSERT_GE(successor, 0);
  ASSERT_TRUE(testkit::sendDatagram("127.0.0.1", port, "late"));
  EXPECT_TRUE(testkit::waitReadable(successor, 5000));
  servePending();
  EXPECT_TRUE(delegate->deliveries.empty());
  close(successor);
}

TEST(ServerTest, DestroyingAStartedEndpointStopsItAndGivesUpTheDelegate) {
  uint16_t port = testkit::freeUdpPort();
  auto delegate = std::make_shared<RecordingDelegate>();
  std::weak_ptr<RecordingDelegate> watcher = delegate;
  auto server = std::make_unique<Server>();
  server->startOnPort(port);
  server->setDelegate(std::move(delegate));
  ASSERT_EQ(server->port(), port);

  LogCapture log;
  server.reset();
  EXPECT_TRUE(watcher.expired());
  const std::vector<std::pair<int, std::string>> expected = {{INFO, "Server has been stopped!"}};
  EXPECT_EQ(logged(log), expected);
  int successor = testkit::bindPlainUdpSocket(port);
  EXPECT_GE(successor, 0);
  if (successor >= 0) close(successor);
}

TEST(ServerTest, ReplacingTheDelegateGivesUpTheOldOne) {
  auto first = std::make_shared<RecordingDelegate>();
  std::weak_ptr<RecordingDelegate> watcher = first;
  Server server;
  server.setDelegate(std::move(first));
  server.setDelegate(std::make_shared<RecordingDelegate>());
  EXPECT_TRUE(watcher.expired());
}

TEST(ServerTest, NewEndpointIsStoppedAndEmpty) {
  Server server;
  EXPECT_EQ(server.port(), 0u);
  EXPECT_EQ(server.socketSource(), nullptr);
  EXPECT_FALSE(server.multicastGroup());
  EXPECT_TRUE(server.multicastSourceAddresses().empty());
  EXPECT_EQ(server.delegate(), nullptr);
}

}  // namespace
}  // namespace quorvel
