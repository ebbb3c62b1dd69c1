#include "daemon/StatusText.h"

#include <cerrno>
#include <cmath>
#include <ctime>

#include "base/TextRules.h"
#include "log/ProblemReport.h"
#include "platform/Translation.h"

namespace quorvel {

namespace {

std::string joinedList(const std::vector<std::string>& addresses, const char* separator) {
  std::string result;
  for (const std::string& address : addresses) {
    result += (result.empty() ? "" : separator) + address;
  }
  return result;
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

std::string StatusText::render(const DaemonStatus& status, double now) {
  using platform::formatText;
  std::string text =
      formatText(_("Quorvel %s is running (process %lld) for the desktop folder %s"),
                 showControls(status.version).c_str(), static_cast<long long>(status.pid),
                 showControls(status.desktop).c_str()) +
      "\n";
  text += status.configuration
              ? formatText(_("Configuration: %s"), showControls(*status.configuration).c_str())
              // TRANSLATORS: the folders looked in, joined by " and ".
              : formatText(_("Configuration: none found in %s"),
                           showControls(joinedList(status.folders, _(" and "))).c_str());
  text += "\n";
  text += status.listeners.empty() ? _("Listeners: none") : _("Listeners:");
  text += "\n";
  for (const DaemonStatus::Listener& listener : status.listeners) {
    const std::string port = listener.portText.empty()
                                 ? std::to_string(listener.port)
                                 : "\"" + showControls(listener.portText) + "\"";
    text += "  " +
            formatText(_("group %s port %s: %s"), showControls(listener.group).c_str(),
                       port.c_str(), showControls(listenerStateText(listener.state)).c_str()) +
            "\n";
  }
  text += status.disks.empty() ? std::string(_("Disks: none"))
                               : formatText(_("Disks: %zu"), status.disks.size());
  text += "\n";
  for (const DaemonStatus::ListedDisk& disk : status.disks) {
    const std::string launcher = disk.launcher.empty() ? _("none") : showControls(disk.launcher);
    // TRANSLATORS: a listed disk: its label, its host, its launcher's file
    // name (or "none"), the clock time of its last report, how many
    // seconds ago that was, and in how many seconds it expires.
    text += "  " +
            formatText(_("%s on %s, launcher %s, last report %s (%ld s ago), expires in %ld s"),
                       showControls(disk.label).c_str(), showControls(disk.host).c_str(),
                       launcher.c_str(), localClock(disk.lastReport).c_str(),
                       disk.secondsSinceLastReport(now), disk.secondsUntilExpiry(now)) +
            "\n";
  }
  for (const DaemonStatus::Problem& problem : status.problems) {
    text += problemText(problem) + "\n";
  }
  return text;
}

}  // namespace quorvel
