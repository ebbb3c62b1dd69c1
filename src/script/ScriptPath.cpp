#include "script/ScriptPath.h"

#include <vector>

namespace quorvel::script {

namespace {

// The two forms differ only in which of "/" and ":" separates.
std::string swapSeparators(const std::string& text) {
  std::string swapped = text;
  for (char& c : swapped) {
    if (c == '/') {
      c = ':';
    } else if (c == ':') {
      c = '/';
    }
  }
  return swapped;
}

}  // namespace

std::optional<std::string> ScriptPath::fromPosix(const std::string& posixPath) {
  if (posixPath.empty() || posixPath[0] != '/') return std::nullopt;
  return swapSeparators(posixPath.substr(1));
}

std::string ScriptPath::toPosix(const std::string& scriptPath) {
  return "/" + swapSeparators(scriptPath);
}

std::optional<std::string> ScriptPath::folderFromPosix(const std::string& posixFolder) {
  if (posixFolder.empty() || posixFolder[0] != '/') return std::nullopt;
  std::string folder;
  size_t at = 0;
  while (at < posixFolder.size()) {
    size_t end = posixFolder.find('/', at);
    if (end == std::string::npos) end = posixFolder.size();
    std::string component = posixFolder.substr(at, end - at);
    if (!component.empty() && component != ".") folder += swapSeparators(component) + ":";
    at = end + 1;
  }
  return folder;
}

std::optional<std::string> ScriptPath::itemPath(const std::string& scriptPath, bool nameRequired) {
  if (scriptPath.find('\0') != std::string::npos) return std::nullopt;
  std::string path = scriptPath;
  if (!path.empty() && path.back() == ':') {
    if (nameRequired) return std::nullopt;
    path.pop_back();
  }
  if (path.empty()) return std::nullopt;
  size_t at = 0;
  while (true) {
    size_t end = path.find(':', at);
    std::string component = path.substr(at, end == std::string::npos ? end : end - at);
    if (component.empty() || component == "." || component == "..") return std::nullopt;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return toPosix(path);
}

}  // namespace quorvel::script
