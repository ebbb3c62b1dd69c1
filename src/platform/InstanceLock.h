#pragma once

#include <optional>
#include <string>

namespace quorvel::platform {

// One daemon per user and desktop folder: two would each remove the other's
// launchers. The lock is flock(2) on a file named after the user and the
// desktop folder as the kernel resolves it ("quorvel-<folderKey>.lock"), so
// every spelling of one folder ("//", "/./", "sub/..", a symlink) names one
// lock. It lies in the user's own runtime folder /run/user/UID when that is
// a folder of this user that nobody else may write, else in the state
// folder ($XDG_STATE_HOME/quorvel); never where an environment variable
// alone points, so a second daemon with another XDG_RUNTIME_DIR finds the
// same lock. The file is opened without following a symlink or blocking on
// a FIFO, and anything but a regular file of this user at its path is
// refused.
//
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
    REFUSED,         // something that is not a lock file of ours stands at its path
    FAILED,          // the lock file cannot be made or locked; reason says why,
                     // with the system's own error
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
