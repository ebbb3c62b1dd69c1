#include "daemon/StatusText.h"

#include <cmath>
#include <ctime>

#include "base/TextRules.h"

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

}  // namespace

std::string StatusText::render(const DaemonStatus& status, double now) {
  std::string text = "Quorvel " + status.version + " is running (process " +
                     std::to_string(status.pid) + ") for the desktop folder " +
                     showControls(status.desktop) + "\n";
  text += "Configuration: " +
          (status.configuration
               ? showControls(*status.configuration)
               : "none found in " + showControls(joinedList(status.folders, " and "))) +
          "\n";
  text += "Listeners:";
  if (status.listeners.empty()) text += " none";
  text += "\n";
  for (const DaemonStatus::Listener& listener : status.listeners) {
    text += "  group " + showControls(listener.group) + " port " + std::to_string(listener.port) +
            ": " + showControls(listener.state) + "\n";
  }
  text += "Disks: " +
          (status.disks.empty() ? std::string("none") : std::to_string(status.disks.size())) + "\n";
  for (const DaemonStatus::ListedDisk& disk : status.disks) {
    text += "  " + showControls(disk.label) + " on " + showControls(disk.host) + ", launcher " +
            (disk.launcher.empty() ? std::string("none") : showControls(disk.launcher)) +
            ", last report " + localClock(disk.lastReport) + " (" +
            std::to_string(disk.secondsSinceLastReport(now)) + " s ago), expires in " +
            std::to_string(disk.secondsUntilExpiry(now)) + " s\n";
  }
  return text;
}

}  // namespace quorvel
