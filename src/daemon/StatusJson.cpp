#include "daemon/StatusJson.h"

#include <cmath>
#include <ctime>

#include "base/TextRules.h"

namespace quorvel {

namespace {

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

}  // namespace

std::string StatusJson::render(const DaemonStatus& status, double now) {
  std::string text = "{\n";
  text += "  \"running\": true,\n";
  text += "  \"pid\": " + std::to_string(status.pid) + ",\n";
  text += "  \"version\": " + jsonString(status.version) + ",\n";
  text += "  \"desktop\": " + jsonString(status.desktop) + ",\n";
  text += "  \"configuration\": " +
          (status.configuration ? jsonString(*status.configuration) : "null") + ",\n";
  text += "  \"searched\": " + jsonList(status.folders) + ",\n";
  text += "  \"listeners\": [";
  for (size_t i = 0; i < status.listeners.size(); ++i) {
    const DaemonStatus::Listener& listener = status.listeners[i];
    text += std::string(i ? "," : "") + "\n    {\"group\": " + jsonString(listener.group) +
            ", \"port\": " + std::to_string(listener.port) +
            ", \"running\": " + (listener.running ? "true" : "false") +
            ", \"joined\": " + jsonList(listener.joined) +
            ", \"state\": " + jsonString(listener.state) + "}";
  }
  text += std::string(status.listeners.empty() ? "" : "\n  ") + "],\n";
  text += "  \"disks\": [";
  for (size_t i = 0; i < status.disks.size(); ++i) {
    const DaemonStatus::ListedDisk& disk = status.disks[i];
    text += std::string(i ? "," : "") + "\n    {\"label\": " + jsonString(disk.label) +
            ", \"host\": " + jsonString(disk.host) + ", \"uuid\": " + jsonString(disk.uuid) +
            ", \"launcher\": " + (disk.launcher.empty() ? "null" : jsonString(disk.launcher)) +
            ", \"lastReport\": " + jsonString(isoTime(disk.lastReport)) +
            ", \"secondsSinceLastReport\": " + std::to_string(disk.secondsSinceLastReport(now)) +
            ", \"secondsUntilExpiry\": " + std::to_string(disk.secondsUntilExpiry(now)) + "}";
  }
  text += std::string(status.disks.empty() ? "" : "\n  ") + "],\n";
  text += "  \"problems\": [";
  for (size_t i = 0; i < status.problems.size(); ++i) {
    const DaemonStatus::Problem& problem = status.problems[i];
    text += std::string(i ? "," : "") + "\n    {\"kind\": " + jsonString(problem.kind) +
            ", \"subject\": " + jsonString(problem.subject) +
            ", \"reason\": " + jsonString(problem.reason) + "}";
  }
  text += std::string(status.problems.empty() ? "" : "\n  ") + "]\n}\n";
  return text;
}

}  // namespace quorvel
