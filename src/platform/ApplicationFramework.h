#pragma once

namespace quorvel::platform {

// What the launcher icons need before first use: a connection to the D-Bus
// session bus, through which GIO reaches the desktop's metadata service.
// Returns false when there is no session bus; the daemon runs on, and icons
// then stay unset.
bool loadApplicationFramework();

}  // namespace quorvel::platform
