#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/Mutex.h"

namespace quorvel {

// The kinds of problem.
inline constexpr const char* PROBLEM_DESKTOP_NOT_WRITABLE = "desktop-not-writable";
inline constexpr const char* PROBLEM_OPENER_MISSING = "opener-missing";
inline constexpr const char* PROBLEM_CONFIGURATION_IGNORED = "configuration-ignored";
inline constexpr const char* PROBLEM_NO_SESSION_BUS = "no-session-bus";
inline constexpr const char* PROBLEM_NOT_TRUSTED = "launchers-not-trusted";

// The problems that keep the daemon from showing disks the way it should
// and that only the user can mend (a desktop folder that cannot be written,
// quorvel-open missing, an ignored configuration file, no session bus).
// Each is logged once, with what to do, when it arises, and stands in
// `quorvel --status` until it is cleared; it is logged again only after it
// was cleared and came back.
//
// Process-wide and thread-safe. The observer (the status file) is called
// with every change, under the report's own lock, which is taken before
// the observer's and the log's.
class ProblemReport {
 public:
  struct Problem {
    std::string kind;
    std::string subject;  // the file or folder it concerns, if any
    std::string reason;   // English, as the log line has it
    int error = 0;        // the errno behind it, 0 when none
  };

  // Records the problem, replacing one of the same kind and subject. The
  // line is logged (as a warning) unless that problem already stands, or
  // is empty (its caller logged it already).
  static void raise(const Problem& problem, const std::string& logLine);
  // Clears every problem of the kind; nothing when none stands.
  static void clear(const std::string& kind);
  static std::vector<Problem> problems();

  using Observer = std::function<void(const std::vector<Problem>&)>;
  // Called at once with the problems so far, then with each change. An
  // empty function stops it.
  static void setObserver(Observer observer);
};

}  // namespace quorvel
