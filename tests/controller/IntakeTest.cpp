#include "controller/Controller.h"
#include "controller/ControllerTestPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/EventParser.h"
#include "net/SenderAddress.h"
#include "net/Server.h"
#include "support/LauncherWay.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace quorvel {
namespace {

// Intake on a controller without its event-processing thread, so the queue
// holds exactly what intake put there.
class IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Controller::Options options;
    options.startEventThread = false;
    testkit::addLauncherWay(options);
    controller_ = Controller::create(options);
    ASSERT_NE(controller_, nullptr);
  }
  void TearDown() override { gSystemWillTerminate = false; }

  void receive(const std::string& text) {
    controller_->serverReceivedDataFromAddress(server_, Bytes(text.begin(), text.end()), address_);
  }
  uint64_t waiting() { return peer().diskEventQueue().count(); }

  // The controller's private steps.
  ControllerTestPeer peer() { return ControllerTestPeer(controller_); }

  std::shared_ptr<Controller> controller_;
  Server server_;
  // A program on this machine, which may name any server: these tests are
  // about the message, not about who may speak of which server.
  const Bytes address_ = ipv4SocketAddress("127.0.0.1", 5000);
};

TEST_F(IntakeTest, QueuesOnlyRecordsThatCarryWhatTheirEventNeeds) {
  struct Case {
    const char* payload;
    bool accepted;
  };
  const Case cases[] = {
      {"event:disk_mounted;mac:m;ip:i;uuid:u;label:L", true},
      {"event:disk_mounted;mac:m;ip:i;uuid:u;label:", true},  // empty counts as present
      {"event:disk_mounted;mac:m;uuid:u;label:L", false},     // no ip
      {"event:disk_mounted;mac:m;ip:i;label:L", false},       // no uuid
      {"event:disk_status;mac:m;ip:i;uuid:u;label:L", true},
      {"event:disk_status;ip:i;uuid:u;label:L", false},       // no mac
      {"event:disk_status;mac:m;ip:i;uuid:u", false},         // no label
      {"event:disk_unmounted;mac:m;uuid:u", true},
      {"event:disk_unmounted;mac:m;ip:i", false},             // no uuid
      {"event:disk_unmounted;uuid:u", false},                 // no mac
      {"event:no_disk;mac:m", true},
      {"event:no_disk;mac:", true},
      {"event:no_disk", false},
      {"event:Disk_Mounted;mac:m;ip:i;uuid:u;label:L", false},  // names are case-sensitive
      {"event:disk_mounted:x;mac:m;ip:i;uuid:u;label:L", false},
      {"event:;mac:m", false},
      {"mac:m;ip:i;uuid:u;label:L", false},                     // no event at all
      {"event:no_disk;mac:m;colour:red", false},                // unrecognised key
      {"", false},
      {"event:no_disk;mac:\xff", false},                        // does not decode
      // The address becomes the URL's host as it stands: a dotted IPv4
      // address or a host name, nothing else.
      {"event:disk_mounted;mac:m;ip:192.168.1.20;uuid:u;label:L", true},
      {"event:disk_status;mac:m;ip:nas-1.example.org;uuid:u;label:L", true},
      {"event:disk_mounted;mac:m;ip:;uuid:u;label:L", false},
      {"event:disk_mounted;mac:m;ip:10.0.0.5:445;uuid:u;label:L", false},
      {"event:disk_mounted;mac:m;ip:10.0.0.5/x;uuid:u;label:L", false},
      {"event:disk_status;mac:m;ip:a b;uuid:u;label:L", false},
      {"event:disk_mounted;mac:m;ip:a\"b;uuid:u;label:L", false},
      {"event:disk_mounted;mac:m;ip:user@host;uuid:u;label:L", false},
      {"event:disk_mounted;mac:m;ip:$(x);uuid:u;label:L", false},
      {"event:disk_mounted;mac:m;ip:[::1];uuid:u;label:L", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    uint64_t before = waiting();
    receive(c.payload);
    EXPECT_EQ(waiting(), before + (c.accepted ? 1 : 0));
  }
}

TEST_F(IntakeTest, DropsWhatEqualsARecordStillWaiting) {
  receive("event:disk_mounted;mac:m;ip:i;uuid:u;label:L");
  receive("event:disk_mounted;mac:m;ip:i;uuid:u;label:L");
  EXPECT_EQ(waiting(), 1u);

  // Another event for the same disk is no duplicate.
  receive("event:disk_status;mac:m;ip:i;uuid:u;label:L");
  EXPECT_EQ(waiting(), 2u);

  // Once taken from the queue, the same datagram is new again.
  peer().diskEventQueue().dequeue();
  peer().diskEventQueue().dequeue();
  receive("event:disk_mounted;mac:m;ip:i;uuid:u;label:L");
  EXPECT_EQ(waiting(), 1u);
}

TEST_F(IntakeTest, DuplicateTestAsksTheWaitingRecord) {
  // A waiting record without ip makes any ip a duplicate...
  receive("event:disk_unmounted;mac:m;uuid:u");
  receive("event:disk_unmounted;mac:m;uuid:u;ip:10.0.0.1");
  EXPECT_EQ(waiting(), 1u);

  // ...but a waiting record with an ip does not swallow one without.
  peer().diskEventQueue().dequeue();
  receive("event:disk_unmounted;mac:m;uuid:u;ip:10.0.0.1");
  receive("event:disk_unmounted;mac:m;uuid:u");
  EXPECT_EQ(waiting(), 2u);

  auto queued = peer().diskEventQueue().elementsForTesting();
  EXPECT_EQ(queued[0]->ipAddress(), "10.0.0.1");
  EXPECT_FALSE(queued[1]->ipAddress().has_value());
}

TEST_F(IntakeTest, QueuesTheParsedRecordItself) {
  receive("event:no_disk;mac:aa:bb");
  auto queued = peer().diskEventQueue().elementsForTesting();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]->macAddress(), "aa:bb");
  EXPECT_FALSE(queued[0]->lastUpdateTime().has_value());
}

TEST_F(IntakeTest, DropsEverythingUnparsedOnceTerminating) {
  receive("event:no_disk;mac:m");
  testkit::LogCapture log;
  gSystemWillTerminate = true;
  receive("event:disk_mounted;mac:m;ip:i;uuid:u;label:L");
  EXPECT_EQ(waiting(), 1u);
  EXPECT_TRUE(log.texts().empty()) << "a datagram after termination must not even be parsed";
}

class LookupTest : public testkit::TempHome {};

DiskRef event(const std::string& text) { return EventParser::parse(text); }

TEST_F(LookupTest, FindsTheListedRecordByUuidOnly) {
  Controller::Options options;
  options.startEventThread = false;
  testkit::addLauncherWay(options);
  auto controller = Controller::create(options);
  DiskRef first = event("event:disk_mounted;mac:m1;ip:10.0.0.1;uuid:u1;label:One");
  DiskRef second = event("event:disk_mounted;mac:m2;ip:10.0.0.2;uuid:u2;label:Two");
  // On the main thread publication runs its script and icon steps in line.
  ControllerTestPeer(controller)._mountDisk(first);
  ControllerTestPeer(controller)._mountDisk(second);

  struct Case {
    const char* name;
    std::string probe;
    DiskRef found;
  };
  const Case cases[] = {
      {"same uuid, everything else different",
       "event:disk_unmounted;mac:other;ip:1.2.3.4;uuid:u2;label:Renamed", second},
      {"first listed", "event:disk_unmounted;mac:m1;uuid:u1", first},
      {"uuid not listed", "event:disk_unmounted;mac:m1;uuid:u3", nullptr},
      {"uuid differs in case", "event:disk_unmounted;mac:m1;uuid:U1", nullptr},
      {"no uuid", "event:no_disk;mac:m1", nullptr},
      {"empty uuid", "event:disk_unmounted;mac:m1;uuid:", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ControllerTestPeer(controller)._findMountedInternalDisk(event(c.probe)), c.found)
        << "the result must be the listed record itself";
  }
  controller->unmountAll();
  EXPECT_TRUE(controller->mountedDisks().empty());
}

}  // namespace
}  // namespace quorvel
