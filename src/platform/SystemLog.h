#pragma once

#include <functional>
#include <string>

namespace quorvel::platform {

// The system log: syslog(3) with the ident "Quorvel" and the facility
// daemon, every message copied to standard error by the C library, unless
// standard error is the journal's stream (systemd names it in
// JOURNAL_STREAM), which already has every entry of the system log.
//
// Two ways in. `send` is what Logger uses once it has mapped a log type to a
// level. `writeLine` is the console line of the start-up messages and of the
// icon failure: it goes to the same log and to standard error, but not
// through Logger.
//
// Thread-safe. The connection is opened once and never closed. Nothing here
// is safe to call from a signal handler.
class SystemLog {
 public:
  // Opens the connection if it is not open yet. Whether messages are copied
  // to standard error is decided then, once.
  static void open();

  // True when JOURNAL_STREAM holds the "DEVICE:INODE" of standard error.
  static bool standardErrorIsTheJournal();

  // Sends one entry at the given syslog level, the text verbatim.
  static void send(int level, const std::string& text);

  // The console line: one entry at LOG_NOTICE, also on standard error.
  static void writeLine(const std::string& text);

  // Tests watch what is logged: the observer sees every entry after it was
  // sent (direct is true for writeLine). Pass an empty function to stop.
  using Observer = std::function<void(int level, const std::string& text, bool direct)>;
  static void setObserverForTesting(Observer observer);
};

}  // namespace quorvel::platform
