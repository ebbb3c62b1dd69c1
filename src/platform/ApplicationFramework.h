#pragma once

#include <string>

namespace quorvel::platform {

// What the launcher icons need before first use: a connection to the D-Bus
// session bus, through which GIO reaches the desktop's metadata service.
// Returns false when there is no session bus; the daemon runs on, and icons
// then stay unset.
// whyNot, when given, is told why not.
bool loadApplicationFramework(std::string* whyNot = nullptr);

}  // namespace quorvel::platform
