#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/Mutex.h"
#include "events/Disk.h"

namespace quorvel {

// The line for one reason to refuse or drop work: at most one line a
// period (a minute in the daemon), each with the number refused since the
// line before and who sent them, so that a flood cannot flood the log as
// well. The first refusal is logged at once. A count that is still pending
// when the period has passed is written by writeIfDue, which the
// event-processing thread calls at every drain, or by writePending at
// termination: no refusal goes uncounted.
//
// The line is the reason, then the detail of the last refusal (for
// instance the host that owns the disk), then " (N refused since the last
// such line, the last from ADDRESS)". When several hosts sent them, it
// adds ", from K hosts": the last sender is the one most likely still at
// it, and the number tells one noisy host from many, where a list of every
// sender would make the line as long as the flood is wide.
//
// Thread-safe. Its lock is taken before the log lock and never with the
// queue lock or the list lock.
class RefusalLog {
 public:
  // Distinct senders counted per line; past it the line says "more than".
  static constexpr size_t COUNTED_HOSTS = 1000;

  RefusalLog(std::string reason, int32_t logType,
             std::chrono::duration<double> period = std::chrono::seconds(60));

  // Counts one refusal at the given time, from the sender, with the detail
  // its line would show, and logs the line when none was logged within the
  // period before it.
  void refuse(Date now, const std::string& sender, const std::string& detail = std::string())
      EXCLUDES(lock_);
  // Writes the pending count once the period since the last line has
  // passed; nothing when none is pending.
  void writeIfDue(Date now) EXCLUDES(lock_);
  // Writes the pending count whatever the time: at termination.
  void writePending(Date now) EXCLUDES(lock_);

 private:
  bool isDue(Date now) const REQUIRES(lock_);
  void writeLine(Date now) REQUIRES(lock_);

  const std::string reason_;
  const int32_t logType_;
  const std::chrono::steady_clock::duration period_;
  Mutex lock_;
  std::optional<Date> lastLine_ GUARDED_BY(lock_);
  uint64_t refusedSinceLine_ GUARDED_BY(lock_) = 0;
  std::string lastSender_ GUARDED_BY(lock_);
  std::string lastDetail_ GUARDED_BY(lock_);
  std::unordered_set<std::string> senders_ GUARDED_BY(lock_);
  bool moreSenders_ GUARDED_BY(lock_) = false;
};

}  // namespace quorvel
