#pragma once

#include <functional>
#include <optional>
#include <string>

#include "formats/CompiledLauncher.h"
#include "script/ScriptHost.h"

namespace quorvel {

// The script host of the daemon: the user's own desktop. exists looks at
// the file system without following a symlink (FileManager), delete moves
// the item to the user's Trash (Trash), open location hands the URL to the
// desktop's opener (DesktopOpener), and store writes a Desktop Entry
// launcher (CompiledLauncher) with the details handed in here; without
// them, the launcher is named after its file and carries no disk mark.
//
// The desktop folder is asked of the lookup each time a script names it, so
// that a script sees the folder as it is when it runs.
//
// The host borrows the details; they must outlive it. Used by one run at a
// time, on the caller's thread.
class DesktopScriptHost : public script::ScriptHost {
 public:
  using DesktopLookup = std::function<std::optional<std::string>()>;

  explicit DesktopScriptHost(DesktopLookup desktopFolder,
                             const LauncherDetails* details = nullptr);

  std::optional<std::string> desktopFolder() override;
  bool itemExists(const std::string& posixPath) override;
  bool moveToTrash(const std::string& posixPath) override;
  bool openLocation(const std::string& url) override;
  bool storeLauncher(const std::string& posixPath, const std::string& url) override;

 private:
  DesktopLookup desktopFolder_;
  const LauncherDetails* details_;
};

}  // namespace quorvel
