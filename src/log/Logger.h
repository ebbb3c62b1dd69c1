#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// Log types that callers pass to Logger::logMessage.
enum LogType : int32_t {
  LOG_TYPE_INFORMATION = 0,
  LOG_TYPE_WARNING = 1,
  LOG_TYPE_ERROR = 2,
};

// The daemon's one log sink. Each message is a finished text, logged
// verbatim (line feeds and percent signs included) to the system log under
// the ident and sender "Quorvel", facility daemon, and copied to standard
// error. The log type picks the level: 0 informational, 1 warning, 2 error;
// any other type is dropped without a word.
//
// Callable from any thread, never from a signal handler. The log lock is the
// innermost lock of the daemon: callers may hold their own locks while they
// log, and nothing else is locked while it is held.
class Logger {
 public:
  static void logMessage(const std::string& message, int32_t type);

  // While one lives, the lines that this thread logs are written together
  // when it goes (or every few hundred lines), not one write each: for work
  // that logs a line per event. Batches nest.
  class Batch {
   public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
  };

  // "File PATH is ignored: REASON", the one line for a file that the daemon
  // passes over for what it is (a FIFO, too large, nested too deeply...).
  static std::string ignoredFileMessage(const std::string& path, const std::string& reason);
};

}  // namespace quorvel
