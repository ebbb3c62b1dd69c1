#include "support/TemporaryHome.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/FileManager.h"

namespace quorvel::testkit {

namespace {

const char* const VARIABLES[] = {"HOME",          "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
                                 "XDG_CACHE_HOME", "XDG_DATA_HOME",  "XDG_STATE_HOME",
                                 "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP"};

std::string temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

}  // namespace

TemporaryHome::TemporaryHome(const std::string& prefix) {
  std::string pattern = temporaryFolder() + "/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    whyNot_ = "mkdtemp " + pattern + ": " + std::strerror(errno);
    return;
  }
  root_ = pattern;
  home_ = root_ + "/home";
  desktop_ = home_ + "/Desktop";
  if (!make()) return;

  for (const char* name : VARIABLES) {
    const char* value = std::getenv(name);
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root_ + "/etc-xdg").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home_ + "/.cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (home_ + "/.local/share").c_str(), 1);
  setenv("XDG_STATE_HOME", (home_ + "/.local/state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
  // The session tests run in must not pick the launcher's form; a test
  // that wants a desktop sets it.
  unsetenv("XDG_CURRENT_DESKTOP");
  ready_ = true;
}

bool TemporaryHome::make() {
  for (const std::string& folder :
       {desktop_, home_ + "/.config", home_ + "/.cache", home_ + "/.local/share",
        root_ + "/etc-xdg"}) {
    if (!platform::FileManager::createDirectory(folder)) {
      whyNot_ = "cannot make " + folder;
      return false;
    }
  }
  if (mkdir(runtime().c_str(), 0700) != 0) {
    whyNot_ = "cannot make " + runtime() + ": " + std::strerror(errno);
    return false;
  }
  if (!writeWholeFile(home_ + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n")) {
    whyNot_ = "cannot write user-dirs.dirs";
    return false;
  }
  return true;
}

TemporaryHome::~TemporaryHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  if (!root_.empty() && std::getenv("QUORVEL_KEEP_TEST_HOME") == nullptr) {
    chmod(root_.c_str(), 0700);
    removeTree(root_);
  }
}

bool writeWholeFile(const std::string& path, std::string_view contents) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t count = write(fd, contents.data() + done, contents.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(count);
  }
  return close(fd) == 0;
}

std::string readFile(const std::string& path) {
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

bool exists(const std::string& path) { return platform::FileManager::itemExists(path); }

namespace {

int removeEntry(const char* path, const struct stat* /*info*/, int type, FTW* /*walk*/) {
  (type == FTW_DP) ? rmdir(path) : unlink(path);
  return 0;  // go on: remove as much as can be removed
}

}  // namespace

bool removeTree(const std::string& path) {
  struct stat info{};
  if (lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) return unlink(path.c_str()) == 0;
  nftw(path.c_str(), &removeEntry, 32, FTW_DEPTH | FTW_PHYS);
  return lstat(path.c_str(), &info) != 0;
}

bool emptyFolder(const std::string& path) {
  struct stat info{};
  if (lstat(path.c_str(), &info) != 0) return mkdir(path.c_str(), 0700) == 0;
  if (!S_ISDIR(info.st_mode)) return false;
  for (const std::string& name : listFolder(path)) removeTree(path + "/" + name);
  return listFolder(path).empty();
}

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  pclose(pipe);
  return output;
}

bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace quorvel::testkit
