#include "support/TempHome.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/FileManager.h"

namespace quorvel::testing {

namespace {

const char* const VARIABLES[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
                                 "XDG_CACHE_HOME", "XDG_DATA_HOME",   "XDG_RUNTIME_DIR"};
std::map<std::string, std::optional<std::string>> gSaved;

}  // namespace

void TempHome::SetUp() {
  char pattern[] = "/tmp/quorvel-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  root_ = pattern;
  home_ = root_ + "/home";
  desktop_ = home_ + "/Desktop";
  ASSERT_TRUE(platform::FileManager::createDirectory(desktop_));
  ASSERT_TRUE(platform::FileManager::createDirectory(home_ + "/.config"));
  ASSERT_TRUE(platform::FileManager::createDirectory(home_ + "/.cache"));
  ASSERT_TRUE(platform::FileManager::createDirectory(home_ + "/.local/share"));
  ASSERT_TRUE(platform::FileManager::createDirectory(root_ + "/etc-xdg"));
  ASSERT_EQ(mkdir((root_ + "/runtime").c_str(), 0700), 0);
  writeFile(home_ + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");

  for (const char* name : VARIABLES) {
    const char* value = std::getenv(name);
    gSaved[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root_ + "/etc-xdg").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home_ + "/.cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (home_ + "/.local/share").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
}

void TempHome::TearDown() {
  for (const auto& [name, value] : gSaved) {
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

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << contents;
  ASSERT_TRUE(file.good()) << "cannot write " << path;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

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

bool exists(const std::string& path) { return platform::FileManager::itemExists(path); }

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

}  // namespace quorvel::testing
