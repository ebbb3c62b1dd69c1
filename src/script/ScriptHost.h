#pragma once

#include <optional>
#include <string>

namespace quorvel::script {

// Everything a running script does outside itself goes through a host: the
// desktop folder that "path to desktop" names, and the four things Finder
// does for it. Every path is an absolute POSIX path that ScriptPath has
// already checked; the host decides what the item is and where it lives.
//
// The daemon's host works on the user's real desktop (platform's
// DesktopScriptHost); MemoryScriptHost keeps everything in memory for tests
// and fuzzing. A host is used by one run at a time, on the caller's thread.
class ScriptHost {
 public:
  virtual ~ScriptHost() = default;

  // The desktop folder; none when there is none, which fails the command
  // that asked for it.
  virtual std::optional<std::string> desktopFolder() = 0;

  // True when anything stands at the path, without following a symlink.
  virtual bool itemExists(const std::string& posixPath) = 0;

  // Moves the item to the Trash; false when it is missing or stays.
  virtual bool moveToTrash(const std::string& posixPath) = 0;

  // Hands the URL to whatever opens URLs; false when nothing took it.
  virtual bool openLocation(const std::string& url) = 0;

  // Writes a launcher that opens the URL at the path; false when nothing
  // was written (the name is taken, the URL is refused, the write failed).
  virtual bool storeLauncher(const std::string& posixPath, const std::string& url) = 0;
};

}  // namespace quorvel::script
