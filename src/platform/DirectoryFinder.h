#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/StandardFolders.h"

namespace quorvel::platform {

// Locates the user's desktop folder and the daemon's support directories,
// the folder "Quorvel" in the user's and in the machine's configuration
// folders. The user's support directory is created, with its parents, each
// time the daemon asks for it. The machine-wide ones are only located: they
// are the package's to make, and a daemon or tool run as root must not make
// one again after a purge. The desktop is only located.
//
// There is a machine-wide support directory in each entry of
// XDG_CONFIG_DIRS, and a file is looked for in each in turn: sessions put
// folders of their own first (Plasma ~/.config/kdedefaults, Ubuntu
// /etc/xdg/xdg-ubuntu), which hold no Quorvel files.
//
// A user-dirs.dirs that is passed over is told to the reporter handed in
// (the daemon logs it), once, and again only after it was read normally in
// between or is passed over for another reason.
//
// No cache: every call searches afresh, from any thread.
class DirectoryFinder {
 public:
  using PassedOverReporter = void (*)(const PassedOverFile& passedOver);
  // Set once at start, before any lookup; none (the default) tells nobody.
  static void setPassedOverReporter(PassedOverReporter reporter);

  static std::optional<std::string> desktopDirectory();
  // The machine-wide support directory for one file: the first whose
  // folder holds an item of that name, else the first of them all (where
  // the file would be); none when there is no machine-wide one at all.
  static std::optional<std::string> LocalApplicationSupportDirectory(const std::string& fileName);
  // Every machine-wide support directory, best first, leaving out those
  // where something that is no folder stands in the way.
  static std::vector<std::string> localApplicationSupportDirectories();
  static std::optional<std::string> UserApplicationSupportDirectory();
  // The user's support directory without creating it, for the tools that
  // only read: the path when the folder exists or is merely missing, none
  // when something that is no folder stands in the way.
  static std::optional<std::string> userApplicationSupportDirectoryIfAny();

  static std::optional<std::string> _findOrCreateDirectory(uint64_t folder, uint64_t domain,
                                                           const std::optional<std::string>& component);
  // The same search without creating anything (see
  // userApplicationSupportDirectoryIfAny).
  static std::optional<std::string> _findDirectory(uint64_t folder, uint64_t domain,
                                                   const std::optional<std::string>& component);
};

}  // namespace quorvel::platform
