#pragma once

#include <string>
#include <vector>

namespace quorvel::platform {

// The desktop session the program runs in, as the session starter tells it
// in XDG_CURRENT_DESKTOP: a colon-separated list of names, most specific
// first ("ubuntu:GNOME", "X-Cinnamon", "KDE"). Read afresh on each call;
// safe from any thread.
class DesktopSession {
 public:
  // The names, in order, empty ones left out.
  static std::vector<std::string> currentDesktops();
  // True when the list names KDE.
  static bool isKde();
};

}  // namespace quorvel::platform
