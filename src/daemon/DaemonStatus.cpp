#include "daemon/DaemonStatus.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/TextRules.h"
#include "log/ProblemReport.h"
#include "platform/Translation.h"

namespace quorvel {

namespace {

constexpr const char* FORMAT_LINE = "quorvel-status\t1";

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t begin = 0;
  for (;;) {
    size_t tab = line.find('\t', begin);
    fields.push_back(line.substr(begin, tab == std::string::npos ? std::string::npos : tab - begin));
    if (tab == std::string::npos) return fields;
    begin = tab + 1;
  }
}

std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::optional<double> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string joinedList(const std::vector<std::string>& addresses, const char* separator) {
  std::string result;
  for (const std::string& address : addresses) {
    result += (result.empty() ? "" : separator) + address;
  }
  return result;
}

std::string jsonList(const std::vector<std::string>& texts) {
  std::string result = "[";
  for (size_t i = 0; i < texts.size(); ++i) result += (i ? ", " : "") + jsonString(texts[i]);
  return result + "]";
}

// "2026-12-18T23:40:05Z"
std::string isoTime(double seconds) {
  std::time_t whole = static_cast<std::time_t>(std::floor(seconds));
  std::tm parts{};
  gmtime_r(&whole, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// "23:40:05", in the local time zone.
std::string localClock(double seconds) {
  std::time_t whole = static_cast<std::time_t>(std::floor(seconds));
  std::tm parts{};
  localtime_r(&whole, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &parts);
  return text;
}

long wholeSeconds(double seconds) { return std::lround(std::max(0.0, seconds)); }

// A listener's state, as the log has it, in the reader's language; a text
// of another form stays as it is.
std::string listenerStateText(const std::string& state) {
  using platform::formatText;
  auto startsWith = [&state](const char* prefix) { return state.rfind(prefix, 0) == 0; };
  if (state == LISTENER_BAD_PORT) return _("not running: the port is not from 1 to 65535");
  if (state == LISTENER_NOT_A_NUMBER) return _("not running: the port is not a number");
  if (state == LISTENER_NO_JOIN_IGMP) {
    return _("joins no group, as JoinIGMP is not true; only datagrams sent to this machine "
             "arrive");
  }
  if (state == LISTENER_NO_ADDRESS) {
    return _("joined on no address, as no interface but loopback has an IPv4 address; only "
             "datagrams sent to this machine arrive until one gets an address");
  }
  if (startsWith(LISTENER_NO_SOCKET)) {
    return formatText(_("not running: its socket cannot be created: %s"),
                      state.substr(std::string(LISTENER_NO_SOCKET).size()).c_str());
  }
  if (startsWith(LISTENER_NOT_JOINED) && state.back() == ')') {
    const size_t begin = std::string(LISTENER_NOT_JOINED).size();
    return formatText(_("the group cannot be joined on any address (%s)"),
                      state.substr(begin, state.size() - begin - 1).c_str());
  }
  if (startsWith(LISTENER_JOINED)) {
    const std::string rest = state.substr(std::string(LISTENER_JOINED).size());
    const size_t failed = rest.find(LISTENER_JOIN_FAILED);
    if (failed == std::string::npos) return formatText(_("joined on %s"), rest.c_str());
    return formatText(_("joined on %s; the join failed on %s"), rest.substr(0, failed).c_str(),
                      rest.substr(failed + std::string(LISTENER_JOIN_FAILED).size()).c_str());
  }
  return state;
}

// What the problem is, and what to do about it, in the reader's language.
std::string problemText(const DaemonStatus::Problem& problem) {
  using platform::formatText;
  const std::string subject = showControls(problem.subject);
  const std::string reason =
      problem.error != 0 ? platform::Translation::errorText(problem.error) : showControls(problem.reason);
  std::string text;
  if (problem.kind == PROBLEM_DESKTOP_NOT_WRITABLE) {
    text = formatText(_("Problem: the desktop folder %s cannot be written (%s), so no launcher "
                        "can be placed there."),
                      subject.c_str(), reason.c_str());
    text += " ";
    if (problem.error == EROFS) {
      text += _("Its file system is mounted read-only: mount it writable.");
    } else if (problem.error == ENOSPC || problem.error == EDQUOT) {
      text += _("Its file system is full: make room on it.");
    } else {
      text += _("Check that the folder is yours and that you may write to it (ls -ld).");
    }
  } else if (problem.kind == PROBLEM_OPENER_MISSING) {
    text = formatText(_("Problem: quorvel-open is missing (looked for %s), so launchers and "
                        "notifications cannot open shares. Reinstall the package (sudo apt "
                        "install --reinstall quorvel), or build it (make build)."),
                      subject.c_str());
  } else if (problem.kind == PROBLEM_CONFIGURATION_IGNORED) {
    text = formatText(_("Problem: the configuration file %s is ignored: %s. Mend it, or start "
                        "from a copy of the shipped one."),
                      subject.c_str(), reason.c_str());
  } else if (problem.kind == PROBLEM_NO_SESSION_BUS) {
    text = formatText(_("Problem: there is no session bus (%s), so there are no notifications "
                        "and launchers show as untrusted. Start the daemon from your desktop "
                        "session (systemctl --user start quorvel), where "
                        "DBUS_SESSION_BUS_ADDRESS is set."),
                      reason.c_str());
  } else if (problem.kind == PROBLEM_NOT_TRUSTED) {
    text = formatText(_("Problem: launchers cannot be marked as trusted (%s), so desktops show "
                        "them as untrusted. Install gvfs (sudo apt install gvfs) and log in "
                        "again."),
                      reason.c_str());
  } else {
    text = formatText(_("Problem: %s %s"), subject.c_str(), reason.c_str());
  }
  return text;
}

}  // namespace

std::string DaemonStatus::serialize() const {
  std::string text = std::string(FORMAT_LINE) + "\n";
  text += "pid\t" + std::to_string(pid) + "\n";
  text += "version\t" + escapeField(version) + "\n";
  text += "desktop\t" + escapeField(desktop) + "\n";
  text += "written\t" + number(written) + "\n";
  if (configuration) text += "configuration\t" + escapeField(*configuration) + "\n";
  for (const std::string& folder : folders) text += "folder\t" + escapeField(folder) + "\n";
  for (const Listener& listener : listeners) {
    // A port that is no number goes as written; it reads back as port 0.
    text += "listener\t" + escapeField(listener.group) + "\t" +
            (listener.portText.empty() ? std::to_string(listener.port)
                                       : escapeField(listener.portText)) +
            "\t" + (listener.running ? "1" : "0") + "\t" + escapeField(listener.state);
    for (const std::string& address : listener.joined) text += "\t" + escapeField(address);
    text += "\n";
  }
  for (const ListedDisk& disk : disks) {
    text += "disk\t" + escapeField(disk.label) + "\t" + escapeField(disk.host) + "\t" +
            escapeField(disk.uuid) + "\t" + escapeField(disk.launcher) + "\t" +
            number(disk.lastReport) + "\t" + number(disk.expires) + "\n";
  }
  for (const Problem& problem : problems) {
    text += "problem\t" + escapeField(problem.kind) + "\t" + escapeField(problem.subject) +
            "\t" + escapeField(problem.reason) + "\t" + std::to_string(problem.error) + "\n";
  }
  return text;
}

std::optional<DaemonStatus> DaemonStatus::parse(const std::string& text) {
  DaemonStatus status;
  size_t begin = 0;
  bool first = true;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) return std::nullopt;  // cut short
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    if (first) {
      if (line != FORMAT_LINE) return std::nullopt;
      first = false;
      continue;
    }
    std::vector<std::string> raw = splitFields(line);
    std::vector<std::string> fields;
    for (const std::string& field : raw) {
      std::optional<std::string> plain = unescapeField(field);
      if (!plain) return std::nullopt;
      fields.push_back(*plain);
    }
    const std::string& kind = fields[0];
    if (kind == "pid" && fields.size() == 2) {
      status.pid = std::atoll(fields[1].c_str());
    } else if (kind == "version" && fields.size() == 2) {
      status.version = fields[1];
    } else if (kind == "desktop" && fields.size() == 2) {
      status.desktop = fields[1];
    } else if (kind == "written" && fields.size() == 2) {
      std::optional<double> written = parseNumber(fields[1]);
      if (!written) return std::nullopt;
      status.written = *written;
    } else if (kind == "configuration" && fields.size() == 2) {
      status.configuration = fields[1];
    } else if (kind == "folder" && fields.size() == 2) {
      status.folders.push_back(fields[1]);
    } else if (kind == "listener" && fields.size() >= 5) {
      Listener listener;
      listener.group = fields[1];
      listener.port = std::atoi(fields[2].c_str());
      if (fields[2].empty() || fields[2].find_first_not_of("0123456789") != std::string::npos) {
        listener.portText = fields[2];
      }
      listener.running = fields[3] == "1";
      listener.state = fields[4];
      listener.joined.assign(fields.begin() + 5, fields.end());
      status.listeners.push_back(std::move(listener));
    } else if (kind == "disk" && fields.size() == 7) {
      ListedDisk disk;
      disk.label = fields[1];
      disk.host = fields[2];
      disk.uuid = fields[3];
      disk.launcher = fields[4];
      std::optional<double> lastReport = parseNumber(fields[5]);
      std::optional<double> expires = parseNumber(fields[6]);
      if (!lastReport || !expires) return std::nullopt;
      disk.lastReport = *lastReport;
      disk.expires = *expires;
      status.disks.push_back(std::move(disk));
    } else if (kind == "problem" && fields.size() == 5) {
      status.problems.push_back(
          {fields[1], fields[2], fields[3], std::atoi(fields[4].c_str())});
    } else {
      return std::nullopt;
    }
  }
  if (first) return std::nullopt;
  return status;
}

std::string DaemonStatus::renderText(double now) const {
  using platform::formatText;
  std::string text =
      formatText(_("Quorvel %s is running (process %lld) for the desktop folder %s"),
                 showControls(version).c_str(), static_cast<long long>(pid), showControls(desktop).c_str()) +
      "\n";
  text += configuration
              ? formatText(_("Configuration: %s"), showControls(*configuration).c_str())
              // TRANSLATORS: the folders looked in, joined by " and ".
              : formatText(_("Configuration: none found in %s"),
                           showControls(joinedList(folders, _(" and "))).c_str());
  text += "\n";
  text += listeners.empty() ? _("Listeners: none") : _("Listeners:");
  text += "\n";
  for (const Listener& listener : listeners) {
    const std::string port =
        listener.portText.empty() ? std::to_string(listener.port) : "\"" + showControls(listener.portText) + "\"";
    text += "  " + formatText(_("group %s port %s: %s"), showControls(listener.group).c_str(),
                              port.c_str(), showControls(listenerStateText(listener.state)).c_str()) +
            "\n";
  }
  text += disks.empty() ? std::string(_("Disks: none"))
                        : formatText(_("Disks: %zu"), disks.size());
  text += "\n";
  for (const ListedDisk& disk : disks) {
    const std::string launcher = disk.launcher.empty() ? _("none") : showControls(disk.launcher);
    // TRANSLATORS: a listed disk: its label, its host, its launcher's file
    // name (or "none"), the clock time of its last report, how many
    // seconds ago that was, and in how many seconds it expires.
    text += "  " +
            formatText(_("%s on %s, launcher %s, last report %s (%ld s ago), expires in %ld s"),
                       showControls(disk.label).c_str(), showControls(disk.host).c_str(), launcher.c_str(),
                       localClock(disk.lastReport).c_str(), wholeSeconds(now - disk.lastReport),
                       wholeSeconds(disk.expires - now)) +
            "\n";
  }
  for (const Problem& problem : problems) text += problemText(problem) + "\n";
  return text;
}

std::string DaemonStatus::renderJson(double now) const {
  std::string text = "{\n";
  text += "  \"running\": true,\n";
  text += "  \"pid\": " + std::to_string(pid) + ",\n";
  text += "  \"version\": " + jsonString(version) + ",\n";
  text += "  \"desktop\": " + jsonString(desktop) + ",\n";
  text += "  \"configuration\": " + (configuration ? jsonString(*configuration) : "null") + ",\n";
  text += "  \"searched\": " + jsonList(folders) + ",\n";
  text += "  \"listeners\": [";
  for (size_t i = 0; i < listeners.size(); ++i) {
    const Listener& listener = listeners[i];
    text += std::string(i ? "," : "") + "\n    {\"group\": " + jsonString(listener.group) +
            ", \"port\": " + std::to_string(listener.port) +
            ", \"running\": " + (listener.running ? "true" : "false") +
            ", \"joined\": " + jsonList(listener.joined) +
            ", \"state\": " + jsonString(listener.state) + "}";
  }
  text += std::string(listeners.empty() ? "" : "\n  ") + "],\n";
  text += "  \"disks\": [";
  for (size_t i = 0; i < disks.size(); ++i) {
    const ListedDisk& disk = disks[i];
    text += std::string(i ? "," : "") + "\n    {\"label\": " + jsonString(disk.label) +
            ", \"host\": " + jsonString(disk.host) + ", \"uuid\": " + jsonString(disk.uuid) +
            ", \"launcher\": " + (disk.launcher.empty() ? "null" : jsonString(disk.launcher)) +
            ", \"lastReport\": " + jsonString(isoTime(disk.lastReport)) +
            ", \"secondsSinceLastReport\": " + std::to_string(wholeSeconds(now - disk.lastReport)) +
            ", \"secondsUntilExpiry\": " + std::to_string(wholeSeconds(disk.expires - now)) + "}";
  }
  text += std::string(disks.empty() ? "" : "\n  ") + "],\n";
  text += "  \"problems\": [";
  for (size_t i = 0; i < problems.size(); ++i) {
    const Problem& problem = problems[i];
    text += std::string(i ? "," : "") + "\n    {\"kind\": " + jsonString(problem.kind) +
            ", \"subject\": " + jsonString(problem.subject) +
            ", \"reason\": " + jsonString(problem.reason) + "}";
  }
  text += std::string(problems.empty() ? "" : "\n  ") + "]\n}\n";
  return text;
}

}  // namespace quorvel
