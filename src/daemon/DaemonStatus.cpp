#include "daemon/DaemonStatus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace quorvel {

namespace {

constexpr const char* FORMAT_LINE = "quorvel-status\t1";

bool isControlByte(unsigned char c) { return c < 0x20 || c == 0x7f; }

void appendByteCode(std::string& result, unsigned char c) {
  char code[8];
  std::snprintf(code, sizeof code, "\\x%02x", c);
  result += code;
}

// Labels come from the network: any byte may be in them.
std::string escape(const std::string& text) {
  std::string result;
  for (unsigned char c : text) {
    if (c == '\\') {
      result += "\\\\";
    } else if (c == '\t') {
      result += "\\t";
    } else if (c == '\n') {
      result += "\\n";
    } else if (isControlByte(c)) {
      appendByteCode(result, c);
    } else {
      result += static_cast<char>(c);
    }
  }
  return result;
}

std::optional<std::string> unescape(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      result += text[i];
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\': result += '\\'; break;
      case 't': result += '\t'; break;
      case 'n': result += '\n'; break;
      case 'x': {
        if (i + 2 >= text.size()) return std::nullopt;
        char* end = nullptr;
        std::string hex = text.substr(i + 1, 2);
        long value = std::strtol(hex.c_str(), &end, 16);
        if (hex.size() != 2 || end != hex.c_str() + 2) return std::nullopt;
        result += static_cast<char>(value);
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return result;
}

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

bool isValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3
                                     : (lead >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    }
    i += length;
  }
  return true;
}

std::string json(const std::string& text) { return jsonString(text); }

std::string jsonList(const std::vector<std::string>& texts) {
  std::string result = "[";
  for (size_t i = 0; i < texts.size(); ++i) result += (i ? ", " : "") + json(texts[i]);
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

// Shown as it is, but with control bytes made visible, so that a label
// cannot move the terminal's cursor or forge a line of its own.
std::string shown(const std::string& text) {
  std::string result;
  for (unsigned char c : text) {
    if (isControlByte(c)) {
      appendByteCode(result, c);
    } else {
      result += static_cast<char>(c);
    }
  }
  return result;
}

}  // namespace

std::string jsonString(const std::string& text) {
  // A text that is not UTF-8 (a label is any bytes) has each byte above
  // 0x7f stand for the code point of its value, so the document stays valid.
  const bool utf8 = isValidUtf8(text);
  std::string result = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      result += '\\';
      result += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f || (c > 0x7f && !utf8)) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      result += code;
    } else {
      result += static_cast<char>(c);
    }
  }
  return result + "\"";
}

std::string DaemonStatus::serialize() const {
  std::string text = std::string(FORMAT_LINE) + "\n";
  text += "pid\t" + std::to_string(pid) + "\n";
  text += "version\t" + escape(version) + "\n";
  text += "desktop\t" + escape(desktop) + "\n";
  text += "written\t" + number(written) + "\n";
  if (configuration) text += "configuration\t" + escape(*configuration) + "\n";
  for (const std::string& folder : folders) text += "folder\t" + escape(folder) + "\n";
  for (const Listener& listener : listeners) {
    text += "listener\t" + escape(listener.group) + "\t" + std::to_string(listener.port) + "\t" +
            (listener.running ? "1" : "0") + "\t" + escape(listener.state);
    for (const std::string& address : listener.joined) text += "\t" + escape(address);
    text += "\n";
  }
  for (const ListedDisk& disk : disks) {
    text += "disk\t" + escape(disk.label) + "\t" + escape(disk.host) + "\t" + escape(disk.uuid) +
            "\t" + escape(disk.launcher) + "\t" + number(disk.lastReport) + "\t" +
            number(disk.expires) + "\n";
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
      std::optional<std::string> plain = unescape(field);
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
    } else {
      return std::nullopt;
    }
  }
  if (first) return std::nullopt;
  return status;
}

std::string DaemonStatus::renderText(double now) const {
  std::string text = "Quorvel " + version + " is running (process " + std::to_string(pid) +
                     ") for the desktop folder " + shown(desktop) + "\n";
  text += "Configuration: " +
          (configuration ? shown(*configuration)
                         : "none found in " + shown(joinedList(folders, " and "))) +
          "\n";
  text += "Listeners:";
  if (listeners.empty()) text += " none";
  text += "\n";
  for (const Listener& listener : listeners) {
    text += "  group " + shown(listener.group) + " port " + std::to_string(listener.port) + ": " +
            shown(listener.state) + "\n";
  }
  text += "Disks: " + (disks.empty() ? std::string("none") : std::to_string(disks.size())) + "\n";
  for (const ListedDisk& disk : disks) {
    text += "  " + shown(disk.label) + " on " + shown(disk.host) + ", launcher " +
            (disk.launcher.empty() ? std::string("none") : shown(disk.launcher)) +
            ", last report " + localClock(disk.lastReport) + " (" +
            std::to_string(wholeSeconds(now - disk.lastReport)) + " s ago), expires in " +
            std::to_string(wholeSeconds(disk.expires - now)) + " s\n";
  }
  return text;
}

std::string DaemonStatus::renderJson(double now) const {
  std::string text = "{\n";
  text += "  \"running\": true,\n";
  text += "  \"pid\": " + std::to_string(pid) + ",\n";
  text += "  \"version\": " + json(version) + ",\n";
  text += "  \"desktop\": " + json(desktop) + ",\n";
  text += "  \"configuration\": " + (configuration ? json(*configuration) : "null") + ",\n";
  text += "  \"searched\": " + jsonList(folders) + ",\n";
  text += "  \"listeners\": [";
  for (size_t i = 0; i < listeners.size(); ++i) {
    const Listener& listener = listeners[i];
    text += std::string(i ? "," : "") + "\n    {\"group\": " + json(listener.group) +
            ", \"port\": " + std::to_string(listener.port) +
            ", \"running\": " + (listener.running ? "true" : "false") +
            ", \"joined\": " + jsonList(listener.joined) + ", \"state\": " + json(listener.state) +
            "}";
  }
  text += std::string(listeners.empty() ? "" : "\n  ") + "],\n";
  text += "  \"disks\": [";
  for (size_t i = 0; i < disks.size(); ++i) {
    const ListedDisk& disk = disks[i];
    text += std::string(i ? "," : "") + "\n    {\"label\": " + json(disk.label) +
            ", \"host\": " + json(disk.host) + ", \"uuid\": " + json(disk.uuid) +
            ", \"launcher\": " + (disk.launcher.empty() ? "null" : json(disk.launcher)) +
            ", \"lastReport\": " + json(isoTime(disk.lastReport)) +
            ", \"secondsSinceLastReport\": " + std::to_string(wholeSeconds(now - disk.lastReport)) +
            ", \"secondsUntilExpiry\": " + std::to_string(wholeSeconds(disk.expires - now)) + "}";
  }
  text += std::string(disks.empty() ? "" : "\n  ") + "]\n}\n";
  return text;
}

}  // namespace quorvel
