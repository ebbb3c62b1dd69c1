#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "events/Disk.h"
#include "platform/Mutex.h"

namespace quorvel {

// The error line of a limit that refuses work: at most one line a minute,
// each with the number refused since the line before, so that a flood that
// runs into the limit cannot flood the log as well. The first refusal is
// logged at once.
//
// Thread-safe. Its lock is taken before the log lock and never with the
// queue lock or the list lock.
class RefusalLog {
 public:
  // The line is the reason, then " (N refused since the last such line)".
  explicit RefusalLog(std::string reason);

  // Counts one refusal at the given time and logs the line when none was
  // logged within the minute before it.
  void refuse(Date now) EXCLUDES(lock_);

 private:
  const std::string reason_;
  platform::Mutex lock_;
  std::optional<Date> lastLine_ GUARDED_BY(lock_);
  uint64_t refusedSinceLine_ GUARDED_BY(lock_) = 0;
};

}  // namespace quorvel
