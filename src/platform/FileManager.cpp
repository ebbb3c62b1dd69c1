#include "platform/FileManager.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::platform {

bool FileManager::itemExists(const std::string& path) {
  struct stat info{};
  return lstat(path.c_str(), &info) == 0;
}

bool FileManager::isFolder(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileManager::createDirectory(const std::string& path) {
  return createDirectory(path, 0777) == 0;
}

int FileManager::createDirectory(const std::string& path, mode_t mode) {
  if (path.empty()) return ENOENT;
  size_t at = 0;
  while (true) {
    at = path.find('/', at + 1);
    std::string prefix = path.substr(0, at);
    if (!prefix.empty() && mkdir(prefix.c_str(), mode) != 0) {
      int error = errno;
      if (error != EEXIST) return error;
      struct stat info{};
      if (stat(prefix.c_str(), &info) != 0) return errno;
      if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    }
    if (at == std::string::npos) return 0;
  }
}

std::unordered_set<std::string> FileManager::namesIn(const std::string& folder) {
  std::unordered_set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(std::move(name));
  }
  closedir(dir);
  return names;
}

std::string FileManager::errorText(int error) {
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace quorvel::platform
