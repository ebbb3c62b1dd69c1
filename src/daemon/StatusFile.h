#pragma once

#include <string>
#include <vector>

#include "base/Mutex.h"
#include "daemon/DaemonStatus.h"

namespace quorvel {

// The running daemon's status file, which `quorvel --status` reads: a small
// file in the runtime folder beside the single-instance lock, mode 0600,
// written whole under a temporary name and renamed over the old one, so a
// reader never sees half of it. A file rather than a service on the session
// bus, because the daemon also runs without a session bus (it only loses
// the trust marks then), and a reader then needs to learn the most.
//
// Threads: the main thread sets the listener part after each listener
// set-up, the event-processing thread the disk part after each turn that
// changed the list; each rewrites the file under the one lock. After
// remove(), at the end of the teardown, nothing is written again.
class StatusFile {
 public:
  // The file at `path`, for a daemon of this process serving `desktop`.
  StatusFile(std::string path, std::string desktop);

  // The configuration file used (none: none found), the folders looked in,
  // and the listeners as the last set-up left them.
  void setListeners(std::optional<std::string> configuration, std::vector<std::string> folders,
                    std::vector<DaemonStatus::Listener> listeners) EXCLUDES(lock_);
  void setDisks(std::vector<DaemonStatus::ListedDisk> disks) EXCLUDES(lock_);
  // The problems that stand (log/ProblemReport).
  void setProblems(std::vector<DaemonStatus::Problem> problems) EXCLUDES(lock_);
  // Removes the file for good.
  void remove() EXCLUDES(lock_);

  const std::string& path() const { return path_; }

  // The file a daemon for `desktopFolder` writes, read by the status
  // command; none without a folder for it.
  static std::optional<std::string> pathFor(const std::string& desktopFolder);

 private:
  void writeLocked() REQUIRES(lock_);

  const std::string path_;
  Mutex lock_;
  DaemonStatus status_ GUARDED_BY(lock_);
  bool removed_ GUARDED_BY(lock_) = false;
  // One failure to write is logged; the next success clears it.
  bool failureLogged_ GUARDED_BY(lock_) = false;
};

}  // namespace quorvel
