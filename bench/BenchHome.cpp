#include "BenchHome.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace quorvel::bench {

namespace {

const char* const VARIABLES[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_CACHE_HOME",
                                 "XDG_DATA_HOME"};

std::map<std::string, std::optional<std::string>>& savedEnvironment() {
  static std::map<std::string, std::optional<std::string>> saved;
  return saved;
}

}  // namespace

BenchHome::BenchHome(bool withIcon) {
  // TMPDIR picks the file system, whose speed the file work of every figure
  // here depends on.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvel-bench-XXXXXX";
  const char* made = mkdtemp(pattern.data());
  root_ = made ? made : "/tmp/quorvel-bench";
  const std::string home = root_ + "/home";
  desktop_ = home + "/Desktop";
  namespace fs = std::filesystem;
  fs::create_directories(desktop_);
  fs::create_directories(home + "/.config");
  fs::create_directories(home + "/.cache");
  fs::create_directories(home + "/.local/share");
  fs::create_directories(root_ + "/etc-xdg/Quorvel");
  std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n";
  std::error_code ignored;
  if (withIcon) fs::copy_file(QUORVEL_SOURCE_DIR "/packaging/xdg/Quorvel/icon.ico",
                root_ + "/etc-xdg/Quorvel/icon.ico", ignored);

  for (const char* name : VARIABLES) {
    const char* value = getenv(name);
    savedEnvironment()[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root_ + "/etc-xdg").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
}

BenchHome::~BenchHome() {
  for (const auto& [name, value] : savedEnvironment()) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

size_t BenchHome::desktopItemCount() const {
  size_t count = 0;
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator(desktop_, ignored);
       it != std::filesystem::directory_iterator(); ++it) {
    ++count;
  }
  return count;
}

QuietStderr::QuietStderr() : saved_(dup(STDERR_FILENO)) {
  std::fflush(stderr);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDERR_FILENO);
    close(null);
  }
}

QuietStderr::~QuietStderr() {
  std::fflush(stderr);
  if (saved_ >= 0) {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
}

}  // namespace quorvel::bench
