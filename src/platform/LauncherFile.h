#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

// The daemon's own launchers as found on disk: a regular file (never
// followed through a symlink) whose Desktop Entry carries the disk mark
// (CompiledLauncher::MARK_KEY). Only such a file, with the mark of the disk
// in question, is ever removed; anything else is left as it is.
//
// The check and the removal use the same open folder, so a folder swapped
// for a symlink in between cannot redirect the removal; only the file's own
// entry could still change in the instant between check and unlink.
//
// No state: safe from any thread.
class LauncherFile {
 public:
  enum class Outcome {
    Removed,  // it was this disk's launcher and is gone
    Missing,  // nothing at the path
    NotOurs,  // something else is there; left untouched
    Failed,   // the folder or the file could not be read or unlinked
  };
  struct Removal {
    Outcome outcome;
    int error;  // errno for Missing and Failed, else 0
  };

  // The mark of the launcher at the path, as it stands in the file (escaped):
  // none when the path holds no regular file with a mark.
  static std::optional<std::string> markAt(const std::string& path);

  // True when the path holds this disk's launcher.
  static bool isLauncherOf(const std::string& path, const std::string& diskUuid);

  // Removes the path when it holds this disk's launcher.
  static Removal removeLauncherOf(const std::string& path, const std::string& diskUuid);

  // Removes every regular "*.desktop" file in the folder that carries a mark,
  // whatever disk it names; returns the names removed.
  static std::vector<std::string> removeAllMarked(const std::string& folder);

  // The largest launcher file read back; a launcher is a few hundred bytes.
  static constexpr size_t MAXIMUM_LAUNCHER_BYTES = 64 * 1024;
};

}  // namespace quorvel::platform
