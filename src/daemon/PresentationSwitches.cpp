#include "daemon/PresentationSwitches.h"

#include "base/PropertyValue.h"
#include "daemon/ConfigurationKeys.h"
#include "daemon/ValueReading.h"

namespace quorvel {

PresentationSwitches PresentationSwitches::read(
    const std::optional<PropertyValue>& config) {
  auto lookUp = [&config](const char* key, bool missing) {
    const PropertyValue* value = config ? config->find(key) : nullptr;
    return value != nullptr ? boolValue(value) : missing;
  };
  PresentationSwitches switches;
  switches.desktopLaunchers = lookUp(KEY_DESKTOP_LAUNCHERS, true);
  switches.sidebarBookmarks = lookUp(KEY_SIDEBAR_BOOKMARKS, true);
  switches.notifications = lookUp(KEY_NOTIFICATIONS, true);
  switches.mountShares = lookUp(KEY_MOUNT_SHARES, false);
  if (const PropertyValue* value = config ? config->find(KEY_GUEST_PASSWORD) : nullptr) {
    if (const std::string* text = value->asString()) switches.guestPassword = *text;
  }
  return switches;
}

}  // namespace quorvel
