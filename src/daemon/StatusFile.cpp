#include "daemon/StatusFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/UniqueFd.h"
#include "log/Logger.h"
#include "platform/FileManager.h"
#include "platform/InstanceLock.h"

namespace quorvel {

namespace {

double wallClockNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// 0, or the errno of the step that failed.
int writeWhole(const std::string& path, const std::string& contents) {
  const std::string temporary = path + ".new";
  (void)unlink(temporary.c_str());
  UniqueFd file(
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) return errno;
  if (!writeAll(file.get(), contents)) {
    int error = errno;
    (void)unlink(temporary.c_str());
    return error;
  }
  if (close(file.release()) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    (void)unlink(temporary.c_str());
    return error;
  }
  return 0;
}

}  // namespace

StatusFile::StatusFile(std::string path, std::string desktop) : path_(std::move(path)) {
  MutexLock guard(lock_);
  status_.pid = getpid();
  status_.version = QUORVEL_VERSION;
  status_.desktop = std::move(desktop);
}

std::optional<std::string> StatusFile::pathFor(const std::string& desktopFolder) {
  return platform::InstanceLock::statusPath(desktopFolder);
}

void StatusFile::setListeners(std::optional<std::string> configuration,
                              std::vector<std::string> folders,
                              std::vector<DaemonStatus::Listener> listeners) {
  MutexLock guard(lock_);
  status_.configuration = std::move(configuration);
  status_.folders = std::move(folders);
  status_.listeners = std::move(listeners);
  writeLocked();
}

void StatusFile::setDisks(std::vector<DaemonStatus::ListedDisk> disks) {
  MutexLock guard(lock_);
  status_.disks = std::move(disks);
  writeLocked();
}

void StatusFile::setProblems(std::vector<DaemonStatus::Problem> problems) {
  MutexLock guard(lock_);
  status_.problems = std::move(problems);
  writeLocked();
}

void StatusFile::remove() {
  MutexLock guard(lock_);
  removed_ = true;
  (void)unlink(path_.c_str());
}

void StatusFile::writeLocked() {
  if (removed_) return;
  status_.written = wallClockNow();
  int error = writeWhole(path_, status_.serialize());
  if (error == 0) {
    failureLogged_ = false;
  } else if (!failureLogged_) {
    failureLogged_ = true;
    Logger::logMessage("The status file " + path_ + " cannot be written: " +
                           platform::FileManager::errorText(error) +
                           "; quorvel --status will not show this daemon",
                       LOG_TYPE_WARNING);
  }
}

}  // namespace quorvel
