#include "platform/StandardFolders.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/RegularFile.h"

namespace quorvel::platform {

namespace {

// An XDG variable counts only when it is set to an absolute path.
std::optional<std::string> absoluteEnvironmentPath(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An absolute XDG variable, else the given folder inside the home folder.
std::optional<std::string> xdgHome(const char* variable, const char* inHome) {
  if (auto configured = absoluteEnvironmentPath(variable)) return withoutTrailingSlashes(*configured);
  auto home = homeDirectory();
  if (!home) return std::nullopt;
  return withoutTrailingSlashes(*home) + inHome;
}

std::optional<std::string> userConfigHome() { return xdgHome("XDG_CONFIG_HOME", "/.config"); }

// Every absolute entry of XDG_CONFIG_DIRS, in order; /etc/xdg when it is
// unset, empty or names no absolute folder.
std::vector<std::string> localConfigDirectories() {
  std::vector<std::string> folders;
  if (const char* dirs = std::getenv("XDG_CONFIG_DIRS")) {
    std::stringstream entries(dirs);
    std::string entry;
    while (std::getline(entries, entry, ':')) {
      if (entry.empty() || entry[0] != '/') continue;
      entry = withoutTrailingSlashes(entry);
      if (std::find(folders.begin(), folders.end(), entry) == folders.end()) {
        folders.push_back(entry);
      }
    }
  }
  if (folders.empty()) folders.push_back("/etc/xdg");
  return folders;
}

std::optional<std::string> desktopFolder(std::optional<PassedOverFile>* passedOver) {
  auto home = homeDirectory();
  if (!home) return std::nullopt;
  if (auto config = userConfigHome()) {
    const std::string path = *config + "/user-dirs.dirs";
    RegularFile::Contents file = RegularFile::read(path, MAXIMUM_USER_DIRS_FILE_SIZE);
    if (file.wasRead()) {
      if (auto desktop = parseUserDirsEntry(file.bytes, "XDG_DESKTOP_DIR", *home)) {
        return lexicallyNormalPath(*desktop);
      }
    } else if (file.refused() && passedOver != nullptr) {
      *passedOver = PassedOverFile{path, file.reason};
    }
  }
  return lexicallyNormalPath(*home + "/Desktop");
}

// FNV-1a: the same text gives the same number in every build.
uint64_t hashOf(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::optional<std::string> userStateDirectory() {
  return xdgHome("XDG_STATE_HOME", "/.local/state");
}

std::string lexicallyNormalPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::vector<std::string> parts;
  std::stringstream components(path);
  std::string part;
  while (std::getline(components, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string normal;
  for (const std::string& each : parts) normal += "/" + each;
  return normal.empty() ? "/" : normal;
}

std::string resolvedFolderPath(const std::string& folder) {
  char resolved[PATH_MAX];
  if (!folder.empty() && realpath(folder.c_str(), resolved) != nullptr) return resolved;
  return lexicallyNormalPath(folder);
}

std::string folderKey(const std::string& folder) {
  char key[17];
  std::snprintf(key, sizeof key, "%016llx",
                static_cast<unsigned long long>(
                    hashOf(std::to_string(getuid()) + ":" + resolvedFolderPath(folder))));
  return key;
}

std::optional<std::string> userCacheDirectory() { return xdgHome("XDG_CACHE_HOME", "/.cache"); }

std::optional<std::string> userDataDirectory() {
  return xdgHome("XDG_DATA_HOME", "/.local/share");
}

std::optional<std::string> homeDirectory() {
  if (auto home = absoluteEnvironmentPath("HOME")) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::string(result->pw_dir);
}

std::optional<std::string> parseUserDirsEntry(const std::string& fileText, const std::string& key,
                                              const std::string& home) {
  std::optional<std::string> found;
  std::stringstream lines(fileText);
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
    at = line.find_first_not_of(" \t", at + key.size());
    if (at == std::string::npos || line[at] != '=') continue;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line[at] != '"') continue;
    ++at;

    std::string path;
    if (line.compare(at, 5, "$HOME") == 0) {
      at += 5;
      path = withoutTrailingSlashes(home);
      if (at < line.size() && line[at] != '/' && line[at] != '"') continue;  // $HOMEX
    } else if (at >= line.size() || line[at] != '/') {
      continue;
    }
    bool closed = false;
    for (; at < line.size(); ++at) {
      char c = line[at];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\' && at + 1 < line.size()) c = line[++at];
      path += c;
    }
    if (!closed || path.empty()) continue;
    found = withoutTrailingSlashes(path);  // a later line wins, as in the shell
  }
  return found;
}

std::vector<std::string> searchPathForDirectoriesInDomains(
    uint64_t folder, uint64_t domain, std::optional<PassedOverFile>* passedOver) {
  if (folder == FOLDER_APPLICATION_SUPPORT && domain == DOMAIN_LOCAL) {
    return localConfigDirectories();
  }
  std::optional<std::string> path;
  if (folder == FOLDER_DESKTOP && domain == DOMAIN_USER) {
    path = desktopFolder(passedOver);
  } else if (folder == FOLDER_APPLICATION_SUPPORT && domain == DOMAIN_USER) {
    path = userConfigHome();
  }
  if (!path) return {};
  return {withoutTrailingSlashes(*path)};
}

}  // namespace quorvel::platform
