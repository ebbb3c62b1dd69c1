#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "controller/LauncherTestSupport.h"
#include "formats/CompiledLauncher.h"
#include "platform/FileManager.h"
#include "platform/Image.h"
#include "support/LauncherWay.h"
#include "support/LogCapture.h"

namespace quorvel {
namespace {

using testkit::exists;
using testkit::listFolder;
using testkit::readFile;
using testkit::commandOutput;
using testkit::onPath;
using testkit::writeFile;

// Fixture sizes tell which file was loaded (see tests/fixtures/icons).
constexpr int BITMAP_ICO = 16;
constexpr int PNG_ENTRY_ICO = 48;  // gdk-pixbuf's own ico loader would give 8
constexpr int APPLE_ICNS = 32;
constexpr int NONE = 0;

using LauncherIconTest = testkit::LauncherTest;

// The word that follows marker in text, up to the next blank; empty when
// the marker is missing.
std::string wordAfter(const std::string& text, const std::string& marker) {
  size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  size_t end = text.find_first_of(" \t\r\n", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// "icon-" and 64 lower-case hex digits of a SHA-256, then ".png".
bool isContentName(const std::string& name) {
  if (name.size() != 5 + 64 + 4 || name.rfind("icon-", 0) != 0) return false;
  if (name.compare(69, 4, ".png") != 0) return false;
  return name.find_first_not_of("0123456789abcdef", 5) == 69;
}

TEST_F(LauncherIconTest, CandidatesInOrderFileNameBeforeFolder) {
  struct Case {
    const char* what;
    const char* localIco;
    const char* userIco;
    const char* localIcns;
    const char* userIcns;
    int size;
  };
  const Case cases[] = {
      {".ico beats .icns", nullptr, "bitmap.ico", "apple.icns", nullptr, BITMAP_ICO},
      {"local beats user", "bitmap.ico", "png-entry.ico", nullptr, nullptr, BITMAP_ICO},
      {"local .icns beats user .icns", nullptr, nullptr, "apple.icns", "bitmap.ico", APPLE_ICNS},
      {"a non-image is passed over", "not-an-image", "png-entry.ico", nullptr, nullptr,
       PNG_ENTRY_ICO},
      {"down to the last candidate", "not-an-image", "not-an-image", "not-an-image", "apple.icns",
       APPLE_ICNS},
      {"nothing loads", "not-an-image", nullptr, nullptr, "not-an-image", NONE},
      {"no icon file at all", nullptr, nullptr, nullptr, nullptr, NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::removeTree(localSupport());
    testkit::removeTree(userSupport());
    ASSERT_TRUE(platform::FileManager::createDirectory(localSupport()));
    ASSERT_TRUE(platform::FileManager::createDirectory(userSupport()));
    if (c.localIco) installFixture(c.localIco, localSupport() + "/icon.ico");
    if (c.userIco) installFixture(c.userIco, userSupport() + "/icon.ico");
    if (c.localIcns) installFixture(c.localIcns, localSupport() + "/icon.icns");
    if (c.userIcns) installFixture(c.userIcns, userSupport() + "/icon.icns");

    std::unique_ptr<platform::Image> image = publisherPeer()._getImage();
    if (c.size == NONE) {
      EXPECT_EQ(image, nullptr);
    } else {
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->width(), c.size);
      EXPECT_EQ(image->height(), c.size);
    }
  }
}

TEST_F(LauncherIconTest, UnavailableSupportDirectoryIsPassedOverAndMissingOnesAreMade) {
  writeFile(localSupport(), "a file where the folder should be");
  testkit::removeTree(home() + "/.config");
  EXPECT_EQ(publisherPeer()._getImage(), nullptr);
  EXPECT_TRUE(exists(userSupport()));  // made on the way

  installFixture("png-entry.ico", userSupport() + "/icon.ico");
  auto image = publisherPeer()._getImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), PNG_ENTRY_ICO);
}

// The launcher names its icon by the absolute path of a content-named PNG
// copy in the cache; publishing again reuses the copy, and the one line
// about the icon names the file it came from.
TEST_F(LauncherIconTest, LauncherNamesTheCachedPngCopy) {
  installFixture("apple.icns", localSupport() + "/icon.icns");
  testkit::LogCapture log;
  DiskRef disk = makeDisk("$(touch CANARY)/../x");
  peer()._mountDisk(disk);
  EXPECT_TRUE(exists(launcher("$(touch CANARY)-..-x")));
  std::vector<std::string> cached = listFolder(home() + "/.cache/Quorvel");
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_TRUE(isContentName(cached[0])) << cached[0];
  EXPECT_NE(readFile(launcher("$(touch CANARY)-..-x"))
                .find("\nIcon=" + home() + "/.cache/Quorvel/" + cached[0] + "\n"),
            std::string::npos);
  auto copy = platform::Image::loadFromFile(home() + "/.cache/Quorvel/" + cached[0]);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->width(), APPLE_ICNS);

  // The same icon again reuses its copy.
  peer()._mountDisk(makeDisk("Again", "uuid-2"));
  EXPECT_EQ(listFolder(home() + "/.cache/Quorvel"), cached);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].text, "Using the launcher icon " + localSupport() + "/icon.icns");
}

const char* const HELPER_VARIABLE = "QUORVEL_ICON_METADATA_HELPER";

// The trust marks are read back the way a file manager reads them, through
// gvfs on a session bus. The test binary runs itself again under
// dbus-run-session (LauncherIconMetadataHelper below) so that GIO sees the
// bus from its first use on; the helper shares this test's temporary HOME
// and writes what `gio info` reports to a file for this test to check.
TEST_F(LauncherIconTest, TrustMarksReadBackThroughGio) {
  if (std::string why = whyNoMetadataService(); !why.empty()) GTEST_SKIP() << why;
  const std::string self = selfProgram();
  ASSERT_FALSE(self.empty());

  installFixture("bitmap.ico", userSupport() + "/icon.ico");
  const std::string report = root() + "/helper-report";
  const std::string command =
      std::string(HELPER_VARIABLE) + "=" + testkit::shellQuote(report) +
      " dbus-run-session -- " + testkit::shellQuote(self) +
      " --gtest_also_run_disabled_tests --gtest_filter=LauncherIconMetadataHelper.* >" +
      testkit::shellQuote(root() + "/helper-output") + " 2>&1";
  int status = std::system(command.c_str());
  const std::string text = readFile(report);
  // The metadata daemon writes to this HOME once more as its bus goes away;
  // it must be gone before the HOME is removed.
  std::string daemon = wordAfter(text, "metadata daemon (uint32 ");
  daemon = daemon.substr(0, daemon.find_first_not_of("0123456789"));
  if (!daemon.empty()) {
    const std::string process = "/proc/" + daemon;
    EXPECT_TRUE(testkit::waitFor([&] { return !exists(process); })) << "gvfsd-metadata stays";
  }
  ASSERT_EQ(status, 0) << readFile(root() + "/helper-output");
  ASSERT_TRUE(exists(report)) << readFile(root() + "/helper-output");

  EXPECT_EQ(wordAfter(text, "metadata::trusted: "), "true") << text;
  const std::string path = launcher("Disk");
  gchar* digest = nullptr;
  {
    const std::string bytes = readFile(path);
    digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                         reinterpret_cast<const guchar*>(bytes.data()),
                                         bytes.size());
  }
  EXPECT_EQ(wordAfter(text, "metadata::xfce-exe-checksum: "), digest) << text;
  g_free(digest);
  EXPECT_EQ(wordAfter(text, "custom-icon"), "") << "no custom icon is set any more";
  EXPECT_EQ(wordAfter(text, "untrusted-notice: "), "0") << text;
}

// Disabled so that CTest does not list it: only the test above runs it.
TEST(LauncherIconMetadataHelper, DISABLED_PublishAndReportTheTrustMarks) {
  const char* report = std::getenv(HELPER_VARIABLE);
  if (report == nullptr) {
    GTEST_SKIP() << "runs only under dbus-run-session, started by "
                    "LauncherIconTest.CustomIconReadsBackThroughGio";
  }
  Controller::Options options;
  options.startEventThread = false;
  testkit::addLauncherWay(options);
  auto controller = Controller::create(options);
  ASSERT_NE(controller, nullptr);
  ControllerTestPeer peer(controller);
  DiskRef disk = testkit::LauncherTest::makeDisk("Disk");
  testkit::LogCapture log(true);
  peer._mountDisk(disk);
  ASSERT_TRUE(disk->launcherPath());
  const std::string path = *disk->launcherPath();
  ASSERT_TRUE(exists(path));

  std::string output;
  testkit::waitFor([&] {
    output = commandOutput("gio info -a 'metadata::*' " + testkit::shellQuote(path) + " 2>&1");
    return output.find("metadata::xfce-exe-checksum:") != std::string::npos;
  }, std::chrono::seconds(5));
  size_t notices = 0;
  for (const std::string& line : log.texts()) {
    if (line.rfind(testkit::TRUST_NOTICE_PREFIX, 0) == 0) ++notices;
  }
  output += "\nuntrusted-notice: " + std::to_string(notices) + "\n";
  // For the parent test, which waits for the metadata daemon to end.
  output += "metadata daemon " + commandOutput(
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.gtk.vfs.Metadata 2>&1");
  writeFile(report, output);
}

}  // namespace
}  // namespace quorvel
