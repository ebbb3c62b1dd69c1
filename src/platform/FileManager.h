#pragma once

#include <optional>
#include <string>

namespace quorvel::platform {

// The file operations of the launcher code. Safe from any thread; errors come
// back as the strerror text of the failing call.
class FileManager {
 public:
  // True when anything stands at the path, a dangling symlink included.
  static bool itemExists(const std::string& path);

  // Removes a file, a symlink itself (never what it points to) or a whole
  // folder tree. Returns the error description on failure, none on success;
  // a missing item is a failure.
  static std::optional<std::string> removeItem(const std::string& path);

  // Creates the folder and any missing parents with default permissions.
  // Success also when the folder exists already; failure when something
  // that is not a folder stands at the path or at one of its parents.
  static bool createDirectory(const std::string& path);

  // Thread-safe strerror.
  static std::string errorText(int error);
};

}  // namespace quorvel::platform
