// What the configuration lookup says about the files it meets; the
// end-to-end test shows the same lines from the daemon.

#include "daemon/ConfigurationFile.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FileManager.h"
#include "support/TempHome.h"

namespace quorvel {
namespace {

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
