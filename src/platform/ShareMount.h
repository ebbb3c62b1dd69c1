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

  // Lets another thread end a mount or an unmount early: once cancelled,
  // the call returns as by its deadline (TimedOut, or for unmount
  // Outcome::TimedOut too). Shared by the caller and the call; safe from
  // any thread.
  class Canceller {
   public:
    Canceller();
    ~Canceller();
    Canceller(const Canceller&) = delete;
    Canceller& operator=(const Canceller&) = delete;
    void cancel();
    bool cancelled() const;
    // GLib's GCancellable behind it.
    void* handle() const { return cancellable_; }

   private:
    void* cancellable_;
  };

  static Result mount(const std::vector<Way>& ways, std::chrono::milliseconds bound,
                      const Canceller* canceller = nullptr);

  // The ways a guest share is mounted, in order: the URL with no user
  // (anonymous, as Samba's guest shares take it, and the form the sidebar
  // bookmark names, so that it finds the mount), the guest user with the
  // empty password (answered anonymously where gvfs offers that), and the
  // guest user with a password that is not empty, for servers that map an
  // unknown user to the guest; an empty guestPassword leaves the last out.
  static std::vector<Way> guestWays(const std::string& host, const std::string& encodedShare,
                                    const std::string& guestPassword);

  enum class UnmountOutcome {
    Unmounted,   // every mount of the share went
    NotMounted,  // there was none
    Busy,        // a program has files of the share open; it stays mounted
    TimedOut,    // the deadline passed, or the call was cancelled
    Failed,      // anything else; the detail says what
  };
  struct UnmountResult {
    UnmountOutcome outcome = UnmountOutcome::Failed;
    std::string detail;
  };
  // Unmounts every gvfs mount of the share smb://HOST/SHARE, whoever made
  // it and with whatever user (none, or the guest), without force: a share
  // in use stays. Bounded as mount is.
  static UnmountResult unmount(const std::string& host, const std::string& encodedShare,
                               std::chrono::milliseconds bound,
                               const Canceller* canceller = nullptr);

  // True when GIO here has an smb:// backend (gvfs with gvfs-backends).
  static bool smbSupported();
};

}  // namespace quorvel::platform
