// Sidebar bookmarks in real files of a temporary HOME: the user's bookmark
// files come back byte for byte, a file manager writing meanwhile loses
// nothing, and no label can add a line or an element.

#include "presentation/SidebarBookmarks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "formats/BookmarkRecord.h"
#include "platform/FileManager.h"
#include "platform/RunLoop.h"
#include "platform/StandardFolders.h"
#include "support/Disks.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace quorvel {
namespace {

using testkit::exists;
using testkit::readFile;
using testkit::writeFile;

const std::string FIXTURES = QUORVEL_FIXTURES_DIR;

DiskRef disk(const std::string& label, const std::string& uuid = "4f1c-22",
             const std::string& ip = "10.0.0.5") {
  return testkit::makeDisk("disk_mounted", "00:11:22:33:44:55", ip, uuid, label);
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

size_t lineCount(const std::string& text) { return countOf(text, "\n"); }

class SidebarBookmarksTest : public testkit::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    unsetenv("XDG_CURRENT_DESKTOP");
    ASSERT_TRUE(platform::FileManager::createDirectory(gtkFolder()));
  }
  std::string gtkFolder() const { return home() + "/.config/gtk-3.0"; }
  std::string gtkFile() const { return gtkFolder() + "/bookmarks"; }
  std::string kdeFile() const { return home() + "/.local/share/user-places.xbel"; }
};

TEST_F(SidebarBookmarksTest, PathsFollowTheXdgFolders) {
  EXPECT_EQ(SidebarBookmarks::gtkBookmarksPath(), gtkFile());
  EXPECT_EQ(SidebarBookmarks::kdePlacesPath(), kdeFile());
  EXPECT_EQ(BookmarkRecord::path(), home() + "/.local/state/quorvel/bookmarks-" +
                                        platform::folderKey(desktop()) + ".record");
}

// Each user file, published to and withdrawn from, is as it was; while the
// disk is listed, its one line follows the user's lines untouched.
TEST_F(SidebarBookmarksTest, UserBookmarkFilesComeBackByteForByte) {
  struct Case {
    const char* name;
    bool folder;
    bool file;
    std::string contents;
  };
  const std::vector<Case> cases = {
      {"missing folder", false, false, ""},
      {"missing file", true, false, ""},
      {"empty", true, true, ""},
      {"blank lines", true, true, "\n\nfile:///home/me/Music\n\n"},
      {"file lines with names", true, true,
       "file:///home/me/Documents Documents\nfile:///home/me/Pro%20jects My projects\n"},
      {"non-UTF-8 bytes", true, true, "file:///home/me/caf%E9 caf\xE9 \xFF\xFE\n"},
      {"no final newline", true, true, "file:///home/me/Music Music"},
      {"carriage returns", true, true, "file:///srv Srv\r\nsftp://host/ Host\r\n"},
      {"the same share, the user's own", true, true, "smb://10.0.0.5/USB USB\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(!exists(gtkFolder()) || testkit::removeTree(gtkFolder()));
    if (c.folder) {
      ASSERT_TRUE(platform::FileManager::createDirectory(gtkFolder()));
    }
    if (c.file) writeFile(gtkFile(), c.contents);

    SidebarBookmarks bookmarks;
    DiskRef usb = disk("USB");
    bookmarks.publish(usb);
    const std::string during = readFile(gtkFile());
    EXPECT_EQ(countOf(during, "smb://10.0.0.5/USB USB\n"), 1u) << during;
    EXPECT_EQ(during.compare(0, c.contents.size(), c.contents), 0) << during;

    bookmarks.withdraw(usb, RemovalReason::UNMOUNTED);
    // One the daemon made stays, emptied in place, with its folder: a file
    // manager that watches the file clears its sidebar only then.
    EXPECT_TRUE(exists(gtkFile()));
    EXPECT_EQ(readFile(gtkFile()), c.contents);
  }
}

// A file the daemon made and a killed daemon left holding its line: the
// next start's sweep empties it in place too, and it stays so.
TEST_F(SidebarBookmarksTest, ADaemonMadeFileStaysEmptiedThroughTheSweep) {
  ASSERT_TRUE(testkit::removeTree(gtkFolder()));
  {
    SidebarBookmarks killed;
    killed.publish(disk("USB"));
  }
  ASSERT_NE(readFile(gtkFile()), "");
  SidebarBookmarks next;
  next.removeLeftovers();
  EXPECT_EQ(readFile(gtkFile()), "");
  next.publish(disk("USB"));
  next.withdraw(disk("USB"), RemovalReason::DAEMON_STOPPED);
  EXPECT_EQ(readFile(gtkFile()), "");
  EXPECT_TRUE(exists(gtkFolder()));
}


TEST_F(SidebarBookmarksTest, KdePlacesFileComesBackByteForByte) {
  const std::string original = readFile(FIXTURES + "/places/user-places.xbel");
  ASSERT_FALSE(original.empty());
  writeFile(kdeFile(), original);

  SidebarBookmarks bookmarks;
  DiskRef usb = disk("USB & <Photos>");
  bookmarks.publish(usb);
  const std::string during = readFile(kdeFile());
  EXPECT_EQ(countOf(during, "<bookmark "), countOf(original, "<bookmark ") + 1);
  EXPECT_NE(during.find("<bookmark href=\"smb://10.0.0.5/USB%20&amp;%20%3CPhotos%3E\">"),
            std::string::npos)
      << during;
  EXPECT_NE(during.find("<title>USB &amp; &lt;Photos&gt;</title>"), std::string::npos);
  // Everything of the user's before the new bookmark and after it.
  const size_t at = during.find("\n <bookmark href=\"smb://");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(during.substr(0, at), original.substr(0, at));
  EXPECT_EQ(during.substr(during.size() - 9), "\n</xbel>\n");

  bookmarks.withdraw(usb, RemovalReason::UNMOUNTED);
  EXPECT_EQ(readFile(kdeFile()), original);
}

TEST_F(SidebarBookmarksTest, KdePlacesFileIsMadeOnlyOnKde) {
  SidebarBookmarks bookmarks;
  DiskRef usb = disk("USB");
  bookmarks.publish(usb);
  EXPECT_FALSE(exists(kdeFile()));
  bookmarks.withdraw(usb, RemovalReason::UNMOUNTED);

  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  bookmarks.publish(usb);
  EXPECT_NE(readFile(kdeFile()).find("<title>USB</title>"), std::string::npos);
  bookmarks.withdraw(usb, RemovalReason::UNMOUNTED);
  EXPECT_FALSE(exists(kdeFile()));
}

// A places file that is not well-formed is the user's to mend: left as it
// is, said once, and the GTK bookmark still comes.
TEST_F(SidebarBookmarksTest, BrokenPlacesFileIsLeftAloneWithOneWarning) {
  const std::string broken = "<xbel>\n <bookmark href=\"file:///a\">\n</xbel>\n";
  writeFile(kdeFile(), broken);
  testkit::LogCapture log;
  SidebarBookmarks bookmarks;
  bookmarks.publish(disk("USB", "1"));
  bookmarks.publish(disk("Photos", "2"));
  EXPECT_EQ(readFile(kdeFile()), broken);
  EXPECT_EQ(lineCount(readFile(gtkFile())), 2u);
  EXPECT_EQ(log.count("Left the places file " + kdeFile() + " alone: it is not an XBEL document"),
            1u);
  EXPECT_EQ(log.entries().size(), 1u);
}

// A bookmark that a file manager changed is the user's: the daemon leaves
// it, and what the file manager added to the file stays.
TEST_F(SidebarBookmarksTest, OnlyWhatIsStillAsWrittenIsRemoved) {
  writeFile(gtkFile(), "file:///a A\n");
  SidebarBookmarks bookmarks;
  DiskRef usb = disk("USB");
  bookmarks.publish(usb);
  writeFile(gtkFile(), "file:///a A\nsmb://10.0.0.5/USB My USB\nfile:///b B\n");
  bookmarks.withdraw(usb, RemovalReason::UNMOUNTED);
  EXPECT_EQ(readFile(gtkFile()), "file:///a A\nsmb://10.0.0.5/USB My USB\nfile:///b B\n");
}

// A file manager that rewrites the file (whole, then renamed, as GTK does)
// between the daemon's reading and its rename: the daemon starts over, and
// nothing the file manager wrote is lost.
TEST_F(SidebarBookmarksTest, ConcurrentWriterLosesNothing) {
  writeFile(gtkFile(), "file:///a A\n");
  const std::string places = readFile(FIXTURES + "/places/user-places.xbel");
  writeFile(kdeFile(), places);
  int writes = 0;
  SidebarBookmarks::Options options;
  options.beforeReplace = [&](const std::string& path) {
    if (++writes % 4 == 0) return;  // lets every fourth attempt through
    const std::string next = path + ".fm";
    std::string contents = readFile(path);
    if (path == gtkFile()) {
      contents += "file:///written/" + std::to_string(writes) + "\n";
    } else {
      contents.insert(contents.rfind("</xbel>"), " <separator/>\n");
    }
    writeFile(next, contents);
    ASSERT_EQ(rename(next.c_str(), path.c_str()), 0);
  };
  SidebarBookmarks bookmarks(options);
  DiskRef usb = disk("USB");
  bookmarks.publish(usb);
  bookmarks.withdraw(usb, RemovalReason::UNMOUNTED);
  ASSERT_GT(writes, 4);

  const std::string gtk = readFile(gtkFile());
  EXPECT_EQ(gtk.find("smb://"), std::string::npos) << gtk;
  EXPECT_EQ(gtk.rfind("file:///a A\n", 0), 0u);
  const std::string kde = readFile(kdeFile());
  EXPECT_EQ(kde.find("smb://"), std::string::npos);
  EXPECT_EQ(kde.compare(0, places.size() - 8, places, 0, places.size() - 8), 0);
  // Every write of the file manager is there, each exactly once.
  EXPECT_EQ(countOf(gtk, "file:///written/") + countOf(kde, "<separator/>"),
            static_cast<size_t>(writes - writes / 4));
}

// A program that appends to the file (open with O_APPEND, write one line,
// close) every 2 ms while the daemon edits it: every appended line is
// there once, and no line of the daemon's stays.
TEST_F(SidebarBookmarksTest, AnAppendingWriterLosesNothing) {
  constexpr int RUNS = 50;
  constexpr int EDITS_PER_RUN = 2;
  SidebarBookmarks bookmarks;
  DiskRef usb = disk("USB");
  for (int run = 0; run < RUNS; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    writeFile(gtkFile(), "file:///a A\n");
    std::atomic<bool> stop{false};
    std::atomic<int> appended{0};
    std::thread writer([&] {
      while (!stop.load()) {
        int fd = open(gtkFile().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
          const std::string line = "file:///user/" + std::to_string(appended.load()) + " U\n";
          if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            appended.fetch_add(1);
          }
          close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    for (int edit = 0; edit < EDITS_PER_RUN; ++edit) {
      bookmarks.publish(usb);
      bookmarks.withdraw(usb, RemovalReason::UNMOUNTED);
    }
    stop = true;
    writer.join();
    const std::string contents = readFile(gtkFile());
    ASSERT_EQ(contents.rfind("file:///a A\n", 0), 0u) << contents;
    EXPECT_EQ(contents.find("smb://"), std::string::npos) << contents;
    for (int line = 0; line < appended.load(); ++line) {
      ASSERT_EQ(countOf(contents, "file:///user/" + std::to_string(line) + " U\n"), 1u)
          << "line " << line << " of " << appended.load() << ":\n"
          << contents;
    }
  }
}

TEST_F(SidebarBookmarksTest, HostileLabelsAddOneLineAndOneElement) {
  const std::string places = readFile(FIXTURES + "/places/user-places.xbel");
  const std::vector<std::string> labels = {
      "two\nfile:///etc/passwd lines",
      "cr\r\nsftp://evil/ x",
      "</title></bookmark><bookmark href=\"file:///\"><title>x",
      "a & b 'c' \"d\" <e>",
      std::string("nul\0byte", 8),
      "\xE2\x80\xA8separator\xC2\x85next",
      "bad \xC3\x28 utf8",
      "",
  };
  for (const std::string& label : labels) {
    SCOPED_TRACE(label);
    writeFile(gtkFile(), "file:///a A\n");
    writeFile(kdeFile(), places);
    SidebarBookmarks bookmarks;
    DiskRef hostile = disk(label);
    bookmarks.publish(hostile);
    const std::string gtk = readFile(gtkFile());
    EXPECT_EQ(lineCount(gtk), 2u) << gtk;
    EXPECT_EQ(gtk.find('\r'), std::string::npos);
    const std::string kde = readFile(kdeFile());
    EXPECT_EQ(countOf(kde, "<bookmark href="), countOf(places, "<bookmark href=") + 1) << kde;
    EXPECT_EQ(countOf(kde, "</bookmark>"), countOf(places, "</bookmark>") + 1) << kde;
    bookmarks.withdraw(hostile, RemovalReason::UNMOUNTED);
    EXPECT_EQ(readFile(gtkFile()), "file:///a A\n");
    EXPECT_EQ(readFile(kdeFile()), places);
  }
}

// A daemon that was killed leaves its record; the next one removes what the
// record names and nothing else.
TEST_F(SidebarBookmarksTest, NextStartSweepsWhatAKilledDaemonLeft) {
  const std::string places = readFile(FIXTURES + "/places/user-places.xbel");
  writeFile(gtkFile(), "file:///a A\nsmb://10.0.0.5/USB USB\n");  // the user's own
  writeFile(kdeFile(), places);
  {
    SidebarBookmarks killed;
    killed.publish(disk("USB"));
    killed.publish(disk("Photos", "77-88", "10.0.0.9"));
  }
  EXPECT_NE(readFile(gtkFile()).find("smb://10.0.0.9/Photos Photos\n"), std::string::npos);
  SidebarBookmarks next;
  next.removeLeftovers();
  EXPECT_EQ(readFile(gtkFile()), "file:///a A\nsmb://10.0.0.5/USB USB\n");
  EXPECT_EQ(readFile(kdeFile()), places);
  EXPECT_TRUE(BookmarkRecord::load().entries.empty());
}

// A batch (a drain turn, termination) edits each file once for all its
// disks: nothing shows until it ends, then every disk at once; a disk
// withdrawn within the batch never shows; the next batch takes them all out
// and the user's files come back to the byte. A killed daemon's record
// still sweeps what a batch wrote.
TEST_F(SidebarBookmarksTest, ABatchEditsEachFileOnceForAllItsDisks) {
  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  const std::string places = readFile(FIXTURES + "/places/user-places.xbel");
  const std::string users = "file:///a A\nfile:///b B\n";
  writeFile(gtkFile(), users);
  writeFile(kdeFile(), places);
  std::vector<std::string> replaced;
  SidebarBookmarks::Options options;
  options.beforeReplace = [&](const std::string& path) { replaced.push_back(path); };
  constexpr int DISKS = 40;
  std::vector<DiskRef> disks;
  for (int i = 0; i < DISKS; ++i) {
    disks.push_back(disk("Disk " + std::to_string(i), "uuid-" + std::to_string(i)));
  }
  {
    SidebarBookmarks bookmarks(options);
    bookmarks.beginBatch();
    for (const DiskRef& d : disks) bookmarks.publish(d);
    bookmarks.withdraw(disks[7], RemovalReason::UNMOUNTED);
    EXPECT_EQ(readFile(gtkFile()), users);
    EXPECT_EQ(readFile(kdeFile()), places);
    bookmarks.endBatch();
    EXPECT_EQ(std::set<std::string>(replaced.begin(), replaced.end()),
              (std::set<std::string>{kdeFile(), gtkFile()}));
    EXPECT_EQ(replaced.size(), 2u);
    const std::string gtk = readFile(gtkFile());
    EXPECT_EQ(gtk.substr(0, users.size()), users);
    EXPECT_EQ(lineCount(gtk), 2u + DISKS - 1) << gtk;
    EXPECT_EQ(gtk.find("Disk 7\n"), std::string::npos);
    EXPECT_NE(gtk.find("smb://10.0.0.5/Disk%2039 Disk 39\n"), std::string::npos);
    EXPECT_EQ(countOf(readFile(kdeFile()), "<bookmark "),
              countOf(places, "<bookmark ") + DISKS - 1);

    replaced.clear();
    bookmarks.beginBatch();
    for (int i = 0; i < DISKS / 2; ++i) bookmarks.withdraw(disks[i], RemovalReason::DAEMON_STOPPED);
    bookmarks.endBatch();
    EXPECT_EQ(replaced.size(), 2u);
    EXPECT_EQ(lineCount(readFile(gtkFile())), 2u + DISKS / 2);
  }
  // The rest was left by a daemon that was killed.
  SidebarBookmarks next;
  next.removeLeftovers();
  EXPECT_EQ(readFile(gtkFile()), users);
  EXPECT_EQ(readFile(kdeFile()), places);
  EXPECT_TRUE(BookmarkRecord::load().entries.empty());
}

// A file manager that rewrites the file from its own copy brings back the
// line of a disk that went: the watch takes it out again, and only it (the
// user's new line stays, and so does the line the user renamed). Once the
// disk is back its line is wanted, and a rewrite keeps it.
TEST_F(SidebarBookmarksTest, ALineWrittenBackWhileItsDiskIsAwayGoesAgain) {
  writeFile(gtkFile(), "file:///a A\n");
  SidebarBookmarks bookmarks;
  ASSERT_TRUE(bookmarks.startWatching(platform::RunLoop::main()));
  DiskRef usb = disk("USB");
  DiskRef photos = disk("Photos", "77-88", "10.0.0.9");
  bookmarks.publish(usb);
  bookmarks.publish(photos);
  const std::string copy = readFile(gtkFile());
  bookmarks.withdraw(usb, RemovalReason::UNMOUNTED);
  bookmarks.withdraw(photos, RemovalReason::UNMOUNTED);
  ASSERT_EQ(readFile(gtkFile()), "file:///a A\n");
  testkit::LogCapture log;

  // The stale copy, one line of it renamed by the user, and a new line.
  std::string stale = copy;
  stale.replace(stale.find("Photos Photos"), 13, "Photos Holiday");
  stale += "file:///b B\n";
  auto rewrite = [&](const std::string& contents) {
    writeFile(gtkFile() + ".fm", contents);
    ASSERT_EQ(rename((gtkFile() + ".fm").c_str(), gtkFile().c_str()), 0);
  };
  rewrite(stale);
  const std::string expected = "file:///a A\nsmb://10.0.0.9/Photos Holiday\nfile:///b B\n";
  EXPECT_TRUE(testkit::waitFor(
      [&] {
        platform::RunLoop::main().runTurn(0.05);
        return readFile(gtkFile()) == expected;
      },
      std::chrono::seconds(10)))
      << readFile(gtkFile());
  EXPECT_EQ(log.count("Removed the bookmark USB from " + gtkFile() +
                      " again: another program wrote it back"),
            1u);

  bookmarks.publish(usb);
  const std::string listed = readFile(gtkFile());
  ASSERT_NE(listed.find("smb://10.0.0.5/USB USB\n"), std::string::npos);
  rewrite(listed + "file:///c C\n");
  // The watch has seen the rewrite once the run loop has nothing left.
  for (int turn = 0; turn < 5; ++turn) platform::RunLoop::main().runTurn(0.05);
  EXPECT_EQ(readFile(gtkFile()), listed + "file:///c C\n");
  bookmarks.withdraw(usb, RemovalReason::DAEMON_STOPPED);
}

// An edit killed before its rename leaves its new contents under a hidden
// name beside the file; the next start removes such copies, and nothing
// that holds a line found neither in the file nor in the record.
TEST_F(SidebarBookmarksTest, NextStartSweepsTheCopiesOfAnInterruptedEdit) {
  writeFile(gtkFile(), "file:///a A\n");
  {
    SidebarBookmarks killed;
    killed.publish(disk("USB"));
  }
  const std::string hidden = gtkFolder() + "/.bookmarks.quorvel-";
  writeFile(hidden + "aaaaaa", "file:///a A\n");                           // a withdrawal's
  writeFile(hidden + "bbbbbb", "file:///a A\nsmb://10.0.0.5/USB USB\n");  // a publication's
  writeFile(hidden + "cccccc", "");
  writeFile(hidden + "dddddd", "file:///a A\nfile:///b B\n");  // holds a line of no one known
  writeFile(hidden + "eeeeeee", "");                           // not the form
  writeFile(gtkFolder() + "/.bookmarks.other-ffffff", "");
  testkit::LogCapture log(false, true);
  SidebarBookmarks next;
  next.removeLeftovers();
  EXPECT_EQ(readFile(gtkFile()), "file:///a A\n");
  EXPECT_EQ(testkit::listFolder(gtkFolder()),
            (std::vector<std::string>{".bookmarks.other-ffffff", ".bookmarks.quorvel-dddddd",
                                      ".bookmarks.quorvel-eeeeeee", "bookmarks"}));
  EXPECT_EQ(log.count("Removed " + hidden + "aaaaaa, left behind by an earlier run"), 1u);
}

// A dotfiles user keeps the file elsewhere: the link stays a link.
TEST_F(SidebarBookmarksTest, SymlinkedFileIsEditedThroughTheLink) {
  const std::string real = root() + "/dotfiles-bookmarks";
  writeFile(real, "file:///a A\n");
  ASSERT_EQ(symlink(real.c_str(), gtkFile().c_str()), 0);
  SidebarBookmarks bookmarks;
  DiskRef usb = disk("USB");
  bookmarks.publish(usb);
  EXPECT_EQ(readFile(real), "file:///a A\nsmb://10.0.0.5/USB USB\n");
  bookmarks.withdraw(usb, RemovalReason::UNMOUNTED);
  struct stat link{};
  ASSERT_EQ(lstat(gtkFile().c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(readFile(real), "file:///a A\n");
}

TEST_F(SidebarBookmarksTest, RecordSurvivesAnyText) {
  BookmarkRecord record;
  BookmarkRecord::Entry gtk;
  gtk.file = "/home/me/a b/%x";
  gtk.uuid = "u u\n\t%";
  gtk.line = "smb://h/x y";
  gtk.joined = true;
  BookmarkRecord::Entry xbel;
  xbel.kind = BookmarkRecord::Kind::XBEL;
  xbel.file = "/f";
  xbel.uuid = "";
  xbel.href = "smb://h/";
  xbel.title = "t\xFF";
  xbel.mark = "m";
  record.entries = {gtk, xbel};
  record.createdFiles = {"/c d"};
  BookmarkRecord back = BookmarkRecord::parse(record.serialize());
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[0].file, gtk.file);
  EXPECT_EQ(back.entries[0].uuid, gtk.uuid);
  EXPECT_EQ(back.entries[0].line, gtk.line);
  EXPECT_TRUE(back.entries[0].joined);
  EXPECT_EQ(back.entries[1].kind, BookmarkRecord::Kind::XBEL);
  EXPECT_EQ(back.entries[1].uuid, "");
  EXPECT_EQ(back.entries[1].title, xbel.title);
  EXPECT_EQ(back.createdFiles, record.createdFiles);
}

}  // namespace
}  // namespace quorvel
