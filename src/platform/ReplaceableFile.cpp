#include "platform/ReplaceableFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/UniqueFd.h"
#include "platform/FileManager.h"
#include "platform/RegularFile.h"

namespace quorvel::platform {

namespace {

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file at the path is still what the snapshot read.
bool unchanged(const ReplaceableFile::Snapshot& before, size_t limit) {
  struct stat now{};
  if (lstat(before.path.c_str(), &now) != 0) return errno == ENOENT && !before.exists;
  if (!before.exists) return false;
  if (now.st_dev != before.device || now.st_ino != before.inode) return false;
  RegularFile::Contents contents = RegularFile::read(before.path, limit);
  return contents.wasRead() && contents.bytes == before.contents;
}

// What the snapshot's size allows a re-reading to hold before it counts as
// changed: a little more than the snapshot, so a grown file is caught.
size_t rereadLimit(const ReplaceableFile::Snapshot& before) { return before.contents.size() + 1; }

ReplaceableFile::Outcome fail(std::string* whyNot, const std::string& reason) {
  if (whyNot) *whyNot = reason;
  return ReplaceableFile::Outcome::FAILED;
}

// The process's umask, read once before main runs, while the process has
// one thread: reading it means setting it, which no thread may see halfway.
const mode_t PROCESS_UMASK = [] {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}();

}  // namespace

ReplaceableFile::Reading ReplaceableFile::read(const std::string& path, size_t maxBytes) {
  Reading reading;
  reading.snapshot.path = path;
  struct stat link{};
  if (lstat(path.c_str(), &link) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      reading.outcome = ReadOutcome::MISSING;
      return reading;
    }
    reading.reason = FileManager::errorText(errno);
    return reading;
  }
  if (S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
      reading.outcome = ReadOutcome::REFUSED;
      reading.reason = "it is a symlink to nothing that can be read";
      return reading;
    }
    reading.snapshot.path = resolved;
  }
  RegularFile::Contents contents = RegularFile::read(reading.snapshot.path, maxBytes);
  if (contents.refused()) {
    reading.outcome = ReadOutcome::REFUSED;
    reading.reason = contents.reason;
    return reading;
  }
  if (!contents.wasRead()) {
    reading.reason = contents.reason;
    return reading;
  }
  struct stat file{};
  if (lstat(reading.snapshot.path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
    reading.reason = "it changed while it was read";
    return reading;
  }
  reading.outcome = ReadOutcome::READ;
  reading.snapshot.exists = true;
  reading.snapshot.contents = std::move(contents.bytes);
  reading.snapshot.device = file.st_dev;
  reading.snapshot.inode = file.st_ino;
  reading.snapshot.mode = file.st_mode & 07777;
  return reading;
}

ReplaceableFile::Outcome ReplaceableFile::replace(const Snapshot& before,
                                                  const std::string& contents,
                                                  std::string* whyNot,
                                                  const std::function<void()>& beforeCheck) {
  std::optional<Written> written = writeBeside(before, contents, whyNot);
  if (!written) return Outcome::FAILED;
  if (beforeCheck) beforeCheck();
  if (!unchanged(before, rereadLimit(before))) {
    ::unlink(written->path.c_str());
    return Outcome::CHANGED_MEANWHILE;
  }
  return before.exists ? swapIn(before, *written, whyNot) : createFrom(before, *written, whyNot);
}

std::optional<ReplaceableFile::Written> ReplaceableFile::writeBeside(const Snapshot& before,
                                                                     const std::string& contents,
                                                                     std::string* whyNot) {
  const std::string folder = folderOf(before.path);
  Written written;
  written.path = folder + "/." + nameOf(before.path) + ".quorvel-XXXXXX";
  UniqueFd file(mkostemp(written.path.data(), O_CLOEXEC));
  if (!file) {
    fail(whyNot, "cannot create a file in " + folder + ": " + FileManager::errorText(errno));
    return std::nullopt;
  }
  struct stat info{};
  bool ok = writeAll(file.get(), contents) && fstat(file.get(), &info) == 0;
  if (ok) {
    // mkostemp makes 0600; the file keeps its mode, a new one gets the
    // umask's default.
    const mode_t mode = before.exists ? before.mode : 0666 & ~PROCESS_UMASK;
    ok = fchmod(file.get(), mode) == 0 && fsync(file.get()) == 0;
  }
  const int writeError = errno;
  file.reset();
  if (!ok) {
    ::unlink(written.path.c_str());
    fail(whyNot, "cannot write " + written.path + ": " + FileManager::errorText(writeError));
    return std::nullopt;
  }
  written.device = info.st_dev;
  written.inode = info.st_ino;
  return written;
}

ReplaceableFile::Outcome ReplaceableFile::createFrom(const Snapshot& before,
                                                     const Written& written,
                                                     std::string* whyNot) {
  // Creation must not replace a file that appeared after the check.
  if (renameat2(AT_FDCWD, written.path.c_str(), AT_FDCWD, before.path.c_str(),
                RENAME_NOREPLACE) == 0) {
    return Outcome::REPLACED;
  }
  const int error = errno;
  ::unlink(written.path.c_str());
  if (error == EEXIST) return Outcome::CHANGED_MEANWHILE;
  return fail(whyNot, "cannot create " + before.path + ": " + FileManager::errorText(error));
}

ReplaceableFile::Outcome ReplaceableFile::swapIn(const Snapshot& before, const Written& written,
                                                 std::string* whyNot) {
  const std::string& temporary = written.path;
  auto discard = [&temporary] { ::unlink(temporary.c_str()); };
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, before.path.c_str(), RENAME_EXCHANGE) != 0) {
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) {
      discard();
      return fail(whyNot, "cannot replace " + before.path + ": " + FileManager::errorText(error));
    }
    // A file system that cannot swap names: the check before must do.
    if (::rename(temporary.c_str(), before.path.c_str()) == 0) return Outcome::REPLACED;
    const int renameError = errno;
    discard();
    return fail(whyNot,
                "cannot replace " + before.path + ": " + FileManager::errorText(renameError));
  }
  // The temporary name now holds what stood at the path. If that is not the
  // file that was read, a writer came between the check and the swap: its
  // file goes back.
  struct stat displaced{};
  bool displacedIsOld = lstat(temporary.c_str(), &displaced) == 0 &&
                        displaced.st_dev == before.device && displaced.st_ino == before.inode;
  if (displacedIsOld) {
    RegularFile::Contents old = RegularFile::read(temporary, rereadLimit(before));
    displacedIsOld = old.wasRead() && old.bytes == before.contents;
  }
  if (displacedIsOld) {
    discard();
    return Outcome::REPLACED;
  }
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, before.path.c_str(), RENAME_EXCHANGE) != 0) {
    return fail(whyNot, "cannot put back " + before.path + " (it stays at " + temporary +
                            "): " + FileManager::errorText(errno));
  }
  struct stat back{};
  if (lstat(temporary.c_str(), &back) == 0 && back.st_dev == written.device &&
      back.st_ino == written.inode) {
    discard();
  }
  return Outcome::CHANGED_MEANWHILE;
}

ReplaceableFile::Outcome ReplaceableFile::remove(const Snapshot& before, std::string* whyNot) {
  if (!before.exists) return Outcome::REPLACED;
  if (!unchanged(before, rereadLimit(before))) return Outcome::CHANGED_MEANWHILE;
  // Moved aside first and looked at there, so that a file written at the
  // path meanwhile is never the one that goes.
  std::string aside = folderOf(before.path) + "/." + nameOf(before.path) + ".quorvel-XXXXXX";
  UniqueFd placeholder(mkostemp(aside.data(), O_CLOEXEC));
  if (!placeholder) {
    if (whyNot) *whyNot = "cannot remove " + before.path + ": " + FileManager::errorText(errno);
    return Outcome::FAILED;
  }
  placeholder.reset();
  if (::rename(before.path.c_str(), aside.c_str()) != 0) {
    const int error = errno;
    ::unlink(aside.c_str());
    if (error == ENOENT) return Outcome::CHANGED_MEANWHILE;
    if (whyNot) *whyNot = "cannot remove " + before.path + ": " + FileManager::errorText(error);
    return Outcome::FAILED;
  }
  Snapshot moved = before;
  moved.path = aside;
  if (unchanged(moved, rereadLimit(before))) {
    ::unlink(aside.c_str());
    return Outcome::REPLACED;
  }
  // Not the file that was read: it goes back, unless a newer one took the
  // name meanwhile (then it stays aside, under the hidden name).
  (void)renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, before.path.c_str(), RENAME_NOREPLACE);
  return Outcome::CHANGED_MEANWHILE;
}

bool ReplaceableFile::removeEmptyFolder(const std::string& path) {
  return ::rmdir(path.c_str()) == 0;
}

}  // namespace quorvel::platform
