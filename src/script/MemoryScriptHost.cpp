#include "script/MemoryScriptHost.h"

#include <utility>

namespace quorvel::script {

namespace {

// The folder that holds the path: "/a/b" is in "/a", "/a" in "/".
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

bool isInside(const std::string& path, const std::string& folder) {
  if (folder == "/") return path != "/";
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace

MemoryScriptHost::MemoryScriptHost(std::optional<std::string> desktopFolder)
    : desktopFolder_(std::move(desktopFolder)) {
  items_["/"].folder = true;
  if (desktopFolder_) addFolder(*desktopFolder_);
}

void MemoryScriptHost::addFolder(const std::string& posixPath) {
  if (posixPath.empty() || posixPath[0] != '/') return;
  std::string path = posixPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path != "/") addFolder(parentOf(path));
  items_[path].folder = true;
}

void MemoryScriptHost::addItem(const std::string& posixPath) {
  if (posixPath.empty() || posixPath[0] != '/' || posixPath == "/") return;
  addFolder(parentOf(posixPath));
  items_[posixPath] = Item{};
}

std::optional<std::string> MemoryScriptHost::launcherAt(const std::string& posixPath) const {
  auto found = items_.find(posixPath);
  if (found == items_.end()) return std::nullopt;
  return found->second.launcherURL;
}

std::vector<std::string> MemoryScriptHost::paths() const {
  std::vector<std::string> all;
  for (const auto& [path, item] : items_) all.push_back(path);
  return all;
}

std::optional<std::string> MemoryScriptHost::desktopFolder() { return desktopFolder_; }

bool MemoryScriptHost::itemExists(const std::string& posixPath) {
  return items_.count(posixPath) != 0;
}

bool MemoryScriptHost::moveToTrash(const std::string& posixPath) {
  // The root is never trashed: the Trash lives below it.
  if (posixPath == "/" || items_.count(posixPath) == 0) return false;
  std::erase_if(items_, [&](const auto& entry) {
    return entry.first == posixPath || isInside(entry.first, posixPath);
  });
  trashed_.push_back(posixPath);
  return true;
}

bool MemoryScriptHost::openLocation(const std::string& url) {
  opened_.push_back(url);
  return true;
}

bool MemoryScriptHost::storeLauncher(const std::string& posixPath, const std::string& url) {
  if (posixPath == "/" || items_.count(posixPath) != 0) return false;
  auto folder = items_.find(parentOf(posixPath));
  if (folder == items_.end() || !folder->second.folder) return false;
  items_[posixPath] = Item{false, url};
  return true;
}

}  // namespace quorvel::script
