#pragma once

#include <functional>
#include <string>

namespace quorvel::platform {

// The system log: entries in the form of syslog(3), with the ident "Quorvel"
// and the facility daemon, sent to the log daemon's socket (/dev/log), each
// also copied to standard error as "Quorvel: TEXT", unless standard error is
// the journal's stream (systemd names it in JOURNAL_STREAM), which already
// has every entry of the system log. Without a log daemon the copy alone is
// written, and the socket is tried again at most once a second, so that a
// flood of entries does not pay for a connection attempt each.
//
// Two ways in. `send` is what Logger uses once it has mapped a log type to a
// level. `writeLine` is the console line of the start-up messages and of the
// icon failure: it goes to the same log and to standard error, but not
// through Logger.
//
// Thread-safe: one lock serialises the connection and both writes. The
// connection is kept open and opened again only when the log daemon went
// away. Nothing here is safe to call from a signal handler.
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

  // Between these two, this thread's entries are held and then written
  // together: the datagrams in a few sendmmsg calls, the copies in one
  // write. For work that logs a line per event (a batch of datagrams, a
  // drain turn); a batch never holds more than a few hundred entries.
  // Pairs nest; the outermost end writes. The observer sees each entry at
  // once.
  static void beginBatch();
  static void endBatch();

  // Tests watch what is logged: the observer sees every entry after it was
  // sent (direct is true for writeLine). Pass an empty function to stop.
  using Observer = std::function<void(int level, const std::string& text, bool direct)>;
  static void setObserverForTesting(Observer observer);
};

}  // namespace quorvel::platform
