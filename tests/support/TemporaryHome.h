#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testkit {

// A fresh temporary HOME with its own XDG folders, for tests, benchmarks and
// fuzz targets alike, under $TMPDIR (else /tmp):
//   <root>/home                HOME
//   <root>/home/Desktop        the desktop (named in user-dirs.dirs)
//   <root>/home/.config        XDG_CONFIG_HOME
//   <root>/etc-xdg             XDG_CONFIG_DIRS (the machine-wide folder)
//   <root>/home/.cache         XDG_CACHE_HOME
//   <root>/home/.local/share   XDG_DATA_HOME (the Trash lives here)
//   <root>/home/.local/state   XDG_STATE_HOME (the record of launchers, and
//                              the daemon's lock where /run/user/UID is missing)
//   <root>/runtime             XDG_RUNTIME_DIR
// While it lives the environment points there; the previous environment
// comes back and the folder goes (unless QUORVEL_KEEP_TEST_HOME is set) when
// it is destroyed. One at a time per process, on one thread.
class TemporaryHome {
 public:
  // prefix names the folder: <prefix>-XXXXXX.
  explicit TemporaryHome(const std::string& prefix = "quorvel-test");
  ~TemporaryHome();
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  // False when the folders could not be made (the reason in whyNot); the
  // environment is then left as it was.
  bool ready() const { return ready_; }
  const std::string& whyNot() const { return whyNot_; }

  const std::string& root() const { return root_; }
  const std::string& home() const { return home_; }
  const std::string& desktop() const { return desktop_; }
  std::string userSupport() const { return home_ + "/.config/Quorvel"; }
  std::string localSupport() const { return root_ + "/etc-xdg/Quorvel"; }
  std::string trashFiles() const { return home_ + "/.local/share/Trash/files"; }
  std::string runtime() const { return root_ + "/runtime"; }

 private:
  bool make();

  bool ready_ = false;
  std::string whyNot_;
  std::string root_;
  std::string home_;
  std::string desktop_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Small file helpers.
// Writes the file whole, replacing it; false on failure.
bool writeWholeFile(const std::string& path, std::string_view contents);
// The file's contents; empty when it cannot be read.
std::string readFile(const std::string& path);
bool exists(const std::string& path);
// Removes a file, a symlink itself or a whole folder tree (never following
// a symlink); true when nothing is left at the path.
bool removeTree(const std::string& path);
// Removes everything inside the folder, leaving the folder itself; creates
// it when it is missing. True when the folder is there and empty.
bool emptyFolder(const std::string& path);
// The names in a folder, sorted; empty when it does not exist.
std::vector<std::string> listFolder(const std::string& path);
// The text quoted for a POSIX shell as one word.
std::string shellQuote(const std::string& text);
// What a shell command writes to its standard output; empty when it cannot
// be run.
std::string commandOutput(const std::string& command);
// True when the shell finds the program.
bool onPath(const std::string& program);

}  // namespace quorvel::testkit
