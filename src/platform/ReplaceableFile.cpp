#include "platform/ReplaceableFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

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

// The hidden files an interrupted edit leaves are copies of a bookmarks
// file, which is read up to a megabyte.
constexpr size_t BOOKMARK_SWEEP_LIMIT = 1024 * 1024;
// What an edit carries over from a program that appended meanwhile.
constexpr size_t MAXIMUM_APPENDED_BYTES = 1024 * 1024;

// SIGIO is what the kernel sends the holder of a lease that is broken; its
// default action would end the process. Nothing here needs the signal (the
// lease is asked for its state), so a default action becomes "ignore".
void ignoreLeaseBreakSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current{};
    if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        (current.sa_flags & SA_SIGINFO) == 0) {
      signal(SIGIO, SIG_IGN);
    }
  });
}

// A read lease on the snapshot's file for the time of one replace: tells
// whether anybody opened the file for writing since it was taken. Where no
// lease can be had (a file system without them, a file someone holds open
// for writing even now), it knows nothing and says no.
class WriteWatch {
 public:
  explicit WriteWatch(const ReplaceableFile::Snapshot& before) {
    if (!before.exists) return;
    ignoreLeaseBreakSignal();
    for (int attempt = 0; attempt < LEASE_ATTEMPTS; ++attempt) {
      UniqueFd fd(open(before.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat info{};
      if (!fd || fstat(fd.get(), &info) != 0 || info.st_dev != before.device ||
          info.st_ino != before.inode) {
        return;
      }
      if (fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
        fd_ = std::move(fd);
        return;
      }
      // EAGAIN: a writer has it open this very moment; an appender is done
      // within a moment.
      if (errno != EAGAIN) return;
      usleep(LEASE_RETRY_MICROSECONDS);
    }
  }
  ~WriteWatch() {
    if (fd_) fcntl(fd_.get(), F_SETLEASE, F_UNLCK);
  }
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;

  // A broken lease reports the state it is broken to.
  bool openedForWriting() const { return fd_ && fcntl(fd_.get(), F_GETLEASE) != F_RDLCK; }

  // Gives the lease up, which lets the writers that broke it go on, and
  // waits (briefly) until none holds the file open for writing any more: a
  // new read lease is granted only then.
  void waitForWriters() {
    if (!fd_) return;
    fcntl(fd_.get(), F_SETLEASE, F_UNLCK);
    for (int attempt = 0; attempt < WRITER_WAIT_ATTEMPTS; ++attempt) {
      if (fcntl(fd_.get(), F_SETLEASE, F_RDLCK) == 0) break;
      if (errno != EAGAIN) break;
      usleep(LEASE_RETRY_MICROSECONDS);
    }
  }

 private:
  static constexpr int LEASE_ATTEMPTS = 3;
  static constexpr int WRITER_WAIT_ATTEMPTS = 100;
  static constexpr useconds_t LEASE_RETRY_MICROSECONDS = 1000;
  UniqueFd fd_;
};

// What the file at the path (the snapshot's own, by device and inode) holds
// past the snapshot's contents, when it still begins with them: empty when
// it is unchanged, none when it is another file or was changed otherwise.
std::optional<std::string> appendedSince(const ReplaceableFile::Snapshot& before,
                                         const std::string& path) {
  struct stat now{};
  if (lstat(path.c_str(), &now) != 0 || now.st_dev != before.device ||
      now.st_ino != before.inode) {
    return std::nullopt;
  }
  RegularFile::Contents contents =
      RegularFile::read(path, before.contents.size() + MAXIMUM_APPENDED_BYTES);
  if (!contents.wasRead() || contents.bytes.size() < before.contents.size() ||
      contents.bytes.compare(0, before.contents.size(), before.contents) != 0) {
    return std::nullopt;
  }
  return contents.bytes.substr(before.contents.size());
}

// Appends to the file at the path while it is still the one written.
bool appendTo(const std::string& path, const struct stat& written, const std::string& bytes) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  struct stat info{};
  if (!fd || fstat(fd.get(), &info) != 0 || info.st_dev != written.st_dev ||
      info.st_ino != written.st_ino) {
    return false;
  }
  return writeAll(fd.get(), bytes) && fsync(fd.get()) == 0;
}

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
  if (before.exists) return swapIn(before, *written, whyNot);
  if (!unchanged(before, rereadLimit(before))) {
    ::unlink(written->path.c_str());
    return Outcome::CHANGED_MEANWHILE;
  }
  return createFrom(before, *written, whyNot);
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
  // A read lease on the file that was read: from here on, a program that
  // opens it for writing breaks it (an appender that found the name before
  // the swap below writes into the file that is about to be displaced).
  WriteWatch watch(before);
  // What was appended since the reading (a program that adds its places
  // with O_APPEND) is appended to the new contents too, as if it had come
  // just after the edit. Anything else is a change: start over.
  std::optional<std::string> appended = appendedSince(before, before.path);
  if (!appended) {
    discard();
    return Outcome::CHANGED_MEANWHILE;
  }
  if (!appended->empty()) {
    struct stat info{};
    info.st_dev = written.device;
    info.st_ino = written.inode;
    if (!appendTo(temporary, info, *appended)) {
      const int error = errno;
      discard();
      return fail(whyNot, "cannot write " + temporary + ": " + FileManager::errorText(error));
    }
  }
  const size_t carried = appended->size();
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
  if (displacedIsOld && watch.openedForWriting()) {
    // Appenders still hold the displaced file: once they are done, what
    // they added past what was carried over follows it to the new file.
    watch.waitForWriters();
    std::optional<std::string> late = appendedSince(before, temporary);
    struct stat info{};
    info.st_dev = written.device;
    info.st_ino = written.inode;
    if (late && late->size() >= carried) {
      const std::string rest = late->substr(carried);
      if (rest.empty() || appendTo(before.path, info, rest)) {
        discard();
        return Outcome::REPLACED;
      }
    }
    displacedIsOld = false;
  } else if (displacedIsOld) {
    std::optional<std::string> now = appendedSince(before, temporary);
    displacedIsOld = now && now->size() == carried;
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

std::vector<std::string> ReplaceableFile::removeTemporaryLeftovers(
    const std::string& path, const std::function<bool(const std::string& contents)>& isOurs) {
  std::vector<std::string> removed;
  const std::string folderPath = folderOf(path);
  // The form mkostemp gives the hidden names of replace and remove.
  const std::string prefix = "." + nameOf(path) + ".quorvel-";
  constexpr size_t RANDOM_PART = 6;
  UniqueFd folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return removed;
  DIR* dir = opendir(folderPath.c_str());
  if (dir == nullptr) return removed;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() == prefix.size() + RANDOM_PART && name.compare(0, prefix.size(), prefix) == 0) {
      names.push_back(name);
    }
  }
  closedir(dir);
  for (const std::string& name : names) {
    UniqueFd fd(openat(folder.get(), name.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info{};
    if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != geteuid()) {
      continue;
    }
    RegularFile::Contents contents = RegularFile::read(folderPath + "/" + name, BOOKMARK_SWEEP_LIMIT);
    if (!contents.wasRead()) continue;
    if (!contents.bytes.empty() && !isOurs(contents.bytes)) continue;
    struct stat now{};
    // Still the file that was looked at.
    if (fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != info.st_dev || now.st_ino != info.st_ino) {
      continue;
    }
    if (unlinkat(folder.get(), name.c_str(), 0) == 0) removed.push_back(name);
  }
  return removed;
}

bool ReplaceableFile::removeEmptyFolder(const std::string& path) {
  return ::rmdir(path.c_str()) == 0;
}

}  // namespace quorvel::platform
