#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/LauncherTestSupport.h"
#include "platform/FileManager.h"
#include "support/FakeOpener.h"
#include "support/LogCapture.h"

namespace quorvel {
namespace {

using testkit::exists;
using testkit::listFolder;
using testkit::readFile;
using testkit::writeFile;

using LauncherRemoveTest = testkit::LauncherTest;

const char* const MISSING_LAUNCHER_LINE =
    "Error when deleting alias file. Reason: No such file or directory";

DiskRef unmountEvent(const std::string& uuid, const std::optional<std::string>& label) {
  return testkit::makeDisk(std::string("disk_unmounted"), std::string("00:11:22:33:44:55"),
                           std::nullopt, uuid, label);
}

TEST_F(LauncherRemoveTest, RemovesTheLauncherAndTheListEntry) {
  DiskRef kept = makeDisk("Kept", "uuid-kept");
  DiskRef gone = makeDisk("Gone", "uuid-gone");
  peer()._mountDisk(kept);
  peer()._mountDisk(gone);
  testkit::LogCapture log;

  peer()._unmountDisk(unmountEvent("uuid-gone", std::nullopt));
  EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{"Kept.desktop"});
  EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{kept});
  EXPECT_EQ(log.entries().size(), 0u);
  EXPECT_EQ(listFolder(trashFiles()), std::vector<std::string>{});
}

TEST_F(LauncherRemoveTest, UnknownUuidTouchesNothing) {
  DiskRef disk = makeDisk("Disk", "uuid-1");
  peer()._mountDisk(disk);
  testkit::LogCapture log;
  peer()._unmountDisk(unmountEvent("uuid-2", std::string("Disk")));
  EXPECT_TRUE(exists(launcher("Disk")));
  EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{disk});
  EXPECT_EQ(log.entries().size(), 0u);
}

// The user deleted the launcher already: the failure is logged once as an
// error and the record leaves the list all the same.
TEST_F(LauncherRemoveTest, MissingLauncherLogsOnceAndStillUnlists) {
  DiskRef disk = makeDisk("Disk");
  peer()._mountDisk(disk);
  ASSERT_TRUE(testkit::removeTree(launcher("Disk")));
  testkit::LogCapture log;

  peer()._unmountDisk(unmountEvent("uuid-1", std::nullopt));
  EXPECT_EQ(log.count(MISSING_LAUNCHER_LINE), 1u);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].level, testkit::LEVEL_ERROR);
  EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{});
}

// The launcher bears the label it was published under, not the one a later
// event reports.
TEST_F(LauncherRemoveTest, RemovesTheLauncherNamedAfterTheListedRecord) {
  peer()._mountDisk(makeDisk("Old Name", "uuid-1"));
  writeFile(launcher("New Name"), "not ours");
  DiskRef event = makeDisk("New Name", "uuid-1", "10.0.0.9");
  event->setEventName(std::string("disk_unmounted"));

  peer()._unmountDisk(event);
  EXPECT_FALSE(exists(launcher("Old Name")));
  EXPECT_EQ(readFile(launcher("New Name")), "not ours");
  EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{});
}

// A label with separators: publication and removal reach the same file.
TEST_F(LauncherRemoveTest, SeparatorsInTheLabelReachTheSameFile) {
  peer()._mountDisk(makeDisk("a/b:c", "uuid-1"));
  ASSERT_EQ(listFolder(desktop()), std::vector<std::string>{"a-b-c.desktop"});
  testkit::LogCapture log;
  peer()._unmountDisk(unmountEvent("uuid-1", std::nullopt));
  EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{});
  EXPECT_EQ(log.entries().size(), 0u);
}

// Below version 10.6 the file manager is asked first, which moves the
// launcher to the Trash; from 10.6 on it is removed directly. On the main
// thread the script runs in line, so nobody needs to serve the run loop.
TEST_F(LauncherRemoveTest, VersionPicksTheBranch) {
  struct Case {
    int32_t version;
    bool onSecondThread;
    bool toTrash;
  };
  const Case cases[] = {
      {0x105F, true, true},
      {0x105F, false, true},
      {0x1060, true, false},
      {0x1060, false, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.version << " second thread "
                                      << c.onSecondThread);
    const std::string label = "Disk " + std::to_string(++round);
    const std::string uuid = "uuid-" + std::to_string(round);
    peer()._mountDisk(makeDisk(label, uuid));
    ASSERT_TRUE(exists(launcher(label)));
    version_ = c.version;
    testkit::LogCapture log;

    if (c.onSecondThread) {
      runOnSecondThread([&] { peer()._unmountDisk(unmountEvent(uuid, std::nullopt)); });
    } else {
      peer()._unmountDisk(unmountEvent(uuid, std::nullopt));
    }
    EXPECT_FALSE(exists(launcher(label)));
    std::vector<std::string> trashed = listFolder(trashFiles());
    EXPECT_EQ(std::count(trashed.begin(), trashed.end(), label + ".desktop"), c.toTrash ? 1 : 0);
    EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{});
    EXPECT_EQ(log.entries().size(), 0u);
  }
}

// On the older branch nothing is reported, not even a launcher that is
// already gone.
TEST_F(LauncherRemoveTest, OlderBranchReportsNothing) {
  version_ = 0x1050;
  peer()._mountDisk(makeDisk("Disk"));
  ASSERT_TRUE(testkit::removeTree(launcher("Disk")));
  testkit::LogCapture log;
  peer()._unmountDisk(unmountEvent("uuid-1", std::nullopt));
  EXPECT_EQ(log.entries().size(), 0u);
  EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{});
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

using testkit::exists;
using testkit::listFolder;
using testkit::readFile;
using testkit::writeFile;

using LauncherOwnershipTest = testkit::LauncherTest;

// "USB DISK" and "NO NAME" are common: two disks with one label get a
// launcher each, and withdrawing one leaves the other.
TEST_F(LauncherOwnershipTest, TwoDisksWithOneLabelAreWithdrawnAlone) {
  DiskRef first = makeDisk("USB DISK", "uuid-1", "10.0.0.5");
  DiskRef second = makeDisk("USB DISK", "uuid-2", "10.0.0.6");
  peer()._mountDisk(first);
  peer()._mountDisk(second);
  EXPECT_EQ(listFolder(desktop()),
            (std::vector<std::string>{"USB DISK 2.desktop", "USB DISK.desktop"}));
  EXPECT_EQ(readFile(launcher("USB DISK 2")),
            launcherText("USB DISK 2", openCommand("\"smb://guest:@10.0.0.6/USB%%20DISK\""), "uuid-2"));

  testkit::LogCapture log;
  peer()._unmountDisk(first);
  EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{"USB DISK 2.desktop"});
  // The remaining disk's reports only refresh it; its launcher stays.
  peer()._updateDiskUpdateTime(second);
  EXPECT_TRUE(exists(launcher("USB DISK 2")));
  // Published again, the first takes the free first name.
  peer()._mountDisk(first);
  EXPECT_EQ(first->launcherPath(), launcher("USB DISK"));
  peer()._unmountDisk(second);
  EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{"USB DISK.desktop"});
  EXPECT_EQ(log.texts(), std::vector<std::string>{});
}

// What replaced a launcher after publication is not the daemon's to remove
// or to put in the Trash, even when it carries this disk's mark: it stays,
// with one line, and the record leaves the list all the same.
TEST_F(LauncherOwnershipTest, WithdrawalLeavesWhatIsNotThisDisksLauncher) {
  const std::string elsewhere = root() + "/elsewhere.desktop";
  writeFile(elsewhere, launcherText("Disk", openCommand("\"smb://x/y\""), "uuid-1"));
  struct Case {
    const char* what;
    std::function<void(const std::string&)> replace;
  };
  const Case cases[] = {
      {"the user's own file",
       [](const std::string& path) { writeFile(path, "[Desktop Entry]\nName=mine\n"); }},
      {"another disk's launcher",
       [this](const std::string& path) {
         writeFile(path, launcherText("Disk", openCommand("\"smb://x/y\""), "uuid-other"));
       }},
      {"a symlink to this disk's launcher elsewhere",
       [&](const std::string& path) { ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0); }},
      {"a folder", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }},
  };
  // Both removal branches: the older one asks the file manager, which goes
  // by name, to move the item to the Trash; it is not asked here.
  for (int32_t version : {0x1060, 0x105F})
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << ", version " << std::hex << version);
    version_ = version;
    DiskRef disk = makeDisk("Disk", "uuid-1");
    peer()._mountDisk(disk);
    const std::string path = launcher("Disk");
    ASSERT_EQ(disk->launcherPath(), path);
    ASSERT_TRUE(testkit::removeTree(path));
    c.replace(path);
    const std::vector<std::string> before = testkit::listTree(root());
    testkit::LogCapture log;

    peer()._unmountDisk(disk);
    EXPECT_EQ(testkit::listTree(root()), before);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Left " + path +
                                                    " in place: it was changed after Quorvel "
                                                    "wrote it"});
    EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{});
    EXPECT_EQ(listFolder(trashFiles()), std::vector<std::string>{});
    ASSERT_TRUE(testkit::removeTree(path));
  }
  EXPECT_TRUE(exists(elsewhere));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A label from the network cannot start a log line of its own: its line
// break is a blank in the file name that the line quotes.
TEST_F(LauncherOwnershipTest, LinesAboutWhatIsLeftQuoteTheNetworkEscaped) {
  DiskRef disk = makeDisk("Disk\nForged line", "uuid\r1");
  peer()._mountDisk(disk);
  const std::string path = launcher("Disk Forged line");
  ASSERT_EQ(disk->launcherPath(), path);
  ASSERT_TRUE(testkit::removeTree(path));
  writeFile(path, "[Desktop Entry]\nName=mine\n");
  testkit::LogCapture log;
  peer()._unmountDisk(disk);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"Left " + desktop() +
                                                  "/Disk Forged line.desktop in place: it was "
                                                  "changed after Quorvel wrote it"});
}

// The mark is compared as written, escaped: uuids that differ only in a
// line break, a backslash, a NUL byte or a leading blank stay apart, and
// each disk's withdrawal takes its own launcher and no other.
TEST_F(LauncherOwnershipTest, UuidsThatEscapeAlikeStayApart) {
  const std::string uuids[] = {
      "a\nb", "a\\nb", std::string("a\0b", 3), "a\\0b", " a", "\\sa", "a", "a\r", "a\t",
  };
  std::vector<DiskRef> disks;
  for (const std::string& uuid : uuids) {
    disks.push_back(makeDisk("Disk", uuid));
    peer()._mountDisk(disks.back());
  }
  ASSERT_EQ(listFolder(desktop()).size(), std::size(uuids));
  testkit::LogCapture log;
  for (size_t i = 0; i < disks.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string path = disks[i]->launcherPath().value_or("");
    EXPECT_EQ(validatorComplaints(path), "");
    peer()._unmountDisk(disks[i]);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(listFolder(desktop()).size(), std::size(uuids) - i - 1);
  }
  EXPECT_EQ(log.texts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvel
