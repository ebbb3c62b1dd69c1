// Each way the daemon cannot do its work that only the user can mend says
// so once in the log, with what to do, and stands in `quorvel --status`:
// the real daemon, each case set up the way a user meets it.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "e2e/DaemonTestSupport.h"

namespace quorvel::e2etest {
namespace {

const Listener LISTENER = {"239.255.77.85", 47185};
const TestDisk FIRST = {"00:11:22:33:44:41", "10.99.0.41", "uuid-silent-1", "First"};
const TestDisk SECOND = {"00:11:22:33:44:42", "10.99.0.42", "uuid-silent-2", "Second"};

class SilentCasesTest : public DaemonEndToEndTest {
 protected:
  void TearDown() override {
    if (mounted_) (void)umount2(desktop().c_str(), MNT_DETACH);
    DaemonEndToEndTest::TearDown();
  }

  // A file system of its own on the desktop folder, in a mount namespace
  // of this test's own, so that nothing outside sees it.
  bool mountDesktop(unsigned long flags, const std::string& options, std::string* whyNot) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      *whyNot = std::string("no private mount namespace: ") + strerror(errno);
      return false;
    }
    if (mount("quorvel-test", desktop().c_str(), "tmpfs", flags, options.c_str()) != 0) {
      *whyNot = std::string("no tmpfs on the desktop folder: ") + strerror(errno);
      return false;
    }
    mounted_ = true;
    return true;
  }

  std::string status() {
    testkit::DaemonProcess command;
    std::string whyNot;
    if (!command.start(testkit::daemonProgram(), {"--status"}, withoutSessionBus(), &whyNot)) {
      return whyNot;
    }
    (void)command.waitForExit(BOUND);
    return command.output();
  }

  // Starts the daemon (from `program`), brings two disks when `disks` is
  // set, and expects the entry that begins with `line` exactly once, and
  // `shown` in the status.
  void expectSaidOnce(const std::string& program, const std::string& line,
                      const std::string& shown, bool disks = false) {
    testkit::DaemonProcess daemon;
    std::string whyNot;
    ASSERT_TRUE(daemon.start(program, {}, withoutSessionBus(), &whyNot)) << whyNot;
    ASSERT_NO_FATAL_FAILURE(waitUntilListening(daemon, 1));
    if (disks) {
      // Two disks, two attempts to place a launcher: still one line.
      ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", FIRST));
      ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", SECOND));
      ASSERT_TRUE(testkit::waitFor(
          [&] { return status().find("Disks: 2\n") != std::string::npos; }, BOUND))
          << daemon.output();
    }
    ASSERT_TRUE(daemon.waitForEntriesStartingWith(line, 1, BOUND)) << daemon.output();
    EXPECT_EQ(daemon.countEntriesStartingWith(line), 1u) << daemon.output();
    const std::string report = status();
    EXPECT_NE(report.find(shown), std::string::npos) << report;
    ASSERT_TRUE(daemon.signal(SIGTERM));
    EXPECT_TRUE(daemon.waitForExit(BOUND)) << daemon.output();
  }

  bool mounted_ = false;
};

TEST_F(SilentCasesTest, AReadOnlyDesktopFolder) {
  std::string whyNot;
  if (!mountDesktop(MS_RDONLY, "size=64k", &whyNot)) GTEST_SKIP() << whyNot;
  ASSERT_NO_FATAL_FAILURE(writeConfig({LISTENER}));
  expectSaidOnce(testkit::daemonProgram(),
                 "The desktop folder " + desktop() +
                     " cannot be written (Read-only file system), so no launcher can be placed "
                     "there; its file system is mounted read-only: mount it writable",
                 "Problem: the desktop folder " + desktop() +
                     " cannot be written (Read-only file system), so no launcher can be placed "
                     "there. Its file system is mounted read-only: mount it writable.",
                 true);
}

TEST_F(SilentCasesTest, ADesktopFolderOnAFullFileSystem) {
  std::string whyNot;
  if (!mountDesktop(0, "size=16k", &whyNot)) GTEST_SKIP() << whyNot;
  // Filled by a file of the user's, which the daemon leaves alone.
  testkit::runCommand("dd if=/dev/zero of=" + testkit::shellQuote(desktop() + "/fill") +
                      " bs=4k 2>/dev/null");
  ASSERT_NO_FATAL_FAILURE(writeConfig({LISTENER}));
  expectSaidOnce(testkit::daemonProgram(),
                 "The desktop folder " + desktop() +
                     " cannot be written (No space left on device), so no launcher can be "
                     "placed there; its file system is full: make room on it",
                 "cannot be written (No space left on device), so no launcher can be placed "
                 "there. Its file system is full: make room on it.",
                 true);
  EXPECT_EQ(testkit::listFolder(desktop()), std::vector<std::string>{"fill"});
}

TEST_F(SilentCasesTest, QuorvelOpenMissingBesideTheDaemon) {
  const std::string bin = root() + "/bin";
  ASSERT_TRUE(platform::FileManager::createDirectory(bin));
  const std::string program = bin + "/quorvel";
  testkit::writeFile(program, testkit::readFile(testkit::daemonProgram()));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(writeConfig({LISTENER}));
  expectSaidOnce(program,
                 "quorvel-open is missing: looked for " + bin +
                     "/quorvel-open (No such file or directory); launchers and notifications "
                     "cannot open shares. Reinstall the package (sudo apt install --reinstall "
                     "quorvel), or build it (make build)",
                 "Problem: quorvel-open is missing (looked for " + bin + "/quorvel-open)");
}

TEST_F(SilentCasesTest, AGarbageMachineWideConfiguration) {
  const std::string path = localSupport() + "/Quorvel Config.plist";
  testkit::writeFile(path, "this is not a property list\n");
  expectSaidOnce(testkit::daemonProgram(),
                 "File " + path +
                     " is ignored: it does not read as a property list whose top level is a "
                     "dictionary",
                 "Problem: the configuration file " + path +
                     " is ignored: it does not read as a property list whose top level is a "
                     "dictionary.");
}

TEST_F(SilentCasesTest, APortThatIsNotANumber) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({LISTENER}));
  const std::string path = userSupport() + "/Quorvel Config.plist";
  std::string text = testkit::readFile(path);
  const std::string number = "<integer>" + std::to_string(LISTENER.port) + "</integer>";
  text.replace(text.find(number), number.size(), "<string>abc</string>");
  testkit::writeFile(path, text);
  expectSaidOnce(testkit::daemonProgram(),
                 "Listener for group 239.255.77.85 at port \"abc\": not running: the port is "
                 "not a number",
                 "  group 239.255.77.85 port \"abc\": not running: the port is not a number\n");
}

TEST_F(SilentCasesTest, NoSessionBus) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({LISTENER}));
  expectSaidOnce(testkit::daemonProgram(), "Without a session bus (",
                 "Problem: there is no session bus (");
}

}  // namespace
}  // namespace quorvel::e2etest
