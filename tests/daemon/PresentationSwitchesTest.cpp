#include "daemon/PresentationSwitches.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PropertyList.h"

namespace quorvel {
namespace {

// Each switch is on unless its key says otherwise, read as any boolean of
// the configuration is.
TEST(PresentationSwitchesTest, KeysSwitchEachWayOnlyWhenGiven) {
  struct Case {
    std::string dictionary;
    bool launchers, bookmarks, notifications;
  };
  const std::vector<Case> cases = {
      {"", true, true, true},
      {"<key>DesktopLaunchers</key><false/>", false, true, true},
      {"<key>SidebarBookmarks</key><integer>0</integer><key>Notifications</key><string>no</string>",
       true, false, false},
      {"<key>Notifications</key><string>YES</string><key>DesktopLaunchers</key><true/>", true,
       true, true},
      {"<key>SidebarBookmarks</key><array/>", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dictionary);
    const std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + c.dictionary +
                             "</dict></plist>";
    auto config = platform::parsePropertyList(text);
    ASSERT_TRUE(config.has_value());
    PresentationSwitches ways = PresentationSwitches::read(config);
    EXPECT_EQ(ways.desktopLaunchers, c.launchers);
    EXPECT_EQ(ways.sidebarBookmarks, c.bookmarks);
    EXPECT_EQ(ways.notifications, c.notifications);
  }
  PresentationSwitches none = PresentationSwitches::read(std::nullopt);
  EXPECT_TRUE(none.desktopLaunchers && none.sidebarBookmarks && none.notifications);
}

// Mounting shares is the one way that is off unless the key turns it on;
// the guest password is a text, "guest" otherwise.
TEST(PresentationSwitchesTest, SharesAreMountedOnlyWhenAskedFor) {
  struct Case {
    std::string dictionary;
    bool mountShares;
    std::string guestPassword;
  };
  const std::vector<Case> cases = {
      {"", false, "guest"},
      {"<key>MountShares</key><true/>", true, "guest"},
      {"<key>MountShares</key><string>YES</string><key>GuestPassword</key><string></string>", true,
       ""},
      {"<key>MountShares</key><false/><key>GuestPassword</key><integer>7</integer>", false,
       "guest"},
      {"<key>GuestPassword</key><string>visitor</string>", false, "visitor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dictionary);
    auto config = platform::parsePropertyList(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + c.dictionary + "</dict></plist>");
    ASSERT_TRUE(config.has_value());
    PresentationSwitches ways = PresentationSwitches::read(config);
    EXPECT_EQ(ways.mountShares, c.mountShares);
    EXPECT_EQ(ways.guestPassword, c.guestPassword);
  }
  EXPECT_FALSE(PresentationSwitches::read(std::nullopt).mountShares);
}

}  // namespace
}  // namespace quorvel
