#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quorvel::platform {

// Mounts an SMB share through GIO (gvfs on the session bus) without the
// user: no dialog is shown and nothing is asked of anyone. The caller hands
// in the ways to try, in order; each is one mount of one URL whose password
// question is answered anonymously where the server's flags offer that, and
// otherwise with the way's own user and password. A way whose answer is
// refused is given up at the next question (gvfs asks again after a refused
// answer), so no way can loop. No password is ever saved.
//
// A share that is mounted already under any of the ways' URLs is used as it
// is, and nothing is mounted a second time.
//
// Every wait is bounded: mount() returns by its deadline, cancelling the
// mount that is still going. It runs its own main context on the calling
// thread for the time of the call; one call at a time per thread.
class ShareMount {
 public:
  struct Way {
    std::string url;
    // The answer where anonymous is not offered.
    std::string user;
    std::string password;
  };

  enum class Outcome {
    Mounted,         // mounted by this call
    AlreadyMounted,  // was mounted before
    NoBackend,       // GIO cannot mount smb:// here (no gvfs, or no gvfs-backends)
    NeedsPassword,   // every answer was refused
    NoSuchShare,     // the server has no share of that name
    NoServer,        // the host is unknown, unreachable, or refuses the connection
    TimedOut,        // the deadline passed
    Failed,          // anything else; the detail says what
  };

  struct Result {
    Outcome outcome = Outcome::Failed;
    // With Mounted and AlreadyMounted: the URI of the share's top folder.
    std::string location;
    // GIO's own message of the last failure.
    std::string detail;
  };

  static Result mount(const std::vector<Way>& ways, std::chrono::milliseconds bound);

  // True when GIO here has an smb:// backend (gvfs with gvfs-backends).
  static bool smbSupported();
};

}  // namespace quorvel::platform
