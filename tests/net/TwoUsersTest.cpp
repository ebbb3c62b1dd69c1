// Two users' daemons on one port: what each of them receives.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/Server.h"
#include "platform/RunLoop.h"
#include "support/NetNamespace.h"
#include "support/Udp.h"
#include "support/Wait.h"

namespace quorvel {
namespace {

constexpr const char* GROUP = "239.255.42.7";
constexpr uint16_t PORT = 5470;
constexpr uid_t OTHER_USER = 65534;  // nobody

// Tells each datagram's first byte through a pipe.
class ForwardingDelegate : public ServerDelegate {
 public:
  explicit ForwardingDelegate(int fd) : fd_(fd) {}
  void serverReceivedDataFromAddress(Server&, const Bytes& data, const Bytes&) override {
    if (!data.empty()) (void)!write(fd_, data.data(), 1);
  }

 private:
  int fd_;
};

class CountingDelegate : public ServerDelegate {
 public:
  void serverReceivedDataFromAddress(Server&, const Bytes& data, const Bytes&) override {
    if (!data.empty()) received += static_cast<char>(data[0]);
  }
  std::string received;
};

// Both endpoints join the group. A multicast datagram reaches both; a
// datagram sent to the host's address reaches only one of them, the one
// bound last, which is what the README tells users with JoinIGMP false.
TEST(TwoUsersTest, OnlyMulticastReachesBothUsersOnOnePort) {
  QUORVEL_REQUIRE_NETNS();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";

  // The second user's process is forked before this one's endpoint exists,
  // so that it holds no copy of this endpoint's socket and watch; it binds
  // after this one, when told to.
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  int go[2];
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char signal = 0;
    if (read(go[0], &signal, 1) != 1) _exit(1);
    if (setresgid(OTHER_USER, OTHER_USER, OTHER_USER) != 0 ||
        setresuid(OTHER_USER, OTHER_USER, OTHER_USER) != 0) {
      _exit(1);
    }
    Server theirs;
    theirs.startOnPort(PORT);
    if (theirs.port() == 0) _exit(2);
    theirs.joinMulticastGroup(GROUP, testkit::TEST_ADDRESS);
    if (theirs.multicastSourceAddresses().size() != 1) _exit(3);
    theirs.setDelegate(std::make_shared<ForwardingDelegate>(pipeEnds[1]));
    (void)!write(ready[1], "r", 1);
    for (;;) platform::RunLoop::main().runOnce();
  }
  close(pipeEnds[1]);
  close(ready[1]);
  close(go[0]);

  Server mine;
  mine.startOnPort(PORT);
  ASSERT_NE(mine.port(), 0u);
  mine.joinMulticastGroup(GROUP, testkit::TEST_ADDRESS);
  ASSERT_EQ(mine.multicastSourceAddresses().size(), 1u);
  auto myDelegate = std::make_shared<CountingDelegate>();
  mine.setDelegate(myDelegate);

  ASSERT_EQ(write(go[1], "g", 1), 1);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the second user's endpoint did not start";

  std::string theirs;
  auto collect = [&] {
    while (testkit::waitReadable(pipeEnds[0], 0) && read(pipeEnds[0], &byte, 1) == 1) {
      theirs += byte;
    }
  };
  ASSERT_TRUE(testkit::sendDatagram(GROUP, PORT, "m", testkit::TEST_ADDRESS));
  EXPECT_TRUE(testkit::waitFor([&] {
    collect();
    return myDelegate->received == "m" && theirs == "m";
  })) << "mine: " << myDelegate->received << ", theirs: " << theirs;

  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(testkit::sendDatagram(testkit::TEST_ADDRESS, PORT, "u"));
  }
  EXPECT_TRUE(testkit::waitFor([&] {
    collect();
    return theirs == "muuuuu";
  })) << "mine: " << myDelegate->received << ", theirs: " << theirs;
  EXPECT_EQ(myDelegate->received, "m");

  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  close(pipeEnds[0]);
  close(ready[0]);
  close(go[1]);
}

}  // namespace
}  // namespace quorvel
