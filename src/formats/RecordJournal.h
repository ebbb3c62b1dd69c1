#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// A record of the daemon's own kept as an append-only journal of lines: a
// header line, then one line per change, "+ LINE" for a line that now
// holds and "- LINE" for one that no longer does. Each change costs a few
// bytes appended, not a rewrite of the whole record. When the file has
// grown past twice the size of what still holds, it is written anew,
// whole, under a hidden name, flushed and renamed over the old one.
//
// A line without a "+ " or "- " in front is one that holds: the form of the
// records before they became journals, which are read as they are and
// written anew at the first change. A last line cut short (the daemon was
// killed while it appended) never happened; the next change writes the
// file anew.
//
// The lines themselves are the owner's: they must hold no line feed. The
// file is opened afresh for each append, without following a symlink, so a
// record replaced meanwhile is never written through an old descriptor.
//
// Not thread-safe: the owner serialises its calls. Nothing is logged; the
// results say what went wrong.
class RecordJournal {
 public:
  RecordJournal(std::string path, std::string header);

  // The lines that hold in the text, in the order they were added; none
  // when the header is neither this journal's nor one of acceptedHeaders.
  // *rewrite (when given) says the text is not in the current form or ends
  // in a line cut short, so the next change must write it anew.
  static std::optional<std::vector<std::string>> replay(
      const std::string& text, const std::string& header,
      const std::vector<std::string>& acceptedHeaders, bool* rewrite = nullptr);

  // After the owner has read the file: its size, the size of the lines
  // that hold, and whether the next change must write it anew.
  void loaded(size_t fileBytes, const std::vector<std::string>& live, bool rewrite);

  // Appends the changes (each a line of its own, without line feeds),
  // flushed to the disk before this returns when flush is set. live gives
  // every line that holds after them, for when the file is written anew;
  // it is called only then. False with the errno in *error on failure.
  bool append(const std::vector<std::string>& added, const std::vector<std::string>& removed,
              bool flush, const std::function<std::vector<std::string>()>& live, int* error);

  // Writes the file anew with the lines given, flushed.
  bool rewrite(const std::vector<std::string>& live, int* error);

  size_t fileBytes() const { return fileBytes_; }
  size_t liveBytes() const { return liveBytes_; }
  const std::string& path() const { return path_; }

  // Below this size the file is never written anew for its size alone.
  static constexpr size_t MINIMUM_COMPACTION_BYTES = 4096;

 private:
  static size_t entryBytes(const std::string& line) { return line.size() + 3; }

  const std::string path_;
  const std::string header_;
  size_t fileBytes_ = 0;
  size_t liveBytes_ = 0;
  bool mustRewrite_ = true;
};

}  // namespace quorvel
