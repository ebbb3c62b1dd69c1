#include "daemon/DaemonStatus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/TextRules.h"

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

}  // namespace

long DaemonStatus::ListedDisk::secondsSinceLastReport(double now) const {
  return std::lround(std::max(0.0, now - lastReport));
}

long DaemonStatus::ListedDisk::secondsUntilExpiry(double now) const {
  return std::lround(std::max(0.0, expires - now));
}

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

}  // namespace quorvel
