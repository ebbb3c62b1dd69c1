#include "presentation/DirectoryFinder.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/Mutex.h"
#include "log/Logger.h"
#include "platform/FileManager.h"
#include "platform/StandardFolders.h"

namespace quorvel {

namespace {

constexpr const char* SUPPORT_DIRECTORY_NAME = "Quorvel";

// The desktop folder is looked up several times for each launcher, so a
// user-dirs.dirs that is passed over is reported once, and again only after
// it was read normally in between or is passed over for another reason.
Mutex gReportLock;
std::string gLastReport GUARDED_BY(gReportLock);

void reportPassedOver(const std::optional<platform::PassedOverFile>& passedOver) {
  std::string report;
  if (passedOver) report = Logger::ignoredFileMessage(passedOver->path, passedOver->reason);
  MutexLock guard(gReportLock);
  if (report == gLastReport) return;
  gLastReport = report;
  if (!report.empty()) Logger::logMessage(report, LOG_TYPE_WARNING);
}

// The path, unless something that is no folder stands there or in a
// parent's place. A missing folder holds no file, which is what a reader
// wants to hear.
std::optional<std::string> availableFolder(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return std::nullopt;
  } else if (errno != ENOENT) {
    return std::nullopt;
  }
  return path;
}

}  // namespace

std::optional<std::string> DirectoryFinder::desktopDirectory() {
  std::optional<platform::PassedOverFile> passedOver;
  auto paths = platform::searchPathForDirectoriesInDomains(platform::FOLDER_DESKTOP,
                                                           platform::DOMAIN_USER, &passedOver);
  reportPassedOver(passedOver);
  if (paths.empty()) return std::nullopt;
  return paths.front();
}

std::optional<std::string> DirectoryFinder::LocalApplicationSupportDirectory(
    const std::string& fileName) {
  const std::vector<std::string> folders = localApplicationSupportDirectories();
  for (const std::string& folder : folders) {
    struct stat info {};
    if (lstat((folder + "/" + fileName).c_str(), &info) == 0) return folder;
  }
  if (folders.empty()) return std::nullopt;
  return folders.front();
}

std::vector<std::string> DirectoryFinder::localApplicationSupportDirectories() {
  std::vector<std::string> folders;
  for (const std::string& path : platform::searchPathForDirectoriesInDomains(
           platform::FOLDER_APPLICATION_SUPPORT, platform::DOMAIN_LOCAL)) {
    if (auto folder = availableFolder(path + "/" + SUPPORT_DIRECTORY_NAME)) {
      folders.push_back(*folder);
    }
  }
  return folders;
}

std::optional<std::string> DirectoryFinder::UserApplicationSupportDirectory() {
  return _findOrCreateDirectory(platform::FOLDER_APPLICATION_SUPPORT, platform::DOMAIN_USER,
                                SUPPORT_DIRECTORY_NAME);
}

std::optional<std::string> DirectoryFinder::userApplicationSupportDirectoryIfAny() {
  return _findDirectory(platform::FOLDER_APPLICATION_SUPPORT, platform::DOMAIN_USER,
                        SUPPORT_DIRECTORY_NAME);
}

std::optional<std::string> DirectoryFinder::_findDirectory(
    uint64_t folder, uint64_t domain, const std::optional<std::string>& component) {
  auto paths = platform::searchPathForDirectoriesInDomains(folder, domain);
  if (paths.empty()) return std::nullopt;
  std::string path = paths.front();
  if (component) path += "/" + *component;
  return availableFolder(path);
}

std::optional<std::string> DirectoryFinder::_findOrCreateDirectory(
    uint64_t folder, uint64_t domain, const std::optional<std::string>& component) {
  auto paths = platform::searchPathForDirectoriesInDomains(folder, domain);
  if (paths.empty()) return std::nullopt;
  std::string path = paths.front();
  if (component) path += "/" + *component;
  if (!platform::FileManager::createDirectory(path)) return std::nullopt;
  return path;
}

}  // namespace quorvel
