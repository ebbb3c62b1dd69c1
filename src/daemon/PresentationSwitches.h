#pragma once

#include <optional>

namespace quorvel {

class PropertyValue;

// Which ways of showing a disk the configuration switches on: the keys
// "DesktopLaunchers", "SidebarBookmarks" and "Notifications", booleans
// (boolValue), each on when the key is missing.
//
// A plain value read at start, on the main thread.
struct PresentationSwitches {
  bool desktopLaunchers = true;
  bool sidebarBookmarks = true;
  bool notifications = true;

  static PresentationSwitches read(const std::optional<PropertyValue>& config);
};

}  // namespace quorvel
