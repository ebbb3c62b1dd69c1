// Two boxes on one LAN, 10.99.0.1 and 10.99.0.2, each sending from its own
// bound socket to the real daemon: a disk belongs to the host that
// announced it, no host gets more than its share, and what was refused is
// counted in full.

#include <signal.h>

#include <atomic>
#include <numeric>
#include <thread>

#include "e2e/DaemonTestSupport.h"
#include "support/Udp.h"

namespace quorvel::e2etest {
namespace {

const Listener LISTENER = {"239.255.77.81", 47181};
const std::string HOST_A = testkit::TEST_ADDRESS;  // 10.99.0.1
const std::string HOST_B = "10.99.0.2";
const std::string MAC_A = "00:11:22:33:66:0a";
const std::string MAC_B = "00:11:22:33:66:0b";
constexpr size_t SHARE = 64;
const std::string DELETE_ERROR = "Error when deleting alias file. Reason: No such file or directory";

std::string announced(const std::string& event, const std::string& uuid, const std::string& label,
                      const std::string& mac, const std::string& ip) {
  return "event:" + event + ";mac:" + mac + ";ip:" + ip + ";uuid:" + uuid + ";label:" + label +
         ";";
}

// The count of a refusal line: N in "... (N refused since the last such
// line, ...", when the entry begins with the reason; none otherwise.
std::optional<uint64_t> refusedCount(const std::string& entry, const std::string& reason) {
  if (entry.rfind(reason + " (", 0) != 0) return std::nullopt;
  return std::stoull(entry.substr(reason.size() + 2));
}

class HostBindingTest : public DaemonEndToEndTest {
 protected:
  void SetUp() override {
    DaemonEndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The second box's address exists before the daemon starts, so that no
    // rebuild of the listeners falls into the test.
    ASSERT_TRUE(testkit::runCommand("ip addr add " + HOST_B + "/24 dev lo"));
    ASSERT_NO_FATAL_FAILURE(writeConfig({LISTENER}));
    boxA_.emplace(HOST_A);
    boxB_.emplace(HOST_B);
    ASSERT_TRUE(boxA_->ready() && boxB_->ready());
  }

  void send(const testkit::BoundSender& box, const std::string& payload) {
    ASSERT_TRUE(box.send(LISTENER.group, LISTENER.port, payload));
  }

  uint64_t totalRefused(const testkit::DaemonProcess& daemon, const std::string& reason) const {
    uint64_t total = 0;
    for (const std::string& entry : daemon.logEntries()) total += refusedCount(entry, reason).value_or(0);
    return total;
  }

  bool launcherOpens(const std::string& label, const std::string& host) const {
    return testkit::readFile(desktop() + "/" + label + ".desktop")
               .find("smb://guest:@" + host + "/" + label) != std::string::npos;
  }

  // Made in the test's network namespace, once it has both addresses.
  std::optional<testkit::BoundSender> boxA_;
  std::optional<testkit::BoundSender> boxB_;
};

TEST_F(HostBindingTest, AHostThatFillsItsShareKeepsNoOtherHostsDiskOff) {
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));

  // A announces new disks for as long as the test runs, about 2,000 a
  // second: far more than its share.
  std::atomic<bool> flooding{true};
  std::atomic<uint64_t> sent{0};
  std::thread flood([&] {
    for (uint64_t n = 0; flooding.load(); ++n) {
      boxA_->send(LISTENER.group, LISTENER.port,
                 announced("disk_mounted", "flood-" + std::to_string(n), "F" + std::to_string(n),
                           MAC_A, HOST_A));
      sent.fetch_add(1);
      if (n % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const std::string share = "Disk not published: its host has 64 disks listed, its share";
  const bool shareFull = testkit::waitFor(
      [&] { return totalRefused(daemon, share) > 0 && testkit::listFolder(desktop()).size() == SHARE; },
      BOUND);

  // B's disk, sent once into the flood, is published.
  send(*boxB_, announced("disk_mounted", "real", "Real", MAC_B, HOST_B));
  const bool published = testkit::waitFor(
      [&] {
        std::vector<std::string> names = testkit::listFolder(desktop());
        return std::find(names.begin(), names.end(), "Real.desktop") != names.end();
      },
      BOUND);
  flooding = false;
  flood.join();
  ASSERT_TRUE(shareFull) << daemon.output().substr(0, 4000);
  ASSERT_TRUE(published) << "after " << sent.load() << " datagrams of A";

  EXPECT_TRUE(launcherOpens("Real", HOST_B));
  std::vector<std::string> names = testkit::listFolder(desktop());
  EXPECT_EQ(names.size(), SHARE + 1) << "A holds its share and no more";
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& name) { return name[0] == 'F'; }),
            static_cast<std::ptrdiff_t>(SHARE));

  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_TRUE(testkit::listFolder(desktop()).empty());
}

// B tries to take A's disk with what every report of A's tells it: the uuid
// and the mac. Its launcher never leads anywhere but to A, the sender of
// the reports that placed it.
TEST_F(HostBindingTest, AnotherHostCannotTakeOverADisk) {
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  send(*boxA_, announced("disk_mounted", "photos", "Photos", MAC_A, HOST_A));
  ASSERT_TRUE(desktopBecomes({"Photos.desktop"})) << daemon.output();
  const std::string original = testkit::readFile(desktop() + "/Photos.desktop");

  send(*boxB_, announced("disk_status", "photos", "Photos", MAC_A, HOST_B));
  send(*boxB_, announced("disk_status", "photos", "Evil", MAC_A, HOST_A));
  send(*boxB_, announced("disk_mounted", "photos", "Evil", MAC_A, "evil-host.example"));
  send(*boxB_, "event:disk_unmounted;mac:" + MAC_A + ";uuid:photos;");
  send(*boxB_, "event:no_disk;mac:" + MAC_A + ";");
  // B's own marker: once it is there, B's earlier events were handled.
  send(*boxB_, announced("disk_mounted", "marker", "Marker", MAC_B, HOST_B));
  ASSERT_TRUE(desktopBecomes({"Marker.desktop", "Photos.desktop"})) << daemon.output();
  EXPECT_EQ(testkit::readFile(desktop() + "/Photos.desktop"), original);
  EXPECT_TRUE(launcherOpens("Photos", HOST_A));
  const std::string conflict = "Disk event dropped: its disk was announced by " + HOST_A;
  const std::string elsewhere = "Disk event dropped: its share is not on its sender but on ";
  // The turn's lines are written together, when it ends.
  EXPECT_TRUE(testkit::waitFor(
      [&] {
        return daemon.countEntries(conflict +
                                   " (1 refused since the last such line, the last from " +
                                   HOST_B + ")") == 1u;
      },
      BOUND))
      << daemon.output();
  EXPECT_TRUE(testkit::waitFor(
      [&] {
        return daemon.countEntries(elsewhere + HOST_A +
                                   " (1 refused since the last such line, the last from " +
                                   HOST_B + ")") == 1u;
      },
      BOUND))
      << daemon.output();

  // A "no_disk" forged with A's source address withdraws the disk (nothing
  // tells it from A's own), but the disk stays A's: B's announcement right
  // after is refused, and A's next report places it again.
  testkit::BoundSender forger(HOST_A);
  ASSERT_TRUE(forger.ready());
  send(forger, "event:no_disk;mac:" + MAC_A + ";");
  ASSERT_TRUE(desktopBecomes({"Marker.desktop"})) << daemon.output();
  // B's records are handled in order: its marker's withdrawal, then its
  // claim, then its next marker.
  send(*boxB_, "event:disk_unmounted;mac:" + MAC_B + ";uuid:marker;");
  ASSERT_TRUE(desktopBecomes({})) << daemon.output();
  send(*boxB_, announced("disk_mounted", "photos", "Photos", MAC_B, HOST_B));
  send(*boxB_, announced("disk_mounted", "marker-2", "Marker 2", MAC_B, HOST_B));
  ASSERT_TRUE(desktopBecomes({"Marker 2.desktop"})) << daemon.output();
  const std::string held = "Disk event dropped: its disk was withdrawn less than 120 s ago and "
                           "stays the disk of " + HOST_A +
                           " (1 refused since the last such line, the last from " + HOST_B + ")";
  EXPECT_TRUE(testkit::waitFor([&] { return daemon.countEntries(held) == 1u; }, BOUND))
      << daemon.output();
  send(*boxA_, announced("disk_status", "photos", "Photos", MAC_A, HOST_A));
  ASSERT_TRUE(desktopBecomes({"Marker 2.desktop", "Photos.desktop"})) << daemon.output();
  EXPECT_TRUE(launcherOpens("Photos", HOST_A));

  // A's own reports rename and withdraw.
  send(*boxA_, announced("disk_status", "photos", "Holiday", MAC_A, HOST_A));
  ASSERT_TRUE(desktopBecomes({"Holiday.desktop", "Marker 2.desktop"})) << daemon.output();
  send(*boxA_, "event:disk_unmounted;mac:" + MAC_A + ";uuid:photos;");
  ASSERT_TRUE(desktopBecomes({"Marker 2.desktop"})) << daemon.output();

  // The two conflicts that waited for their line get it at termination,
  // before the termination line.
  EXPECT_EQ(daemon.countEntries(DELETE_ERROR), 0u) << daemon.output();
  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  std::vector<std::string> entries = daemon.logEntries();
  auto pending = std::find(entries.begin(), entries.end(),
                           conflict + " (2 refused since the last such line, the last from " +
                               HOST_B + ")");
  ASSERT_NE(pending, entries.end()) << daemon.output();
  EXPECT_LT(pending, std::find(entries.begin(), entries.end(), TERMINATING));
  EXPECT_EQ(daemon.countEntries(elsewhere + "evil-host.example (1 refused since the last such "
                                "line, the last from " + HOST_B + ")"),
            1u)
      << daemon.output();
}

// Sixteen hosts at their share fill the list of 1,024; the box, with none
// listed, still gets its disk in: the newest disk of a host with the most
// gives way.
TEST_F(HostBindingTest, AFullListStillTakesTheBoxsDisk) {
  constexpr int HOSTS = 16;
  std::vector<testkit::BoundSender> crowd;
  std::vector<std::string> addresses;
  for (int k = 0; k < HOSTS; ++k) {
    addresses.push_back("10.99.0." + std::to_string(100 + k));
    crowd.emplace_back(addresses.back());
    ASSERT_TRUE(crowd.back().ready()) << addresses.back();
  }
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  auto report = [&](int k, size_t n) {
    return announced("disk_status", "crowd-" + std::to_string(k) + "-" + std::to_string(n),
                     "C" + std::to_string(k) + "-" + std::to_string(n), MAC_A, addresses[k]);
  };
  // The reports of disks not yet there go again until every one was heard:
  // a burst may overrun the socket's buffer.
  const bool full = testkit::waitFor(
      [&] {
        for (int k = 0; k < HOSTS; ++k) {
          for (size_t n = 0; n < SHARE; ++n) {
            const std::string name = "C" + std::to_string(k) + "-" + std::to_string(n);
            if (testkit::exists(desktop() + "/" + name + ".desktop")) continue;
            crowd[k].send(LISTENER.group, LISTENER.port, report(k, n));
          }
        }
        return testkit::waitFor(
            [&] { return testkit::listFolder(desktop()).size() == HOSTS * SHARE; },
            std::chrono::seconds(3));
      },
      BOUND * 3);
  ASSERT_TRUE(full) << testkit::listFolder(desktop()).size() << "\n"
                    << daemon.output().substr(0, 3000);

  send(*boxB_, announced("disk_mounted", "real", "Real", MAC_B, HOST_B));
  ASSERT_TRUE(testkit::waitFor(
      [&] { return testkit::exists(desktop() + "/Real.desktop"); }, BOUND))
      << daemon.output().substr(daemon.output().size() > 3000 ? daemon.output().size() - 3000 : 0);
  EXPECT_TRUE(launcherOpens("Real", HOST_B));
  EXPECT_EQ(testkit::listFolder(desktop()).size(), HOSTS * SHARE) << "one gave way";
  auto evicted = [&] {
    size_t lines = 0;
    for (const std::string& entry : daemon.logEntries()) {
      if (entry.find(" is withdrawn to make room for a disk of " + HOST_B +
                     ", which has fewer disks listed, as the list is full") != std::string::npos) {
        ++lines;
      }
    }
    return lines;
  };
  // The turn's lines are written together, when it ends.
  EXPECT_TRUE(testkit::waitFor([&] { return evicted() == 1u; }, BOUND))
      << evicted() << "\n" << daemon.output().substr(0, 3000);

  // A crowd host that asks for its place back is refused: it has as many
  // as the most.
  crowd[0].send(LISTENER.group, LISTENER.port, report(0, SHARE + 1));
  send(*boxB_, announced("disk_mounted", "marker", "Marker", MAC_B, HOST_B));
  ASSERT_TRUE(testkit::waitFor(
      [&] { return testkit::exists(desktop() + "/Marker.desktop"); }, BOUND));
  EXPECT_FALSE(testkit::exists(desktop() + "/C0-65.desktop"));

  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_TRUE(testkit::listFolder(desktop()).empty());
}

TEST_F(HostBindingTest, OversizedFieldsWriteNothing) {
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  send(*boxB_, announced("disk_mounted", "blank", std::string(17000, ' '), MAC_B, HOST_B));
  send(*boxB_, announced("disk_mounted", std::string(40000, 'u'), "Long", MAC_B, HOST_B));
  send(*boxB_, announced("disk_mounted", "marker", "Marker", MAC_B, HOST_B));
  ASSERT_TRUE(desktopBecomes({"Marker.desktop"})) << daemon.output().substr(0, 2000);
  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_EQ(totalRefused(daemon, "Datagram dropped: its label is longer than 255 bytes, or its "
                                 "uuid, mac or ip longer than 253"),
            2u);
  EXPECT_TRUE(testkit::listFolder(desktop()).empty());
}

// A burst of ten seconds: its first refusal is logged at once, the rest
// when the minute is over, with no further datagram to bring the line.
TEST_F(HostBindingTest, ATenSecondBurstIsCountedInFullWithinSeventySeconds) {
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  const std::string reason = "Datagram dropped: it is not a disk event message";
  uint64_t sent = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 10; ++i, ++sent) send(*boxB_, "hello " + std::to_string(sent));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(testkit::waitFor([&] { return totalRefused(daemon, reason) == sent; },
                               std::chrono::seconds(60) + BOUND))
      << totalRefused(daemon, reason) << " of " << sent << "\n"
      << daemon.output();
  for (const std::string& entry : daemon.logEntries()) {
    if (refusedCount(entry, reason)) {
      EXPECT_NE(entry.find(", the last from " + HOST_B + ")"), std::string::npos) << entry;
    }
  }
  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
}

}  // namespace
}  // namespace quorvel::e2etest
