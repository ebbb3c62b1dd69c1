#include "platform/LauncherFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/CompiledLauncher.h"
#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

namespace quorvel::platform {

namespace {

// The mark's raw value in the [Desktop Entry] group, or none.
std::optional<std::string> markInText(std::string_view text) {
  const std::string key = std::string(CompiledLauncher::MARK_KEY) + "=";
  bool inEntry = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line[0] == '[') {
      inEntry = line == "[Desktop Entry]";
    } else if (inEntry && line.substr(0, key.size()) == key) {
      return std::string(line.substr(key.size()));
    }
  }
  return std::nullopt;
}

UniqueFd openFolder(const std::string& path) {
  return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool splitPath(const std::string& path, std::string& folder, std::string& name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  folder = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
  return !name.empty() && name != "." && name != "..";
}

std::optional<std::string> markIn(int folder, const std::string& name, int* error) {
  RegularFile::Contents file =
      RegularFile::readIn(folder, name, LauncherFile::MAXIMUM_LAUNCHER_BYTES);
  if (error != nullptr) *error = file.error;
  if (!file.wasRead()) return std::nullopt;
  return markInText(file.bytes);
}

}  // namespace

std::optional<std::string> LauncherFile::markAt(const std::string& path) {
  std::string folderPath, name;
  if (!splitPath(path, folderPath, name)) return std::nullopt;
  UniqueFd folder = openFolder(folderPath);
  if (!folder) return std::nullopt;
  return markIn(folder.get(), name, nullptr);
}

bool LauncherFile::isLauncherOf(const std::string& path, const std::string& diskUuid) {
  return markAt(path) == CompiledLauncher::escapeString(diskUuid);
}

LauncherFile::Removal LauncherFile::removeLauncherOf(const std::string& path,
                                                     const std::string& diskUuid) {
  std::string folderPath, name;
  if (!splitPath(path, folderPath, name)) return {Outcome::Failed, EINVAL};
  UniqueFd folder = openFolder(folderPath);
  if (!folder) return {errno == ENOENT ? Outcome::Missing : Outcome::Failed, errno};
  int error = 0;
  std::optional<std::string> mark = markIn(folder.get(), name, &error);
  if (!mark) {
    if (error == ENOENT) return {Outcome::Missing, ENOENT};
    // A symlink (ELOOP), a folder, a FIFO, a huge or unreadable file, or a
    // file without a mark: none of it is ours.
    if (error == 0 || error == ELOOP || error == EINVAL || error == EFBIG || error == EISDIR ||
        error == ENXIO) {
      return {Outcome::NotOurs, 0};
    }
    return {Outcome::Failed, error};
  }
  if (*mark != CompiledLauncher::escapeString(diskUuid)) return {Outcome::NotOurs, 0};
  if (unlinkat(folder.get(), name.c_str(), 0) != 0) {
    return {errno == ENOENT ? Outcome::Missing : Outcome::Failed, errno};
  }
  return {Outcome::Removed, 0};
}

std::vector<std::string> LauncherFile::removeAllMarked(const std::string& folderPath) {
  std::vector<std::string> removed;
  UniqueFd folder = openFolder(folderPath);
  if (!folder) return removed;
  UniqueFd listing(dup(folder.get()));
  if (!listing) return removed;
  DIR* dir = fdopendir(listing.get());
  if (dir == nullptr) return removed;
  // The folder stream owns the duplicate now.
  listing.release();
  const std::string_view extension = ".desktop";
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() <= extension.size() ||
        name.substr(name.size() - extension.size()) != extension) {
      continue;
    }
    names.emplace_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    if (!markIn(folder.get(), name, nullptr)) continue;
    if (unlinkat(folder.get(), name.c_str(), 0) == 0) removed.push_back(name);
  }
  return removed;
}

}  // namespace quorvel::platform
