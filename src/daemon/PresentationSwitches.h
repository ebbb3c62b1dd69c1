#pragma once

#include <optional>
#include <string>

namespace quorvel {

class PropertyValue;

// Which ways of showing a disk the configuration switches on: the keys
// "DesktopLaunchers", "SidebarBookmarks" and "Notifications", booleans
// (boolValue), each on when the key is missing; and "MountShares", off when
// missing (a mount on arrival connects to a LAN host no user asked for).
// With them, the guest password of the last way to mount a share:
// "GuestPassword" when it is a text, else "guest".
//
// A plain value read at start, on the main thread.
struct PresentationSwitches {
  bool desktopLaunchers = true;
  bool sidebarBookmarks = true;
  bool notifications = true;
  bool mountShares = false;
  std::string guestPassword = DEFAULT_GUEST_PASSWORD;

  // gvfs refuses the guest user with an empty password before it reaches
  // the server; a server that maps unknown users to the guest takes any
  // password for "guest". Not anybody's secret, but a setting all the same.
  static constexpr const char* DEFAULT_GUEST_PASSWORD = "guest";

  static PresentationSwitches read(const std::optional<PropertyValue>& config);
};

}  // namespace quorvel
