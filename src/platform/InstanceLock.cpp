#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/FileManager.h"
#include "platform/StandardFolders.h"
#include "platform/UniqueFd.h"

namespace quorvel::platform {

namespace {

// FNV-1a: the same path gives the same name in every build.
uint64_t hashOf(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::optional<std::string> lockDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &info) == 0 &&
      S_ISDIR(info.st_mode)) {
    return std::string(runtime);
  }
  auto cache = userCacheDirectory();
  if (!cache) return std::nullopt;
  return *cache + "/Quorvel";
}

// The lock file and the status file share their folder and name.
std::optional<std::string> pathWithExtension(const std::string& desktopFolder,
                                             const char* extension) {
  auto directory = lockDirectory();
  if (!directory) return std::nullopt;
  char name[64];
  std::snprintf(name, sizeof name, "quorvel-%016llx.%s",
                static_cast<unsigned long long>(hashOf(desktopFolder)), extension);
  return *directory + "/" + name;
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
  if (!FileManager::createDirectory(directory)) {
    result.reason = "its folder cannot be made";
    return result;
  }
  UniqueFd file(open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!file) {
    result.reason = FileManager::errorText(errno);
    return result;
  }
  struct stat info {};
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    result.reason = "it is not a regular file";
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
