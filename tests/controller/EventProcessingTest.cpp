// The drain's decisions, through real publication and withdrawal: launchers
// really appear on and leave the temporary desktop.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/ProcessingFixture.h"

namespace quorvel::testkit {
namespace {

using std::chrono::seconds;

using EventProcessingTest = ProcessingTest;

TEST_F(EventProcessingTest, DiskMountedForAnUnlistedDiskPublishesItSilently) {
  DiskRef event = mounted("u1", "Photos");
  deliver({event});

  std::vector<DiskRef> listed = controller_->mountedDisks();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], event);  // the very record, not a copy
  EXPECT_EQ(event->lastUpdateTime(), clock_->now());
  EXPECT_TRUE(exists(launcherPath("Photos")));
  EXPECT_EQ(log_.texts(), std::vector<std::string>{});
  EXPECT_EQ(peer().diskEventQueue().count(), 0u);
}

TEST_F(EventProcessingTest, DiskStatusForAnUnlistedDiskLogsAndPublishesIt) {
  DiskRef event = status("u1", "My Photos");
  deliver({event});

  EXPECT_EQ(log_.texts(), std::vector<std::string>{mountedLine("My Photos")});
  EXPECT_EQ(log_.entries().at(0).level, testkit::LEVEL_INFORMATION);
  EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{event});
  EXPECT_TRUE(exists(launcherPath("My Photos")));
}

TEST_F(EventProcessingTest, AReportWithUnchangedFieldsOnlyRefreshesTheListedDisk) {
  // A status report for a disk listed from "disk_mounted" differs only in its
  // event name, which is not compared.
  for (std::string_view name : {EVENT_DISK_MOUNTED, EVENT_DISK_STATUS}) {
    SCOPED_TRACE(std::string(name));
    DiskRef original = mounted("u1", "Photos");
    deliver({original});
    writeFile(launcherPath("Photos"), "left alone");
    log_.clear();

    clock_->advance(seconds(60));
    DiskRef report = makeEvent(name, "00:11:22:33:44:55", "192.168.1.20", "u1", "Photos");
    deliver({report});

    EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{original});
    EXPECT_EQ(original->lastUpdateTime(), clock_->now());
    EXPECT_FALSE(report->lastUpdateTime().has_value());
    EXPECT_EQ(readFile(launcherPath("Photos")), "left alone");
    EXPECT_EQ(log_.texts(), std::vector<std::string>{});

    controller_->unmountAll();
  }
}

TEST_F(EventProcessingTest, RefreshStampsOnlyTheListedRecord) {
  DiskRef original = mounted("u1", "Photos");
  deliver({original});
  auto published = original->lastUpdateTime();

  // The refresh itself copies nothing from the event into the listed record.
  clock_->advance(seconds(5));
  DiskRef other = status("u1", "Renamed", "aa:aa:aa:aa:aa:aa", "10.0.0.1");
  peer()._updateDiskUpdateTime(other);
  EXPECT_EQ(original->lastUpdateTime(), clock_->now());
  EXPECT_EQ(original->label(), "Photos");
  EXPECT_EQ(original->ipAddress(), "192.168.1.20");
  EXPECT_FALSE(other->lastUpdateTime().has_value());

  // An unlisted uuid changes nothing.
  clock_->advance(seconds(5));
  peer()._updateDiskUpdateTime(status("u2", "Photos"));
  EXPECT_EQ(original->lastUpdateTime(), clock_->now() - seconds(5));
  EXPECT_NE(original->lastUpdateTime(), published);
}

TEST_F(EventProcessingTest, AChangedAddressLabelOrMacPublishesTheDiskAnew) {
  struct Case {
    const char* what;
    DiskRef report;
    std::string oldLauncher;
    std::string newLauncher;
    std::string url;
  };
  const std::string mac = "00:11:22:33:44:55";
  const Case cases[] = {
      {"address", status("u1", "Photos", mac, "192.168.1.99"), "Photos", "Photos",
       "smb://guest:@192.168.1.99/Photos"},
      {"label", status("u1", "Holiday", mac, "192.168.1.20"), "Photos", "Holiday",
       "smb://guest:@192.168.1.20/Holiday"},
      {"mac", mounted("u1", "Photos", "66:77:88:99:aa:bb", "192.168.1.20"), "Photos", "Photos",
       "smb://guest:@192.168.1.20/Photos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskRef first = mounted("u1", "Photos");
    DiskRef second = mounted("u2", "Music");
    deliver({first, second});
    log_.clear();

    clock_->advance(seconds(10));
    deliver({c.report});

    // The old record leaves, the event takes its place at the end.
    EXPECT_EQ(controller_->mountedDisks(), (std::vector<DiskRef>{second, c.report}));
    EXPECT_EQ(c.report->lastUpdateTime(), clock_->now());
    if (c.oldLauncher != c.newLauncher) {
      EXPECT_FALSE(exists(launcherPath(c.oldLauncher)));
    }
    ASSERT_TRUE(exists(launcherPath(c.newLauncher)));
    EXPECT_NE(readFile(launcherPath(c.newLauncher)).find(c.url), std::string::npos);
    EXPECT_TRUE(exists(launcherPath("Music")));
    EXPECT_EQ(log_.texts(), std::vector<std::string>{});

    controller_->unmountAll();
    EXPECT_EQ(launchersOnDesktop(), std::vector<std::string>{});
  }
}

TEST_F(EventProcessingTest, RepublicationTestComparesAddressLabelAndMacOnly) {
  deliver({mounted("u1", "Photos", "m", "i")});
  struct Case {
    DiskRef event;
    bool republish;
  };
  const Case cases[] = {
      {makeEvent(EVENT_DISK_STATUS, "m", "i", "u1", "Photos"), false},
      {makeEvent(EVENT_DISK_UNMOUNTED, "m", "i", "u1", "Photos"), false},  // name not compared
      {makeEvent(EVENT_DISK_STATUS, "m", "i", "u2", "Photos"), false},     // not listed
      {makeEvent(EVENT_DISK_STATUS, "m", "i", std::nullopt, "Photos"), false},
      {makeEvent(EVENT_DISK_STATUS, "m", "j", "u1", "Photos"), true},
      {makeEvent(EVENT_DISK_STATUS, "m", "i", "u1", "photos"), true},      // case-sensitive
      {makeEvent(EVENT_DISK_STATUS, "m", "i", "u1", ""), true},
      {makeEvent(EVENT_DISK_STATUS, "M", "i", "u1", "Photos"), true},
      // An absent value never equals the listed one.
      {makeEvent(EVENT_DISK_STATUS, "m", std::nullopt, "u1", "Photos"), true},
      {makeEvent(EVENT_DISK_STATUS, "m", "i", "u1", std::nullopt), true},
      {makeEvent(EVENT_DISK_STATUS, std::nullopt, "i", "u1", "Photos"), true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(peer()._shouldDiskRemounted(cases[i].event), cases[i].republish)
        << "case " << i;
  }
  EXPECT_TRUE(peer()._isDiskMounted(makeEvent(EVENT_NO_DISK, "x", "y", "u1", "z")));
  EXPECT_FALSE(peer()._isDiskMounted(makeEvent(EVENT_NO_DISK, "m", "i", "u2", "Photos")));
}

TEST_F(EventProcessingTest, DiskUnmountedWithdrawsTheListedDiskWhateverItsMac) {
  deliver({mounted("u1", "Photos", "00:11:22:33:44:55"), mounted("u2", "Music")});
  log_.clear();

  deliver({makeEvent(EVENT_DISK_UNMOUNTED, "66:77:88:99:aa:bb", std::nullopt, "u1", std::nullopt)});
  EXPECT_EQ(listedLabels(), std::vector<std::string>{"Music"});
  EXPECT_EQ(launchersOnDesktop(), std::vector<std::string>{"Music.desktop"});

  // An unlisted uuid: nothing happens and nothing is logged.
  deliver({makeEvent(EVENT_DISK_UNMOUNTED, "00:11:22:33:44:55", std::nullopt, "u1", std::nullopt)});
  EXPECT_EQ(listedLabels(), std::vector<std::string>{"Music"});
  EXPECT_EQ(launchersOnDesktop(), std::vector<std::string>{"Music.desktop"});
  EXPECT_EQ(log_.texts(), std::vector<std::string>{});
}

TEST_F(EventProcessingTest, NoDiskWithdrawsEveryDiskOfThatDeviceInListOrder) {
  const std::string device = "00:11:22:33:44:55";
  deliver({mounted("u1", "A", device), mounted("u2", "B", "66:77:88:99:aa:bb"),
           mounted("u3", "C", device)});
  // With A's launcher already gone, its withdrawal logs, which shows that it
  // happens after A's line and before C's.
  ASSERT_TRUE(testkit::removeTree(launcherPath("A")));
  log_.clear();

  deliver({makeEvent(EVENT_NO_DISK, device, std::nullopt, std::nullopt, std::nullopt)});

  std::vector<std::string> texts = log_.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], noDiskLine("A"));
  EXPECT_EQ(texts[1].rfind(DELETE_ERROR_PREFIX, 0), 0u) << texts[1];
  EXPECT_EQ(texts[2], noDiskLine("C"));
  EXPECT_EQ(listedLabels(), std::vector<std::string>{"B"});
  EXPECT_EQ(launchersOnDesktop(), std::vector<std::string>{"B.desktop"});
}

TEST_F(EventProcessingTest, NoDiskWithoutAListedDiskOfThatDeviceDoesNothing) {
  DiskRef noDisk = makeEvent(EVENT_NO_DISK, "00:11:22:33:44:55", std::nullopt, std::nullopt,
                             std::nullopt);
  deliver({noDisk});  // empty list
  deliver({mounted("u1", "A", "66:77:88:99:aa:bb")});
  deliver({noDisk});  // another device's disk
  deliver({makeEvent(EVENT_NO_DISK, "66:77:88:99:aa:bb:", std::nullopt, std::nullopt,
                     std::nullopt)});  // exact text only
  EXPECT_EQ(listedLabels(), std::vector<std::string>{"A"});
  EXPECT_EQ(launchersOnDesktop(), std::vector<std::string>{"A.desktop"});
  EXPECT_EQ(log_.texts(), std::vector<std::string>{});
}

TEST_F(EventProcessingTest, OneDrainHandlesEveryWaitingEventInOrder) {
  DiskRef again = status("u1", "Photos");
  deliver({mounted("u1", "Photos"), mounted("u2", "Music"),
           makeEvent(EVENT_DISK_UNMOUNTED, "00:11:22:33:44:55", std::nullopt, "u1", std::nullopt),
           again});

  EXPECT_EQ(peer().diskEventQueue().count(), 0u);
  // Withdrawn by the third event, so the fourth found it unlisted again.
  EXPECT_EQ(listedLabels(), (std::vector<std::string>{"Music", "Photos"}));
  EXPECT_EQ(controller_->mountedDisks().back(), again);
  EXPECT_EQ(log_.texts(), std::vector<std::string>{mountedLine("Photos")});
}

TEST_F(EventProcessingTest, NothingIsHandledOnceTheSystemWillTerminate) {
  DiskRef first = mounted("u1", "Photos");
  DiskRef second = status("u2", "Music");
  peer().diskEventQueue().enqueue(first);
  peer().diskEventQueue().enqueue(second);
  gSystemWillTerminate = true;

  peer()._processNextDiskEvent();

  EXPECT_EQ(peer().diskEventQueue().elementsForTesting(), (std::vector<DiskRef>{first, second}));
  EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{});
  EXPECT_EQ(launchersOnDesktop(), std::vector<std::string>{});
  EXPECT_EQ(log_.texts(), std::vector<std::string>{});
}

TEST_F(EventProcessingTest, UnmountAllWithdrawsEveryListedDisk) {
  writeFile(desktop() + "/notes.txt", "mine");
  controller_->unmountAll();  // nothing listed
  EXPECT_EQ(launchersOnDesktop(), std::vector<std::string>{"notes.txt"});

  deliver({mounted("u1", "A"), mounted("u2", "B", "66:77:88:99:aa:bb"), mounted("u3", "C")});
  ASSERT_EQ(launchersOnDesktop(),
            (std::vector<std::string>{"A.desktop", "B.desktop", "C.desktop", "notes.txt"}));
  controller_->unmountAll();

  EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{});
  EXPECT_EQ(launchersOnDesktop(), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(log_.texts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvel::testkit
