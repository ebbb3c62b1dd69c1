#pragma once

#include <functional>
#include <string>

namespace quorvel::platform {

// Marks a launcher as one the user may start without a question, the way
// the desktops look for it: the GIO attribute metadata::trusted = "true"
// (GNOME's desktop) and metadata::xfce-exe-checksum = the lower-case hex
// SHA-256 of the file's bytes (xfdesktop and Thunar). Both live in the
// desktop's metadata service (gvfs, over the session bus), which keeps them
// for the path, not for the file: they must go before the file does, or the
// next file at that path inherits them.
//
// Only the file the daemon wrote is marked: the checksum is that of the
// bytes written, and the caller's check that the path still holds that
// file runs before the marks are set and again after; if another file took
// the path meanwhile, the marks are cleared.
//
// Where the service is missing, marking fails and says so by its result;
// nothing is thrown. Call on the main thread.
class LauncherTrust {
 public:
  enum class Outcome {
    MARKED,       // both marks are set on the daemon's own file
    NOT_OURS,     // the path does not hold the file written; nothing set
    REPLACED,     // another file took the path while the marks were set;
                  // they are cleared again
    UNAVAILABLE,  // the metadata service refused; whyNot says why
  };

  static Outcome mark(const std::string& path, const std::string& sha256,
                      const std::function<bool()>& holdsTheFileWritten,
                      std::string* whyNot = nullptr);

  // Clears both marks of the path, whether a file is there or not; true
  // when the service took both requests, else whyNot says why.
  static bool clear(const std::string& path, std::string* whyNot = nullptr);

  static constexpr const char* TRUSTED_ATTRIBUTE = "metadata::trusted";
  static constexpr const char* CHECKSUM_ATTRIBUTE = "metadata::xfce-exe-checksum";
};

}  // namespace quorvel::platform
