#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/Mutex.h"
#include "formats/BookmarkRecord.h"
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
// nothing it wrote is lost. Only bookmarks in the record (BookmarkRecord)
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

  void loadRecord() REQUIRES(lock_);
  void saveRecord() REQUIRES(lock_);
  Edit editFile(const std::string& path, const Transform& transform, const char* kind)
      REQUIRES(lock_);
  void publishGtk(const DiskRef& disk, const std::string& url, const std::string& name)
      REQUIRES(lock_);
  void publishKde(const DiskRef& disk, const std::string& url, const std::string& name)
      REQUIRES(lock_);
  // Takes the entry's bookmark out of its file; true when it was there.
  bool removeEntry(const BookmarkRecord::Entry& entry) REQUIRES(lock_);
  // The file and its folder go when the daemon made them and nothing but
  // its own bookmarks was ever in them.
  void removeIfCreatedAndEmpty(const std::string& file, const std::string& emptyContents)
      REQUIRES(lock_);
  void warnOnce(const std::string& line) REQUIRES(lock_);

  const Options options_;
  Mutex lock_;
  bool loaded_ GUARDED_BY(lock_) = false;
  BookmarkRecord record_ GUARDED_BY(lock_);
  std::set<std::string> warned_ GUARDED_BY(lock_);
};

}  // namespace quorvel
