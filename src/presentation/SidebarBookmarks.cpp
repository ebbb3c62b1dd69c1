#include "presentation/SidebarBookmarks.h"

#include <algorithm>
#include <random>
#include <utility>

#include "base/TextRules.h"
#include "log/LogText.h"
#include "log/Logger.h"
#include "platform/FileManager.h"
#include "platform/ReplaceableFile.h"
#include "platform/StandardFolders.h"
#include "platform/XbelPlaces.h"

namespace quorvel {

namespace {

using platform::ReplaceableFile;

// A file manager that keeps rewriting the file gets this many tries.
constexpr int MAXIMUM_ATTEMPTS = 8;
constexpr const char* BOOKMARK_ICON = "drive-removable-media";
constexpr mode_t GTK_FOLDER_MODE = 0700;

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Where the line starts in the contents (the last whole line equal to it),
// or npos.
size_t findLine(const std::string& contents, const std::string& line) {
  size_t found = std::string::npos;
  size_t start = 0;
  while (start <= contents.size()) {
    size_t end = contents.find('\n', start);
    size_t length = (end == std::string::npos ? contents.size() : end) - start;
    if (contents.compare(start, length, line) == 0 && length == line.size()) found = start;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return found;
}

std::string newMark() {
  std::random_device random;
  static const char* HEX = "0123456789abcdef";
  std::string mark;
  for (int i = 0; i < 4; ++i) {
    unsigned value = random();
    for (int j = 0; j < 8; ++j, value >>= 4) mark += HEX[value & 0xF];
  }
  return mark;
}

platform::XbelBookmark xbelBookmarkOf(const BookmarkRecord::Entry& entry) {
  return {entry.href, entry.title, BOOKMARK_ICON, entry.mark};
}

}  // namespace

SidebarBookmarks::SidebarBookmarks() : SidebarBookmarks(Options()) {}

SidebarBookmarks::SidebarBookmarks(Options options) : options_(std::move(options)) {}

std::optional<std::string> SidebarBookmarks::gtkBookmarksPath() {
  auto config = platform::searchPathForDirectoriesInDomains(platform::FOLDER_APPLICATION_SUPPORT,
                                                            platform::DOMAIN_USER);
  if (config.empty()) return std::nullopt;
  return config.front() + "/gtk-3.0/bookmarks";
}

std::optional<std::string> SidebarBookmarks::kdePlacesPath() {
  auto data = platform::userDataDirectory();
  if (!data) return std::nullopt;
  return *data + "/user-places.xbel";
}

std::string SidebarBookmarks::shareUrl(const std::string& host, const std::string& label) {
  return "smb://" + host + "/" + percentEncodePathElement(label);
}

void SidebarBookmarks::loadRecord() {
  if (loaded_) return;
  record_ = BookmarkRecord::load();
  loaded_ = true;
}

void SidebarBookmarks::saveRecord() {
  std::string whyNot;
  if (!record_.save(&whyNot)) {
    Logger::logMessage("Could not write the bookmark record: " + whyNot, LOG_TYPE_ERROR);
  }
}

void SidebarBookmarks::warnOnce(const std::string& line) {
  if (warned_.insert(line).second) Logger::logMessage(line, LOG_TYPE_WARNING);
}

SidebarBookmarks::Edit SidebarBookmarks::editFile(const std::string& path,
                                                  const Transform& transform, const char* kind) {
  for (int attempt = 0; attempt < MAXIMUM_ATTEMPTS; ++attempt) {
    ReplaceableFile::Reading reading = ReplaceableFile::read(path, MAXIMUM_FILE_SIZE);
    using Read = ReplaceableFile::ReadOutcome;
    if (reading.outcome == Read::REFUSED) {
      warnOnce("Left the " + std::string(kind) + " " + path + " alone: " + reading.reason);
      return Edit::FAILED;
    }
    if (reading.outcome == Read::FAILED) {
      Logger::logMessage("Could not read the " + std::string(kind) + " " + path + ": " +
                             reading.reason,
                         LOG_TYPE_ERROR);
      return Edit::FAILED;
    }
    const ReplaceableFile::Snapshot& snapshot = reading.snapshot;
    std::optional<std::string> next = transform(snapshot.contents, snapshot.exists);
    if (!next) return Edit::NOTHING;
    std::string whyNot;
    std::function<void()> hook;
    if (options_.beforeReplace) hook = [this, &path] { options_.beforeReplace(path); };
    switch (ReplaceableFile::replace(snapshot, *next, &whyNot, hook)) {
      case ReplaceableFile::Outcome::REPLACED:
        return Edit::DONE;
      case ReplaceableFile::Outcome::CHANGED_MEANWHILE:
        continue;
      case ReplaceableFile::Outcome::FAILED:
        Logger::logMessage("Could not update the " + std::string(kind) + " " + path + ": " + whyNot,
                           LOG_TYPE_ERROR);
        return Edit::FAILED;
    }
  }
  Logger::logMessage("Could not update the " + std::string(kind) + " " + path +
                         ": it kept changing while it was edited",
                     LOG_TYPE_ERROR);
  return Edit::FAILED;
}

bool SidebarBookmarks::publish(const DiskRef& disk) {
  if (!disk) return true;
  const std::string label = disk->label().value_or(std::string());
  const std::string url = shareUrl(disk->ipAddress().value_or(std::string()), label);
  const std::string name = displayName(label);
  MutexLock guard(lock_);
  loadRecord();
  publishGtk(disk, url, name);
  publishKde(disk, url, name);
  // A bookmark that could not be added keeps no disk from being listed.
  return true;
}

void SidebarBookmarks::publishGtk(const DiskRef& disk, const std::string& url,
                                  const std::string& name) {
  auto path = gtkBookmarksPath();
  if (!path) return;
  const std::string folder = folderOf(*path);
  if (!platform::FileManager::isFolder(folder)) {
    if (int error = platform::FileManager::createDirectory(folder, GTK_FOLDER_MODE); error != 0) {
      Logger::logMessage("Could not update the bookmarks file " + *path + ": " +
                             platform::FileManager::errorText(error),
                         LOG_TYPE_ERROR);
      return;
    }
    record_.createdFolders.insert(folder);
  }
  BookmarkRecord::Entry entry;
  entry.kind = BookmarkRecord::Kind::GTK;
  entry.file = *path;
  entry.uuid = disk->uuid().value_or(std::string());
  entry.line = url + " " + name;
  bool created = false;
  // Recorded before the line can appear, so that a daemon killed right
  // after the rename still has it swept at the next start.
  record_.entries.push_back(entry);
  const bool hadCreatedMark = record_.createdFiles.count(*path) != 0;
  if (!platform::FileManager::itemExists(*path)) record_.createdFiles.insert(*path);
  saveRecord();
  Edit edit = editFile(
      *path,
      [&](const std::string& contents, bool exists) -> std::optional<std::string> {
        // The user's own bookmark of the same share is theirs: no second one.
        if (findLine(contents, entry.line) != std::string::npos) return std::nullopt;
        created = !exists;
        entry.joined = !contents.empty() && contents.back() != '\n';
        return contents + (entry.joined ? "\n" : "") + entry.line + "\n";
      },
      "bookmarks file");
  record_.entries.pop_back();
  if (!created && !hadCreatedMark) record_.createdFiles.erase(*path);
  if (edit == Edit::DONE) record_.entries.push_back(entry);
  saveRecord();
}

void SidebarBookmarks::publishKde(const DiskRef& disk, const std::string& url,
                                  const std::string& name) {
  auto path = kdePlacesPath();
  if (!path) return;
  if (!platform::XbelPlaces::isKdeSession() && !platform::FileManager::itemExists(*path)) return;
  BookmarkRecord::Entry entry;
  entry.kind = BookmarkRecord::Kind::XBEL;
  entry.file = *path;
  entry.uuid = disk->uuid().value_or(std::string());
  entry.href = url;
  entry.title = name;
  entry.mark = newMark();
  bool created = false;
  record_.entries.push_back(entry);
  const bool hadCreatedMark = record_.createdFiles.count(*path) != 0;
  if (!platform::FileManager::itemExists(*path)) record_.createdFiles.insert(*path);
  saveRecord();
  std::string refusal;
  Edit edit = editFile(
      *path,
      [&](const std::string& contents, bool exists) -> std::optional<std::string> {
        created = !exists;
        return platform::XbelPlaces::withBookmark(
            exists ? contents : platform::XbelPlaces::emptyDocument(), xbelBookmarkOf(entry),
            &refusal);
      },
      "places file");
  if (edit == Edit::NOTHING && !refusal.empty()) {
    warnOnce("Left the places file " + *path + " alone: " + refusal);
  }
  record_.entries.pop_back();
  if (!created && !hadCreatedMark) record_.createdFiles.erase(*path);
  if (edit == Edit::DONE) record_.entries.push_back(entry);
  saveRecord();
}

bool SidebarBookmarks::removeEntry(const BookmarkRecord::Entry& entry) {
  bool removed = false;
  std::string result;
  Edit edit;
  if (entry.kind == BookmarkRecord::Kind::GTK) {
    edit = editFile(
        entry.file,
        [&](const std::string& contents, bool exists) -> std::optional<std::string> {
          if (!exists) return std::nullopt;
          size_t start = findLine(contents, entry.line);
          if (start == std::string::npos) return std::nullopt;
          size_t end = std::min(contents.size(), start + entry.line.size() + 1);
          // The line feed put before the line when the file lacked its last
          // one goes with it.
          if (entry.joined && end == contents.size() && start > 0) --start;
          result = contents.substr(0, start) + contents.substr(end);
          return result;
        },
        "bookmarks file");
  } else {
    edit = editFile(
        entry.file,
        [&](const std::string& contents, bool exists) -> std::optional<std::string> {
          if (!exists) return std::nullopt;
          auto next = platform::XbelPlaces::withoutBookmark(contents, xbelBookmarkOf(entry));
          if (next) result = *next;
          return next;
        },
        "places file");
  }
  removed = edit == Edit::DONE;
  if (removed) {
    removeIfCreatedAndEmpty(entry.file, entry.kind == BookmarkRecord::Kind::GTK
                                            ? std::string()
                                            : platform::XbelPlaces::emptyDocument());
  }
  return removed;
}

void SidebarBookmarks::removeIfCreatedAndEmpty(const std::string& file,
                                               const std::string& emptyContents) {
  const bool stillOurs = std::any_of(record_.entries.begin(), record_.entries.end(),
                                     [&](const auto& other) { return other.file == file; });
  // Another of our bookmarks in the file counts as empty only once it goes.
  if (stillOurs || record_.createdFiles.count(file) == 0) return;
  record_.createdFiles.erase(file);
  ReplaceableFile::Reading reading = ReplaceableFile::read(file, MAXIMUM_FILE_SIZE);
  if (reading.outcome != ReplaceableFile::ReadOutcome::READ ||
      reading.snapshot.contents != emptyContents) {
    return;
  }
  std::string whyNot;
  if (ReplaceableFile::remove(reading.snapshot, &whyNot) != ReplaceableFile::Outcome::REPLACED) {
    return;
  }
  const std::string folder = folderOf(file);
  if (record_.createdFolders.erase(folder) != 0) ReplaceableFile::removeEmptyFolder(folder);
}

void SidebarBookmarks::withdraw(const DiskRef& listed, RemovalReason /*reason*/) {
  if (!listed) return;
  const std::string uuid = listed->uuid().value_or(std::string());
  MutexLock guard(lock_);
  loadRecord();
  std::vector<BookmarkRecord::Entry> mine;
  auto& entries = record_.entries;
  for (auto it = entries.begin(); it != entries.end();) {
    if (it->uuid == uuid) {
      mine.push_back(*it);
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
  if (mine.empty()) return;
  // Out of the record only after the file no longer holds it: a daemon
  // killed in between sweeps it at the next start.
  for (const BookmarkRecord::Entry& entry : mine) removeEntry(entry);
  saveRecord();
}

void SidebarBookmarks::removeLeftovers() {
  MutexLock guard(lock_);
  loaded_ = false;
  loadRecord();
  // Nothing recorded, nothing written: a daemon that never added a
  // bookmark leaves no state folder.
  if (record_.entries.empty() && record_.createdFiles.empty() && record_.createdFolders.empty()) {
    return;
  }
  std::vector<BookmarkRecord::Entry> leftovers = std::move(record_.entries);
  record_.entries.clear();
  for (const BookmarkRecord::Entry& entry : leftovers) {
    if (!removeEntry(entry)) continue;
    const std::string name = entry.kind == BookmarkRecord::Kind::GTK
                                 ? entry.line.substr(entry.line.find(' ') + 1)
                                 : entry.title;
    Logger::logMessage("Removed the bookmark " + escapeForLog(name) + " from " + entry.file +
                           ", left behind by an earlier run",
                       LOG_TYPE_INFORMATION);
  }
  // Files made by an earlier run that hold nothing of ours any more.
  for (const std::string& file : std::set<std::string>(record_.createdFiles)) {
    removeIfCreatedAndEmpty(file, file.size() >= 5 && file.compare(file.size() - 5, 5, ".xbel") == 0
                                      ? platform::XbelPlaces::emptyDocument()
                                      : std::string());
  }
  record_.createdFolders.clear();
  saveRecord();
}

}  // namespace quorvel
