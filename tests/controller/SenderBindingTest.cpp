// Who may speak of a disk: the host that announced it, within its share,
// and only with fields of a real size; and the lines that say what was
// refused, which lose no count.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/ProcessingFixture.h"
#include "log/LogText.h"
#include "net/SenderAddress.h"
#include "net/Server.h"
#include "support/LauncherWay.h"

namespace quorvel {
namespace {

using testkit::LogEntry;

const std::string HOST_A = "10.0.0.1";
const std::string HOST_B = "10.0.0.2";
const std::string MAC_A = "00:11:22:33:44:0a";
const std::string MAC_B = "00:11:22:33:44:0b";
constexpr size_t SHARE = 3;

std::string announced(const std::string& event, const std::string& uuid,
                      const std::string& label, const std::string& mac,
                      const std::string& ip) {
  return "event:" + event + ";mac:" + mac + ";ip:" + ip + ";uuid:" + uuid + ";label:" + label;
}

std::string refusedBy(const std::string& owner, int count, const std::string& last,
                      const std::string& hosts = "") {
  return "Disk event dropped: its disk was announced by " + owner + " (" +
         std::to_string(count) + " refused since the last such line, the last from " + last +
         hosts + ")";
}

std::string notOnSender(const std::string& ip, int count, const std::string& sender) {
  return "Disk event dropped: its share is not on its sender but on " + ip + " (" +
         std::to_string(count) + " refused since the last such line, the last from " + sender +
         ")";
}

// Intake from chosen sender addresses into a controller without its thread,
// on a fake clock, with a share of three disks per host; the test drains.
class SenderBindingTest : public testkit::ProcessingTest {
 protected:
  void SetUp() override {
    ProcessingTest::SetUp();
    if (HasFatalFailure()) return;
    controller_ = makeController(false);
  }

  std::shared_ptr<Controller> makeController(bool verbose) {
    Controller::Options options;
    options.clock = [clock = clock_] { return clock->now(); };
    options.startEventThread = false;
    options.hostShare = SHARE;
    options.verbose = verbose;
    testkit::addLauncherWay(options);
    return Controller::create(options);
  }

  void receive(const std::string& from, const std::string& text) {
    controller_->serverReceivedDataFromAddress(server_, Bytes(text.begin(), text.end()),
                                               ipv4SocketAddress(from, 40000));
  }
  void drain() { peer()._processNextDiskEvent(); }

  // The listed disks as "label@sender".
  std::vector<std::string> listed() const {
    std::vector<std::string> disks;
    for (const DiskRef& disk : controller_->mountedDisks()) {
      disks.push_back(describe(disk->label()) + "@" + describe(disk->senderAddress()));
    }
    return disks;
  }
  // What was logged, without the parser's reports of what arrived.
  std::vector<std::string> lines() const {
    std::vector<std::string> texts;
    for (const std::string& text : log_.texts()) {
      if (text.rfind("Received event message", 0) != 0) texts.push_back(text);
    }
    return texts;
  }
  std::string launcher(const std::string& label) const {
    return testkit::readFile(launcherPath(label));
  }

  Server server_;
};

TEST_F(SenderBindingTest, OnlyTheAnnouncingHostRefreshesChangesOrWithdrawsItsDisk) {
  receive(HOST_A, announced("disk_mounted", "photos", "Photos", MAC_A, HOST_A));
  drain();
  ASSERT_EQ(listed(), std::vector<std::string>{"Photos@" + HOST_A});
  const std::string original = launcher("Photos");
  ASSERT_NE(original.find("smb://guest:@" + HOST_A + "/Photos"), std::string::npos);
  log_.clear();

  // B knows the uuid and the mac, which travel in every report. Nothing it
  // sends about A's disk counts: not a move to its own server, not a new
  // label on A's server, not a withdrawal, not "no disk" for A's box.
  receive(HOST_B, announced("disk_status", "photos", "Photos", MAC_A, HOST_B));
  receive(HOST_B, announced("disk_mounted", "photos", "Holiday", MAC_A, HOST_A));
  receive(HOST_B, "event:disk_unmounted;mac:" + MAC_A + ";uuid:photos");
  receive(HOST_B, "event:no_disk;mac:" + MAC_A);
  drain();
  EXPECT_EQ(listed(), std::vector<std::string>{"Photos@" + HOST_A});
  EXPECT_EQ(launchersOnDesktop(), std::vector<std::string>{"Photos.desktop"});
  EXPECT_EQ(launcher("Photos"), original);
  // The first refusal of each reason is logged at once; the other two of
  // the conflict wait for the period's end.
  EXPECT_EQ(lines(), (std::vector<std::string>{refusedBy(HOST_A, 1, HOST_B),
                                               notOnSender(HOST_A, 1, HOST_B)}));
  clock_->advance(std::chrono::seconds(60));
  drain();
  EXPECT_EQ(log_.count(refusedBy(HOST_A, 2, HOST_B)), 1u) << "written without a new refusal";

  // A's own reports still do all of it.
  receive(HOST_A, announced("disk_status", "photos", "Holiday", MAC_A, HOST_A));
  drain();
  EXPECT_EQ(launchersOnDesktop(), std::vector<std::string>{"Holiday.desktop"});
  receive(HOST_A, "event:disk_unmounted;mac:" + MAC_A + ";uuid:photos");
  drain();
  EXPECT_TRUE(launchersOnDesktop().empty());
}

// After its box said it went, a disk stays that box's for 120 s: another
// host cannot slip its own server in under it, whether the withdrawal came
// from the box or was forged (a forged one from another host counts for
// nothing). Expiry holds nothing: a box that comes back under a new address
// must be able to announce its disks at once.
TEST_F(SenderBindingTest, AWithdrawnDiskStaysItsOwnersFor120Seconds) {
  const std::string held = "Disk event dropped: its disk was withdrawn less than 120 s ago and "
                           "stays the disk of " + HOST_A;
  struct Case {
    std::string name;
    std::string withdrawal;  // empty: expiry
  };
  const std::vector<Case> cases = {
      {"disk_unmounted", "event:disk_unmounted;mac:" + MAC_A + ";uuid:photos"},
      {"no_disk", "event:no_disk;mac:" + MAC_A},
      {"expiry", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller_ = makeController(false);
    clock_->advance(std::chrono::seconds(60));  // a fresh period for each line
    receive(HOST_A, announced("disk_mounted", "photos", "Photos", MAC_A, HOST_A));
    drain();
    ASSERT_EQ(listed(), std::vector<std::string>{"Photos@" + HOST_A});
    if (c.withdrawal.empty()) {
      clock_->advance(std::chrono::seconds(121));
      peer()._checkUpdateTimesAndUnmountDisksIfNecessary();
    } else {
      receive(HOST_A, c.withdrawal);
      drain();
    }
    ASSERT_TRUE(listed().empty());
    log_.clear();

    receive(HOST_B, announced("disk_mounted", "photos", "Photos", MAC_B, HOST_B));
    drain();
    if (c.withdrawal.empty()) {
      EXPECT_EQ(listed(), std::vector<std::string>{"Photos@" + HOST_B});
      continue;
    }
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(lines(), std::vector<std::string>{held + " (1 refused since the last such line, "
                                                "the last from " + HOST_B + ")"});
    receive(HOST_B, announced("disk_status", "photos", "Mine", MAC_B, HOST_B));
    drain();
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(peer().diskEventQueue().count(), 0u) << "refused before it takes room";

    // The owner may come back within the hold; once it is over, anyone may.
    clock_->advance(std::chrono::seconds(119));
    receive(HOST_A, announced("disk_status", "photos", "Photos", MAC_A, HOST_A));
    drain();
    EXPECT_EQ(listed(), std::vector<std::string>{"Photos@" + HOST_A});
    receive(HOST_A, c.withdrawal);
    drain();
    clock_->advance(std::chrono::seconds(120));
    receive(HOST_B, announced("disk_mounted", "photos", "Photos", MAC_B, HOST_B));
    drain();
    EXPECT_EQ(listed(), std::vector<std::string>{"Photos@" + HOST_B});
    EXPECT_NE(launcher("Photos").find("smb://guest:@" + HOST_B + "/Photos"), std::string::npos);
    receive(HOST_B, "event:disk_unmounted;mac:" + MAC_B + ";uuid:photos");
    drain();
  }
}

// A host on the LAN speaks only for its own server; a program on this
// machine (quorvel-announce --to 127.0.0.1) may name any.
TEST_F(SenderBindingTest, AReportCountsOnlyForTheSendersOwnServer) {
  struct Case {
    std::string from;
    std::string ip;
    bool listed;
  };
  const std::vector<Case> cases = {
      {HOST_A, HOST_A, true},
      {HOST_A, HOST_B, false},
      {HOST_A, "evil-host.example", false},
      {HOST_A, "010.000.000.001", false},  // the same address, spelt otherwise
      {"127.0.0.1", "192.168.1.20", true},
      {"127.0.0.1", "box.example", true},
      {"127.3.4.5", HOST_B, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " naming " + c.ip);
    controller_ = makeController(false);
    clock_->advance(std::chrono::seconds(60));
    testkit::LogCapture log;
    receive(c.from, announced("disk_status", "u", "Disk", MAC_A, c.ip));
    drain();
    if (c.listed) {
      EXPECT_EQ(listed(), std::vector<std::string>{"Disk@" + c.from});
      EXPECT_NE(launcher("Disk").find("smb://guest:@" + c.ip + "/Disk"), std::string::npos);
      receive(c.from, "event:disk_unmounted;mac:" + MAC_A + ";uuid:u");
      drain();
    } else {
      EXPECT_TRUE(listed().empty());
      EXPECT_TRUE(launchersOnDesktop().empty());
      EXPECT_EQ(log.count(notOnSender(c.ip, 1, c.from)), 1u);
    }
  }
}

TEST_F(SenderBindingTest, NoDiskWithdrawsOnlyTheSendersOwnDisksOfThatMac) {
  receive(HOST_A, announced("disk_mounted", "a1", "A1", MAC_A, HOST_A));
  receive(HOST_B, announced("disk_mounted", "b1", "B1", MAC_A, HOST_B));  // B copies A's mac
  drain();
  ASSERT_EQ(listed(), (std::vector<std::string>{"A1@" + HOST_A, "B1@" + HOST_B}));
  log_.clear();

  receive(HOST_B, "event:no_disk;mac:" + MAC_A);
  drain();
  EXPECT_EQ(listed(), std::vector<std::string>{"A1@" + HOST_A});
  EXPECT_EQ(lines(), (std::vector<std::string>{refusedBy(HOST_A, 1, HOST_B),
                                               testkit::noDiskLine("B1")}));
}

TEST_F(SenderBindingTest, AWaitingRecordOfOneHostNeverSwallowsAnothers) {
  receive(HOST_A, announced("disk_mounted", "a1", "A1", MAC_A, HOST_A));
  drain();
  // B's "no_disk" for A's mac waits; A's own, equal in every field, must
  // not be taken for its duplicate, or A's disk would stay.
  receive(HOST_B, "event:no_disk;mac:" + MAC_A);
  receive(HOST_A, "event:no_disk;mac:" + MAC_A);
  EXPECT_EQ(peer().diskEventQueue().count(), 2u);
  drain();
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(launchersOnDesktop().empty());

  // One host's own duplicates still go.
  receive(HOST_A, "event:no_disk;mac:" + MAC_A);
  receive(HOST_A, "event:no_disk;mac:" + MAC_A);
  EXPECT_EQ(peer().diskEventQueue().count(), 1u);
}

TEST_F(SenderBindingTest, AHostPastItsShareKeepsNoOtherHostsDiskOff) {
  for (int n = 0; n < 5; ++n) {
    const std::string name = "a" + std::to_string(n);
    receive(HOST_A, announced("disk_mounted", name, name, MAC_A, HOST_A));
  }
  drain();
  EXPECT_EQ(listed(), (std::vector<std::string>{"a0@" + HOST_A, "a1@" + HOST_A, "a2@" + HOST_A}));
  const std::string share = "Disk not published: its host has 3 disks listed, its share";
  // All five waited (none was listed yet), so the drain refused the last
  // two: one line at once, the second counted for the next.
  EXPECT_EQ(log_.count(share + " (1 refused since the last such line, the last from " + HOST_A +
                       ")"),
            1u);

  // While A keeps sending new disks, B's disk is published.
  receive(HOST_A, announced("disk_mounted", "a9", "a9", MAC_A, HOST_A));
  receive(HOST_B, announced("disk_mounted", "b1", "B1", MAC_B, HOST_B));
  receive(HOST_A, announced("disk_status", "a10", "a10", MAC_A, HOST_A));
  EXPECT_EQ(peer().diskEventQueue().count(), 1u) << "A's new disks are refused at intake";
  drain();
  EXPECT_EQ(listed().back(), "B1@" + HOST_B);
  EXPECT_EQ(listed().size(), SHARE + 1);

  // A's listed disks are still refreshed; once one goes there is room.
  receive(HOST_A, announced("disk_status", "a1", "a1", MAC_A, HOST_A));
  receive(HOST_A, "event:disk_unmounted;mac:" + MAC_A + ";uuid:a0");
  drain();
  receive(HOST_A, announced("disk_mounted", "a3", "a3", MAC_A, HOST_A));
  drain();
  EXPECT_EQ(listed(), (std::vector<std::string>{"a1@" + HOST_A, "a2@" + HOST_A, "B1@" + HOST_B,
                                                "a3@" + HOST_A}));
  clock_->advance(std::chrono::seconds(60));
  drain();
  EXPECT_EQ(log_.count(share + " (3 refused since the last such line, the last from " + HOST_A +
                       ")"),
            1u);
}

// A full list is shared fairly: a host with fewer disks listed than the
// host with the most takes the place of that host's newest disk.
TEST_F(SenderBindingTest, AFullListMakesRoomForAHostWithFewerDisks) {
  Controller::Options options;
  options.clock = [clock = clock_] { return clock->now(); };
  options.startEventThread = false;
  options.hostShare = SHARE;
  options.mountedDiskLimit = 5;
  controller_ = Controller::create(options);
  for (int n = 0; n < 3; ++n) {
    receive(HOST_A, announced("disk_mounted", "a" + std::to_string(n), "a" + std::to_string(n),
                              MAC_A, HOST_A));
  }
  receive(HOST_B, announced("disk_mounted", "b0", "b0", MAC_B, HOST_B));
  receive(HOST_B, announced("disk_mounted", "b1", "b1", MAC_B, HOST_B));
  drain();
  ASSERT_EQ(listed().size(), 5u);
  log_.clear();

  // The box has none: A, with the most, gives way with its newest.
  const std::string BOX = "10.0.0.3";
  receive(BOX, announced("disk_mounted", "box", "Box", "00:11:22:33:44:0c", BOX));
  drain();
  // The hosts took turns in the queue.
  EXPECT_EQ(listed(), (std::vector<std::string>{"a0@" + HOST_A, "b0@" + HOST_B, "a1@" + HOST_A,
                                                "b1@" + HOST_B, "Box@" + BOX}));
  EXPECT_EQ(lines(), std::vector<std::string>{
                         "Disk a2 of " + HOST_A + " is withdrawn to make room for a disk of " +
                         BOX + ", which has fewer disks listed, as the list is full"});
  EXPECT_FALSE(testkit::exists(launcherPath("a2")));

  // Now A and B have two each and the box one: the box still gets in (one
  // of the two with the most gives way), but a host with as many as the
  // most does not.
  log_.clear();
  receive(HOST_B, announced("disk_mounted", "b2", "b2", MAC_B, HOST_B));
  drain();
  EXPECT_EQ(listed().size(), 5u);
  EXPECT_EQ(log_.count("Disk not published: 5 disks are listed, the limit (1 refused since the "
                       "last such line, the last from " + HOST_B + ")"),
            1u);
  receive(BOX, announced("disk_mounted", "box-2", "Box 2", "00:11:22:33:44:0c", BOX));
  drain();
  EXPECT_EQ(listed().size(), 5u);
  EXPECT_EQ(listed().back(), "Box 2@" + BOX);
}

TEST_F(SenderBindingTest, AnExpiredDiskIsFreeForAnyHost) {
  receive(HOST_A, announced("disk_mounted", "photos", "Photos", MAC_A, HOST_A));
  drain();
  clock_->advance(std::chrono::seconds(121));
  peer()._checkUpdateTimesAndUnmountDisksIfNecessary();
  ASSERT_TRUE(listed().empty());
  // A box that came back under a new address announces its disk again.
  receive(HOST_B, announced("disk_status", "photos", "Photos", MAC_A, HOST_B));
  drain();
  EXPECT_EQ(listed(), std::vector<std::string>{"Photos@" + HOST_B});
}

TEST_F(SenderBindingTest, EachReasonToDropADatagramHasItsOwnLineNamingTheSender) {
  const std::string tail = " (1 refused since the last such line, the last from " + HOST_B + ")";
  const std::string tooLong =
      "Datagram dropped: its label is longer than 255 bytes, or its uuid, mac or ip longer "
      "than 253";
  auto mountedWith = [](const std::string& uuid, const std::string& label, const std::string& mac,
                        const std::string& ip) {
    return announced("disk_mounted", uuid, label, mac, ip);
  };
  struct Case {
    std::string name;
    std::string payload;
    std::string line;  // empty: accepted
    std::string from = HOST_B;
  };
  const std::vector<Case> cases = {
      {"no parts", "hello", "Datagram dropped: it is not a disk event message"},
      {"unknown key", "event:no_disk;mac:m;colour:red",
       "Datagram dropped: it is not a disk event message"},
      {"beyond ASCII", "event:no_disk;mac:\xc3\xa9", "Datagram dropped: it is not a disk event message"},
      {"unknown event", "event:disk_exploded;mac:m",
       "Datagram dropped: its event is not one of disk_mounted, disk_status, disk_unmounted, "
       "no_disk"},
      {"missing field", "event:disk_unmounted;mac:m",
       "Datagram dropped: it lacks a field that its event needs"},
      {"bad address", mountedWith("u", "L", "m", "10.0.0.5:445"),
       "Datagram dropped: its ip is neither a dotted IPv4 address nor a host name"},
      // What quorvel-open would take for an option, or no host name at all.
      {"ip of an option", mountedWith("u", "L", "m", "-x"),
       "Datagram dropped: its ip is neither a dotted IPv4 address nor a host name"},
      {"ip of a dot", mountedWith("u", "L", "m", ".hidden"),
       "Datagram dropped: its ip is neither a dotted IPv4 address nor a host name"},
      {"label of 256 bytes", mountedWith("u", std::string(256, ' '), "m", HOST_B), tooLong},
      {"label of 17,000 blanks", mountedWith("u", std::string(17000, ' '), "m", HOST_B), tooLong},
      {"uuid of 254 bytes", mountedWith(std::string(254, 'u'), "L", "m", HOST_B), tooLong},
      {"uuid of 40 KB", "event:disk_unmounted;mac:m;uuid:" + std::string(40000, 'u'), tooLong},
      {"mac of 254 bytes", "event:no_disk;mac:" + std::string(254, 'm'), tooLong},
      {"ip of 254 bytes", mountedWith("u", "L", "m", std::string(254, 'a')), tooLong},
      {"another host's server", mountedWith("u", "L", "m", "10.0.0.9"),
       "Disk event dropped: its share is not on its sender but on 10.0.0.9"},
      {"every field at its bound", mountedWith(std::string(253, 'u'), std::string(255, 'L'),
                                               std::string(253, 'm'), std::string(253, 'a')),
       "", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A reason that was logged within the period would only count.
    clock_->advance(std::chrono::seconds(60));
    testkit::LogCapture log;
    const uint64_t before = peer().diskEventQueue().count();
    receive(c.from, c.payload);
    std::vector<std::string> lines;
    for (const LogEntry& entry : log.entries()) {
      if (entry.text.rfind("Received event message", 0) == 0) continue;  // the parser's report
      lines.push_back(entry.text);
      EXPECT_EQ(entry.level, testkit::LEVEL_WARNING);
    }
    if (c.line.empty()) {
      EXPECT_EQ(peer().diskEventQueue().count(), before + 1);
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(peer().diskEventQueue().count(), before);
      EXPECT_EQ(lines, std::vector<std::string>{c.line + tail});
    }
  }

  // A socket address that is not an IPv4 one names no host at all.
  testkit::LogCapture log;
  const std::string text = "event:no_disk;mac:m";
  controller_->serverReceivedDataFromAddress(server_, Bytes(text.begin(), text.end()),
                                             Bytes(16, 0));
  EXPECT_EQ(log.texts(), std::vector<std::string>{
                             "Datagram dropped: its sender has no IPv4 address (1 refused since "
                             "the last such line, the last from an unknown address)"});
}

TEST_F(SenderBindingTest, APendingCountIsWrittenWhenItsPeriodEndsAndAtTermination) {
  const std::string reason = "Datagram dropped: it is not a disk event message";
  receive(HOST_A, "one");
  receive(HOST_B, "two");
  receive("10.0.0.3", "three");
  receive(HOST_B, "four");
  EXPECT_EQ(log_.texts(), std::vector<std::string>{
                              reason + " (1 refused since the last such line, the last from " +
                              HOST_A + ")"});

  // The period has not ended: a drain writes nothing yet.
  clock_->advance(std::chrono::seconds(59));
  drain();
  EXPECT_EQ(log_.texts().size(), 1u);
  clock_->advance(std::chrono::seconds(1));
  drain();
  EXPECT_EQ(log_.texts().back(), reason + " (3 refused since the last such line, the last from " +
                                     HOST_B + ", from 2 hosts)");
  drain();
  EXPECT_EQ(log_.texts().size(), 2u) << "nothing pending, nothing written";

  // Termination writes what waits, however early in its period.
  receive(HOST_A, "five");
  controller_->writePendingRefusals();
  EXPECT_EQ(log_.texts().back(), reason + " (1 refused since the last such line, the last from " +
                                     HOST_A + ")");
  EXPECT_EQ(log_.texts().size(), 3u);
}

TEST_F(SenderBindingTest, VerboseLogsEachAcceptedDatagramWithItsSender) {
  controller_ = makeController(true);
  receive(HOST_A, "event:no_disk;mac:" + MAC_A + ";");
  receive(HOST_A, "event:no_disk;mac:" + MAC_A + ";");  // a duplicate: not accepted
  receive(HOST_A, "event:disk_status;label:Tab\there;uuid:u;ip:" + HOST_A + ";mac:" + MAC_A);
  // The parser reports a disk_unmounted whole; the verbose line adds only
  // its sender, so the datagram shows once.
  receive(HOST_A, "event:disk_unmounted;mac:" + MAC_A + ";uuid:u;");
  EXPECT_EQ(log_.texts(),
            (std::vector<std::string>{
                "Datagram from " + HOST_A + " accepted: event:no_disk;mac:" + MAC_A + ";",
                "Datagram from " + HOST_A + " accepted: event:disk_status;mac:" + MAC_A +
                    ";ip:" + HOST_A + ";uuid:u;label:Tab\\there;",
                "Received event message\nevent:disk_unmounted;mac:" + MAC_A +
                    ";uuid:u;\nDisk is\nevent:disk_unmounted;mac:" + MAC_A +
                    ";ip:(null);uuid:u;label:(null);",
                "Datagram from " + HOST_A + " accepted, the event received above"}));
}

}  // namespace
}  // namespace quorvel
