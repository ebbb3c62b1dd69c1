// Where a disk's launcher goes and what it is called: the names publication
// takes, the share name in its URL, and the removal branch by system
// version, on a launcher publisher of the test's own.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "presentation/LauncherName.h"
#include "presentation/LauncherPublisher.h"
#include "presentation/LauncherPublisherTestPeer.h"
#include "support/Disks.h"
#include "support/TempHome.h"

namespace quorvel {
namespace {

class LauncherPathTest : public testkit::TempHome {
 protected:
  static DiskRef disk(const std::string& label, const std::string& uuid) {
    return testkit::makeDisk(std::string("disk_mounted"), std::string("00:11:22:33:44:55"),
                             std::string("10.0.0.5"), uuid, label);
  }

  std::atomic<int32_t> version_{0x1060};
  LauncherPublisher publisher_{[this] { return version_.load(); },
                               std::string("/usr/bin/quorvel-open")};
  LauncherPublisherTestPeer peer_{publisher_};
};

// Whatever the label, the launcher is one visible file directly inside the
// desktop folder: "/" and ":" become "-", control characters blanks, a
// leading "." a "-", an empty label gets a name, and a long one is cut to
// fit its suffix and ".desktop" into one file name.
TEST(LauncherNameTest, EveryLabelAndCandidateIsOneVisibleFileName) {
  struct Case {
    std::string label;
    int candidate;
    std::string fileName;
  };
  const Case cases[] = {
      {"My Disk", 1, "My Disk.desktop"},
      {"My Disk", 2, "My Disk 2.desktop"},
      {"My Disk", 1000, "My Disk 1000.desktop"},
      {"a/b", 1, "a-b.desktop"},
      {"a:b", 1, "a-b.desktop"},
      {"/", 1, "-.desktop"},
      {std::string("a\0b", 3), 1, "a b.desktop"},
      // What would start a line or move a terminal's cursor in a listing.
      {"a\nfile---- evil", 1, "a file---- evil.desktop"},
      {"\x1b[2J\x1b[H", 1, " [2J [H.desktop"},
      {"cr\rdel\x7f", 1, "cr del .desktop"},
      {"c1\xC2\x85ls\xE2\x80\xA8", 1, "c1 ls .desktop"},
      // Bytes that are not UTF-8 are a file name's own business.
      {"bad\xFF", 1, "bad\xFF.desktop"},
      {"../../x", 1, "-.-..-x.desktop"},
      {"..", 1, "-..desktop"},
      {".", 1, "-.desktop"},
      {".hidden", 1, "-hidden.desktop"},
      {"", 1, "Disk.desktop"},
      {"", 2, "Disk 2.desktop"},
      {"say \"hi\"", 1, "say \"hi\".desktop"},
      {"Müll\\ \t*?", 1, "Müll\\  *?.desktop"},
      {std::string(300, 'L'), 1, std::string(247, 'L') + ".desktop"},
      {std::string(300, 'L'), 1000, std::string(242, 'L') + " 1000.desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("label: " + c.label + ", candidate " + std::to_string(c.candidate));
    const std::string name = LauncherName::fileName(c.label, c.candidate);
    EXPECT_EQ(name, c.fileName);
    EXPECT_LE(name.size(), LauncherName::MAXIMUM_FILE_NAME_BYTES);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find('\0'), std::string::npos);
    EXPECT_NE(name.front(), '.');
  }
}

TEST_F(LauncherPathTest, EachPublicationFollowsTheDesktopFolderAnew) {
  ASSERT_TRUE(publisher_.publish(disk("Disk", "uuid-1")));
  EXPECT_TRUE(testkit::exists(desktop() + "/Disk.desktop"));
  testkit::writeFile(home() + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  ASSERT_TRUE(publisher_.publish(disk("Disk", "uuid-2")));
  EXPECT_TRUE(testkit::exists(home() + "/Bureau/Disk.desktop"));
}

TEST_F(LauncherPathTest, EncodesALabelAsOnePathElement) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {"My Disk", "My%20Disk"},
      {"", ""},
      {"AZaz09-._~!&'()*+,;=:@", "AZaz09-._~!&'()*+,;=:@"},
      {"$HOME", "%24HOME"},  // Xfce would keep the backslash of \$ in Exec
      {"a/b?c#d%e", "a%2Fb%3Fc%23d%25e"},
      {"\"<>[]{}|\\^`", "%22%3C%3E%5B%5D%7B%7D%7C%5C%5E%60"},
      {std::string("\0\n\r\t\x7f", 5), "%00%0A%0D%09%7F"},
      {"M\xc3\xbcll", "M%C3%BCll"},  // not representable in ASCII: its UTF-8 bytes
      {"\xff", "%FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    EXPECT_EQ(peer_._encodeURLString(c.text), c.encoded);
  }
}

TEST_F(LauncherPathTest, VersionThresholdIsTenSix) {
  const std::pair<int32_t, bool> cases[] = {
      {0, false}, {-1, false}, {0x1058, false}, {0x105F, false}, {0x1060, true}, {0x1070, true},
  };
  for (const auto& [version, direct] : cases) {
    SCOPED_TRACE(version);
    version_ = version;
    EXPECT_EQ(peer_.removesLaunchersDirectly(), direct);
  }
}

}  // namespace
}  // namespace quorvel
