// Which files are the daemon's own: only the launchers it wrote, as it
// wrote them. A user's copy, a launcher the user edited, and a user's file
// swapped in under a launcher's name while it is removed all stay, on every
// road by which a launcher goes.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "controller/ProcessingFixture.h"
#include "formats/LauncherFile.h"
#include "formats/LauncherRecord.h"
#include "formats/RecordJournal.h"

namespace quorvel::testkit {
namespace {

// The roads by which a launcher leaves the desktop.
enum class Road { WITHDRAWAL, NO_DISK, EXPIRY, TERMINATION, NEXT_START };

struct RoadCase {
  Road road;
  const char* name;
  const char* reason;  // the reason its line gives
};

const RoadCase ROADS[] = {
    {Road::WITHDRAWAL, "disk_unmounted", "unmounted"},
    {Road::NO_DISK, "no_disk", "no disk"},
    {Road::EXPIRY, "expiry", "expired"},
    {Road::TERMINATION, "SIGTERM", "the daemon stopped"},
    {Road::NEXT_START, "the sweep at the next start", "left by an earlier run"},
};

const std::string MAC = "00:11:22:33:44:55";

std::string changedLine(const std::string& path) {
  return "Left " + path + " in place: it was changed after Quorvel wrote it";
}

class OwnershipTest : public ProcessingTest {
 protected:
  // Takes every listed launcher away by the road: the controller's own
  // steps, as the daemon runs them (the next start is a new controller that
  // reads the record the first one left).
  void takeAway(Road road) {
    switch (road) {
      case Road::WITHDRAWAL:
        for (const DiskRef& disk : controller_->mountedDisks()) {
          deliver({makeEvent(EVENT_DISK_UNMOUNTED, MAC, std::nullopt, *disk->uuid(),
                             std::nullopt)});
        }
        break;
      case Road::NO_DISK:
        deliver({makeEvent(EVENT_NO_DISK, MAC, std::nullopt, std::nullopt, std::nullopt)});
        break;
      case Road::EXPIRY:
        clock_->advance(std::chrono::seconds(121));
        peer()._checkUpdateTimesAndUnmountDisksIfNecessary();
        break;
      case Road::TERMINATION:
        controller_->unmountAll();
        controller_->removeInterrupted();
        break;
      case Road::NEXT_START: {
        // The first daemon is gone without a word (SIGKILL); the next one
        // starts on the same desktop.
        Controller::Options options;
        options.startEventThread = false;
        options.clock = [clock = clock_] { return clock->now(); };
        testkit::addLauncherWay(options);
        controller_ = Controller::create(options);
        controller_->removeLeftovers();
        break;
      }
    }
  }

  static void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // Turns one byte of the file over in place, as an editor that writes
  // into the file does.
  static void editOneByte(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    char byte = 0;
    ASSERT_EQ(pread(fd, &byte, 1, 1), 1);
    byte = byte == 'X' ? 'Y' : 'X';
    ASSERT_EQ(pwrite(fd, &byte, 1, 1), 1);
    close(fd);
  }

  // Every file on the desktop with its bytes, hidden ones included.
  std::map<std::string, std::string> desktopFiles() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : listFolder(desktop())) {
      files[name] = readFile(desktop() + "/" + name);
    }
    return files;
  }
};

// Per road: a user's copy (made with cp) stays byte for byte, a launcher the
// user edited stays byte for byte with one line, and only the unedited
// launcher goes, with its reason. A later start finds nothing more to do.
TEST_F(OwnershipTest, OnEveryRoadOnlyTheUneditedLauncherGoes) {
  for (const RoadCase& c : ROADS) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(emptyFolder(desktop()));
    deliver({mounted("uuid-a", "Alpha"), mounted("uuid-b", "Beta")});
    ASSERT_EQ(listFolder(desktop()), (std::vector<std::string>{"Alpha.desktop", "Beta.desktop"}));
    ASSERT_NO_FATAL_FAILURE(run("cp " + shellQuote(launcherPath("Alpha")) + " " +
                                shellQuote(desktop() + "/Alpha copy.desktop")));
    ASSERT_NO_FATAL_FAILURE(editOneByte(launcherPath("Beta")));
    const std::map<std::string, std::string> before = desktopFiles();
    LogCapture log(false, true);

    ASSERT_NO_FATAL_FAILURE(takeAway(c.road));
    std::map<std::string, std::string> expected = before;
    expected.erase("Alpha.desktop");
    EXPECT_EQ(desktopFiles(), expected);
    EXPECT_EQ(log.count("Removed the launcher Alpha.desktop (" + std::string(c.reason) + ")"), 1u);
    EXPECT_EQ(log.count(changedLine(launcherPath("Beta"))), 1u);
    EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{});

    // Said once: the next start leaves the user's files without a word.
    log.clear();
    takeAway(Road::NEXT_START);
    EXPECT_EQ(desktopFiles(), expected);
    EXPECT_EQ(log.texts(), std::vector<std::string>{});
  }
}

// A report naming the uuid that a user's file carries does not replace the
// file: only a launcher of the record gives way.
TEST_F(OwnershipTest, AUsersFileWithTheDisksMarkIsNeverReplaced) {
  deliver({mounted("uuid-a", "Alpha")});
  const std::string users = readFile(launcherPath("Alpha")) + "# mine\n";
  ASSERT_TRUE(removeTree(launcherPath("Alpha")));
  writeFile(launcherPath("Alpha"), users);
  controller_->unmountAll();
  deliver({mounted("uuid-a", "Alpha")});
  EXPECT_EQ(readFile(launcherPath("Alpha")), users);
  EXPECT_TRUE(exists(launcherPath("Alpha 2")));
}

// A local racer swaps the launcher's name with a user's file as fast as it
// can while the launcher is removed, on every road. Whichever file the
// removal met, the user's file is never lost, byte for byte.
TEST_F(OwnershipTest, ANameSwappedDuringRemovalNeverCostsTheUsersFile) {
  const std::string users = "[Desktop Entry]\nType=Application\nName=Mine\nExec=true\n";
  const std::string usersPath = desktop() + "/mine.desktop";
  constexpr int ROUNDS = 200;
  int lost = 0;
  int removed = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const RoadCase& c = ROADS[round % std::size(ROADS)];
    SCOPED_TRACE(::testing::Message() << "round " << round << ", " << c.name);
    ASSERT_TRUE(emptyFolder(desktop()));
    deliver({mounted("uuid-a", "Alpha")});
    writeFile(usersPath, users);
    LogCapture log(false, true);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread racer([&] {
      const std::string ours = launcherPath("Alpha");
      while (!stop.load()) {
        if (renameat2(AT_FDCWD, ours.c_str(), AT_FDCWD, usersPath.c_str(), RENAME_EXCHANGE) == 0) {
          swaps.fetch_add(1);
        }
      }
    });
    // The racer is under way before the removal starts.
    const bool racing = waitWithoutServing([&] { return swaps.load() >= 2; });
    if (racing) takeAway(c.road);
    stop = true;
    racer.join();
    ASSERT_TRUE(racing) << "the racer never swapped the names";

    int copies = 0;
    for (const auto& [name, bytes] : desktopFiles()) copies += bytes == users ? 1 : 0;
    if (copies != 1) ++lost;
    removed += static_cast<int>(log.count("Removed the launcher Alpha.desktop (" +
                                          std::string(c.reason) + ")"));
  }
  EXPECT_EQ(lost, 0);
  // The removal still works under the racer, most of the time.
  EXPECT_GT(removed, 0);
}

// What a daemon killed while it wrote a launcher leaves under the hidden
// temporary name goes at the next start: an empty file, one the record
// knows, and a whole launcher of ours that the record never learnt of
// (killed between the write and the record). A hidden file of the same
// form that runs another program or has no disk mark, and the user's
// files, stay.
TEST_F(OwnershipTest, TheNextStartRemovesTemporaryLeftoversOfOurs) {
  deliver({mounted("uuid-a", "Alpha")});
  const std::string written = readFile(launcherPath("Alpha"));
  const size_t exec = written.find("\nExec=\"");
  ASSERT_NE(exec, std::string::npos) << written;
  std::string otherProgram = written;
  otherProgram.insert(exec + 7, "/usr/local/bin/other\" \"");
  std::string unmarked = written.substr(0, written.find("\nX-Quorvel-Disk=") + 1);
  ASSERT_NE(unmarked, written);
  // Killed after the record knew the file and before it had its name.
  const std::string half = desktop() + "/.quorvel-00000000000000aa.desktop";
  ASSERT_EQ(rename(launcherPath("Alpha").c_str(), half.c_str()), 0);
  writeFile(desktop() + "/.quorvel-00000000000000bb.desktop", "");
  writeFile(desktop() + "/.quorvel-00000000000000cc.desktop", written);
  writeFile(desktop() + "/.quorvel-00000000000000dd.desktop", otherProgram);
  writeFile(desktop() + "/.quorvel-00000000000000ee.desktop", unmarked);
  writeFile(desktop() + "/editor.desktop", "[Desktop Entry]\nName=Editor\n");
  LogCapture log(false, true);

  takeAway(Road::NEXT_START);
  EXPECT_EQ(listFolder(desktop()),
            (std::vector<std::string>{".quorvel-00000000000000dd.desktop",
                                      ".quorvel-00000000000000ee.desktop", "editor.desktop"}));
  EXPECT_EQ(readFile(desktop() + "/.quorvel-00000000000000dd.desktop"), otherProgram);
  for (const char* name : {"aa", "bb", "cc"}) {
    EXPECT_EQ(log.count("Removed the launcher .quorvel-00000000000000" + std::string(name) +
                        ".desktop (left by an earlier run)"),
              1u)
        << name;
  }
}

// The record is read as untrusted input: a damaged or hostile file is an
// empty record and one warning, and nothing on the desktop goes.
TEST_F(OwnershipTest, ADamagedRecordIsEmptyWithOneWarning) {
  deliver({mounted("uuid-a", "Alpha")});
  const std::string record =
      LauncherRecord::filePathFor(desktop()).value_or("(no record)");
  ASSERT_TRUE(exists(record));
  const std::string good = readFile(record);
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string reason;
  };
  const Case cases[] = {
      {"a line cut short before the last", [&] {
         const size_t header = good.find('\n') + 1;
         writeFile(record, good.substr(0, header) + "+ 12\t34\n" + good.substr(header));
       },
       "it is damaged"},
      {"not a record", [&] { writeFile(record, "hello\n"); }, "it is damaged"},
      {"a checksum that is no checksum",
       [&] { writeFile(record, "Quorvel launchers 1\n1\t2\txyz\tuuid\t/a\n"); }, "it is damaged"},
      {"a relative path",
       [&] { writeFile(record, "Quorvel launchers 1\n1\t2\t" + std::string(64, 'a') + "\tuuid\ta\n"); },
       "it is damaged"},
      {"too large",
       [&] {
         writeFile(record, "Quorvel launchers 1\n" +
                               std::string(LauncherRecord::MAXIMUM_RECORD_BYTES, '#'));
       },
       "it is larger than 4194304 bytes"},
      {"a FIFO",
       [&] { ASSERT_EQ(mkfifo(record.c_str(), 0600), 0); },
       "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(removeTree(record));
    c.damage();
    LogCapture log(false, true);
    takeAway(Road::NEXT_START);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"File " + record + " is ignored: " + c.reason});
    EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{"Alpha.desktop"});
  }
  std::remove(record.c_str());
}

// Each change is one line appended to the record. A daemon killed while it
// appended leaves the last line cut short: that change never happened, the
// lines before it hold, and the next start says nothing about it.
TEST_F(OwnershipTest, ARecordCutShortInItsLastLineKeepsTheLinesBefore) {
  deliver({mounted("uuid-a", "Alpha"), mounted("uuid-b", "Beta")});
  const std::string record =
      LauncherRecord::filePathFor(desktop()).value_or("(no record)");
  const std::string whole = readFile(record);
  ASSERT_EQ(std::count(whole.begin(), whole.end(), '\n'), 3) << whole;
  writeFile(record, whole.substr(0, whole.size() - 5));
  LogCapture log(false, true);

  takeAway(Road::NEXT_START);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"Removed the launcher Alpha.desktop (left by an "
                                                  "earlier run)"});
  EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{"Beta.desktop"});
  // Written anew in whole lines: a launcher published now is known at the
  // start after the next.
  deliver({mounted("uuid-c", "Gamma")});
  takeAway(Road::NEXT_START);
  EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{"Beta.desktop"});
}

// The record grows by a line per change and is written anew once it holds
// more than twice what is live: forty publications and withdrawals of one
// disk (about 12 kB of changes) leave a file of a few entries, and what it
// says still holds.
TEST_F(OwnershipTest, TheRecordIsCompactedAsItGrows) {
  deliver({mounted("uuid-keep", "Kept")});
  const std::string record =
      LauncherRecord::filePathFor(desktop()).value_or("(no record)");
  for (int i = 0; i < 40; ++i) {
    deliver({mounted("uuid-x", "Passing")});
    deliver({makeEvent(EVENT_DISK_UNMOUNTED, MAC, std::nullopt, std::string("uuid-x"),
                       std::nullopt)});
  }
  const std::string text = readFile(record);
  EXPECT_LT(text.size(), 2 * RecordJournal::MINIMUM_COMPACTION_BYTES) << text;
  EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{"Kept.desktop"});
  LogCapture log(false, true);
  takeAway(Road::NEXT_START);
  EXPECT_TRUE(listFolder(desktop()).empty());
}

// Two desktop folders keep two records: a daemon for one never takes the
// launchers of the other.
TEST_F(OwnershipTest, EachDesktopFolderHasARecordOfItsOwn) {
  EXPECT_NE(LauncherRecord::filePathFor(desktop()),
            LauncherRecord::filePathFor(root() + "/Other"));
  // One folder, spelt another way, is one record.
  EXPECT_EQ(LauncherRecord::filePathFor(desktop()),
            LauncherRecord::filePathFor(home() + "//./Desktop/"));
}

// A label and a uuid at the longest that intake lets through, made of the
// characters that escaping makes longest, still give a launcher that is
// recognised as the daemon's own and goes; so does one far beyond (a
// 17,000-blank label and a 40 KB uuid made a launcher of about 85 KB that
// was never recognised).
TEST_F(OwnershipTest, TheLongestFieldsStillRoundTrip) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string(255, '\\'), std::string(253, '\n')},
      {std::string(17000, ' '), std::string(40000, 'u')},
  };
  for (const auto& [label, uuid] : cases) {
    SCOPED_TRACE(label.size());
    deliver({mounted(uuid, label)});
    ASSERT_EQ(controller_->mountedDisks().size(), 1u);
    const std::string path = controller_->mountedDisks()[0]->launcherPath().value_or("");
    ASSERT_TRUE(exists(path));
    LogCapture log(false, true);
    deliver({makeEvent(EVENT_DISK_UNMOUNTED, MAC, std::nullopt, uuid, std::nullopt)});
    EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{});
    EXPECT_EQ(log.entries().size(), 1u);
  }
}

// With every name of a label taken, the disk is not listed, so that its
// next report tries again once a name is free.
TEST_F(OwnershipTest, ADiskWithoutAFreeNameIsNotListed) {
  for (int n = 1; n <= 1000; ++n) {
    writeFile(desktop() + "/" + (n == 1 ? std::string("USB") : "USB " + std::to_string(n)) +
                  ".desktop",
              "mine");
  }
  LogCapture log;
  deliver({mounted("uuid-a", "USB")});
  EXPECT_EQ(log.texts(),
            std::vector<std::string>{"No free name on the desktop for the launcher of disk USB"});
  EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{});
  ASSERT_TRUE(removeTree(desktop() + "/USB 77.desktop"));
  deliver({status("uuid-a", "USB")});
  EXPECT_EQ(listedLabels(), std::vector<std::string>{"USB"});
  EXPECT_NE(readFile(desktop() + "/USB 77.desktop").find("\nX-Quorvel-Disk=uuid-a\n"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvel::testkit
