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

  // The file form: one record a line, fields separated by tabs, each field
  // written by escapeField (base/TextRules.h), so that no byte of it can
  // split a field or a line.
  std::string serialize() const;
  // None when the text is not a status of this form.
  static std::optional<DaemonStatus> parse(const std::string& text);
};

}  // namespace quorvel
