// quorvel-announce, run as the real program against real UDP sockets.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/PropertyValue.h"
#include "platform/FileManager.h"
#include "platform/PropertyList.h"
#include "support/DaemonProcess.h"
#include "support/NetNamespace.h"
#include "support/Udp.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace quorvel::testkit {
namespace {

const std::string SHIPPED_CONFIG =
    std::string(QUORVEL_SOURCE_DIR) + "/packaging/xdg/Quorvel/Quorvel Config.plist";

// A running or finished quorvel-announce, its standard error apart from its
// standard output.
class Announce {
 public:
  explicit Announce(const std::vector<std::string>& arguments) {
    process_.keepStandardOutputApart();
    started_ = process_.start(announceProgram(), arguments);
  }

  // Waits for its end (a bounded while); the exit status, or -1 when it did
  // not exit normally.
  int wait() {
    if (!started_) return -1;
    std::optional<int> status = process_.waitForExit(std::chrono::seconds(20));
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  void signal(int number) { process_.signal(number); }
  std::string errors() const { return process_.output(); }
  std::string output() const { return process_.standardOutput(); }

 private:
  DaemonProcess process_;
  bool started_ = false;
};

int runAnnounce(const std::vector<std::string>& arguments, std::string* errors = nullptr) {
  Announce announce(arguments);
  int status = announce.wait();
  if (errors) *errors = announce.errors();
  return status;
}

// One datagram as it arrived.
struct Received {
  std::string payload;
  std::string sender;  // dotted address of the source
  int ttl = -1;
};

// A UDP socket that the tool sends to, bound to an address on a port of
// the system's choice. It records the TTL each datagram arrived with.
class Receiver {
 public:
  explicit Receiver(const char* address = "127.0.0.1", uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address, &local.sin_addr);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    socklen_t length = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
  }
  ~Receiver() { close(fd_); }

  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }

  bool join(const char* group, const char* interfaceAddress) {
    return setMembership(fd_, IP_ADD_MEMBERSHIP, group, interfaceAddress);
  }

  // The next datagram, waiting at most the bound; none when nothing came.
  std::optional<Received> next(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    pollfd watch{fd_, POLLIN, 0};
    if (poll(&watch, 1, static_cast<int>(bound.count())) != 1) return std::nullopt;
    return take();
  }

  // A datagram that is already waiting, without waiting for one.
  std::optional<Received> pending() { return take(); }

 private:
  std::optional<Received> take() {
    char buffer[65536];
    char control[256];
    sockaddr_in from{};
    iovec part{buffer, sizeof buffer};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd_, &message, 0);
    if (n < 0) return std::nullopt;
    Received received;
    received.payload.assign(buffer, static_cast<size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    received.sender = text;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_TTL) {
        int ttl = 0;
        memcpy(&ttl, CMSG_DATA(header), sizeof ttl);
        received.ttl = ttl;
      }
    }
    return received;
  }

  int fd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
};

std::vector<std::string> toReceiver(const Receiver& receiver, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--to", "127.0.0.1", "--port", receiver.portText()});
  return arguments;
}

void writeConfig(const std::string& path, const PropertyValue& config) {
  ASSERT_TRUE(platform::FileManager::createDirectory(path.substr(0, path.rfind('/'))));
  auto text = platform::serializePropertyList(config, platform::PropertyListFormat::XML);
  ASSERT_TRUE(text.has_value());
  writeFile(path, *text);
}

PropertyValue groupEntry(const std::string& group, int64_t port) {
  return PropertyValue::fromArray(
      {PropertyValue::fromString(group), PropertyValue::fromInteger(port)});
}

PropertyValue configWith(PropertyValue::Array entries) {
  return PropertyValue::fromDictionary({
      {"JoinIGMP", PropertyValue::fromBoolean(true)},
      {"MulticastAddresses", PropertyValue::fromArray(std::move(entries))},
  });
}

// Every datagram holds exactly the fields given, in the box's order, each
// followed by ";".
TEST(Announce, SendsTheExactBytesOfEachEvent) {
  const std::string MAC = "00:11:22:aa:bb:cc";
  struct Case {
    std::vector<std::string> arguments;
    std::string datagram;
  } cases[] = {
      {{"disk_mounted", "--mac", MAC, "--ip", "192.168.1.20", "--uuid", "4f1c-22", "--label", "USB"},
       "event:disk_mounted;mac:00:11:22:aa:bb:cc;ip:192.168.1.20;uuid:4f1c-22;label:USB;"},
      // Option order does not change the part order.
      {{"disk_status", "--label", "My Disk", "--uuid", "u1", "--ip", "10.1.2.3", "--mac", MAC},
       "event:disk_status;mac:00:11:22:aa:bb:cc;ip:10.1.2.3;uuid:u1;label:My Disk;"},
      {{"disk_unmounted", "--mac", MAC, "--uuid", "u1"},
       "event:disk_unmounted;mac:00:11:22:aa:bb:cc;uuid:u1;"},
      {{"no_disk", "--mac", MAC}, "event:no_disk;mac:00:11:22:aa:bb:cc;"},
      // Optional extras are carried; an empty value is present and empty;
      // colons, quotes and line feeds in a value travel untouched.
      {{"no_disk", "--mac", MAC, "--label", ""}, "event:no_disk;mac:00:11:22:aa:bb:cc;label:;"},
      {{"disk_mounted", "--mac=m", "--ip=h", "--uuid=a:b", "--label=it's \"x\"\n"},
       "event:disk_mounted;mac:m;ip:h;uuid:a:b;label:it's \"x\"\n;"},
      // Raw payloads go out exactly as given, ";" and all.
      {{"--raw", "event:disk_mounted;Label:x;;"}, "event:disk_mounted;Label:x;;"},
      {{"--raw", ""}, ""},
  };
  Receiver receiver;
  ASSERT_TRUE(receiver.bound());
  for (const Case& c : cases) {
    std::string errors;
    EXPECT_EQ(runAnnounce(toReceiver(receiver, c.arguments), &errors), 0) << errors;
    auto received = receiver.next();
    ASSERT_TRUE(received.has_value()) << c.datagram;
    EXPECT_EQ(received->payload, c.datagram);
    EXPECT_FALSE(receiver.pending().has_value()) << "more than one datagram for " << c.datagram;
  }
}

// A wrong command line exits 2, says why on standard error, and sends
// nothing.
// Each wrong command line is refused with exit status 2 and exactly its own
// message, then the pointer to --help, and nothing is sent.
TEST(Announce, RefusesWrongCommandLinesWithoutSending) {
  const std::string VALUE_WITH_SEMICOLON =
      " cannot be sent: it holds \";\", which separates the parts of a datagram and cannot be "
      "carried in a value (--raw sends a datagram exactly as given)";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;  // what follows "quorvel-announce: "
  } cases[] = {
      {{}, "no EVENT given"},
      {{"disk_exploded", "--mac", "m"},
       "unknown event \"disk_exploded\": use disk_mounted, disk_status, disk_unmounted or "
       "no_disk (--raw sends anything else)"},
      {{"disk_mounted", "--mac", "m", "--uuid", "u", "--label", "l"},
       "disk_mounted needs --ip: the daemon ignores the event without it"},
      {{"disk_unmounted", "--mac", "m"},
       "disk_unmounted needs --uuid: the daemon ignores the event without it"},
      {{"no_disk"}, "no_disk needs --mac: the daemon ignores the event without it"},
      {{"no_disk", "--mac", "m", "--label", "a;b"}, "the value of --label" + VALUE_WITH_SEMICOLON},
      {{"no_disk", "--mac", "a;"}, "the value of --mac" + VALUE_WITH_SEMICOLON},
      {{"no_disk", "--mac", "m", "--label", "M\xc3\xbcsik"},
       "the value of --label cannot be sent: it holds a byte that is not 7-bit ASCII, and the "
       "daemon drops such a datagram whole (--raw sends a datagram exactly as given)"},
      {{"disk_mounted", "--mac", "m", "--ip", "-x", "--uuid", "u", "--label", "l"},
       "--ip needs the box's IPv4 address or host name (letters, digits, \"-\" and \".\", not "
       "beginning with \"-\" or \".\"), not \"-x\" (--raw sends a datagram exactly as given)"},
      {{"disk_status", "--mac", "m", "--ip", ".x", "--uuid", "u", "--label", "l"},
       "--ip needs the box's IPv4 address or host name (letters, digits, \"-\" and \".\", not "
       "beginning with \"-\" or \".\"), not \".x\" (--raw sends a datagram exactly as given)"},
      {{"disk_mounted", "--mac", "m", "--ip", "10.0.0.5:445", "--uuid", "u", "--label", "l"},
       "--ip needs the box's IPv4 address or host name (letters, digits, \"-\" and \".\", not "
       "beginning with \"-\" or \".\"), not \"10.0.0.5:445\" (--raw sends a datagram exactly "
       "as given)"},
      {{"no_disk", "--mac", "m", "--mac", "n"}, "--mac is given twice"},
      {{"no_disk", "--mac"}, "--mac needs a value"},
      {{"no_disk", "--mac", "m", "--colour", "red"}, "unknown option --colour"},
      {{"no_disk", "disk_status", "--mac", "m"}, "unexpected argument \"disk_status\""},
      {{"--raw", "x", "no_disk"}, "--raw sends its text as it stands: give no EVENT"},
      {{"--raw", "x", "--mac", "m"}, "--raw sends its text as it stands: --mac cannot go with it"},
      {{"no_disk", "--mac", "m", "--every", "1"},
       "--every keeps a disk alive with disk_status: it goes with disk_mounted or disk_status "
       "only"},
      {{"disk_status", "--mac", "m", "--ip", "i", "--uuid", "u", "--label", "l", "--every", "0"},
       "--every needs a number of seconds above 0, at most 86400"},
      {{"disk_status", "--mac", "m", "--ip", "i", "--uuid", "u", "--label", "l", "--count", "2"},
       "--count goes with --every"},
      {{"--raw", "x", "--every", "1", "--count", "0"}, "--count needs a whole number of 1 or more"},
      {{"--raw", "x", "--ttl", "0"}, "--ttl needs a number from 1 to 255"},
      {{"--raw", "x", "--ttl", "256"}, "--ttl needs a number from 1 to 255"},
  };
  const std::string HELP = "Try 'quorvel-announce --help'.\n";
  Receiver receiver;
  ASSERT_TRUE(receiver.bound());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string errors;
    EXPECT_EQ(runAnnounce(toReceiver(receiver, c.arguments), &errors), 2);
    EXPECT_EQ(errors, "quorvel-announce: " + c.message + "\n" + HELP);
    EXPECT_FALSE(receiver.pending().has_value()) << "sent despite: " << c.message;
  }
  // Destinations that cannot be told apart from a wrong command line.
  const std::string PORT_RANGE = "--port needs a port number from 1 to 65535";
  const struct {
    std::string to, port, message;
  } destinations[] = {
      {"127.0.0.1", "0", PORT_RANGE},
      {"127.0.0.1", "65536", PORT_RANGE},
      {"127.0.0.1", "4x", PORT_RANGE},
      {"localhost", "9",
       "--to needs a dotted IPv4 address (a multicast group or a host), not \"localhost\""},
      {"127.0.0.256", "9",
       "--to needs a dotted IPv4 address (a multicast group or a host), not \"127.0.0.256\""},
  };
  for (const auto& d : destinations) {
    SCOPED_TRACE(d.to + " " + d.port);
    std::string errors;
    EXPECT_EQ(runAnnounce({"no_disk", "--mac", "m", "--to", d.to, "--port", d.port}, &errors), 2);
    EXPECT_EQ(errors, "quorvel-announce: " + d.message + "\n" + HELP);
  }
}

TEST(Announce, HelpExplainsTheToolAndExitsZero) {
  Announce announce({"--help"});
  EXPECT_EQ(announce.wait(), 0);
  for (const char* piece : {"disk_mounted", "disk_status", "disk_unmounted", "no_disk", "--every",
                            "--interface", "--raw", "Quorvel Config.plist"}) {
    EXPECT_NE(announce.output().find(piece), std::string::npos) << piece;
  }
}

// Like the box: the event first, then disk_status with the same fields.
TEST(Announce, EveryKeepsTheDiskAliveWithStatusReports) {
  Receiver receiver;
  ASSERT_TRUE(receiver.bound());
  std::string errors;
  EXPECT_EQ(runAnnounce(toReceiver(receiver, {"disk_mounted", "--mac", "m", "--ip", "1.2.3.4",
                                              "--uuid", "u", "--label", "L", "--every", "0.05",
                                              "--count", "3"}),
                        &errors),
            0)
      << errors;
  std::vector<std::string> payloads;
  while (auto received = receiver.pending()) payloads.push_back(received->payload);
  EXPECT_EQ(payloads, (std::vector<std::string>{
                          "event:disk_mounted;mac:m;ip:1.2.3.4;uuid:u;label:L;",
                          "event:disk_status;mac:m;ip:1.2.3.4;uuid:u;label:L;",
                          "event:disk_status;mac:m;ip:1.2.3.4;uuid:u;label:L;",
                      }));
}

TEST(Announce, EveryWithoutCountRunsUntilTerminatedAndExitsZero) {
  for (int stopSignal : {SIGTERM, SIGINT}) {
    Receiver receiver;
    ASSERT_TRUE(receiver.bound());
    Announce announce(toReceiver(receiver, {"--raw", "ping", "--every", "0.02", "--quiet"}));
    ASSERT_TRUE(receiver.next().has_value());
    ASSERT_TRUE(receiver.next().has_value());
    announce.signal(stopSignal);
    EXPECT_EQ(announce.wait(), 0) << announce.errors();
    EXPECT_EQ(announce.errors(), "");
  }
}

TEST(Announce, TtlOptionSetsTheHopLimit) {
  Receiver receiver;
  ASSERT_TRUE(receiver.bound());
  ASSERT_EQ(runAnnounce(toReceiver(receiver, {"--raw", "x", "--ttl", "7"})), 0);
  auto received = receiver.next();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->ttl, 7);
}

TEST(Announce, UnknownInterfaceIsASendFailure) {
  Receiver receiver;
  ASSERT_TRUE(receiver.bound());
  std::string errors;
  EXPECT_EQ(runAnnounce(toReceiver(receiver, {"--raw", "x", "--interface", "nosuchif0"}), &errors),
            1);
  EXPECT_NE(errors.find("nosuchif0"), std::string::npos) << errors;
  EXPECT_FALSE(receiver.pending().has_value());
}

class AnnounceConfigured : public TempHome {};

// Without --to and --port the datagram goes to every group entry of the
// configuration the daemon reads; a missing one of the two comes from it.
TEST_F(AnnounceConfigured, SendsToEveryConfiguredEntry) {
  Receiver first;
  Receiver second;
  ASSERT_TRUE(first.bound() && second.bound());
  writeConfig(userSupport() + "/Quorvel Config.plist",
              configWith({groupEntry("127.0.0.1", first.port()),
                          // The daemon skips entries that are not pairs, and
                          // cannot listen on port 0: neither is sent to.
                          PropertyValue::fromArray(
                              {PropertyValue::fromString("127.0.0.1")}),
                          groupEntry("127.0.0.1", 0), groupEntry("127.0.0.1", second.port())}));
  std::string errors;
  ASSERT_EQ(runAnnounce({"no_disk", "--mac", "m"}, &errors), 0) << errors;
  for (Receiver* receiver : {&first, &second}) {
    auto received = receiver->next();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->payload, "event:no_disk;mac:m;");
    EXPECT_FALSE(receiver->pending().has_value());
  }
  EXPECT_NE(errors.find("group entry 2"), std::string::npos) << errors;
  EXPECT_NE(errors.find("group entry 3"), std::string::npos) << errors;

  // --to alone keeps each entry's port.
  ASSERT_EQ(runAnnounce({"no_disk", "--mac", "n", "--to", "127.0.0.1"}, &errors), 0) << errors;
  for (Receiver* receiver : {&first, &second}) {
    auto received = receiver->next();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->payload, "event:no_disk;mac:n;");
  }
  // --port alone sends once to the configured address on that port.
  ASSERT_EQ(runAnnounce({"no_disk", "--mac", "o", "--port", second.portText()}, &errors), 0);
  auto received = second.next();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->payload, "event:no_disk;mac:o;");
  EXPECT_FALSE(second.pending().has_value());
  EXPECT_FALSE(first.pending().has_value());
}

TEST_F(AnnounceConfigured, MachineWideConfigurationServesWhenTheUserHasNone) {
  Receiver receiver;
  ASSERT_TRUE(receiver.bound());
  writeConfig(localSupport() + "/Quorvel Config.plist",
              configWith({groupEntry("127.0.0.1", receiver.port())}));
  ASSERT_EQ(runAnnounce({"no_disk", "--mac", "m"}), 0);
  auto received = receiver.next();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->payload, "event:no_disk;mac:m;");
}

TEST_F(AnnounceConfigured, NoConfiguredDestinationIsAUsageError) {
  std::string errors;
  EXPECT_EQ(runAnnounce({"no_disk", "--mac", "m"}, &errors), 2);
  EXPECT_NE(errors.find("no destination"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Quorvel Config.plist"), std::string::npos) << errors;

  writeConfig(userSupport() + "/Quorvel Config.plist", configWith({}));
  EXPECT_EQ(runAnnounce({"no_disk", "--mac", "m", "--port", "9"}, &errors), 2);
  EXPECT_NE(errors.find("no destination"), std::string::npos) << errors;
}

// Multicast for real, in a network namespace of the test's own: the group
// and port of the shipped configuration reach a member on the same host,
// leaving by the chosen interface with one hop.
TEST_F(AnnounceConfigured, ShippedConfigurationReachesAGroupMemberOnThisHost) {
  QUORVEL_REQUIRE_NETNS();
  ASSERT_TRUE(platform::FileManager::createDirectory(localSupport()));
  writeFile(localSupport() + "/Quorvel Config.plist", readFile(SHIPPED_CONFIG));
  Receiver receiver("0.0.0.0", 47077);
  ASSERT_TRUE(receiver.bound());
  ASSERT_TRUE(receiver.join("239.255.77.77", TEST_ADDRESS));

  for (const std::string& interface : {std::string("lo"), std::string(TEST_ADDRESS)}) {
    std::string errors;
    ASSERT_EQ(runAnnounce({"disk_unmounted", "--mac", "m", "--uuid", "u", "--interface", interface},
                          &errors),
              0)
        << errors;
    auto received = receiver.next();
    ASSERT_TRUE(received.has_value()) << interface;
    EXPECT_EQ(received->payload, "event:disk_unmounted;mac:m;uuid:u;");
    // Named, it sends from the interface's first address (127.0.0.1 on lo).
    if (interface == TEST_ADDRESS) {
      EXPECT_EQ(received->sender, TEST_ADDRESS);
    }
    EXPECT_EQ(received->ttl, 1);
  }
}

}  // namespace
}  // namespace quorvel::testkit
