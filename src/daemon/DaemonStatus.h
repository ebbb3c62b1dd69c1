#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// What a running daemon tells `quorvel --status`: its configuration file,
// its listeners and the disks it lists. The daemon writes it to its status
// file (StatusFile); the status command reads it back and shows it as text
// (StatusText) or as JSON (StatusJson).
//
// Times are wall-clock seconds since the epoch. A disk's expiry is when its
// age passes the expiry limit; the check that withdraws it runs every 30 s,
// so the launcher may stay up to that much longer.
//
// A plain value; no state beyond its fields.
struct DaemonStatus {
  struct Listener {
    std::string group;
    int32_t port = 0;
    bool running = false;
    // The local addresses the group is joined on.
    std::vector<std::string> joined;
    // What the summary line says about it ("joined on 10.0.0.5", ...).
    std::string state;
    // The port as the configuration wrote it, when that is not a number
    // ("abc"); empty otherwise.
    std::string portText;
  };
  struct ListedDisk {
    std::string label;
    std::string host;
    std::string uuid;
    // The launcher's file name; empty when none was written.
    std::string launcher;
    double lastReport = 0;
    double expires = 0;

    // Whole seconds, as of the wall-clock time `now`; never below 0.
    long secondsSinceLastReport(double now) const;
    long secondsUntilExpiry(double now) const;
  };

  // Something that keeps the daemon from showing disks the way it should,
  // and that the user can mend: what, the file or folder it concerns, and
  // why (English, as the log has it).
  struct Problem {
    std::string kind;  // one of the PROBLEM_ names of log/ProblemReport.h
    std::string subject;
    std::string reason;
    // The errno behind it, 0 when none; the text view says it in the
    // reader's language.
    int error = 0;
  };

  int64_t pid = 0;
  std::string version;
  std::string desktop;
  double written = 0;
  // The file in use; none when none was found.
  std::optional<std::string> configuration;
  // The support folders the daemon looked in.
  std::vector<std::string> folders;
  std::vector<Listener> listeners;
  std::vector<ListedDisk> disks;
  std::vector<Problem> problems;

  // The file form: one record a line, fields separated by tabs, each field
  // written by escapeField (base/TextRules.h), so that no byte of it can
  // split a field or a line.
  std::string serialize() const;
  // None when the text is not a status of this form.
  static std::optional<DaemonStatus> parse(const std::string& text);
};

// The summary texts of a listener's state, as the log and the status file
// hold them; the text view says them in the reader's language.
inline constexpr const char* LISTENER_BAD_PORT = "not running: the port is not from 1 to 65535";
inline constexpr const char* LISTENER_NOT_A_NUMBER = "not running: the port is not a number";
inline constexpr const char* LISTENER_NO_SOCKET = "not running: its socket cannot be created: ";
inline constexpr const char* LISTENER_NO_JOIN_IGMP =
    "joins no group, as JoinIGMP is not true; only datagrams sent to this machine arrive";
inline constexpr const char* LISTENER_NO_ADDRESS =
    "joined on no address, as no interface but loopback has an IPv4 address; only datagrams "
    "sent to this machine arrive until one gets an address";
inline constexpr const char* LISTENER_NOT_JOINED = "the group cannot be joined on any address (";
inline constexpr const char* LISTENER_JOINED = "joined on ";
inline constexpr const char* LISTENER_JOIN_FAILED = "; the join failed on ";

}  // namespace quorvel
