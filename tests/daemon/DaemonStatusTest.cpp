// The status file's form and what quorvel --status makes of it; and what
// the configuration lookup says about the files it meets.

#include "daemon/DaemonStatus.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/ConfigurationFile.h"
#include "platform/FileManager.h"
#include "support/TempHome.h"

namespace quorvel {
namespace {

DaemonStatus sample() {
  DaemonStatus status;
  status.pid = 4242;
  status.version = "0.1.0";
  status.desktop = "/home/me/Schreibtisch";
  status.written = 1800000000.25;
  status.configuration = "/etc/xdg/Quorvel/Quorvel Config.plist";
  status.folders = {"/home/me/.config/Quorvel", "/etc/xdg/Quorvel"};
  status.listeners = {{"239.255.77.77", 47077, true, {"10.0.0.5", "192.168.1.3"}, "joined on 10.0.0.5, 192.168.1.3"},
                      {"239.255.77.78", 80, false, {}, "not running: its socket cannot be created: Permission denied"}};
  // A label is whatever the box sent: tabs, line feeds, escapes and bytes
  // that are no UTF-8 must survive the file and stay inert on output.
  status.disks = {{"Photos", "10.0.0.20", "u-1", "Photos.desktop", 1800000000.0, 1800000120.0},
                  {"a\tb\nc\\d\x01\xff\"", "box.local", "u-2", "", 1799999990.0, 1800000110.0}};
  return status;
}

TEST(DaemonStatus, TheFileFormKeepsEveryFieldWhole) {
  const DaemonStatus status = sample();
  const std::string text = status.serialize();
  std::optional<DaemonStatus> back = DaemonStatus::parse(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(back->serialize(), text);
  EXPECT_EQ(back->disks.at(1).label, status.disks.at(1).label);
  EXPECT_EQ(back->listeners.at(0).joined, status.listeners.at(0).joined);
  EXPECT_EQ(back->configuration, status.configuration);

  // Half a file, another file, or a record of an unknown kind: not a status.
  for (const std::string& broken :
       {text.substr(0, text.size() / 2), std::string("port = 47077\n"), std::string(),
        text + "disk\tonly two\n", text + "surprise\tx\n", text + "version\t\\q\n"}) {
    EXPECT_FALSE(DaemonStatus::parse(broken)) << broken;
  }
}

TEST(DaemonStatus, TextShowsEachDiskAndControlBytesVisibly) {
  const std::string text = sample().renderText(1800000030.0);
  for (const std::string& line : std::vector<std::string>{
           "Quorvel 0.1.0 is running (process 4242) for the desktop folder /home/me/Schreibtisch\n",
           "Configuration: /etc/xdg/Quorvel/Quorvel Config.plist\n",
           "  group 239.255.77.78 port 80: not running: its socket cannot be created: Permission denied\n",
           "Disks: 2\n",
           "(30 s ago), expires in 90 s\n",
           "  a\\x09b\\x0ac\\d\\x01\xff\" on box.local, launcher none, last report ",
           "(40 s ago), expires in 80 s\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // An expired disk waiting for the next check shows 0, not a negative time.
  EXPECT_NE(sample().renderText(1800000500.0).find("expires in 0 s\n"), std::string::npos);
}

TEST(DaemonStatus, JsonStringsStayValidWhateverTheBytes) {
  struct Case {
    std::string text;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"quote \" and \\", "\"quote \\\" and \\\\\""},
      {"tab\tline\n", "\"tab\\u0009line\\u000a\""},
      {"Schreibtisch \xc3\xa4", "\"Schreibtisch \xc3\xa4\""},  // UTF-8 stays
      {"latin \xe4", "\"latin \\u00e4\""},                      // a stray byte does not
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.text), c.json) << c.text;
}

class ConfigurationReportTest : public testkit::TempHome {
 protected:
  std::string userFile() const { return userSupport() + "/Quorvel Config.plist"; }
  std::string localFile() const { return localSupport() + "/Quorvel Config.plist"; }
};

// What the lookup says about the files it meets; the end-to-end test shows
// the same lines from the daemon.
TEST_F(ConfigurationReportTest, WarningsNameTheFileAndTheKey) {
  const std::string listener =
      "<key>MulticastAddresses</key><array><array><string>239.255.1.1</string>"
      "<integer>47077</integer></array></array>";
  auto plist = [](const std::string& body) {
    return "<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
  };
  struct Case {
    std::string name;
    std::optional<std::string> user;
    std::optional<std::string> local;
    std::optional<std::string> used;  // user, local or none
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"every known key, the switches included",
       plist(listener + "<key>JoinIGMP</key><true/><key>IGMPMembershipRefreshRate</key>"
                        "<integer>60</integer><key>DesktopLaunchers</key><true/>"
                        "<key>SidebarBookmarks</key><false/><key>Notifications</key><true/>"),
       std::nullopt, "user", {}},
      {"an empty user file", plist(""), plist(listener), "local",
       {"File " + userFile() + " is ignored: it holds no keys"}},
      {"unknown keys in the machine-wide file", std::nullopt,
       plist(listener + "<key>Joinigmp</key><true/><key>Extra</key><true/>"), "local",
       {"Unknown key \"Extra\" in " + localFile() + " is ignored",
        "Unknown key \"Joinigmp\" in " + localFile() + " is ignored"}},
      {"a user file without listeners, nothing to hide", plist("<key>JoinIGMP</key><true/>"),
       std::nullopt, "user", {}},
      {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, {}},
  };
  ASSERT_TRUE(platform::FileManager::createDirectory(userSupport()));
  ASSERT_TRUE(platform::FileManager::createDirectory(localSupport()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::removeTree(userFile());
    testkit::removeTree(localFile());
    if (c.user) testkit::writeFile(userFile(), *c.user);
    if (c.local) testkit::writeFile(localFile(), *c.local);
    ConfigurationFile::Reading reading =
        ConfigurationFile::readReporting(ConfigurationFile::Lookup::READ_ONLY);
    std::optional<std::string> used;
    if (c.used) used = *c.used == "user" ? userFile() : localFile();
    EXPECT_EQ(reading.path, used);
    EXPECT_EQ(reading.warnings, c.warnings);
    EXPECT_EQ(reading.folders, (std::vector<std::string>{userSupport(), localSupport()}));
  }
}

}  // namespace
}  // namespace quorvel
