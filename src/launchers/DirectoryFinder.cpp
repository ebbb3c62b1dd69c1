#include "launchers/DirectoryFinder.h"

#include "platform/FileManager.h"
#include "platform/StandardFolders.h"

namespace quorvel {

namespace {

constexpr const char* SUPPORT_DIRECTORY_NAME = "Quorvel";

}  // namespace

std::optional<std::string> DirectoryFinder::desktopDirectory() {
  auto paths =
      platform::searchPathForDirectoriesInDomains(platform::FOLDER_DESKTOP, platform::DOMAIN_USER);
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
