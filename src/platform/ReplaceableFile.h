#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

// A small file of the user's that other programs rewrite whenever they like
// (the file managers' bookmark files): read it whole, then put new contents
// in its place only while it is still exactly as it was read.
//
// replace writes the new contents whole to a hidden file beside the file,
// reads the file again, and puts the new one in place only when nothing
// changed in between; it then swaps the two names in one step
// (RENAME_EXCHANGE) and looks at what it displaced, so that a writer who
// slipped in between the second reading and the swap gets its file put
// back. Whatever the outcome, the file at the path is never left holding
// anything but its own last contents or the new ones. A final symlink is
// followed (a user may keep the file elsewhere): the file it names is
// edited and the link stays.
//
// Stateless; safe from any thread. Nothing is logged here.
class ReplaceableFile {
 public:
  struct Snapshot {
    // The file that was read: the path, or the file its final symlink names.
    std::string path;
    bool exists = false;
    std::string contents;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
  };

  enum class ReadOutcome { READ, MISSING, REFUSED, FAILED };
  struct Reading {
    ReadOutcome outcome = ReadOutcome::FAILED;
    Snapshot snapshot;
    // Why it was refused or failed, for a log line.
    std::string reason;
  };
  // READ with the snapshot, MISSING (the snapshot then stands for the file
  // that is not there yet), REFUSED for anything but a regular file of at
  // most maxBytes (a dangling symlink included), FAILED when it cannot be
  // read.
  static Reading read(const std::string& path, size_t maxBytes);

  enum class Outcome { REPLACED, CHANGED_MEANWHILE, FAILED };
  // Puts contents in the place of the snapshot's file, or creates it when
  // the snapshot found none. The new file keeps the old one's mode (a new
  // one gets 0666 less the umask). beforeCheck, when given, runs after the
  // new file is written and before the file is read again: tests use it to
  // play a file manager that writes at the worst moment.
  static Outcome replace(const Snapshot& before, const std::string& contents, std::string* whyNot,
                         const std::function<void()>& beforeCheck = {});

  // Removes the file when it is still exactly the snapshot's (for a file
  // this program made and that is now empty again).
  static Outcome remove(const Snapshot& before, std::string* whyNot);

  // Removes what an edit cut short by a kill left beside the file: the
  // hidden ".NAME.quorvel-XXXXXX" files of this user that are empty or whose
  // contents the caller knows for a copy of its own (isOurs). Returns the
  // names removed.
  static std::vector<std::string> removeTemporaryLeftovers(
      const std::string& path, const std::function<bool(const std::string& contents)>& isOurs);

  // Removes the folder if it is empty; true when it went.
  static bool removeEmptyFolder(const std::string& path);

 private:
  // The new contents, written whole and flushed under a hidden name beside
  // the file.
  struct Written {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
  };
  // replace's three steps: the new file beside the old, then, once the old
  // is found unchanged, the new one under the name where there was none, or
  // swapped with the old one, which is put back if it is not the file read.
  // swapIn holds a read lease on the old file meanwhile and carries over to
  // the new one what a program appended to the old (O_APPEND) in between.
  static std::optional<Written> writeBeside(const Snapshot& before, const std::string& contents,
                                            std::string* whyNot);
  static Outcome createFrom(const Snapshot& before, const Written& written, std::string* whyNot);
  static Outcome swapIn(const Snapshot& before, const Written& written, std::string* whyNot);
};

}  // namespace quorvel::platform
