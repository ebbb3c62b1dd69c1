// Labels and addresses a hostile LAN host sends, through the real daemon to
// the desktop folder, and the launchers it placed run as a desktop runs them
// (gio launch), with GIO kept from gvfs so that quorvel-open hands the URL to
// KIO: a recorder of kioclient5 shows what would reach the file manager.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/DaemonTestSupport.h"
#include "support/TextLines.h"

namespace quorvel::e2etest {
namespace {

using testkit::contains;
using testkit::readFile;

constexpr const char* GIO = "/usr/bin/gio";
constexpr const char* VALIDATOR = "/usr/bin/desktop-file-validate";

class HostileTextTest : public DaemonEndToEndTest {
 protected:
  void SetUp() override {
    DaemonEndToEndTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (access(GIO, X_OK) != 0) GTEST_SKIP() << "gio is not installed (libglib2.0-bin)";
    if (access(VALIDATOR, X_OK) != 0) GTEST_SKIP() << "desktop-file-utils is not installed";
    ASSERT_TRUE(platform::FileManager::createDirectory(bin()));
    for (const char* program : {"kioclient5", "xdg-open"}) {
      testkit::writeFile(bin() + "/" + program, "#!/bin/sh\necho \"" + std::string(program) +
                                                    " $*\" >> '" + root() + "/calls'\n");
      ASSERT_EQ(chmod((bin() + "/" + program).c_str(), 0755), 0);
    }
  }

  std::string bin() const { return root() + "/bin"; }

  void sendRaw(const std::string& datagram) {
    std::vector<std::string> arguments = {"--raw", datagram};
    std::vector<std::string> to = destination();
    arguments.insert(arguments.end(), to.begin(), to.end());
    sendWith(arguments);
  }

  // Runs the launcher as GNOME's desktop does and waits for quorvel-open's
  // last word: what it wrote.
  std::string launch(const std::string& launcher, const std::string& lastWord) {
    testkit::DaemonProcess gio;
    std::string whyNot;
    EXPECT_TRUE(gio.start(GIO, {"launch", launcher},
                          {{"PATH", bin() + ":/usr/bin:/bin"}, {"GIO_USE_VFS", "local"}}, &whyNot))
        << whyNot;
    EXPECT_TRUE(testkit::waitFor([&] { return contains(gio.output(), lastWord); }, BOUND))
        << gio.output();
    return gio.output();
  }
};

TEST_F(HostileTextTest, LabelsStayOneLineAndOnlyWholeSharesReachTheFileManager) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({{"239.255.77.83", 47183}}));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  const std::string box = testkit::TEST_ADDRESS;
  auto mounted = [&](const std::string& uuid, const std::string& ip, const std::string& label) {
    return "event:disk_mounted;mac:00:11:22:33:44:01;ip:" + ip + ";uuid:" + uuid +
           ";label:" + label;
  };
  // No launcher at all for an address that a program would take for an
  // option, or that no host name has.
  sendRaw(mounted("u-dash", "-x", "Dash"));
  sendRaw(mounted("u-dot", ".x", "Dot"));
  struct Case {
    std::string label;
    std::string fileName;
  };
  const Case cases[] = {
      {"a\nfile---- evil", "a file---- evil.desktop"},
      {"\x1b[2J\x1b[H", " [2J [H.desktop"},
      {"tab\tcr\rdel\x7f", "tab cr del .desktop"},
      {"share/sub/x.desktop", "share-sub-x.desktop.desktop"},
      {"back\\slash", "back\\slash.desktop"},
      {"USB", "USB.desktop"},
  };
  std::vector<std::string> names;
  int uuid = 0;
  for (const Case& c : cases) {
    sendRaw(mounted("u-" + std::to_string(++uuid), box, c.label));
    names.push_back(c.fileName);
  }
  ASSERT_TRUE(desktopBecomes(names)) << daemon.output();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    std::string complaints;
    std::optional<int> status =
        testkit::runToEnd(VALIDATOR, {desktop() + "/" + c.fileName}, BOUND, &complaints);
    EXPECT_EQ(testkit::describeStatus(status), "exited with 0") << complaints;
    EXPECT_EQ(complaints, "");
  }

  // What is not one share's name is refused before any file manager sees it.
  for (const char* name : {"share-sub-x.desktop.desktop", "back\\slash.desktop"}) {
    SCOPED_TRACE(name);
    const std::string output = launch(desktop() + "/" + std::string(name), "quorvel-open: refused");
    EXPECT_TRUE(contains(output, "a share name holds no")) << output;
  }
  EXPECT_EQ(readFile(root() + "/calls"), "");
  // The plain one gets there, so the refusals are not the set-up's.
  launch(desktop() + "/USB.desktop", "handed");
  EXPECT_EQ(readFile(root() + "/calls"), "kioclient5 exec smb://guest:@" + box + "/USB\n");

  daemon.signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_TRUE(desktopBecomes({}));
}

}  // namespace
}  // namespace quorvel::e2etest
