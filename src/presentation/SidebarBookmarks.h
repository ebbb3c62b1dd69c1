#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "formats/BookmarkRecord.h"
#include "formats/RecordJournal.h"
#include "platform/FolderWatch.h"
#include "presentation/DiskPresenter.h"

namespace quorvel {

// The disk as a bookmark in the file managers' sidebars: one line in the
// GTK bookmarks file ($XDG_CONFIG_HOME/gtk-3.0/bookmarks: Nautilus, Thunar,
// Caja, nemo, PCManFM and GTK's file dialogs read it) and, when that file
// exists or the session is KDE's, one bookmark in KDE's places file
// ($XDG_DATA_HOME/user-places.xbel: Dolphin and KDE's dialogs). Both lead to
// the anonymous share URL smb://HOST/LABEL and show the label made safe for
// one line.
//
// Both files are the user's. Each edit reads the file, writes the new
// contents whole beside it and renames them into place, reading again just
// before and starting over when a file manager wrote meanwhile, so that
// nothing it wrote is lost. Within a batch (beginBatch to endBatch: a drain
// turn, an expiry check, termination) the bookmarks of every disk published
// or withdrawn are held back and each file is edited once at its end, for
// them all. Only bookmarks in the record (BookmarkRecord)
// are removed, and only while they are still exactly as written; every
// other line and element stays byte for byte.
//
// Threads: any; one edit at a time under the lock. Ownership: the record is
// this object's; the controller holds the object through DiskPresenter.
class SidebarBookmarks : public DiskPresenter {
 public:
  struct Options {
    // Runs after a new file is written and before the file is read again,
    // with the path being edited: tests play a file manager there.
    std::function<void(const std::string& path)> beforeReplace;
  };

  SidebarBookmarks();
  explicit SidebarBookmarks(Options options);

  bool publish(const DiskRef& disk) override;
  void withdraw(const DiskRef& listed, RemovalReason reason) override;
  // Removes every bookmark that the record holds from an earlier run.
  void removeLeftovers() override;
  void beginBatch() override;
  void endBatch() override;

  // From now on, a line of ours that this run took out of the GTK
  // bookmarks file and that comes back while its disk is away (a file
  // manager that rewrites the file from its own copy) is taken out again
  // when the file changes, as the run loop's thread sees it. A line the
  // user edited is not ours any more and stays. False when the file cannot
  // be watched.
  bool startWatching(platform::RunLoop& loop);
  // Takes such lines out now (at the end of the teardown, when the run loop
  // no longer runs).
  void removeReturnedLines();

  // The files, for tests and messages; none without a home folder.
  static std::optional<std::string> gtkBookmarksPath();
  static std::optional<std::string> kdePlacesPath();
  // The address a bookmark leads to: the share as anonymous, which the
  // file managers mount after one click on Connect, where the guest form
  // ends in a password dialog.
  static std::string shareUrl(const std::string& host, const std::string& label);

  // Bookmark files are read up to this size; a larger one is left alone.
  static constexpr size_t MAXIMUM_FILE_SIZE = 1024 * 1024;

 private:
  enum class Edit { DONE, NOTHING, FAILED };
  using Transform = std::function<std::optional<std::string>(const std::string& contents,
                                                            bool exists)>;

  // What a batch holds back for one file: bookmarks to add (in the record
  // only once the batch writes them) and recorded ones to take out.
  struct Removal {
    BookmarkRecord::Entry entry;
    bool leftover = false;  // left by an earlier run: said when removed
  };
  struct PendingFile {
    BookmarkRecord::Kind kind = BookmarkRecord::Kind::GTK;
    std::vector<BookmarkRecord::Entry> adds;
    std::vector<Removal> removals;
  };

  void loadRecord() REQUIRES(lock_);
  // Appends the change to the record's journal, flushed when asked.
  void changeRecord(const std::vector<std::string>& added, const std::vector<std::string>& removed,
                    bool flush) REQUIRES(lock_);
  // Writes the record whole.
  void rewriteRecord() REQUIRES(lock_);
  Edit editFile(const std::string& path, const Transform& transform, const char* kind)
      REQUIRES(lock_);
  void queueGtk(const DiskRef& disk, const std::string& url, const std::string& name)
      REQUIRES(lock_);
  void queueKde(const DiskRef& disk, const std::string& url, const std::string& name)
      REQUIRES(lock_);
  // Writes what the batch held back: the new bookmarks into the record
  // (flushed once), each file edited once, then the record's other changes.
  void flush() REQUIRES(lock_);
  void flushFile(const std::string& file, PendingFile& pending, std::vector<std::string>& added,
                 std::vector<std::string>& removed) REQUIRES(lock_);
  // The places file and its folder go when the daemon made them and
  // nothing but its own bookmarks was ever in them; the GTK bookmarks file
  // (emptyContents empty) and its folder stay, emptied, and are forgotten.
  void removeIfCreatedAndEmpty(const std::string& file, const std::string& emptyContents,
                               std::vector<std::string>& removed) REQUIRES(lock_);
  void warnOnce(const std::string& line) REQUIRES(lock_);
  // At start: the hidden copies that an edit cut short left beside the
  // GTK bookmarks file.
  void removeInterruptedEdits() REQUIRES(lock_);

  const Options options_;
  Mutex lock_;
  bool loaded_ GUARDED_BY(lock_) = false;
  BookmarkRecord record_ GUARDED_BY(lock_);
  std::optional<RecordJournal> journal_ GUARDED_BY(lock_);
  int batchDepth_ GUARDED_BY(lock_) = 0;
  std::map<std::string, PendingFile> pending_ GUARDED_BY(lock_);
  std::set<std::string> warned_ GUARDED_BY(lock_);
  // The GTK lines this run took out, each with its disk's uuid, until the
  // disk is published again.
  std::map<std::string, std::string> removedLines_ GUARDED_BY(lock_);
  std::unique_ptr<platform::FolderWatch> watch_;
};

}  // namespace quorvel
