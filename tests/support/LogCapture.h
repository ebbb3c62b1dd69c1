#pragma once

#include <syslog.h>

#include <mutex>
#include <string>
#include <vector>

namespace quorvel::testkit {

// The syslog levels of the entries: what Logger's information, warning and
// error become, and the level of the console line.
inline constexpr int LEVEL_INFORMATION = LOG_INFO;
inline constexpr int LEVEL_WARNING = LOG_WARNING;
inline constexpr int LEVEL_ERROR = LOG_ERR;
inline constexpr int LEVEL_CONSOLE = LOG_NOTICE;

// One entry as it went to the system log.
struct LogEntry {
  int level;          // one of the levels above
  std::string text;
  bool direct;        // written with the console line, not through Logger
};

// Records every log entry while it lives (one at a time per process).
// Thread-safe: entries may come from any thread.
//
// The notice that launchers stay untrusted comes once per process wherever
// there is no metadata service (as in most tests), at whichever publication
// happens first; it is left out unless asked for, so that tests count only
// the lines they are about. So are the information lines that say a
// launcher was placed or removed, which come with every publication and
// withdrawal.
class LogCapture {
 public:
  explicit LogCapture(bool withTrustNotice = false, bool withLauncherLines = false);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogEntry> entries() const;
  std::vector<std::string> texts() const;
  // How many entries have exactly this text.
  size_t count(const std::string& text) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

// The start of the untrusted-launcher notice.
inline constexpr const char* TRUST_NOTICE_PREFIX = "Launchers cannot be marked as trusted";
// The starts of the lines about a launcher placed or removed.
inline constexpr const char* PLACED_LINE_PREFIX = "Placed the launcher ";
inline constexpr const char* REMOVED_LINE_PREFIX = "Removed the launcher ";

}  // namespace quorvel::testkit
