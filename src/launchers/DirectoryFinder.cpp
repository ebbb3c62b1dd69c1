#include "launchers/DirectoryFinder.h"

#include "log/Logger.h"
#include "platform/FileManager.h"
#include "platform/Mutex.h"
#include "platform/StandardFolders.h"

namespace quorvel {

namespace {

constexpr const char* SUPPORT_DIRECTORY_NAME = "Quorvel";

// The desktop folder is looked up several times for each launcher, so a
// user-dirs.dirs that is passed over is reported once, and again only after
// it was read normally in between or is passed over for another reason.
platform::Mutex gReportLock;
std::string gLastReport GUARDED_BY(gReportLock);

void reportPassedOver(const std::optional<platform::PassedOverFile>& passedOver) {
  std::string report;
  if (passedOver) report = Logger::ignoredFileMessage(passedOver->path, passedOver->reason);
  platform::MutexLock guard(gReportLock);
  if (report == gLastReport) return;
  gLastReport = report;
  if (!report.empty()) Logger::logMessage(report, LOG_TYPE_WARNING);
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

std::optional<std::string> DirectoryFinder::LocalApplicationSupportDirectory() {
  return _findOrCreateDirectory(platform::FOLDER_APPLICATION_SUPPORT, platform::DOMAIN_LOCAL,
                                SUPPORT_DIRECTORY_NAME);
}

std::optional<std::string> DirectoryFinder::UserApplicationSupportDirectory() {
  return _findOrCreateDirectory(platform::FOLDER_APPLICATION_SUPPORT, platform::DOMAIN_USER,
                                SUPPORT_DIRECTORY_NAME);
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
