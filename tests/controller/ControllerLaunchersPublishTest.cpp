#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/LauncherTestSupport.h"
#include "platform/FileManager.h"
#include "presentation/LauncherName.h"
#include "support/FakeOpener.h"
#include "support/LauncherWay.h"
#include "support/LogCapture.h"

namespace quorvel {
namespace {

using testkit::exists;
using testkit::listFolder;
using testkit::listTree;
using testkit::readFile;
using testkit::writeFile;

class LauncherPublishTest : public testkit::LauncherTest {
 protected:
  // Publishes from a second thread or from the main thread itself, and
  // checks what every publication leaves behind.
  void publishAndCheck(bool onSecondThread) {
    installFixture("bitmap.ico", userSupport() + "/icon.ico");
    const Date stamp = Date(std::chrono::seconds(1700000000));
    bool iconStepDoneFirst = false;
    int clockCalls = 0;
    clock_ = [&] {
      ++clockCalls;
      iconStepDoneFirst = listFolder(home() + "/.cache/Quorvel").size() == 1;
      return stamp;
    };
    DiskRef disk = makeDisk("My Disk");
    if (onSecondThread) {
      runOnSecondThread([&] { peer()._mountDisk(disk); });
    } else {
      peer()._mountDisk(disk);
    }

    const std::string path = launcher("My Disk");
    EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{"My Disk.desktop"});
    struct stat info{};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    std::vector<std::string> icons = listFolder(home() + "/.cache/Quorvel");
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(readFile(path),
              launcherText("My Disk", openCommand("\"smb://guest:@10.0.0.5/My%%20Disk\""), "uuid-1",
                           home() + "/.cache/Quorvel/" + icons[0]));
    EXPECT_EQ(validatorComplaints(path), "");
    EXPECT_EQ(disk->launcherPath(), path);
    ASSERT_EQ(controller_->mountedDisks().size(), 1u);
    EXPECT_EQ(controller_->mountedDisks()[0], disk);  // the record itself, no copy
    EXPECT_EQ(disk->lastUpdateTime(), stamp);
    EXPECT_EQ(clockCalls, 1);
    EXPECT_TRUE(iconStepDoneFirst);
  }
};

TEST_F(LauncherPublishTest, FromTheEventThreadWhileTheMainThreadServesItsLoop) {
  publishAndCheck(true);
}

TEST_F(LauncherPublishTest, FromTheMainThreadItselfInLine) { publishAndCheck(false); }

// What GNOME's desktop does on a double-click: GLib's own launcher reads the
// file and runs its Exec line. Whatever the label and the address, the one
// call it makes is the launcher's program with the disk's URL as one
// argument.
TEST_F(LauncherPublishTest, GLibLaunchesExactlyTheOneOpenCall) {
  const std::string realGio = "/usr/bin/gio";
  if (access(realGio.c_str(), X_OK) != 0) GTEST_SKIP() << "gio is not installed";
  const std::string tools = root() + "/tools";
  ASSERT_EQ(mkdir(tools.c_str(), 0755), 0);
  struct Case {
    std::string label;
    std::string ip;
    std::string url;
  };
  const Case cases[] = {
      {"USB", "10.0.0.5", "smb://guest:@10.0.0.5/USB"},
      {"say \"hi\" 'x'", "10.0.0.5", "smb://guest:@10.0.0.5/say%20%22hi%22%20'x'"},
      {"back\\slash `id`", "10.0.0.5", "smb://guest:@10.0.0.5/back%5Cslash%20%60id%60"},
      {"$(touch CANARY) $HOME", "10.0.0.5", "smb://guest:@10.0.0.5/%24(touch%20CANARY)%20%24HOME"},
      {"50% %u %f %%", "10.0.0.5", "smb://guest:@10.0.0.5/50%25%20%25u%20%25f%20%25%25"},
      {"a;b c", "nas.local", "smb://guest:@nas.local/a;b%20c"},
      {"cr\rlf\nend", "10.0.0.5", "smb://guest:@10.0.0.5/cr%0Dlf%0Aend"},
      {std::string("nul\0byte", 8), "10.0.0.5", "smb://guest:@10.0.0.5/nul%00byte"},
      {std::string(250, 'L'), "10.0.0.5", "smb://guest:@10.0.0.5/" + std::string(250, 'L')},
      // Intake refuses such addresses; the Exec quoting holds even so.
      {"Disk", "10.0.0.5\" \"--x", "smb://guest:@10.0.0.5\" \"--x/Disk"},
      {"Disk", "$(touch CANARY)`id`\\", "smb://guest:@$(touch CANARY)`id`\\/Disk"},
      {"Disk", "a%%b%c", "smb://guest:@a%%b%c/Disk"},
      {"Disk", "h\nExec=touch CANARY", "smb://guest:@h\nExec=touch CANARY/Disk"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("label \"" + c.label + "\", address \"" + c.ip + "\"");
    DiskRef disk = makeDisk(c.label, "uuid-" + std::to_string(++round), c.ip);
    peer()._mountDisk(disk);
    ASSERT_TRUE(disk->launcherPath());
    const std::string path = *disk->launcherPath();
    EXPECT_EQ(validatorComplaints(path), "");

    testkit::FakeOpener opener(tools);
    std::string command =
        testkit::shellQuote(realGio) + " launch " + testkit::shellQuote(path) + " </dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // GLib starts the command and returns without waiting for it.
    EXPECT_TRUE(testkit::waitFor([&] { return !opener.calls().empty(); }));
    EXPECT_EQ(opener.program(), openerProgram());
    EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{"quorvel-open", c.url}}));
    peer()._unmountDisk(disk);
  }
  EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{});
  EXPECT_FALSE(exists(root() + "/CANARY"));
  EXPECT_FALSE(exists(home() + "/CANARY"));
}

// On KDE the launcher is a Link to the share's anonymous URL (Dolphin asks
// before it runs an Application, and would before every double-click);
// every other desktop gets the Application that runs quorvel-open. Either
// is valid, and either is the daemon's own to take away again.
TEST_F(LauncherPublishTest, KdeGetsALinkToTheShareOtherDesktopsTheOpener) {
  struct Case {
    const char* desktops;  // nullptr: unset
    bool link;
  };
  const Case cases[] = {{"KDE", true},          {"X-Custom:KDE", true}, {"ubuntu:GNOME", false},
                        {"GNOME", false},       {"XFCE", false},        {"MATE", false},
                        {"X-Cinnamon", false},  {"kde", false},         {nullptr, false}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktops ? c.desktops : "(unset)");
    if (c.desktops) {
      setenv("XDG_CURRENT_DESKTOP", c.desktops, 1);
    } else {
      unsetenv("XDG_CURRENT_DESKTOP");
    }
    const std::string uuid = "uuid-" + std::to_string(++round);
    DiskRef disk = makeDisk("My Disk", uuid);
    peer()._mountDisk(disk);
    const std::string path = launcher("My Disk");
    const std::string expected =
        c.link ? "[Desktop Entry]\nVersion=1.0\nType=Link\nName=My Disk\n"
                 "URL=smb://10.0.0.5/My%20Disk\nX-Quorvel-Disk=" + uuid + "\n"
               : launcherText("My Disk", openCommand("\"smb://guest:@10.0.0.5/My%%20Disk\""), uuid);
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(validatorComplaints(path), "");
    peer()._unmountDisk(disk);
    EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{});
  }
}

// An item that holds the launcher's name is never removed nor changed: the
// launcher takes the next name.
TEST_F(LauncherPublishTest, ItemInTheWayStaysAndTheLauncherTakesTheNextName) {
  const std::string elsewhere = root() + "/elsewhere";
  const std::string path = launcher("Disk");
  ASSERT_TRUE(platform::FileManager::createDirectory(elsewhere + "/inner"));
  writeFile(elsewhere + "/inner/keep.txt", "keep");
  // A mount inside the folder in the way: in a mount namespace of our own,
  // so that nothing outside this test sees it.
  bool mountable = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  struct Case {
    const char* what;
    std::function<void()> place;
  };
  const Case cases[] = {
      {"the user's file", [&] { writeFile(path, "[Desktop Entry]\nName=mine\n"); }},
      {"a folder with contents",
       [&] {
         ASSERT_TRUE(platform::FileManager::createDirectory(path + "/sub"));
         writeFile(path + "/sub/notes.txt", "notes");
       }},
      {"a folder with a mount in it",
       [&] {
         ASSERT_TRUE(platform::FileManager::createDirectory(path + "/stick"));
         if (!mountable) return;
         ASSERT_EQ(mount("quorvel-test", (path + "/stick").c_str(), "tmpfs", 0, nullptr), 0)
             << std::strerror(errno);
         writeFile(path + "/stick/photo.jpg", "photo");
       }},
      {"a dangling symlink", [&] { ASSERT_EQ(symlink("/nonexistent/target", path.c_str()), 0); }},
      {"a symlink to a folder elsewhere",
       [&] { ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.place();
    const std::vector<std::string> before = listTree(root() + "/home/Desktop");
    const std::vector<std::string> elsewhereTree = listTree(elsewhere);
    const std::string elsewhereBefore = readFile(elsewhere + "/inner/keep.txt");
    testkit::LogCapture log;

    DiskRef disk = makeDisk("Disk", std::string("uuid-") + c.what);
    peer()._mountDisk(disk);
    EXPECT_EQ(disk->launcherPath(), launcher("Disk 2"));
    EXPECT_EQ(readFile(launcher("Disk 2")),
              launcherText("Disk 2", openCommand("\"smb://guest:@10.0.0.5/Disk\""), disk->uuid().value()));
    peer()._unmountDisk(disk);

    EXPECT_EQ(listTree(root() + "/home/Desktop"), before);
    EXPECT_EQ(listTree(elsewhere), elsewhereTree);
    EXPECT_EQ(readFile(elsewhere + "/inner/keep.txt"), elsewhereBefore);
    if (exists(path + "/sub/notes.txt")) {
      EXPECT_EQ(readFile(path + "/sub/notes.txt"), "notes");
    }
    if (exists(path + "/stick/photo.jpg")) {
      EXPECT_EQ(readFile(path + "/stick/photo.jpg"), "photo");
      umount((path + "/stick").c_str());
    }
    EXPECT_EQ(log.texts(), std::vector<std::string>{});
    ASSERT_TRUE(testkit::removeTree(path));
  }
  if (!mountable) GTEST_SKIP() << "the folder with a mount was tried without the mount (no root)";
}

// Labels a hostile device might send, and labels that would give no visible
// file name. Each launcher lands directly in the desktop under its mapped
// name and passes the validator; no label adds a file anywhere else.
TEST_F(LauncherPublishTest, HostileAndInvisibleLabelsStayOneVisibleFileOnTheDesktop) {
  struct Case {
    std::string label;
    std::string fileName;
    std::string name;  // as the file writes it
  };
  const Case cases[] = {
      {"$(touch CANARY)", "$(touch CANARY).desktop", "$(touch CANARY)"},
      {"a/b", "a-b.desktop", "a/b"},
      {"../../x", "-.-..-x.desktop", "../../x"},
      // Control characters would reach every listing and terminal: blanks.
      {"back\\slash\nnew\tline\r", "back\\slash new line .desktop", "back\\\\slash new line "},
      {std::string("nul\0byte", 8), "nul byte.desktop", "nul byte"},
      {"a\nfile---- evil", "a file---- evil.desktop", "a file---- evil"},
      {"\x1b[2J\x1b[H", " [2J [H.desktop", "\\s[2J [H"},
      {"del\x7f", "del .desktop", "del "},
      {" lead", " lead.desktop", "\\slead"},
      {"..", "-..desktop", ".."},
      {".hidden", "-hidden.desktop", ".hidden"},
      {"", "Disk.desktop", "Disk"},
      {"Disk", "Disk 2.desktop", "Disk 2"},
  };
  std::vector<std::string> expected;
  int uuid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    DiskRef disk = makeDisk(c.label, "uuid-" + std::to_string(++uuid));
    peer()._mountDisk(disk);
    const std::string path = desktop() + "/" + c.fileName;
    EXPECT_EQ(disk->launcherPath(), path);
    const std::string text = readFile(path);
    EXPECT_NE(text.find("\nName=" + c.name + "\n"), std::string::npos) << text;
    EXPECT_EQ(validatorComplaints(path), "");
    expected.push_back(c.fileName);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listFolder(desktop()), expected);
  EXPECT_EQ(controller_->mountedDisks().size(), std::size(cases));
  EXPECT_EQ(listFolder(root()), (std::vector<std::string>{"etc-xdg", "home", "runtime"}));
  EXPECT_EQ(listFolder(home()), (std::vector<std::string>{".cache", ".config", ".local", "Desktop"}));
  EXPECT_FALSE(exists("CANARY"));
}

// A label too long for one file name is cut to fit, suffix and extension
// included, never inside a UTF-8 sequence.
TEST_F(LauncherPublishTest, TooLongLabelIsCutToFit) {
  // Cut at 247 bytes (255 less ".desktop") the name would end in the middle
  // of the second "é", at 245 (less " 2" too) inside the first.
  const std::string a244(244, 'a');
  const std::string label = a244 + "\xc3\xa9\xc3\xa9zz";
  DiskRef first = makeDisk(label, "uuid-1");
  DiskRef second = makeDisk(label, "uuid-2");
  peer()._mountDisk(first);
  peer()._mountDisk(second);
  EXPECT_EQ(first->launcherPath(), desktop() + "/" + a244 + "\xc3\xa9.desktop");
  EXPECT_EQ(second->launcherPath(), desktop() + "/" + a244 + " 2.desktop");
  EXPECT_EQ(listFolder(desktop()).size(), 2u);
  // The name the desktop shows is the whole label.
  EXPECT_NE(readFile(*second->launcherPath()).find("\nName=" + label + " 2\n"), std::string::npos);
  EXPECT_EQ(validatorComplaints(*first->launcherPath()), "");
}

// A missing desktop folder is made, as xdg-user-dirs makes it, and said so;
// one that cannot be made is said so too, and nothing is written.
TEST_F(LauncherPublishTest, MissingDesktopFolderIsCreated) {
  ASSERT_TRUE(testkit::removeTree(desktop()));
  testkit::LogCapture log;
  peer()._mountDisk(makeDisk("Disk", "uuid-1"));
  struct stat info{};
  ASSERT_EQ(stat(desktop().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_TRUE(exists(launcher("Disk")));
  EXPECT_EQ(log.count("Created the desktop folder " + desktop()), 1u);

  ASSERT_TRUE(testkit::removeTree(desktop()));
  writeFile(desktop(), "a file where the desktop should be");
  log.clear();
  DiskRef disk = makeDisk("Other", "uuid-2");
  peer()._mountDisk(disk);
  EXPECT_EQ(log.count("Could not create the desktop folder " + desktop() + ": Not a directory"),
            1u);
  EXPECT_EQ(log.texts().size(), 1u);
  EXPECT_EQ(readFile(desktop()), "a file where the desktop should be");
  EXPECT_EQ(controller_->mountedDisks().size(), 2u);  // listed all the same
}

// A store that fails (no launcher can carry a NUL byte in its URL) leaves no
// launcher, yet the record is listed: its later removal meets no file.
TEST_F(LauncherPublishTest, FailedStoreStillListsTheRecord) {
  testkit::LogCapture log;
  DiskRef disk = makeDisk("Disk", "uuid-1", std::string("10.0.0.5\0", 9));
  peer()._mountDisk(disk);
  EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{});
  EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{disk});
  EXPECT_TRUE(disk->lastUpdateTime().has_value());
  EXPECT_EQ(log.texts(), std::vector<std::string>{});
}

// A record that cannot be saved says why, with the system's own error.
TEST_F(LauncherPublishTest, ARecordThatCannotBeWrittenSaysWhy) {
  const std::string state = root() + "/state-is-a-file";
  writeFile(state, "");
  ASSERT_EQ(setenv("XDG_STATE_HOME", state.c_str(), 1), 0);
  testkit::LogCapture log;
  peer()._mountDisk(makeDisk("Disk"));
  EXPECT_TRUE(exists(launcher("Disk")));
  std::vector<std::string> texts = log.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("The record of launchers " + state + "/quorvel/launchers-", 0), 0u)
      << texts[0];
  EXPECT_NE(texts[0].find(".record cannot be written: Not a directory; "), std::string::npos)
      << texts[0];
}

// Without a metadata service the launcher is still written, and one line
// (once per process) says that desktops will show launchers as untrusted.
TEST_F(LauncherPublishTest, WithoutMetadataServiceOneLineSaysLaunchersAreUntrusted) {
  testkit::LogCapture log(true);
  peer()._mountDisk(makeDisk("A", "uuid-a"));
  peer()._mountDisk(makeDisk("B", "uuid-b"));
  EXPECT_TRUE(exists(launcher("A")));
  EXPECT_TRUE(exists(launcher("B")));
  std::vector<std::string> texts = log.texts();
  if (texts.empty()) GTEST_SKIP() << "a metadata service is running here";
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("Launchers cannot be marked as trusted", 0), 0u) << texts[0];
  EXPECT_EQ(log.entries()[0].level, testkit::LEVEL_WARNING);
}

// A publication that stored its launcher but still waits for the main
// thread's trust step when the daemon tears down never enters the list; the
// last teardown sweep removes its launcher, and those of listed records.
TEST_F(LauncherPublishTest, TeardownSweepRemovesLaunchersOfInterruptedPublications) {
  DiskRef listed = makeDisk("Listed", "uuid-listed");
  peer()._mountDisk(listed);
  ASSERT_TRUE(exists(launcher("Listed")));
  writeFile(desktop() + "/mine.desktop", "[Desktop Entry]\nX-Quorvel-Disk=uuid-listed\n");

  DiskRef interrupted = makeDisk("Interrupted", "uuid-interrupted");
  std::atomic<bool> done{false};
  std::thread thread = startSecondThread([&] { peer()._mountDisk(interrupted); }, done);
  // Serve the main loop only until the script has stored the launcher: the
  // trust step then waits, as it would after termination.
  EXPECT_TRUE(testkit::waitFor([&] { return exists(launcher("Interrupted")); }));
  EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{listed});

  controller_->removeInterrupted();
  EXPECT_EQ(listFolder(desktop()), std::vector<std::string>{"mine.desktop"});

  // Let the waiting publication finish so the thread can be joined.
  EXPECT_TRUE(testkit::waitFor([&] { return done.load(); }));
  thread.join();
  EXPECT_EQ(controller_->mountedDisks().size(), 2u);
}

// At start the launchers an earlier run recorded go; nothing else does,
// whatever marks it carries: the user's files, a file that names a disk, a
// folder and a symlink under launcher names.
TEST_F(LauncherPublishTest, LeftoverLaunchersGoAtStartOthersStay) {
  peer()._mountDisk(makeDisk("Old", "uuid-old"));
  peer()._mountDisk(makeDisk("Old", "uuid-other"));
  writeFile(desktop() + "/editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\n");
  writeFile(desktop() + "/notes.txt", "X-Quorvel-Disk=uuid-old\n");
  writeFile(desktop() + "/marked.desktop", launcherText("Half", openCommand("\"smb://x/y\""), "uuid-old"));
  ASSERT_TRUE(platform::FileManager::createDirectory(desktop() + "/folder.desktop"));
  ASSERT_EQ(symlink(launcher("Old").c_str(), (desktop() + "/link.desktop").c_str()), 0);

  Controller::Options options;
  options.startEventThread = false;
  testkit::addLauncherWay(options);
  auto next = Controller::create(options);
  testkit::LogCapture log(false, true);
  next->removeLeftovers();
  EXPECT_EQ(listFolder(desktop()),
            (std::vector<std::string>{"editor.desktop", "folder.desktop", "link.desktop",
                                      "marked.desktop", "notes.txt"}));
  EXPECT_EQ(log.count("Removed the launcher Old.desktop (left by an earlier run)"), 1u);
  EXPECT_EQ(log.count("Removed the launcher Old 2.desktop (left by an earlier run)"), 1u);
  EXPECT_EQ(log.entries().size(), 2u);
}

}  // namespace
}  // namespace quorvel
