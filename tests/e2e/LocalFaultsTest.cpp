// The real daemon against hostile local files and process faults: files
// that are FIFOs, devices, huge or nested without end; a second daemon for
// the same desktop; too few descriptors. None may hang or crash it, and each
// refusal is said once in the log.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "daemon/DiskMounter.h"
#include "e2e/DaemonTestSupport.h"
#include "platform/InstanceLock.h"
#include "support/PngFiles.h"
#include "support/PropertyListFiles.h"

namespace quorvel::e2etest {
namespace {

const Listener FIRST = {"239.255.77.78", 47177};

const TestDisk ALPHA = {"00:11:22:33:44:01", "10.99.0.20", "uuid-alpha", "Alpha"};
const TestDisk BETA = {"00:11:22:33:44:02", "10.99.0.21", "uuid-beta", "Beta"};

const std::string NOT_REGULAR = "it is not a regular file";
const std::string TOO_DEEP = "it is nested deeper than 64 levels";

std::string ignored(const std::string& path, const std::string& reason) {
  return "File " + path + " is ignored: " + reason;
}

class LocalFaultsTest : public DaemonEndToEndTest {
 protected:
  std::string userConfig() const { return userSupport() + "/Quorvel Config.plist"; }
  std::string localIcon() const { return localSupport() + "/icon.ico"; }

  void replaceWithFifo(const std::string& path) {
    std::remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  }

  // Publishes the disk, waits for its launcher, and ends the daemon with
  // SIGTERM: the whole road still works.
  void publishAndEnd(testkit::DaemonProcess& daemon, const TestDisk& disk) {
    ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", disk));
    ASSERT_TRUE(desktopBecomes({disk.label + ".desktop"})) << daemon.output();
    ASSERT_NO_FATAL_FAILURE(endWithSigTerm(daemon));
    EXPECT_TRUE(testkit::listFolder(desktop()).empty());
  }

  // SIGTERM ends the daemon with status 0 and its termination line, also
  // where endpoints stopped before (a rebuild, a failed start).
  void endWithSigTerm(testkit::DaemonProcess& daemon) {
    ASSERT_TRUE(daemon.signal(SIGTERM));
    std::optional<int> status = daemon.waitForExit(BOUND);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << testkit::describeStatus(status) << "\n" << daemon.output();
    EXPECT_EQ(daemon.countEntries(TERMINATING), 1u) << daemon.output();
  }
};

// The user's file is refused and counts as missing: the machine-wide one
// serves. A FIFO used to hold the daemon in open() for ever (deaf to
// SIGTERM); a deep file crashed it at every start.
TEST_F(LocalFaultsTest, HostileUserConfigurationIsLoggedAndPassedOver) {
  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // none: a FIFO
    std::string reason;
  };
  const Case cases[] = {
      {"a FIFO", std::nullopt, NOT_REGULAR},
      {"XML 30,000 arrays deep", testkit::deepXmlPropertyList(30000), TOO_DEEP},
      {"binary 40,000 arrays deep", testkit::deepBinaryPropertyList(40000), TOO_DEEP},
  };
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}, localSupport()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(platform::FileManager::createDirectory(userSupport()));
    std::remove(userConfig().c_str());  // writing would go into the FIFO
    if (c.bytes) {
      testkit::writeFile(userConfig(), *c.bytes);
    } else {
      ASSERT_NO_FATAL_FAILURE(replaceWithFifo(userConfig()));
    }
    testkit::DaemonProcess daemon;
    ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
    EXPECT_EQ(daemon.countEntries(ignored(userConfig(), c.reason)), 1u) << daemon.output();
    ASSERT_NO_FATAL_FAILURE(publishAndEnd(daemon, ALPHA));
  }
}

// The configuration is read again at each address change: a file that has
// become a FIFO meanwhile used to hang the daemon there.
TEST_F(LocalFaultsTest, ConfigurationThatBecomesAFifoDoesNotHangTheRebuild) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}, localSupport()));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  ASSERT_NO_FATAL_FAILURE(replaceWithFifo(userConfig()));
  ASSERT_TRUE(testkit::runCommand("ip addr add 10.99.0.7/24 dev lo"));
  ASSERT_NO_FATAL_FAILURE(waitUntilListening(daemon, 2));
  EXPECT_EQ(daemon.countEntries(ignored(userConfig(), NOT_REGULAR)), 1u) << daemon.output();
  ASSERT_NO_FATAL_FAILURE(publishAndEnd(daemon, ALPHA));
}

// The icon is passed over, the launcher published without it. A FIFO held
// the main thread at the first publication, /dev/zero filled the memory, a
// small icon holding a PNG of 12,000 x 12,000 pixels cost seconds and
// hundreds of megabytes at every publication.
TEST_F(LocalFaultsTest, HostileIconIsLoggedAndPassedOver) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;
  };
  const std::string huge = testkit::greyPng(12000, 12000, false);
  const Case cases[] = {
      {"a FIFO", [&] { replaceWithFifo(localIcon()); }, NOT_REGULAR},
      {"a symlink to /dev/zero",
       [&] {
         std::remove(localIcon().c_str());
         ASSERT_EQ(symlink("/dev/zero", localIcon().c_str()), 0);
       },
       NOT_REGULAR},
      {"a PNG of 12,000 x 12,000 pixels",
       [&] {
         std::remove(localIcon().c_str());  // writing would go to /dev/zero
         testkit::writeFile(localIcon(), testkit::icoHoldingPng(huge, 0, 0));
       },
       "its image is 12000 x 12000 pixels, more than 4096 x 4096"},
  };
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(c.make());
    testkit::DaemonProcess daemon;
    ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
    ASSERT_NO_FATAL_FAILURE(publishAndEnd(daemon, ALPHA));
    EXPECT_EQ(daemon.countEntries(ignored(localIcon(), c.reason)), 1u) << daemon.output();
    EXPECT_FALSE(testkit::exists(home() + "/.cache/Quorvel")) << "no icon was attached";
  }
}

// The icon is read with the configuration, not for each publication: an
// icon file that turns into a FIFO later is not even looked at.
TEST_F(LocalFaultsTest, IconIsReadOncePerConfigurationRead) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", ALPHA));
  ASSERT_TRUE(desktopBecomes({"Alpha.desktop"})) << daemon.output();
  ASSERT_NO_FATAL_FAILURE(replaceWithFifo(localIcon()));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", BETA));
  ASSERT_TRUE(desktopBecomes({"Alpha.desktop", "Beta.desktop"})) << daemon.output();
  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_EQ(daemon.countEntries(ignored(localIcon(), NOT_REGULAR)), 0u) << daemon.output();
}

// user-dirs.dirs as a FIFO held the event-processing thread for good. Now
// the desktop is ~/Desktop, as for a missing file, and the refusal is said
// once although the desktop folder is looked up again and again.
TEST_F(LocalFaultsTest, UserDirsFifoFallsBackToTheDesktopInTheHomeFolder) {
  const std::string userDirs = home() + "/.config/user-dirs.dirs";
  ASSERT_NO_FATAL_FAILURE(replaceWithFifo(userDirs));
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", ALPHA));
  ASSERT_TRUE(desktopBecomes({"Alpha.desktop"})) << daemon.output();
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", BETA));
  ASSERT_TRUE(desktopBecomes({"Alpha.desktop", "Beta.desktop"})) << daemon.output();
  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_TRUE(testkit::listFolder(desktop()).empty());
  EXPECT_EQ(daemon.countEntries(ignored(userDirs, NOT_REGULAR)), 1u) << daemon.output();
}

// The lock files in a folder (beside them lie the daemons' status files).
std::vector<std::string> lockFilesIn(const std::string& folder) {
  std::vector<std::string> names = testkit::listFolder(folder);
  std::erase_if(names, [](const std::string& name) { return !name.ends_with(".lock"); });
  return names;
}

// Two daemons for one desktop would each remove the other's launchers. The
// second says why and leaves with status 3 before it touches anything; a
// first daemon that was killed leaves no lock behind.
TEST_F(LocalFaultsTest, OneDaemonPerDesktopFolder) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));
  testkit::DaemonProcess first;
  ASSERT_NO_FATAL_FAILURE(startDaemon(first));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", ALPHA));
  ASSERT_TRUE(desktopBecomes({"Alpha.desktop"})) << first.output();

  testkit::DaemonProcess second;
  ASSERT_TRUE(second.start(testkit::daemonProgram(), {}, withoutSessionBus()));
  std::optional<int> status = second.waitForExit(BOUND);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 3)
      << testkit::describeStatus(status) << "\n" << second.output();
  const std::string lockFile = platform::InstanceLock::lockPath(desktop()).value_or("");
  EXPECT_EQ(second.logEntries(),
            std::vector<std::string>{"A daemon is already running for the desktop folder " +
                                     desktop() + " (lock file " + lockFile + ")"});
  EXPECT_EQ(testkit::listFolder(desktop()), std::vector<std::string>{"Alpha.desktop"});

  // The first one goes without a chance to clean up; the next one starts,
  // and only now is the killed daemon's launcher swept away.
  first.kill();
  testkit::DaemonProcess third;
  ASSERT_NO_FATAL_FAILURE(startDaemon(third));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", BETA));
  ASSERT_TRUE(desktopBecomes({"Beta.desktop"})) << third.output();
  ASSERT_TRUE(third.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(third));
  EXPECT_EQ(testkit::listFolder(desktop()), std::vector<std::string>{});
}

// The lock is the desktop folder's, however it is spelt and wherever the
// runtime folder points, and nothing but a lock file of ours at its path
// lets a second daemon run: each second daemon exits with status 3 before
// it touches the desktop, and the first one's launcher stays.
TEST_F(LocalFaultsTest, OneDaemonPerDesktopFolderWhateverTheSpelling) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));
  const std::string otherConfig = root() + "/other-config";
  ASSERT_TRUE(platform::FileManager::createDirectory(otherConfig));
  const std::string lockFile = platform::InstanceLock::lockPath(desktop()).value_or("");
  ASSERT_FALSE(lockFile.empty());
  struct Case {
    const char* what;
    std::string desktopEntry;  // XDG_DESKTOP_DIR for the second one, if any
    std::string runtime;       // XDG_RUNTIME_DIR for the second one, if any
    const char* atLockPath;    // what the test puts at the lock path first
  };
  const Case cases[] = {
      {"a doubled slash", "$HOME//Desktop", "", nullptr},
      {"a dot", "$HOME/./Desktop", "", nullptr},
      {"a folder and ..", "$HOME/sub/../Desktop", "", nullptr},
      {"a trailing slash", "$HOME/Desktop/", "", nullptr},
      {"a symlink to the folder", "$HOME/Link", "", nullptr},
      {"another runtime folder", "", root() + "/other-runtime", nullptr},
      {"a symlink at the lock path", "", "", "symlink"},
      {"a FIFO at the lock path", "", "", "fifo"},
  };
  ASSERT_EQ(symlink(desktop().c_str(), (home() + "/Link").c_str()), 0);
  ASSERT_TRUE(platform::FileManager::createDirectory(root() + "/other-runtime"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::DaemonProcess first;
    ASSERT_NO_FATAL_FAILURE(startDaemon(first));
    ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", ALPHA));
    ASSERT_TRUE(desktopBecomes({"Alpha.desktop"})) << first.output();

    testkit::EnvironmentChanges environment = withoutSessionBus();
    if (!c.desktopEntry.empty()) {
      testkit::writeFile(otherConfig + "/user-dirs.dirs",
                         "XDG_DESKTOP_DIR=\"" + c.desktopEntry + "\"\n");
      environment.push_back({"XDG_CONFIG_HOME", otherConfig});
    }
    if (!c.runtime.empty()) environment.push_back({"XDG_RUNTIME_DIR", c.runtime});
    std::string expected = "A daemon is already running for the desktop folder ";
    if (c.atLockPath != nullptr) {
      // The first one holds the file it opened; the name now shows
      // something else.
      ASSERT_EQ(std::remove(lockFile.c_str()), 0);
      if (std::string(c.atLockPath) == "symlink") {
        testkit::writeFile(root() + "/elsewhere.lock", "");
        ASSERT_EQ(symlink((root() + "/elsewhere.lock").c_str(), lockFile.c_str()), 0);
      } else {
        ASSERT_EQ(mkfifo(lockFile.c_str(), 0600), 0);
      }
      expected = "The single-instance lock file " + lockFile +
                 " cannot be taken: it is not a regular file";
    }
    testkit::DaemonProcess second;
    ASSERT_TRUE(second.start(testkit::daemonProgram(), {}, environment));
    std::optional<int> status = second.waitForExit(BOUND);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 3)
        << testkit::describeStatus(status) << "\n" << second.output();
    ASSERT_EQ(second.logEntries().size(), 1u) << second.output();
    EXPECT_EQ(second.logEntries()[0].rfind(expected, 0), 0u) << second.output();
    EXPECT_EQ(testkit::listFolder(desktop()), std::vector<std::string>{"Alpha.desktop"});

    ASSERT_NO_FATAL_FAILURE(endWithSigTerm(first));
    EXPECT_EQ(testkit::listFolder(desktop()), std::vector<std::string>{});
    std::remove(lockFile.c_str());
  }
}

// "sudo quorvel" leaves the state folder to root. The user's daemon cannot
// take its lock there, and so cannot know whether another daemon runs: it
// says where and why and starts nothing, rather than run beside one.
TEST_F(LocalFaultsTest, ALockThatCannotBeTakenStopsTheDaemon) {
  constexpr uid_t NOBODY = 65534;
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to hand the folders to another user";
  if (!testkit::onPath("setpriv")) GTEST_SKIP() << "setpriv is not installed (util-linux)";
  if (testkit::exists("/run/user/" + std::to_string(NOBODY))) {
    GTEST_SKIP() << "the other user has a runtime folder, where its lock would go";
  }
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));
  const std::string state = home() + "/.local/state/quorvel";
  ASSERT_TRUE(platform::FileManager::createDirectory(state));
  ASSERT_TRUE(testkit::runCommand("chmod 0755 " + testkit::shellQuote(root()) + " && chown -R " +
                                  std::to_string(NOBODY) + " " + testkit::shellQuote(home()) +
                                  " " + testkit::shellQuote(root() + "/etc-xdg") +
                                  " && chown root " + testkit::shellQuote(state) +
                                  " && chmod 0755 " + testkit::shellQuote(state)));
  testkit::DaemonProcess daemon;
  ASSERT_TRUE(daemon.start("/usr/bin/setpriv",
                           {"--reuid=" + std::to_string(NOBODY),
                            "--regid=" + std::to_string(NOBODY), "--clear-groups",
                            testkit::daemonProgram()},
                           withoutSessionBus()));
  std::optional<int> status = daemon.waitForExit(BOUND);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 3)
      << testkit::describeStatus(status) << "\n" << daemon.output();
  ASSERT_EQ(daemon.logEntries().size(), 1u) << daemon.output();
  const std::string line = daemon.logEntries()[0];
  EXPECT_EQ(line.rfind("The single-instance lock file " + state + "/quorvel-", 0), 0u) << line;
  EXPECT_NE(line.find(".lock cannot be taken: Permission denied; not starting"), std::string::npos)
      << line;
  EXPECT_TRUE(testkit::listFolder(desktop()).empty());
}

// A desktop folder named with "." and ".." parts in user-dirs.dirs is the
// folder they name.
TEST_F(LocalFaultsTest, ADesktopPathWithDotsIsResolved) {
  testkit::writeFile(home() + "/.config/user-dirs.dirs",
                     "XDG_DESKTOP_DIR=\"$HOME/missing/.././Desktop\"\n");
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  ASSERT_NO_FATAL_FAILURE(publishAndEnd(daemon, ALPHA));
  EXPECT_FALSE(testkit::exists(home() + "/missing"));
}

// A daemon for another desktop folder of the same user is no competitor.
TEST_F(LocalFaultsTest, DaemonsForTwoDesktopFoldersRunSideBySide) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}, localSupport()));
  testkit::DaemonProcess first;
  ASSERT_NO_FATAL_FAILURE(startDaemon(first));
  const std::string otherConfig = root() + "/other-config";
  ASSERT_TRUE(platform::FileManager::createDirectory(otherConfig));
  testkit::writeFile(otherConfig + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Other\"\n");
  testkit::EnvironmentChanges environment = withoutSessionBus();
  environment.push_back({"XDG_CONFIG_HOME", otherConfig});
  testkit::DaemonProcess second;
  ASSERT_NO_FATAL_FAILURE(startDaemon(second, environment));
  const std::string lockFile = platform::InstanceLock::lockPath(desktop()).value_or("");
  EXPECT_EQ(lockFilesIn(lockFile.substr(0, lockFile.rfind('/'))).size(), 2u);
  ASSERT_NO_FATAL_FAILURE(endWithSigTerm(second));
  ASSERT_NO_FATAL_FAILURE(endWithSigTerm(first));
}

// With a soft descriptor limit of 64 a hundred listeners cannot all have
// their sockets, and launchers cannot be written: the daemon raises the soft
// limit to the hard one. Where the hard limit itself is too low, each
// socket that cannot be made is logged.
TEST_F(LocalFaultsTest, DescriptorLimitIsRaisedAndWhatStillFailsIsLogged) {
  std::vector<Listener> listeners;
  for (int i = 0; i < 100; ++i) listeners.push_back({FIRST.group, 47300 + i});
  ASSERT_NO_FATAL_FAILURE(writeConfig(listeners));
  // Only the first entries make listeners; the rest are logged as ignored.
  listeners_.resize(DiskMounter::MAXIMUM_LISTENERS);
  const std::string ignored = "Configuration entries past the first 64 of MulticastAddresses "
                              "are ignored (36 entries)";
  const std::string cannotCreate = "Server socket cannot be created. Reason: Too many open files";

  testkit::DaemonProcess raised;
  ASSERT_TRUE(raised.start("/usr/bin/prlimit", {"--nofile=64:4096", testkit::daemonProgram()},
                           withoutSessionBus()));
  ASSERT_TRUE(raised.waitForEntriesStartingWith(LISTENING, listeners_.size(), BOUND))
      << raised.output();
  EXPECT_EQ(raised.countEntries(cannotCreate), 0u) << raised.output();
  EXPECT_EQ(raised.countEntries(ignored), 1u) << raised.output();
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", ALPHA, listeners_.size() - 1));
  ASSERT_TRUE(desktopBecomes({"Alpha.desktop"})) << raised.output();
  ASSERT_TRUE(raised.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(raised));

#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime probes memory through a pipe of its own; with
  // every descriptor taken it cannot, and reports each virtual call as made
  // on an invalid object.
  GTEST_SKIP() << "the rest needs a daemon that may run out of descriptors";
#endif
  testkit::DaemonProcess capped;
  ASSERT_TRUE(capped.start("/usr/bin/prlimit", {"--nofile=64:64", testkit::daemonProgram()},
                           withoutSessionBus()));
  ASSERT_TRUE(capped.waitForEntry(cannotCreate, BOUND)) << capped.output();
  ASSERT_NO_FATAL_FAILURE(endWithSigTerm(capped));
}

}  // namespace
}  // namespace quorvel::e2etest
