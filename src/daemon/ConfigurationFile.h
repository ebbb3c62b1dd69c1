#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/PropertyValue.h"

namespace quorvel {

// Where the configuration lives and which file counts: "Quorvel Config.plist"
// in the user's support folder, else the one in the machine-wide folder.
// The daemon's listener set-up, quorvel-announce, quorvel --status and the
// configuration fuzzer all find it here, so that they can never disagree.
//
// Stateless; callable from any thread, though the daemon reads it on the
// main thread. Only the daemon's own lookup creates the user's support
// folder (on demand, as every support-folder lookup of the daemon does);
// the tools create nothing, and nobody creates the machine-wide folder.
class ConfigurationFile {
 public:
  static constexpr const char* FILE_NAME = "Quorvel Config.plist";

  // Whether the lookup may create the user's support folder.
  enum class Lookup { DAEMON, READ_ONLY };

  // What one lookup found, with what a user should hear about it.
  struct Reading {
    // The configuration (see read()).
    std::optional<PropertyValue> dictionary;
    // The file it came from; none when neither file gave a dictionary.
    std::optional<std::string> path;
    // The support folders looked in, in order.
    std::vector<std::string> folders;
    // Finished warning lines: a user file that is no configuration, one
    // that hides the machine-wide file while it sets no listener, unknown
    // keys in the file used.
    std::vector<std::string> warnings;
    // The files that stand at their place but are ignored for what they
    // hold: path and reason (also among the warnings).
    std::vector<std::pair<std::string, std::string>> ignored;
  };

  // The user's file and the machine-wide one (from the first machine-wide
  // support folder that holds it, else where the first would hold it);
  // none when that support folder is not available.
  static std::optional<std::string> userPath(Lookup lookup = Lookup::DAEMON);
  static std::optional<std::string> localPath();
  // The files looked at, in the order they are looked at (the user's, then
  // one in each machine-wide folder), for messages.
  static std::vector<std::string> paths(Lookup lookup = Lookup::DAEMON);

  // The configuration: the user's file when it holds a dictionary with at
  // least one entry, else the machine-wide one (possibly empty), else none.
  // The two are never merged. A file passed over for what it is (not a
  // regular file, too large, nested too deeply) is logged as a warning and
  // counts as missing.
  static std::optional<PropertyValue> read(Lookup lookup = Lookup::DAEMON);
  // The same lookup, telling which file was used and what is wrong with it.
  static Reading readReporting(Lookup lookup = Lookup::DAEMON);

  // "Using the configuration file FILE", or the line that says none was
  // found and where it was looked for.
  static std::string summaryLine(const Reading& reading);
};

}  // namespace quorvel
