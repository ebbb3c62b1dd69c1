#pragma once

#include <string>

namespace quorvel::platform {

// Marks a launcher as one the user may start without a question, the way
// the desktops look for it: the GIO attribute metadata::trusted = "true"
// (GNOME's desktop) and metadata::xfce-exe-checksum = the lower-case hex
// SHA-256 of the file's bytes (xfdesktop and Thunar). Both live in the
// desktop's metadata service (gvfs, over the session bus).
//
// Where the service is missing, marking fails and says so by its result;
// nothing is thrown. Call on the main thread.
class LauncherTrust {
 public:
  // Reads the file (a regular file, never followed through a symlink) and
  // sets both attributes. False, with a reason in *whyNot when given, when
  // the file cannot be read or an attribute cannot be set.
  static bool mark(const std::string& path, std::string* whyNot = nullptr);

  static constexpr const char* TRUSTED_ATTRIBUTE = "metadata::trusted";
  static constexpr const char* CHECKSUM_ATTRIBUTE = "metadata::xfce-exe-checksum";
};

}  // namespace quorvel::platform
