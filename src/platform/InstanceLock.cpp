#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/UniqueFd.h"
#include "platform/FileManager.h"
#include "platform/StandardFolders.h"

namespace quorvel::platform {

namespace {

constexpr mode_t LOCK_FOLDER_MODE = 0700;

// The runtime folder that systemd-logind makes for the user: a real folder
// of ours that nobody else may write.
std::optional<std::string> userRuntimeDirectory() {
  const std::string path = "/run/user/" + std::to_string(getuid());
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::nullopt;
  }
  return path;
}

std::optional<std::string> lockDirectory() {
  if (auto runtime = userRuntimeDirectory()) return runtime;
  auto state = userStateDirectory();
  if (!state) return std::nullopt;
  return *state + "/quorvel";
}

// The lock file and the status file share their folder and name.
std::optional<std::string> pathWithExtension(const std::string& desktopFolder,
                                             const char* extension) {
  auto directory = lockDirectory();
  if (!directory) return std::nullopt;
  return *directory + "/quorvel-" + folderKey(desktopFolder) + "." + extension;
}

}  // namespace

std::optional<std::string> InstanceLock::lockPath(const std::string& desktopFolder) {
  return pathWithExtension(desktopFolder, "lock");
}

std::optional<std::string> InstanceLock::statusPath(const std::string& desktopFolder) {
  return pathWithExtension(desktopFolder, "status");
}

bool InstanceLock::isHeld(const std::string& desktopFolder) {
  auto path = lockPath(desktopFolder);
  if (!path) return false;
  UniqueFd file(open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) return false;
  int result;
  while ((result = flock(file.get(), LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
  }
  // Taken: nobody held it. Closing the descriptor lets go again.
  return result != 0 && errno == EWOULDBLOCK;
}

InstanceLock::Result InstanceLock::acquire(const std::string& desktopFolder) {
  Result result;
  auto path = lockPath(desktopFolder);
  if (!path) {
    result.reason = "there is no folder for the lock file";
    return result;
  }
  result.path = *path;
  const std::string directory = path->substr(0, path->find_last_of('/'));
  if (int error = FileManager::createDirectory(directory, LOCK_FOLDER_MODE); error != 0) {
    result.reason = "its folder " + directory + " cannot be made: " + FileManager::errorText(error);
    return result;
  }
  UniqueFd file(open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                                        O_NOCTTY, 0600));
  if (!file) {
    const int error = errno;
    // A symlink (ELOOP), a folder or a socket at the path: not ours to use,
    // and not a reason for two daemons to run.
    if (error == ELOOP || error == EISDIR || error == ENXIO || error == EEXIST) {
      result.outcome = Outcome::REFUSED;
      result.reason = "it is not a regular file";
    } else {
      result.reason = FileManager::errorText(error);
    }
    return result;
  }
  struct stat info {};
  if (fstat(file.get(), &info) != 0) {
    result.reason = FileManager::errorText(errno);
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.outcome = Outcome::REFUSED;
    result.reason = "it is not a regular file";
    return result;
  }
  if (info.st_uid != geteuid()) {
    result.outcome = Outcome::REFUSED;
    result.reason = "it belongs to another user";
    return result;
  }
  while (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if (error == EINTR) continue;
    if (error == EWOULDBLOCK) {
      result.outcome = Outcome::HELD_ELSEWHERE;
    } else {
      result.reason = FileManager::errorText(error);
    }
    return result;
  }
  // Never closed: the lock lasts as long as the process.
  (void)file.release();
  result.outcome = Outcome::TAKEN;
  return result;
}

}  // namespace quorvel::platform
