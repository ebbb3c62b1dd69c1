#include "daemon/ConfigurationFile.h"

#include "launchers/DirectoryFinder.h"
#include "log/Logger.h"
#include "platform/PropertyList.h"

namespace quorvel {

namespace {

std::optional<std::string> pathIn(const std::optional<std::string>& directory) {
  if (!directory) return std::nullopt;
  return *directory + "/" + ConfigurationFile::FILE_NAME;
}

std::optional<platform::PropertyValue> readFile(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::string refusal;
  std::optional<platform::PropertyValue> config = platform::readPropertyListFile(*path, &refusal);
  if (!refusal.empty()) {
    Logger::logMessage(Logger::ignoredFileMessage(*path, refusal), LOG_TYPE_WARNING);
  }
  return config;
}

}  // namespace

std::optional<std::string> ConfigurationFile::userPath() {
  return pathIn(DirectoryFinder::UserApplicationSupportDirectory());
}

std::optional<std::string> ConfigurationFile::localPath() {
  return pathIn(DirectoryFinder::LocalApplicationSupportDirectory());
}

std::vector<std::string> ConfigurationFile::paths() {
  std::vector<std::string> result;
  for (const std::optional<std::string>& path : {userPath(), localPath()}) {
    if (path) result.push_back(*path);
  }
  return result;
}

std::optional<platform::PropertyValue> ConfigurationFile::read() {
  std::optional<platform::PropertyValue> user = readFile(userPath());
  if (user && !user->asDictionary()->empty()) return user;
  return readFile(localPath());
}

}  // namespace quorvel
