#include "presentation/DesktopScriptHost.h"

#include <utility>

#include "platform/DesktopOpener.h"
#include "platform/FileManager.h"
#include "platform/Trash.h"

namespace quorvel {

DesktopScriptHost::DesktopScriptHost(DesktopLookup desktopFolder, const LauncherDetails* details)
    : desktopFolder_(std::move(desktopFolder)), details_(details) {}

std::optional<std::string> DesktopScriptHost::desktopFolder() {
  if (!desktopFolder_) return std::nullopt;
  return desktopFolder_();
}

bool DesktopScriptHost::itemExists(const std::string& posixPath) {
  return platform::FileManager::itemExists(posixPath);
}

bool DesktopScriptHost::moveToTrash(const std::string& posixPath) {
  return platform::Trash::moveToTrash(posixPath);
}

bool DesktopScriptHost::openLocation(const std::string& url) {
  return platform::DesktopOpener::openLocation(url);
}

bool DesktopScriptHost::storeLauncher(const std::string& posixPath, const std::string& url) {
  if (details_ != nullptr) return CompiledLauncher::store(posixPath, url, *details_);
  LauncherDetails named;
  named.name = posixPath.substr(posixPath.rfind('/') + 1);
  const std::string extension = ".desktop";
  if (named.name.size() > extension.size() &&
      named.name.compare(named.name.size() - extension.size(), extension.size(), extension) ==
          0) {
    named.name.resize(named.name.size() - extension.size());
  }
  return CompiledLauncher::store(posixPath, url, named);
}

}  // namespace quorvel
