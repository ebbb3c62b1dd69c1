#include "platform/FileManager.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::platform {

namespace {

// nftw keeps no user pointer; each walk is one call on one thread.
thread_local int tFirstRemovalError = 0;

int removeEntry(const char* path, const struct stat* /*info*/, int type, FTW* /*walk*/) {
  int result = (type == FTW_DP) ? rmdir(path) : unlink(path);
  if (result != 0 && tFirstRemovalError == 0) tFirstRemovalError = errno;
  return 0;  // go on: remove as much as can be removed
}

}  // namespace

bool FileManager::itemExists(const std::string& path) {
  struct stat info{};
  return lstat(path.c_str(), &info) == 0;
}

std::optional<std::string> FileManager::removeItem(const std::string& path) {
  struct stat info{};
  if (lstat(path.c_str(), &info) != 0) return errorText(errno);
  if (!S_ISDIR(info.st_mode)) {
    if (unlink(path.c_str()) != 0) return errorText(errno);
    return std::nullopt;
  }
  // Depth first, never following a symlink: a link inside the tree is
  // removed itself and its target is left alone.
  tFirstRemovalError = 0;
  if (nftw(path.c_str(), &removeEntry, 32, FTW_DEPTH | FTW_PHYS) != 0 && tFirstRemovalError == 0) {
    tFirstRemovalError = errno;
  }
  if (tFirstRemovalError != 0) return errorText(tFirstRemovalError);
  return std::nullopt;
}

bool FileManager::createDirectory(const std::string& path) {
  if (path.empty()) return false;
  size_t at = 0;
  while (true) {
    at = path.find('/', at + 1);
    std::string prefix = path.substr(0, at);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0777) != 0) {
      if (errno != EEXIST) return false;
      struct stat info{};
      if (stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    }
    if (at == std::string::npos) return true;
  }
}

std::string FileManager::errorText(int error) {
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace quorvel::platform
