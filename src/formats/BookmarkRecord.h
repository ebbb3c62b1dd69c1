#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

// The record of exactly the sidebar bookmarks the daemon added and still
// owns, kept in $XDG_STATE_HOME/quorvel/bookmarks-KEY.record (KEY names the
// desktop folder the daemon serves, as the launchers' record does) so that
// a daemon that was killed can be cleaned up after: for each bookmark the file, the disk's
// uuid, and what was written (the line of a GTK bookmarks file; the address,
// title and mark of a KDE places bookmark), and which files and folders the
// daemon created itself. Nothing that is not in the record is ever removed.
//
// One line per fact, each field percent-encoded, so no text can split a
// line. The file is a journal of those lines (RecordJournal):
// each change appends a few bytes, and the file is written anew once it has
// grown past twice what holds.
//
// A plain value; SidebarBookmarks keeps it, and its journal, under its lock.
struct BookmarkRecord {
  enum class Kind { GTK, XBEL };
  struct Entry {
    Kind kind = Kind::GTK;
    std::string file;
    std::string uuid;
    // GTK: the line without its line feed, and whether a line feed was put
    // before it because the file did not end with one.
    std::string line;
    bool joined = false;
    // XBEL.
    std::string href;
    std::string title;
    std::string mark;
  };

  std::vector<Entry> entries;
  std::set<std::string> createdFiles;
  std::set<std::string> createdFolders;

  // The first line of the file.
  static constexpr const char* HEADER =
      "# The sidebar bookmarks that Quorvel added; it removes only these.";

  // Where the record lives; none without a home folder.
  static std::optional<std::string> path();
  // The record as stored; empty when there is none. Lines it does not
  // understand are passed over. *fileBytes and *rewrite (when given): the
  // size of the file, and whether its next change must write it anew.
  static BookmarkRecord load(size_t* fileBytes = nullptr, bool* rewrite = nullptr);

  // Each fact as its line of the file.
  static std::string lineOf(const Entry& entry);
  static std::string createdFileLine(const std::string& file);
  static std::string createdFolderLine(const std::string& folder);
  // Every line of the record, for a file written whole.
  std::vector<std::string> lines() const;

  std::string serialize() const;
  static BookmarkRecord parse(const std::string& text, bool* rewrite = nullptr);
  static BookmarkRecord fromLines(const std::vector<std::string>& lines);
};

}  // namespace quorvel
