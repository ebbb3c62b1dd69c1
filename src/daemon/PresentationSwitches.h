#pragma once

#include <optional>
#include <string>

#include "daemon/ConfigurationKeys.h"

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

  static PresentationSwitches read(const std::optional<PropertyValue>& config);
};

}  // namespace quorvel
