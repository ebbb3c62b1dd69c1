#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <unordered_set>

namespace quorvel::platform {

// The file operations of the launcher code. Safe from any thread; errors come
// back as the strerror text of the failing call. Nothing here removes
// anything: the daemon removes only its own launchers (LauncherFile).
class FileManager {
 public:
  // True when anything stands at the path, a dangling symlink included.
  static bool itemExists(const std::string& path);

  // True when the path names a folder (through symlinks, as a path does).
  static bool isFolder(const std::string& path);

  // Creates the folder and any missing parents with default permissions.
  // Success also when the folder exists already; failure when something
  // that is not a folder stands at the path or at one of its parents.
  static bool createDirectory(const std::string& path);

  // The same with the given mode (before the umask) for every folder made;
  // 0 on success, else the errno of the failing step.
  static int createDirectory(const std::string& path, mode_t mode);

  // The names in the folder, read once ("." and ".." left out); empty when
  // it cannot be read.
  static std::unordered_set<std::string> namesIn(const std::string& folder);

  // Thread-safe strerror.
  static std::string errorText(int error);
};

}  // namespace quorvel::platform
