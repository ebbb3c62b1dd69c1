#pragma once

#include <string>

namespace quorvel::platform {

// Opens a URL with the desktop's opener: "gio open", falling back to
// "xdg-open" when gio is missing or fails. Both are found on PATH and run
// without a shell, the URL passed as one argument; the call waits for them
// (they hand the URL to the handler and return).
//
// No state: safe from any thread.
class DesktopOpener {
 public:
  // True when an opener took the URL. A URL with a NUL byte, or one that an
  // opener would read as an option (a leading "-"), is refused.
  static bool openLocation(const std::string& url);
};

}  // namespace quorvel::platform
