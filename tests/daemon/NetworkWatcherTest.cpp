#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DiskMounterTestSupport.h"
#include "platform/NetworkChangeMonitor.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace quorvel::daemontest {
namespace {

using testkit::LogCapture;
using testkit::servePending;

constexpr const char* GROUP = "239.255.9.1";
constexpr uint16_t PORT = 5700;
constexpr const char* STOPPED = "Server has been stopped!";
// Gives the test address new lifetimes: the kernel reports a change of it.
constexpr const char* NEW_LIFETIMES =
    "ip addr change 10.99.0.1/24 dev lo valid_lft 3600 preferred_lft 3600";

// A daemon object in a private namespace whose listeners were built once,
// as run() builds them before it starts the watcher.
class NetworkWatcherTest : public DiskMounterFixture {
 protected:
  void SetUp() override {
    std::string whyNot;
    if (!testkit::enterPrivateNetworkNamespace(&whyNot)) {
      GTEST_SKIP() << "no private network namespace: " << whyNot;
    }
    DiskMounterFixture::SetUp();
  }

  void buildAndWatch(bool joinIGMP) {
    writeUserConfig(dictionary(
        {{"JoinIGMP", flag(joinIGMP)}, {"MulticastAddresses", list({entry(GROUP, PORT)})}}));
    steps()._initializeServers();
    ASSERT_EQ(servers().size(), 1u);
    ASSERT_TRUE(steps()._startNetworkInterfaceChangeNotifier());
    ASSERT_NE(mounter_->networkWatcher(), nullptr);
  }

  uint64_t batches() const { return mounter_->networkWatcher()->batchCount(); }

  // Runs an address command and waits until the watcher has read what the
  // kernel reported for it. The kernel queues its messages before the
  // command returns, so everything earlier is served first.
  void changeAndWaitForTheWatcher(const std::string& command) {
    servePending();
    uint64_t before = batches();
    ASSERT_TRUE(testkit::runCommand(command)) << command;
    ASSERT_TRUE(testkit::waitFor([&] { return batches() > before; })) << command;
    servePending();
  }
};

TEST_F(NetworkWatcherTest, AddingAndRemovingAnAddressRebuildsTheListeners) {
  buildAndWatch(true);
  ASSERT_EQ(mounter_->localIpAddresses(), std::optional<Addresses>(Addresses{"10.99.0.1"}));

  LogCapture log;
  changeAndWaitForTheWatcher("ip addr add 10.99.0.2/24 dev lo");
  EXPECT_EQ(mounter_->localIpAddresses(),
            std::optional<Addresses>(Addresses{"10.99.0.1", "10.99.0.2"}));
  EXPECT_EQ(log.count(STOPPED), 1u);
  ASSERT_EQ(servers().size(), 1u);
  EXPECT_EQ(servers()[0]->port(), PORT);
  EXPECT_EQ(servers()[0]->delegate(), controller_);

  changeAndWaitForTheWatcher("ip addr del 10.99.0.2/24 dev lo");
  EXPECT_EQ(mounter_->localIpAddresses(), std::optional<Addresses>(Addresses{"10.99.0.1"}));
  EXPECT_EQ(log.count(STOPPED), 2u);

  // New lifetimes on the same address: the kernel reports a change, the
  // address set stays, nothing is rebuilt.
  changeAndWaitForTheWatcher(NEW_LIFETIMES);
  // A second loopback text is left out of the list, so it changes nothing.
  changeAndWaitForTheWatcher("ip addr add 127.0.0.1/32 dev lo");
  EXPECT_EQ(log.count(STOPPED), 2u);
  EXPECT_EQ(mounter_->localIpAddresses(), std::optional<Addresses>(Addresses{"10.99.0.1"}));
}

// Without joins as with them, only a change of the address set rebuilds:
// each rebuild closes every socket for a moment, and datagrams that arrive
// then are lost.
TEST_F(NetworkWatcherTest, WithoutJoiningOnlyARealChangeRebuilds) {
  buildAndWatch(false);
  ASSERT_EQ(mounter_->localIpAddresses(), std::optional<Addresses>(Addresses{"10.99.0.1"}));

  LogCapture log;
  for (int i = 0; i < 20; ++i) changeAndWaitForTheWatcher(NEW_LIFETIMES);
  EXPECT_EQ(log.count(STOPPED), 0u);

  changeAndWaitForTheWatcher("ip addr add 10.99.0.2/24 dev lo");
  EXPECT_EQ(log.count(STOPPED), 1u);
  EXPECT_EQ(log.count("Server has been started!"), 1u);
  EXPECT_EQ(mounter_->localIpAddresses(),
            std::optional<Addresses>(Addresses{"10.99.0.1", "10.99.0.2"}));
  ASSERT_EQ(servers().size(), 1u);
  EXPECT_EQ(servers()[0]->port(), PORT);
  EXPECT_TRUE(servers()[0]->multicastSourceAddresses().empty());
}

TEST_F(NetworkWatcherTest, NothingIsRebuiltOnceTheDaemonTerminates) {
  buildAndWatch(true);
  LogCapture log;
  gSystemWillTerminate.store(true);
  changeAndWaitForTheWatcher("ip addr add 10.99.0.3/24 dev lo");
  gSystemWillTerminate.store(false);
  EXPECT_EQ(log.count(STOPPED), 0u);
  EXPECT_EQ(mounter_->localIpAddresses(), std::optional<Addresses>(Addresses{"10.99.0.1"}));
}

TEST_F(NetworkWatcherTest, StoppingTwiceIsQuietAndEndsTheNotifications) {
  buildAndWatch(true);
  LogCapture log;
  steps()._stopNetworkInterfaceChangeNotifier();
  EXPECT_EQ(mounter_->networkWatcher(), nullptr);
  steps()._stopNetworkInterfaceChangeNotifier();
  ASSERT_TRUE(testkit::runCommand("ip addr add 10.99.0.4/24 dev lo"));
  servePending();
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(mounter_->localIpAddresses(), std::optional<Addresses>(Addresses{"10.99.0.1"}));
}

// Not in a namespace: the watcher only has to fail to open its socket.
TEST_F(DiskMounterFixture, AWatcherThatCannotOpenItsSocketIsLoggedOnce) {
  // The main context opens its wake-up pipe when first used; let it do so
  // before descriptors run out.
  servePending();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);

  LogCapture log;
  // Made before the limit: with no descriptor free, even the sanitizer's
  // check of a call on the fixture fails.
  DiskMounterTestPeer mounterSteps = steps();
  // Every descriptor number the limit allows is taken now.
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  bool started = mounterSteps._startNetworkInterfaceChangeNotifier();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_FALSE(started);
  EXPECT_EQ(mounter_->networkWatcher(), nullptr);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].level, testkit::LEVEL_ERROR);
  EXPECT_EQ(log.entries()[0].text,
            std::string("Address watcher could not be started: ") + std::strerror(EMFILE));

  steps()._stopNetworkInterfaceChangeNotifier();
  EXPECT_EQ(log.entries().size(), 1u);
}

}  // namespace
}  // namespace quorvel::daemontest
