#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/LauncherIdentity.h"

namespace quorvel {

// The daemon's own launchers as found on disk. A file is one of ours only
// while it is the very file the daemon wrote (LauncherIdentity: the same
// device and inode) holding the very bytes it wrote (their SHA-256); a copy
// under another name, a launcher the user edited, a symlink, anything that
// took the name meanwhile, is the user's and is never removed.
//
// Removal cannot hit another file: the name is opened without following a
// symlink and checked through that descriptor, then renamed to a private
// hidden name in the same folder; only if that name holds the checked inode,
// still with the same bytes, is it unlinked. Anything else is renamed back,
// never replacing what took the name in between.
//
// No state: safe from any thread.
class LauncherFile {
 public:
  enum class State {
    OURS,        // the path holds the file, with its bytes
    MISSING,     // nothing at the path
    CHANGED,     // something else is there, or the file's bytes changed
    UNREADABLE,  // the folder or the file cannot be read; error says why
  };
  enum class Outcome {
    REMOVED,  // it was ours and is gone
    MISSING,  // nothing at the path
    CHANGED,  // something else is there; left untouched
    FAILED,   // the folder or the file could not be read, renamed or unlinked
  };
  struct Removal {
    Outcome outcome = Outcome::FAILED;
    int error = 0;  // errno for MISSING and FAILED, else 0
    // When another file took the name while ours was being removed and the
    // one renamed aside could not get its name back: where it is now.
    std::string displacedTo;
  };

  // The SHA-256 of the bytes, in lower-case hex.
  static std::string checksumOf(std::string_view bytes);

  // Whether the path holds the file of that identity. With bytes, the
  // file's bytes when it is ours.
  static State stateOf(const std::string& path, const LauncherIdentity& identity,
                       int* error = nullptr, std::string* bytes = nullptr);

  // Removes the path when it holds the file of that identity. beforeRemoval
  // runs once the file is found to be ours, while it still has its name.
  static Removal removeIfOurs(const std::string& path, const LauncherIdentity& identity,
                              const std::function<void()>& beforeRemoval = {});

  // Removes what a killed daemon left under the hidden temporary names of
  // the folder: regular files of this user that are empty, that are of one
  // of the identities, or whose text isWholeLauncher takes for a whole
  // launcher of ours (CompiledLauncher::isLauncherOf). Returns the names
  // removed.
  static std::vector<std::string> removeTemporaryLeftovers(
      const std::string& folder, const std::vector<LauncherIdentity>& identities,
      const std::function<bool(std::string_view text)>& isWholeLauncher);

  // A fresh hidden name in the form of the temporary names, which no desktop
  // shows.
  static std::string temporaryName();
  static bool isTemporaryName(std::string_view name);

  // The largest launcher file read back. Every launcher of a record that
  // intake lets through is a few kilobytes; even a datagram's whole size,
  // escaped, stays far below this.
  static constexpr size_t MAXIMUM_LAUNCHER_BYTES = 1024 * 1024;
  static constexpr const char* TEMPORARY_PREFIX = ".quorvel-";
};

}  // namespace quorvel
