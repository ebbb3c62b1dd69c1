#pragma once

#include <optional>
#include <string>

namespace quorvel::platform {

// One daemon per user and desktop folder: two would each remove the other's
// launchers. The lock is flock(2) on a file named after the desktop folder
// ("quorvel-<16 hex digits of a hash of its path>.lock") in
// $XDG_RUNTIME_DIR, else in the icon cache folder ($XDG_CACHE_HOME/Quorvel).
// The kernel lets go of the lock when its holder's descriptor closes, so a
// killed daemon never blocks the next one, whatever file it leaves behind.
//
// Taken once, on the main thread, before the daemon touches the desktop;
// the descriptor stays open (close-on-exec) until the process ends.
class InstanceLock {
 public:
  enum class Outcome {
    TAKEN,           // this process holds the lock now
    HELD_ELSEWHERE,  // another process holds it
    FAILED,          // the lock file cannot be made or locked; reason says why
  };
  struct Result {
    Outcome outcome = Outcome::FAILED;
    std::string path;  // the lock file, when one could be named
    std::string reason;
  };

  static Result acquire(const std::string& desktopFolder);

  // The lock file for a desktop folder, or none without a folder for it.
  static std::optional<std::string> lockPath(const std::string& desktopFolder);
  // The status file of the daemon that holds that lock: the same folder and
  // name, ending in ".status".
  static std::optional<std::string> statusPath(const std::string& desktopFolder);

  // True while some process holds the lock for the desktop folder. Creates
  // nothing: a missing lock file is a lock nobody holds.
  static bool isHeld(const std::string& desktopFolder);
};

}  // namespace quorvel::platform
