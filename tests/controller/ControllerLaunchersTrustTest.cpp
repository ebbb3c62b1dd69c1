// The trust marks go with the launcher and go only on it, read back through
// the desktop's own metadata service (gvfs on a private session bus): the
// service keeps them for a path, so a file that later takes a launcher's
// path, or takes it while the marks are set, must not inherit them.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "controller/LauncherTestSupport.h"
#include "formats/LauncherFile.h"
#include "platform/LauncherTrust.h"

namespace quorvel {
namespace {

using testkit::exists;
using testkit::readFile;
using testkit::commandOutput;
using testkit::onPath;
using testkit::writeFile;

const char* const HELPER_VARIABLE = "QUORVEL_TRUST_HELPER";

std::string metadataOf(const std::string& path) {
  return commandOutput("gio info -a 'metadata::*' " + testkit::shellQuote(path) + " 2>&1");
}

bool trusted(const std::string& metadata) {
  return metadata.find("metadata::trusted: true") != std::string::npos;
}

using LauncherTrustTest = testkit::LauncherTest;

// The test binary runs its helper below again under dbus-run-session, so
// that GIO sees the bus from its first use on; the helper shares this
// test's temporary HOME and writes what it saw for this test to check.
TEST_F(LauncherTrustTest, MarksGoWithTheLauncherAndNeverReachAnotherFile) {
  if (std::string why = whyNoMetadataService(); !why.empty()) GTEST_SKIP() << why;
  const std::string self = selfProgram();
  ASSERT_FALSE(self.empty());

  const std::string report = root() + "/helper-report";
  const std::string command =
      std::string(HELPER_VARIABLE) + "=" + testkit::shellQuote(report) +
      " dbus-run-session -- " + testkit::shellQuote(self) +
      " --gtest_also_run_disabled_tests --gtest_filter=LauncherTrustHelper.* >" +
      testkit::shellQuote(root() + "/helper-output") + " 2>&1";
  int status = std::system(command.c_str());
  const std::string text = readFile(report);
  // The metadata daemon writes to this HOME once more as its bus goes away;
  // it must be gone before the HOME is removed.
  size_t at = text.find("metadata daemon (uint32 ");
  if (at != std::string::npos) {
    const std::string pid = std::to_string(std::atol(text.c_str() + at + 24));
    EXPECT_TRUE(testkit::waitFor([&] { return !exists("/proc/" + pid); })) << "gvfsd-metadata stays";
  }
  ASSERT_EQ(status, 0) << readFile(root() + "/helper-output");
  ASSERT_TRUE(exists(report)) << readFile(root() + "/helper-output");
  // The marks were really there, so their absence afterwards says something.
  EXPECT_NE(text.find("published: trusted"), std::string::npos) << text;
  EXPECT_NE(text.find("new file after withdrawal: untrusted"), std::string::npos) << text;
  EXPECT_NE(text.find("file swapped in before marking: untrusted, not-ours"), std::string::npos)
      << text;
  // Whatever withdrew the launcher, and also where a local writer had
  // changed it first: the file at its name now is not trusted.
  for (const char* road : {"unmounted", "no disk", "expired", "published anew", "daemon stopped",
                           "changed first"}) {
    EXPECT_NE(text.find(std::string("after ") + road + ": marked, then untrusted"),
              std::string::npos)
        << road << "\n" << text;
  }
}

// Disabled so that CTest does not list it: only the test above runs it.
TEST(LauncherTrustHelper, DISABLED_WithdrawAndSwap) {
  const char* reportPath = std::getenv(HELPER_VARIABLE);
  if (reportPath == nullptr) GTEST_SKIP() << "runs only under the test above";
  Controller::Options options;
  options.startEventThread = false;
  testkit::addLauncherWay(options);
  auto controller = Controller::create(options);
  ASSERT_NE(controller, nullptr);
  ControllerTestPeer peer(controller);
  std::string report;

  DiskRef disk = testkit::LauncherTest::makeDisk("Disk");
  peer._mountDisk(disk);
  const std::string path = disk->launcherPath().value_or("");
  ASSERT_TRUE(exists(path));
  testkit::waitFor([&] { return trusted(metadataOf(path)); }, std::chrono::seconds(5));
  report += std::string("published: ") + (trusted(metadataOf(path)) ? "trusted" : "untrusted") +
            "\n";
  peer._unmountDisk(disk);
  writeFile(path, "[Desktop Entry]\nType=Application\nName=Not Quorvel's\nExec=true\n");
  report += std::string("new file after withdrawal: ") +
            (trusted(metadataOf(path)) ? "trusted" : "untrusted") + "\n";

  // A file written, and another renamed over it before the marks are set:
  // the one at the path is not the file written, and gets nothing.
  const std::string target = path.substr(0, path.rfind('/')) + "/Swapped.desktop";
  writeFile(target, "[Desktop Entry]\nType=Application\nName=Written\nExec=true\n");
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  const LauncherIdentity written{static_cast<uint64_t>(info.st_dev),
                                           static_cast<uint64_t>(info.st_ino),
                                           LauncherFile::checksumOf(readFile(target))};
  const std::string other = target + ".new";
  writeFile(other, "[Desktop Entry]\nType=Application\nName=Swapped in\nExec=true\n");
  ASSERT_EQ(std::rename(other.c_str(), target.c_str()), 0);
  auto holdsWritten = [&] {
    return LauncherFile::stateOf(target, written) == LauncherFile::State::OURS;
  };
  const bool notOurs = platform::LauncherTrust::mark(target, written.sha256, holdsWritten) ==
                       platform::LauncherTrust::Outcome::NOT_OURS;
  report += std::string("file swapped in before marking: ") +
            (trusted(metadataOf(target)) ? "trusted" : "untrusted") +
            (notOurs ? ", not-ours" : ", marked") + "\n";

  // Every road of a withdrawal, each with a launcher of its own.
  struct Road {
    const char* name;
    RemovalReason reason;
    enum { AS_IT_IS, CHANGED } before;
  };
  const Road roads[] = {
      {"unmounted", RemovalReason::UNMOUNTED, Road::AS_IT_IS},
      {"no disk", RemovalReason::NO_DISK, Road::AS_IT_IS},
      {"expired", RemovalReason::EXPIRED, Road::AS_IT_IS},
      {"published anew", RemovalReason::REPUBLISHED, Road::AS_IT_IS},
      {"daemon stopped", RemovalReason::DAEMON_STOPPED, Road::AS_IT_IS},
      {"changed first", RemovalReason::UNMOUNTED, Road::CHANGED},
  };
  const std::string writerFile =
      "[Desktop Entry]\nType=Application\nName=A local writer's\nExec=true\n";
  for (const Road& road : roads) {
    DiskRef each = testkit::LauncherTest::makeDisk(road.name, std::string("uuid-") + road.name);
    peer._mountDisk(each);
    const std::string at = each->launcherPath().value_or("");
    const bool marked =
        testkit::waitFor([&] { return trusted(metadataOf(at)); }, std::chrono::seconds(5));
    // In place: the same file, other bytes.
    if (road.before == Road::CHANGED) writeFile(at, writerFile);
    peer._unmountDisk(each, road.reason);
    if (road.before != Road::CHANGED) writeFile(at, writerFile);
    report += std::string("after ") + road.name + ": " + (marked ? "marked" : "never marked") +
              ", then " + (trusted(metadataOf(at)) ? "trusted" : "untrusted") + "\n";
  }

  // For the parent test, which waits for the metadata daemon to end.
  report += "metadata daemon " + commandOutput(
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.gtk.vfs.Metadata 2>&1");
  writeFile(reportPath, report);
}

}  // namespace
}  // namespace quorvel
