#pragma once

#include <optional>

#include "base/UniqueFd.h"

namespace quorvel::platform {

// A pipe that wakes a run loop from a signal handler: the handler calls
// wake(), the loop watches readEnd() and calls drain() when it is readable.
// Both ends are non-blocking, so a full pipe never stalls the handler (one
// byte waiting is enough to wake the loop), and neither end leaks into a
// child process.
//
// Owns both ends and closes them when it goes. wake() is async-signal-safe
// and may be called from any thread; drain() belongs to the thread whose
// loop watches the read end.
class WakeUpPipe {
 public:
  // None when the system gives no pipe.
  static std::optional<WakeUpPipe> create();

  int readEnd() const { return readEnd_.get(); }
  // Writes one byte, keeping errno as it was.
  void wake() const;
  // Reads whatever waits, so that the read end stops being readable.
  void drain() const;

 private:
  WakeUpPipe(UniqueFd readEnd, UniqueFd writeEnd)
      : readEnd_(std::move(readEnd)), writeEnd_(std::move(writeEnd)) {}

  UniqueFd readEnd_;
  UniqueFd writeEnd_;
};

}  // namespace quorvel::platform
