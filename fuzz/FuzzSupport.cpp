#include "FuzzSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/SystemLog.h"

namespace quorvel::fuzzing {

namespace {

std::string& temporaryRoot() {
  static auto* root = new std::string;
  return *root;
}

void makeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "fuzz: cannot make %s\n", path.c_str());
    std::abort();
  }
}

// Removes the entries of an open folder, recursively, and closes it.
void emptyAt(int folder) {
  DIR* listing = fdopendir(folder);
  if (listing == nullptr) {
    close(folder);
    return;
  }
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (fstatat(dirfd(listing), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      int child = openat(dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (child >= 0) emptyAt(child);
      unlinkat(dirfd(listing), name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(dirfd(listing), name.c_str(), 0);
    }
  }
  closedir(listing);
}

void removeTemporaryRoot() {
  const std::string& root = temporaryRoot();
  if (root.empty()) return;
  emptyFolder(root);
  rmdir(root.c_str());
}

}  // namespace

std::string makeTemporaryHome() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/quorvel-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("fuzz: mkdtemp");
    std::abort();
  }
  const std::string root = pattern;
  const std::string home = root + "/home";
  for (const std::string& folder : {home, home + "/Desktop", home + "/.config", home + "/.cache",
                                    home + "/.local", home + "/.local/share", root + "/etc-xdg"}) {
    makeFolder(folder);
  }
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root + "/etc-xdg").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  // No session bus and no desktop: nothing may reach the user's session.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  temporaryRoot() = root;
  std::atexit(removeTemporaryRoot);
  return root;
}

void quietSystemLog() {
  // The log's own one-time opening happens first, so that it cannot undo
  // this later; then the connection is opened again without LOG_PERROR, and
  // the mask lets nothing through (the messages are still built, so their
  // code still runs), sparing a connection attempt per line.
  platform::SystemLog::open();
  openlog("Quorvel", LOG_ODELAY, LOG_DAEMON);
  setlogmask(LOG_MASK(LOG_EMERG));
}

bool writeWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t count = write(fd, data + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(count);
  }
  return close(fd) == 0;
}

std::string readWholeFile(const std::string& path) {
  std::string contents;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return contents;
  char buffer[8192];
  while (true) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    contents.append(buffer, static_cast<size_t>(count));
  }
  close(fd);
  return contents;
}

void emptyFolder(const std::string& path) {
  int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    mkdir(path.c_str(), 0700);
    return;
  }
  emptyAt(folder);
}

void fail(const char* why) {
  std::fprintf(stderr, "fuzz: %s\n", why);
  std::abort();
}

}  // namespace quorvel::fuzzing
