#include "formats/LauncherFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "base/TextRules.h"
#include "base/UniqueFd.h"
#include "platform/Checksum.h"

namespace quorvel {

namespace {

constexpr std::string_view EXTENSION = ".desktop";
constexpr int HIDDEN_NAME_ATTEMPTS = 16;

UniqueFd openFolder(const std::string& path) {
  return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool splitPath(const std::string& path, std::string& folder, std::string& name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  folder = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
  return !name.empty() && name != "." && name != "..";
}

// The entry itself, never what a symlink there points to; without blocking
// on a FIFO.
UniqueFd openEntry(int folder, const std::string& name) {
  return UniqueFd(
      openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

// The whole file through the descriptor, from its start; false when it is
// larger than the cap or cannot be read.
bool readWhole(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[16384];
  off_t offset = 0;
  while (true) {
    ssize_t got = pread(fd, buffer, sizeof buffer, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    bytes.append(buffer, static_cast<size_t>(got));
    offset += got;
    if (bytes.size() > LauncherFile::MAXIMUM_LAUNCHER_BYTES) {
      errno = EFBIG;
      return false;
    }
  }
}

bool sameFile(const struct stat& info, const LauncherIdentity& identity) {
  return static_cast<uint64_t>(info.st_dev) == identity.device &&
         static_cast<uint64_t>(info.st_ino) == identity.inode;
}

// The state of the open entry: ours when it is the identity's regular file
// with the identity's bytes.
LauncherFile::State stateOfOpened(int fd, const LauncherIdentity& identity, struct stat& info,
                                  int* error, std::string* bytesOut) {
  using State = LauncherFile::State;
  if (fstat(fd, &info) != 0) {
    if (error != nullptr) *error = errno;
    return State::UNREADABLE;
  }
  if (!S_ISREG(info.st_mode) || !sameFile(info, identity)) return State::CHANGED;
  std::string bytes;
  if (!readWhole(fd, bytes)) {
    // Grown past any launcher: it is not the file we wrote.
    if (errno == EFBIG) return State::CHANGED;
    if (error != nullptr) *error = errno;
    return State::UNREADABLE;
  }
  if (LauncherFile::checksumOf(bytes) != identity.sha256) return State::CHANGED;
  if (bytesOut != nullptr) *bytesOut = std::move(bytes);
  return State::OURS;
}

LauncherFile::State stateOfEntry(int folder, const std::string& name,
                                 const LauncherIdentity& identity, UniqueFd& fd,
                                 struct stat& info, int* error, std::string* bytes) {
  using State = LauncherFile::State;
  fd = openEntry(folder, name);
  if (!fd) {
    const int failure = errno;
    if (failure == ENOENT) {
      if (error != nullptr) *error = ENOENT;
      return State::MISSING;
    }
    // A symlink (ELOOP) or a device that refuses to open is not our file.
    if (failure == ELOOP || failure == ENXIO || failure == ENODEV) return State::CHANGED;
    if (error != nullptr) *error = failure;
    return State::UNREADABLE;
  }
  return stateOfOpened(fd.get(), identity, info, error, bytes);
}

// Takes the checked file (open as fd, found as info) away from its name:
// renamed aside, then unlinked only when the name aside holds that inode
// with the same bytes; otherwise put back, never replacing what took the
// name meanwhile.
LauncherFile::Removal removeChecked(int folder, const std::string& name, int fd,
                                    const struct stat& checked, const std::string& sha256) {
  using Outcome = LauncherFile::Outcome;
  std::string aside;
  int moved = -1;
  for (int attempt = 0; attempt < HIDDEN_NAME_ATTEMPTS && moved != 0; ++attempt) {
    aside = LauncherFile::temporaryName();
    moved = renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno != EEXIST) break;
  }
  if (moved != 0) {
    const int error = errno;
    return {error == ENOENT ? Outcome::MISSING : Outcome::FAILED, error, {}};
  }
  struct stat now {};
  std::string bytes;
  const bool same = fstatat(folder, aside.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                    now.st_dev == checked.st_dev && now.st_ino == checked.st_ino &&
                    readWhole(fd, bytes) && LauncherFile::checksumOf(bytes) == sha256;
  if (same) {
    if (unlinkat(folder, aside.c_str(), 0) != 0) return {Outcome::FAILED, errno, {}};
    return {Outcome::REMOVED, 0, {}};
  }
  // Another file took the name between the check and the rename.
  if (renameat2(folder, aside.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
    return {Outcome::CHANGED, 0, {}};
  }
  return {Outcome::CHANGED, 0, aside};
}

}  // namespace

std::string LauncherFile::checksumOf(std::string_view bytes) {
  return platform::Checksum::sha256(bytes);
}

std::string LauncherFile::temporaryName() {
  uint64_t random = 0;
  if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    static std::atomic<uint64_t> counter{0};
    random = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ULL ^ ++counter;
  }
  char name[48];
  std::snprintf(name, sizeof name, "%s%016llx.desktop", TEMPORARY_PREFIX,
                static_cast<unsigned long long>(random));
  return name;
}

bool LauncherFile::isTemporaryName(std::string_view name) {
  const std::string_view prefix = TEMPORARY_PREFIX;
  return name.size() > prefix.size() + EXTENSION.size() && name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - EXTENSION.size()) == EXTENSION;
}

LauncherFile::State LauncherFile::stateOf(const std::string& path,
                                          const LauncherIdentity& identity, int* error,
                                          std::string* bytes) {
  std::string folderPath, name;
  if (!splitPath(path, folderPath, name)) {
    if (error != nullptr) *error = EINVAL;
    return State::UNREADABLE;
  }
  UniqueFd folder = openFolder(folderPath);
  if (!folder) {
    const int failure = errno;
    if (error != nullptr) *error = failure;
    return failure == ENOENT ? State::MISSING : State::UNREADABLE;
  }
  UniqueFd fd;
  struct stat info {};
  return stateOfEntry(folder.get(), name, identity, fd, info, error, bytes);
}

LauncherFile::Removal LauncherFile::removeIfOurs(const std::string& path,
                                                 const LauncherIdentity& identity,
                                                 const std::function<void()>& beforeRemoval) {
  std::string folderPath, name;
  if (!splitPath(path, folderPath, name)) return {Outcome::FAILED, EINVAL, {}};
  UniqueFd folder = openFolder(folderPath);
  if (!folder) return {errno == ENOENT ? Outcome::MISSING : Outcome::FAILED, errno, {}};
  UniqueFd fd;
  struct stat info {};
  int error = 0;
  switch (stateOfEntry(folder.get(), name, identity, fd, info, &error, nullptr)) {
    case State::OURS: break;
    case State::MISSING: return {Outcome::MISSING, ENOENT, {}};
    case State::CHANGED: return {Outcome::CHANGED, 0, {}};
    case State::UNREADABLE: return {Outcome::FAILED, error, {}};
  }
  if (beforeRemoval) beforeRemoval();
  return removeChecked(folder.get(), name, fd.get(), info, identity.sha256);
}

std::vector<std::string> LauncherFile::removeTemporaryLeftovers(
    const std::string& folderPath, const std::vector<LauncherIdentity>& identities,
    const std::function<bool(std::string_view text)>& isWholeLauncher) {
  std::vector<std::string> removed;
  UniqueFd folder = openFolder(folderPath);
  if (!folder) return removed;
  UniqueFd listing(dup(folder.get()));
  if (!listing) return removed;
  DIR* dir = fdopendir(listing.get());
  if (dir == nullptr) return removed;
  // The folder stream owns the duplicate now.
  listing.release();
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (isTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    UniqueFd fd = openEntry(folder.get(), name);
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != geteuid()) {
      continue;
    }
    std::string bytes;
    if (!readWhole(fd.get(), bytes)) continue;
    const std::string sha256 = checksumOf(bytes);
    // A daemon killed after it wrote the launcher, before its record knew
    // the file, leaves a whole launcher that only its text shows as ours.
    bool ours = bytes.empty() || isWholeLauncher(bytes);
    for (const LauncherIdentity& identity : identities) {
      if (sameFile(info, identity) && identity.sha256 == sha256) ours = true;
    }
    if (!ours) continue;
    if (removeChecked(folder.get(), name, fd.get(), info, sha256).outcome == Outcome::REMOVED) {
      removed.push_back(name);
    }
  }
  return removed;
}

}  // namespace quorvel
