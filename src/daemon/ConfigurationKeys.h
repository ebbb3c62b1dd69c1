#pragma once

#include <array>
#include <string_view>

namespace quorvel {

// The keys of "Quorvel Config.plist". Any other key in the file that is read
// is reported as unknown (a misspelt key would otherwise be ignored without
// a word), so every key that some part of the daemon reads belongs here.
inline constexpr const char* KEY_REFRESH_RATE = "IGMPMembershipRefreshRate";
inline constexpr const char* KEY_JOIN_IGMP = "JoinIGMP";
inline constexpr const char* KEY_MULTICAST_ADDRESSES = "MulticastAddresses";
inline constexpr const char* KEY_DESKTOP_LAUNCHERS = "DesktopLaunchers";
inline constexpr const char* KEY_SIDEBAR_BOOKMARKS = "SidebarBookmarks";
inline constexpr const char* KEY_NOTIFICATIONS = "Notifications";
inline constexpr const char* KEY_MOUNT_SHARES = "MountShares";
// The password of the last guest way to mount a share (quorvel-open, and
// the daemon's mounts).
inline constexpr const char* KEY_GUEST_PASSWORD = "GuestPassword";
// gvfs refuses the guest user with an empty password ("Invalid argument")
// before it reaches the server; a server that maps unknown users to guest
// accepts any password for "guest". Not anybody's secret, but a setting all
// the same (GuestPassword); this is its default.
inline constexpr const char* DEFAULT_GUEST_PASSWORD = "guest";

inline constexpr std::array<std::string_view, 8> KNOWN_CONFIGURATION_KEYS = {
    KEY_REFRESH_RATE,      KEY_JOIN_IGMP,         KEY_MULTICAST_ADDRESSES,
    KEY_DESKTOP_LAUNCHERS, KEY_SIDEBAR_BOOKMARKS, KEY_NOTIFICATIONS,
    KEY_MOUNT_SHARES,      KEY_GUEST_PASSWORD,
};

}  // namespace quorvel
