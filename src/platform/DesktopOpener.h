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

  // Hands an smb:// URL to KIO, for desktops whose GIO cannot mount it (KDE
  // without gvfs-backends): "kioclient5 exec URL", which KIO's smb worker
  // mounts and Dolphin shows, else "xdg-open URL", which hands it to the
  // desktop's own opener. Each is waited for at most `bound` seconds; one
  // still running then has taken the URL. True when one took it; `used`
  // names it.
  static bool handToKio(const std::string& url, int boundSeconds, std::string* used,
                        std::string* whyNot);
};

}  // namespace quorvel::platform
