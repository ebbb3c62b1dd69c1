#include "presentation/SidebarBookmarks.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
  size_t fileBytes = 0;
  bool rewrite = true;
  record_ = BookmarkRecord::load(&fileBytes, &rewrite);
  journal_.reset();
  if (auto file = BookmarkRecord::path()) {
    journal_.emplace(*file, BookmarkRecord::HEADER);
    journal_->loaded(fileBytes, record_.lines(), rewrite);
  }
  loaded_ = true;
}

void SidebarBookmarks::changeRecord(const std::vector<std::string>& added,
                                    const std::vector<std::string>& removed, bool flush) {
  if (added.empty() && removed.empty()) return;
  int error = 0;
  const bool written =
      journal_ && journal_->append(added, removed, flush, [this]() NO_THREAD_SAFETY_ANALYSIS {
        // What a batch is still taking out holds until it is out.
        std::vector<std::string> lines = record_.lines();
        for (const auto& [file, pending] : pending_) {
          for (const Removal& removal : pending.removals) {
            lines.push_back(BookmarkRecord::lineOf(removal.entry));
          }
        }
        return lines;
      }, &error);
  if (!written) {
    Logger::logMessage("Could not write the bookmark record: " +
                           (journal_ ? journal_->path() + ": " + platform::FileManager::errorText(error)
                                     : std::string("there is no home folder")),
                       LOG_TYPE_ERROR);
  }
}

void SidebarBookmarks::rewriteRecord() {
  int error = 0;
  if (journal_ && !journal_->rewrite(record_.lines(), &error)) {
    Logger::logMessage("Could not write the bookmark record: " + journal_->path() + ": " +
                           platform::FileManager::errorText(error),
                       LOG_TYPE_ERROR);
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
  queueGtk(disk, url, name);
  queueKde(disk, url, name);
  if (batchDepth_ == 0) flush();
  // A bookmark that could not be added keeps no disk from being listed.
  return true;
}

void SidebarBookmarks::beginBatch() {
  MutexLock guard(lock_);
  ++batchDepth_;
}

void SidebarBookmarks::endBatch() {
  MutexLock guard(lock_);
  if (batchDepth_ > 0 && --batchDepth_ > 0) return;
  flush();
}

void SidebarBookmarks::queueGtk(const DiskRef& disk, const std::string& url,
                                const std::string& name) {
  auto path = gtkBookmarksPath();
  if (!path) return;
  BookmarkRecord::Entry entry;
  entry.kind = BookmarkRecord::Kind::GTK;
  entry.file = *path;
  entry.uuid = disk->uuid().value_or(std::string());
  entry.line = url + " " + name;
  // The disk is back: its line is wanted again.
  for (auto it = removedLines_.begin(); it != removedLines_.end();) {
    it = it->second == entry.uuid || it->first == entry.line ? removedLines_.erase(it) : ++it;
  }
  PendingFile& pending = pending_[*path];
  pending.kind = BookmarkRecord::Kind::GTK;
  pending.adds.push_back(std::move(entry));
}

void SidebarBookmarks::queueKde(const DiskRef& disk, const std::string& url,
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
  PendingFile& pending = pending_[*path];
  pending.kind = BookmarkRecord::Kind::XBEL;
  pending.adds.push_back(std::move(entry));
}

void SidebarBookmarks::flush() {
  if (pending_.empty()) return;
  // The new bookmarks are recorded, and on the disk, before any of them can
  // appear in a file, so that a daemon killed right after an edit still has
  // them swept at the next start: one flush for the whole batch.
  std::vector<std::string> added;
  for (auto& [file, pending] : pending_) {
    if (pending.adds.empty()) continue;
    if (pending.kind == BookmarkRecord::Kind::GTK) {
      const std::string folder = folderOf(file);
      if (!platform::FileManager::isFolder(folder)) {
        if (int error = platform::FileManager::createDirectory(folder, GTK_FOLDER_MODE);
            error != 0) {
          Logger::logMessage("Could not update the bookmarks file " + file + ": " +
                                 platform::FileManager::errorText(error),
                             LOG_TYPE_ERROR);
          pending.adds.clear();
          continue;
        }
        if (record_.createdFolders.insert(folder).second) {
          added.push_back(BookmarkRecord::createdFolderLine(folder));
        }
        if (watch_) watch_->watch(folder);
      }
    }
    if (!platform::FileManager::itemExists(file) && record_.createdFiles.insert(file).second) {
      added.push_back(BookmarkRecord::createdFileLine(file));
    }
    for (const BookmarkRecord::Entry& entry : pending.adds) {
      record_.entries.push_back(entry);
      added.push_back(BookmarkRecord::lineOf(entry));
    }
  }
  changeRecord(added, {}, true);

  added.clear();
  std::vector<std::string> removed;
  for (auto& [file, pending] : pending_) flushFile(file, pending, added, removed);
  pending_.clear();
  // An entry that stays a little longer than its bookmark names a line that
  // is gone, which nothing mistakes for the user's: not flushed.
  changeRecord(added, removed, false);
}

void SidebarBookmarks::flushFile(const std::string& file, PendingFile& pending,
                                 std::vector<std::string>& added,
                                 std::vector<std::string>& removed) {
  const bool gtk = pending.kind == BookmarkRecord::Kind::GTK;
  if (pending.adds.empty() && pending.removals.empty()) return;
  std::vector<bool> addDone(pending.adds.size(), false);
  std::vector<bool> removalDone(pending.removals.size(), false);
  std::vector<BookmarkRecord::Entry> adds = pending.adds;
  bool created = false;
  std::string refusal;
  Edit edit;
  if (gtk) {
    edit = editFile(
        file,
        [&](const std::string& contents, bool exists) -> std::optional<std::string> {
          // Run again from the start when a file manager wrote meanwhile.
          addDone.assign(addDone.size(), false);
          removalDone.assign(removalDone.size(), false);
          adds = pending.adds;
          std::string next = contents;
          for (size_t i = 0; i < pending.removals.size(); ++i) {
            const BookmarkRecord::Entry& entry = pending.removals[i].entry;
            size_t start = exists ? findLine(next, entry.line) : std::string::npos;
            if (start == std::string::npos) continue;
            size_t end = std::min(next.size(), start + entry.line.size() + 1);
            // The line feed put before the line when the file lacked its
            // last one goes with it.
            if (entry.joined && end == next.size() && start > 0) --start;
            next.erase(start, end - start);
            removalDone[i] = true;
          }
          // The user's own bookmark of the same share is theirs: no second
          // one.
          std::set<std::string_view> present;
          for (size_t at = 0; at < next.size();) {
            size_t lineEnd = next.find('\n', at);
            if (lineEnd == std::string::npos) lineEnd = next.size();
            present.insert(std::string_view(next).substr(at, lineEnd - at));
            at = lineEnd + 1;
          }
          std::string tail;
          std::set<std::string> appended;
          bool endsWithLineFeed = next.empty() || next.back() == '\n';
          for (size_t i = 0; i < adds.size(); ++i) {
            if (present.count(adds[i].line) != 0 || appended.count(adds[i].line) != 0) continue;
            adds[i].joined = tail.empty() && !endsWithLineFeed;
            if (adds[i].joined) tail += "\n";
            tail += adds[i].line + "\n";
            appended.insert(adds[i].line);
            addDone[i] = true;
          }
          if (tail.empty() && std::find(removalDone.begin(), removalDone.end(), true) ==
                                  removalDone.end()) {
            return std::nullopt;
          }
          created = !exists;
          return next + tail;
        },
        "bookmarks file");
  } else {
    std::vector<platform::XbelBookmark> toAdd;
    for (const BookmarkRecord::Entry& entry : pending.adds) toAdd.push_back(xbelBookmarkOf(entry));
    std::vector<platform::XbelBookmark> toRemove;
    for (const Removal& removal : pending.removals) toRemove.push_back(xbelBookmarkOf(removal.entry));
    edit = editFile(
        file,
        [&](const std::string& contents, bool exists) -> std::optional<std::string> {
          std::vector<bool> found;
          refusal.clear();
          if (!exists && toAdd.empty()) return std::nullopt;
          auto next = platform::XbelPlaces::edited(
              exists ? contents : platform::XbelPlaces::emptyDocument(), toAdd,
              exists ? toRemove : std::vector<platform::XbelBookmark>(), &found, &refusal);
          found.resize(toRemove.size(), false);
          for (size_t i = 0; i < found.size(); ++i) removalDone[i] = found[i];
          addDone.assign(addDone.size(), next.has_value() && !toAdd.empty());
          created = !exists;
          return next;
        },
        "places file");
    if (edit == Edit::NOTHING && !refusal.empty()) {
      warnOnce("Left the places file " + file + " alone: " + refusal);
    }
  }
  if (edit != Edit::DONE) {
    addDone.assign(addDone.size(), false);
    removalDone.assign(removalDone.size(), false);
    created = false;
  }

  // The new bookmarks that did not go in leave the record again; one whose
  // line feed changed is recorded as written. One pass over the record for
  // the whole batch.
  std::unordered_set<std::string> failed;
  std::unordered_map<std::string, bool> rejoined;
  for (size_t i = 0; i < pending.adds.size(); ++i) {
    const std::string line = BookmarkRecord::lineOf(pending.adds[i]);
    if (!addDone[i]) {
      failed.insert(line);
      removed.push_back(line);
    } else if (adds[i].joined != pending.adds[i].joined) {
      rejoined[line] = adds[i].joined;
      removed.push_back(line);
    }
  }
  if (!failed.empty() || !rejoined.empty()) {
    auto& entries = record_.entries;
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->file != file || it->kind != pending.kind) {
        ++it;
        continue;
      }
      const std::string line = BookmarkRecord::lineOf(*it);
      if (failed.count(line) != 0) {
        it = entries.erase(it);
        continue;
      }
      if (auto found = rejoined.find(line); found != rejoined.end()) {
        it->joined = found->second;
        added.push_back(BookmarkRecord::lineOf(*it));
      }
      ++it;
    }
  }
  if (!created && std::find(addDone.begin(), addDone.end(), true) == addDone.end() &&
      !pending.adds.empty() && !platform::FileManager::itemExists(file) &&
      record_.createdFiles.erase(file) != 0) {
    removed.push_back(BookmarkRecord::createdFileLine(file));
  }

  bool anyRemoved = false;
  for (size_t i = 0; i < pending.removals.size(); ++i) {
    const Removal& removal = pending.removals[i];
    removed.push_back(BookmarkRecord::lineOf(removal.entry));
    if (!removalDone[i]) continue;
    anyRemoved = true;
    if (gtk) removedLines_[removal.entry.line] = removal.entry.uuid;
    if (removal.leftover) {
      const BookmarkRecord::Entry& entry = removal.entry;
      const std::string name =
          gtk ? entry.line.substr(entry.line.find(' ') + 1) : entry.title;
      Logger::logMessage("Removed the bookmark " + escapeForLog(name) + " from " + entry.file +
                             ", left behind by an earlier run",
                         LOG_TYPE_INFORMATION);
    }
  }
  if (anyRemoved) {
    removeIfCreatedAndEmpty(file, gtk ? std::string() : platform::XbelPlaces::emptyDocument(),
                            removed);
  }
}

void SidebarBookmarks::removeIfCreatedAndEmpty(const std::string& file,
                                               const std::string& emptyContents,
                                               std::vector<std::string>& removed) {
  const bool stillOurs = std::any_of(record_.entries.begin(), record_.entries.end(),
                                     [&](const auto& other) { return other.file == file; });
  // Another of our bookmarks in the file counts as empty only once it goes.
  if (stillOurs || record_.createdFiles.count(file) == 0) return;
  record_.createdFiles.erase(file);
  removed.push_back(BookmarkRecord::createdFileLine(file));
  if (emptyContents.empty()) {
    // The GTK bookmarks file stays, emptied in place, with its folder:
    // Nautilus and Caja watch the file itself, and once it is gone they keep
    // showing every entry it had until they restart, while a file emptied in
    // place clears their sidebars at once. It is the user's from now on.
    const std::string folder = folderOf(file);
    if (record_.createdFolders.erase(folder) != 0) {
      removed.push_back(BookmarkRecord::createdFolderLine(folder));
    }
    return;
  }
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
  if (record_.createdFolders.erase(folder) != 0) {
    removed.push_back(BookmarkRecord::createdFolderLine(folder));
    ReplaceableFile::removeEmptyFolder(folder);
  }
}

void SidebarBookmarks::withdraw(const DiskRef& listed, RemovalReason /*reason*/) {
  if (!listed) return;
  const std::string uuid = listed->uuid().value_or(std::string());
  MutexLock guard(lock_);
  loadRecord();
  // A bookmark the batch has not written yet is simply not written.
  for (auto& [file, pending] : pending_) {
    auto& adds = pending.adds;
    adds.erase(std::remove_if(adds.begin(), adds.end(),
                              [&](const BookmarkRecord::Entry& e) { return e.uuid == uuid; }),
               adds.end());
  }
  // Out of the record only after the file no longer holds it: a daemon
  // killed in between sweeps it at the next start.
  // One pass that keeps the order: a withdrawal of every disk stays linear
  // in the record for each disk.
  auto& entries = record_.entries;
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].uuid == uuid) {
      PendingFile& pending = pending_[entries[i].file];
      pending.kind = entries[i].kind;
      pending.removals.push_back(Removal{std::move(entries[i]), false});
    } else {
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    }
  }
  entries.resize(kept);
  if (batchDepth_ == 0) flush();
}

bool SidebarBookmarks::startWatching(platform::RunLoop& loop) {
  auto path = gtkBookmarksPath();
  if (!path) return false;
  const std::string file = *path;
  const std::string name = file.substr(file.rfind('/') + 1);
  std::string whyNot;
  watch_ = platform::FolderWatch::start(
      loop,
      [this, name](const std::string& /*folder*/, const std::string& changed) {
        if (changed == name) removeReturnedLines();
      },
      &whyNot);
  if (!watch_) {
    Logger::logMessage("The bookmarks file " + file + " cannot be watched: " + whyNot,
                       LOG_TYPE_WARNING);
    return false;
  }
  // A folder that is not there yet is watched once a bookmark makes it.
  watch_->watch(folderOf(file));
  return true;
}

void SidebarBookmarks::removeReturnedLines() {
  MutexLock guard(lock_);
  if (removedLines_.empty()) return;
  auto path = gtkBookmarksPath();
  if (!path) return;
  std::vector<std::string> taken;
  std::set<std::string> removed;
  for (const auto& [line, uuid] : removedLines_) removed.insert(line);
  Edit edit = editFile(
      *path,
      [&](const std::string& contents, bool exists) -> std::optional<std::string> {
        taken.clear();
        if (!exists) return std::nullopt;
        std::string next;
        for (size_t at = 0; at < contents.size();) {
          size_t end = contents.find('\n', at);
          const bool last = end == std::string::npos;
          if (last) end = contents.size();
          const std::string line = contents.substr(at, end - at);
          if (removed.count(line) != 0) {
            taken.push_back(line);
          } else {
            next += contents.substr(at, end - at + (last ? 0 : 1));
          }
          at = end + 1;
        }
        if (taken.empty()) return std::nullopt;
        return next;
      },
      "bookmarks file");
  if (edit != Edit::DONE) return;
  for (const std::string& line : taken) {
    Logger::logMessage("Removed the bookmark " + escapeForLog(line.substr(line.find(' ') + 1)) +
                           " from " + *path + " again: another program wrote it back",
                       LOG_TYPE_INFORMATION);
  }
}

void SidebarBookmarks::removeInterruptedEdits() {
  auto path = gtkBookmarksPath();
  if (!path) return;
  // An edit killed before its rename leaves the new contents under a hidden
  // name: the file's own lines with one of ours added or taken out. Such a
  // copy holds nothing that is not in the file or in the record.
  const ReplaceableFile::Reading current = ReplaceableFile::read(*path, MAXIMUM_FILE_SIZE);
  std::set<std::string> known;
  auto eachLine = [](const std::string& text, const std::function<bool(std::string)>& take) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (!take(text.substr(start, end - start))) return false;
      start = end + 1;
    }
    return true;
  };
  if (current.outcome == ReplaceableFile::ReadOutcome::READ) {
    eachLine(current.snapshot.contents, [&](std::string line) {
      known.insert(std::move(line));
      return true;
    });
  }
  for (const BookmarkRecord::Entry& entry : record_.entries) {
    if (entry.kind == BookmarkRecord::Kind::GTK) known.insert(entry.line);
  }
  auto isCopy = [&](const std::string& contents) {
    return eachLine(contents, [&](const std::string& line) { return known.count(line) != 0; });
  };
  std::vector<std::string> beside = {*path};
  if (current.outcome == ReplaceableFile::ReadOutcome::READ && current.snapshot.path != *path) {
    beside.push_back(current.snapshot.path);
  }
  for (const std::string& file : beside) {
    for (const std::string& name : ReplaceableFile::removeTemporaryLeftovers(file, isCopy)) {
      Logger::logMessage("Removed " + escapeForLog(folderOf(file) + "/" + name) +
                             ", left behind by an earlier run",
                         LOG_TYPE_INFORMATION);
    }
  }
}

void SidebarBookmarks::removeLeftovers() {
  MutexLock guard(lock_);
  loaded_ = false;
  loadRecord();
  removeInterruptedEdits();
  // Nothing recorded, nothing written: a daemon that never added a
  // bookmark leaves no state folder.
  if (record_.entries.empty() && record_.createdFiles.empty() && record_.createdFolders.empty()) {
    return;
  }
  std::vector<BookmarkRecord::Entry> leftovers = std::move(record_.entries);
  record_.entries.clear();
  for (const BookmarkRecord::Entry& entry : leftovers) {
    PendingFile& pending = pending_[entry.file];
    pending.kind = entry.kind;
    pending.removals.push_back(Removal{entry, true});
  }
  std::vector<std::string> added;
  std::vector<std::string> removed;
  for (auto& [file, pending] : pending_) flushFile(file, pending, added, removed);
  pending_.clear();
  // Files made by an earlier run that hold nothing of ours any more.
  for (const std::string& file : std::set<std::string>(record_.createdFiles)) {
    removeIfCreatedAndEmpty(file,
                            file.size() >= 5 && file.compare(file.size() - 5, 5, ".xbel") == 0
                                ? platform::XbelPlaces::emptyDocument()
                                : std::string(),
                            removed);
  }
  record_.createdFolders.clear();
  rewriteRecord();
}

}  // namespace quorvel
