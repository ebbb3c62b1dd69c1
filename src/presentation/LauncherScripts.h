#pragma once

#include <string>

namespace quorvel {

// The two script texts the daemon runs: the launcher script, which stores a
// disk's desktop launcher, and the removal script, which asks the file
// manager to delete one. Each value placed between double quotes of a script
// line goes through escapeScriptString (base/TextRules.h), so that no label or address can end
// a string literal early or add a line to the script.
//
// No state: the functions may be called from any thread.
class LauncherScripts {
 public:
  // The six lines that store the launcher "<launcherFileName>" (with its
  // ".desktop") on the desktop; its run handler opens
  // smb://guest:@<ipAddress>/<encodedLabel>. The label comes already
  // percent-encoded and the file name already free of path separators;
  // both, and the address, are escaped here.
  static std::string launcherScript(const std::string& ipAddress, const std::string& encodedLabel,
                                    const std::string& launcherFileName);

  // The seven lines that delete "<lastPathComponent>" from the desktop when
  // it exists there.
  static std::string removalScript(const std::string& lastPathComponent);
};

}  // namespace quorvel
