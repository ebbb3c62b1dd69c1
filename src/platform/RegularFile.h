#pragma once

#include <cstddef>
#include <string>

namespace quorvel::platform {

// The one way the daemon reads a file whole: its configuration, its icon,
// the desktop folder's entry in user-dirs.dirs, the icon cache copies and
// its own launchers.
//
// The file is opened without blocking (a FIFO would otherwise hold the
// caller for ever in open or read), then what was opened is checked: only a
// regular file is read, and only up to a cap, so a FIFO, a device such as
// /dev/zero (a symlink to one included) or a huge file costs nothing. A
// final symlink to a regular file is followed by read (users link their
// configuration and icon); readIn, for files the daemon wrote itself,
// never follows one.
//
// Stateless and safe from any thread. Nothing is logged here; a caller that
// is refused says so in its own words.
class RegularFile {
 public:
  enum class Outcome {
    READ,         // bytes holds the whole file
    MISSING,      // nothing at the path (or a parent is not a folder)
    UNREADABLE,   // it exists but cannot be opened or read; reason says why
    NOT_REGULAR,  // a FIFO, a device, a socket, a folder, or (readIn) a symlink
    TOO_LARGE,    // more than maxBytes
  };

  struct Contents {
    Outcome outcome = Outcome::MISSING;
    std::string bytes;
    // Why the file was not read, for a log line ("it is not a regular
    // file"); empty when it was read or is missing.
    std::string reason;
    // The same as an errno value, 0 when it was read: the failing call's
    // own, EINVAL for NOT_REGULAR (ELOOP for a symlink that readIn met),
    // EFBIG for TOO_LARGE.
    int error = 0;

    bool wasRead() const { return outcome == Outcome::READ; }
    // A file that is there but was turned away for what it is.
    bool refused() const { return outcome == Outcome::NOT_REGULAR || outcome == Outcome::TOO_LARGE; }
  };

  // Reads at most maxBytes + 1 bytes, so a file that grows while it is read
  // is still caught by the cap.
  static Contents read(const std::string& path, size_t maxBytes);

  // The same for the entry name of an open folder (a descriptor the caller
  // keeps), without following a symlink at the name.
  static Contents readIn(int folder, const std::string& name, size_t maxBytes);
};

}  // namespace quorvel::platform
