#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

namespace platform {
class PropertyValue;
}

// Where the configuration lives and which file counts: "Quorvel Config.plist"
// in the user's support folder, else the one in the machine-wide folder.
// The daemon's listener set-up, quorvel-announce and the configuration
// fuzzer all find it here, so that they can never disagree.
//
// Stateless. The support folders are created on demand by DirectoryFinder;
// callable from any thread, though the daemon reads it on the main thread.
class ConfigurationFile {
 public:
  static constexpr const char* FILE_NAME = "Quorvel Config.plist";

  // The user's file and the machine-wide one; none when that support folder
  // is not available.
  static std::optional<std::string> userPath();
  static std::optional<std::string> localPath();
  // The files looked at, in the order they are looked at, for messages.
  static std::vector<std::string> paths();

  // The configuration: the user's file when it holds a dictionary with at
  // least one entry, else the machine-wide one (possibly empty), else none.
  // The two are never merged. A file passed over for what it is (not a
  // regular file, too large, nested too deeply) is logged as a warning and
  // counts as missing.
  static std::optional<platform::PropertyValue> read();
};

}  // namespace quorvel
