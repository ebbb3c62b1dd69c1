#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Mutex.h"
#include "formats/LauncherIdentity.h"
#include "formats/RecordJournal.h"

namespace quorvel {

// The launchers the daemon wrote and still owns, for one desktop folder:
// each one's path, identity (device, inode, SHA-256 of its bytes) and disk. It is
// what makes a file the daemon's own (LauncherFile): a launcher that is not
// in it, or no longer matches it, is the user's.
//
// Kept in one small file, "launchers-<folderKey>.record" in the state folder
// ($XDG_STATE_HOME/quorvel, made when first written), so that the next run
// knows what a killed one left; one file per desktop folder, as there is
// one daemon per desktop folder. The file is a journal (RecordJournal):
// each change appends its line, flushed when an entry is added, and the
// file is written anew once it has grown past twice what holds. It is read
// as untrusted input: at most MAXIMUM_RECORD_BYTES, a regular file of its
// own name, and a file that is damaged in any way is an empty record; only
// a last line cut short is passed over alone, as a change that never
// happened.
//
// Thread-safe: the event-processing thread and the main thread (at
// termination) use it at once. Nothing is logged here; the results say what
// went wrong.
class LauncherRecord {
 public:
  struct Entry {
    std::string path;
    LauncherIdentity identity;
    // The disk mark the launcher carries, as written (escaped): which disk
    // it stands for, known without reading the file.
    std::string disk;
  };

  // The record file for a desktop folder; none without a state folder.
  static std::optional<std::string> filePathFor(const std::string& desktopFolder);

  // Reads the record of the desktop folder, once; later calls do nothing.
  // When the file was passed over (damaged, too large, not a regular file),
  // *passedOver holds its path and why, and the record starts empty.
  void load(const std::string& desktopFolder,
            std::optional<std::pair<std::string, std::string>>* passedOver = nullptr)
      EXCLUDES(lock_);
  bool loaded() const EXCLUDES(lock_);

  std::optional<LauncherIdentity> find(const std::string& path) const EXCLUDES(lock_);
  std::optional<Entry> entryAt(const std::string& path) const EXCLUDES(lock_);
  std::vector<Entry> entries() const EXCLUDES(lock_);

  // Each change is written out at once; false (the errno in *error) when
  // the file could not be written. The change holds in memory all the same.
  bool set(const std::string& path, const LauncherIdentity& identity, const std::string& disk,
           int* error = nullptr) EXCLUDES(lock_);
  bool erase(const std::string& path, int* error = nullptr) EXCLUDES(lock_);

  // Between these two, erasures are written out only at the end, once: a
  // withdrawal of a thousand disks writes the file once, not a thousand
  // times. Only erasures wait: an entry that stays a little longer than
  // its file names a file that is gone, which nothing mistakes for ours,
  // while a new launcher must be known before it appears. Pairs nest, from
  // any thread.
  void deferErasures() EXCLUDES(lock_);
  bool resumeErasures(int* error = nullptr) EXCLUDES(lock_);

  // The file as the record is written whole, and its reading; none when
  // the text is damaged. *rewrite: the file must be written anew at the
  // next change (an older form, or a last line cut short).
  static std::string serialize(const std::vector<Entry>& entries);
  static std::optional<std::vector<Entry>> parse(const std::string& text,
                                                 bool* rewrite = nullptr);
  // One entry as a line of the file, and back.
  static std::string lineOf(const Entry& entry);
  static std::optional<Entry> entryOf(std::string_view line);

  static constexpr size_t MAXIMUM_RECORD_BYTES = 4 * 1024 * 1024;

 private:
  std::vector<std::string> liveLines() const REQUIRES(lock_);
  // Appends the change to the journal; with flush, it is on the disk when
  // this returns.
  bool write(const std::vector<std::string>& added, const std::vector<std::string>& removed,
             bool flush, int* error) REQUIRES(lock_);

  mutable Mutex lock_;
  bool loaded_ GUARDED_BY(lock_) = false;
  int deferrals_ GUARDED_BY(lock_) = 0;
  // The lines of erasures that wait for the end of a batch.
  std::vector<std::string> pendingErasures_ GUARDED_BY(lock_);
  std::optional<std::string> filePath_ GUARDED_BY(lock_);
  std::optional<RecordJournal> journal_ GUARDED_BY(lock_);
  std::map<std::string, Entry> entries_ GUARDED_BY(lock_);
};

}  // namespace quorvel
