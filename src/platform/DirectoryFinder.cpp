#include "platform/DirectoryFinder.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "base/Mutex.h"
#include "platform/FileManager.h"

namespace quorvel::platform {

namespace {

constexpr const char* SUPPORT_DIRECTORY_NAME = "Quorvel";

// The desktop folder is looked up several times for each launcher, so a
// user-dirs.dirs that is passed over is reported once, and again only after
// it was read normally in between or is passed over for another reason.
std::atomic<DirectoryFinder::PassedOverReporter> gReporter{nullptr};
Mutex gReportLock;
std::string gLastReport GUARDED_BY(gReportLock);

void reportPassedOver(const std::optional<PassedOverFile>& passedOver) {
  std::string report;
  if (passedOver) report = passedOver->path + "\n" + passedOver->reason;
  MutexLock guard(gReportLock);
  if (report == gLastReport) return;
  gLastReport = report;
  DirectoryFinder::PassedOverReporter reporter = gReporter.load();
  if (passedOver && reporter != nullptr) reporter(*passedOver);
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

void DirectoryFinder::setPassedOverReporter(PassedOverReporter reporter) {
  gReporter.store(reporter);
}

std::optional<std::string> DirectoryFinder::desktopDirectory() {
  std::optional<PassedOverFile> passedOver;
  auto paths = searchPathForDirectoriesInDomains(FOLDER_DESKTOP, DOMAIN_USER, &passedOver);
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
  for (const std::string& path : searchPathForDirectoriesInDomains(FOLDER_APPLICATION_SUPPORT,
                                                                     DOMAIN_LOCAL)) {
    if (auto folder = availableFolder(path + "/" + SUPPORT_DIRECTORY_NAME)) {
      folders.push_back(*folder);
    }
  }
  return folders;
}

std::optional<std::string> DirectoryFinder::UserApplicationSupportDirectory() {
  return _findOrCreateDirectory(FOLDER_APPLICATION_SUPPORT, DOMAIN_USER, SUPPORT_DIRECTORY_NAME);
}

std::optional<std::string> DirectoryFinder::userApplicationSupportDirectoryIfAny() {
  return _findDirectory(FOLDER_APPLICATION_SUPPORT, DOMAIN_USER, SUPPORT_DIRECTORY_NAME);
}

std::optional<std::string> DirectoryFinder::_findDirectory(
    uint64_t folder, uint64_t domain, const std::optional<std::string>& component) {
  auto paths = searchPathForDirectoriesInDomains(folder, domain);
  if (paths.empty()) return std::nullopt;
  std::string path = paths.front();
  if (component) path += "/" + *component;
  return availableFolder(path);
}

std::optional<std::string> DirectoryFinder::_findOrCreateDirectory(
    uint64_t folder, uint64_t domain, const std::optional<std::string>& component) {
  auto paths = searchPathForDirectoriesInDomains(folder, domain);
  if (paths.empty()) return std::nullopt;
  std::string path = paths.front();
  if (component) path += "/" + *component;
  if (!FileManager::createDirectory(path)) return std::nullopt;
  return path;
}

}  // namespace quorvel::platform
