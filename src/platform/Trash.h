#pragma once

#include <string>

namespace quorvel::platform {

// The user's Trash, after the freedesktop Trash conventions, as the
// desktop's file managers keep it: an item on the home file system goes to
// $XDG_DATA_HOME/Trash, with its info file to restore it from.
//
// Safe from any thread. The underlying library reads XDG_DATA_HOME once per
// process; a process that changes it later keeps the first one.
class Trash {
 public:
  // Moves the item (a symlink itself, never its target) into the Trash.
  // False when it is missing or the Trash refuses it (for instance on a
  // file system that keeps no Trash); the item then stays where it is.
  static bool moveToTrash(const std::string& posixPath);
};

}  // namespace quorvel::platform
