#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "script/ScriptHost.h"

namespace quorvel::script {

// A script host that keeps its whole world in memory: a tree of folders and
// items under "/", a Trash, the URLs handed over and the launchers stored.
// Nothing a script does through it reaches the machine, so any program can
// be run against it (the tests, the script fuzzer).
//
// It behaves as the daemon's host does where the interpreter can tell: an
// item exists until it is moved to the Trash (with everything inside it), a
// store never replaces an item and needs its folder, and the desktop
// folder, when there is one, exists from the start. Unlike the desktop's
// opener and launcher writer, it takes every URL.
//
// Not thread-safe; one run at a time.
class MemoryScriptHost : public ScriptHost {
 public:
  // A desktop folder of none makes every "path to desktop" fail.
  explicit MemoryScriptHost(std::optional<std::string> desktopFolder);

  // Puts a folder (with its parents) or a plain item at the path.
  void addFolder(const std::string& posixPath);
  void addItem(const std::string& posixPath);

  // The URL of the launcher stored at the path; none when there is none.
  std::optional<std::string> launcherAt(const std::string& posixPath) const;

  // The paths moved to the Trash, in order (the items inside a folder
  // go with it and are not listed).
  const std::vector<std::string>& trashed() const { return trashed_; }

  // The URLs handed over, in order.
  const std::vector<std::string>& opened() const { return opened_; }

  // Every path that exists now, folders included.
  std::vector<std::string> paths() const;

  std::optional<std::string> desktopFolder() override;
  bool itemExists(const std::string& posixPath) override;
  bool moveToTrash(const std::string& posixPath) override;
  bool openLocation(const std::string& url) override;
  bool storeLauncher(const std::string& posixPath, const std::string& url) override;

 private:
  struct Item {
    bool folder = false;
    std::optional<std::string> launcherURL;
  };

  std::optional<std::string> desktopFolder_;
  std::map<std::string, Item> items_;  // by absolute path, "/" itself included
  std::vector<std::string> trashed_;
  std::vector<std::string> opened_;
};

}  // namespace quorvel::script
