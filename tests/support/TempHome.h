#pragma once

#include <string>

#include <gtest/gtest.h>

namespace quorvel::testing {

// A fresh temporary HOME with its own XDG folders for each test:
//   home/                   HOME
//   home/Desktop            the desktop (named in user-dirs.dirs)
//   home/.config            XDG_CONFIG_HOME
//   etc-xdg/                XDG_CONFIG_DIRS (the machine-wide folder)
//   home/.cache             XDG_CACHE_HOME
//   home/.local/share       XDG_DATA_HOME (the Trash lives here)
//   runtime/                XDG_RUNTIME_DIR (the daemon's lock file)
// The previous environment comes back and the folder goes when the test
// ends.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& root() const { return root_; }
  const std::string& home() const { return home_; }
  const std::string& desktop() const { return desktop_; }
  std::string userSupport() const { return home_ + "/.config/Quorvel"; }
  std::string localSupport() const { return root_ + "/etc-xdg/Quorvel"; }
  std::string trashFiles() const { return home_ + "/.local/share/Trash/files"; }
  std::string runtime() const { return root_ + "/runtime"; }

 private:
  std::string root_;
  std::string home_;
  std::string desktop_;
};

// Small file helpers for tests.
void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
// Removes a file, a symlink itself or a whole folder tree (never following
// a symlink); true when nothing is left at the path.
bool removeTree(const std::string& path);
// The text quoted for a POSIX shell as one word.
std::string shellQuote(const std::string& text);
// The names in a folder, sorted; empty when it does not exist.
std::vector<std::string> listFolder(const std::string& path);

}  // namespace quorvel::testing
