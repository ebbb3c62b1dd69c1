#include "daemon/DaemonCommandLine.h"

#include "platform/Translation.h"

namespace quorvel {

DaemonCommandLineResult DaemonCommandLine::parse(const std::vector<std::string>& arguments) {
  DaemonCommandLineResult result;
  if (arguments.empty()) return result;
  if (arguments.size() == 1 && arguments[0] == "--help") {
    result.command = DaemonCommand::HELP;
  } else if (arguments.size() == 1 && arguments[0] == "--version") {
    result.command = DaemonCommand::VERSION;
  } else if (arguments.size() == 1 && arguments[0] == "--verbose") {
    result.verbose = true;
  } else if (arguments[0] == "--status" &&
             (arguments.size() == 1 || (arguments.size() == 2 && arguments[1] == "--json"))) {
    result.command = DaemonCommand::STATUS;
    result.json = arguments.size() == 2;
  } else {
    result.command = DaemonCommand::USAGE_ERROR;
    // The first argument that does not fit.
    size_t unexpected = 0;
    if (arguments[0] == "--help" || arguments[0] == "--version" || arguments[0] == "--verbose") {
      unexpected = 1;
    } else if (arguments[0] == "--status") {
      unexpected = arguments[1] == "--json" ? 2 : 1;
    }
    // TRANSLATORS: the argument as given, then the program's usage line.
    result.error = platform::formatText(_("quorvel: unexpected argument \"%s\"; usage: %s"),
                                        arguments[unexpected].c_str(), USAGE);
  }
  return result;
}

std::string DaemonCommandLine::helpText() {
  // TRANSLATORS: the options, the commands and the file paths stay as
  // they are.
  return _(R"(Usage: quorvel [--verbose | --help | --version | --status [--json]]

Places a launcher on your desktop for every USB disk that your network box
shares, and takes it away again when the disk goes. Without arguments it runs
in the foreground until SIGTERM, SIGINT or SIGHUP, which remove every
launcher it placed.
It is usually started with your session: by the systemd user unit
(systemctl --user enable --now quorvel) or by the autostart entry.

The configuration is read from ~/.config/Quorvel/Quorvel Config.plist, else
from /etc/xdg/Quorvel/Quorvel Config.plist; messages go to the system log
under the identifier Quorvel (journalctl --user -t Quorvel).

  --verbose        also log every datagram accepted, with its sender
  --help           this text
  --version        the version
  --status         what the daemon running for you and your desktop folder
                   reports: its configuration file, its listeners, and each
                   listed disk with its launcher, last report and expiry
  --status --json  the same as a JSON document, for scripts

Exit status: 0 after SIGTERM, SIGINT or SIGHUP, 2 for a wrong command
line, 3 when another daemon already runs for this desktop. --status: 0
when a daemon runs, 1 when none does. See quorvel(1).
)");
}

std::string DaemonCommandLine::versionText() { return std::string("quorvel ") + QUORVEL_VERSION + "\n"; }

}  // namespace quorvel
