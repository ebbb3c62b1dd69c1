#include "support/FakeOpener.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/TempHome.h"

namespace quorvel::testkit {

namespace {

void writeProgram(const std::string& path, const std::string& name, const std::string& log,
                  int status) {
  // A record is the argument count, the name and the arguments, each ended
  // by a NUL: unambiguous even for empty arguments or line breaks.
  std::string text = "#!/bin/sh\nprintf '%s\\0' \"$#\" '" + name + "' \"$@\" >> '" + log +
                     "'\nexit " + std::to_string(status) + "\n";
  writeFile(path, text);
  chmod(path.c_str(), 0755);
}

void walk(const std::string& root, const std::string& relative, std::vector<std::string>& out) {
  std::string folder = relative.empty() ? root : root + "/" + relative;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat info{};
    if (lstat((root + "/" + path).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      out.push_back(path + "/");
      walk(root, path, out);
    } else if (S_ISLNK(info.st_mode)) {
      out.push_back(path + "@");
    } else {
      out.push_back(path);
    }
  }
  closedir(dir);
}

}  // namespace

FakeOpener::FakeOpener(const std::string& folder, Gio gio)
    : bin_(folder + "/bin"), log_(folder + "/opener-calls") {
  mkdir(bin_.c_str(), 0755);
  writeFile(log_, "");
  if (gio == Gio::Missing) {
    unlink((bin_ + "/gio").c_str());
  } else {
    writeProgram(bin_ + "/gio", "gio", log_, gio == Gio::Succeeds ? 0 : 1);
  }
  writeProgram(bin_ + "/xdg-open", "xdg-open", log_, 0);
  writeProgram(bin_ + "/quorvel-open", "quorvel-open", log_, 0);
  const char* path = std::getenv("PATH");
  hadPath_ = path != nullptr;
  if (path) savedPath_ = path;
  std::string newPath = gio == Gio::Missing ? bin_ : bin_ + ":/usr/local/bin:/usr/bin:/bin";
  setenv("PATH", newPath.c_str(), 1);
}

FakeOpener::~FakeOpener() {
  if (hadPath_) {
    setenv("PATH", savedPath_.c_str(), 1);
  } else {
    unsetenv("PATH");
  }
}

std::vector<std::vector<std::string>> FakeOpener::calls() const {
  std::string data = readFile(log_);
  std::vector<std::string> fields;
  size_t at = 0;
  while (at < data.size()) {
    size_t end = data.find('\0', at);
    if (end == std::string::npos) break;
    fields.push_back(data.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::vector<std::string>> calls;
  size_t index = 0;
  while (index < fields.size()) {
    size_t count = std::strtoul(fields[index].c_str(), nullptr, 10);
    if (index + 2 + count > fields.size()) {
      ADD_FAILURE() << "truncated opener record";
      break;
    }
    calls.emplace_back(fields.begin() + static_cast<long>(index + 1),
                       fields.begin() + static_cast<long>(index + 2 + count));
    index += 2 + count;
  }
  return calls;
}

int FakeOpener::runProgram(const std::string& path, const std::string& workingFolder) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (chdir(workingFolder.c_str()) != 0) _exit(126);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    execv(path.c_str(), argv);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> listTree(const std::string& root) {
  std::vector<std::string> items;
  walk(root, "", items);
  std::sort(items.begin(), items.end());
  return items;
}

}  // namespace quorvel::testkit
