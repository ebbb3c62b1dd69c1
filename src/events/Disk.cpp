#include "events/Disk.h"

namespace quorvel {

namespace {

// A field present in the receiver must be present and equal in the argument.
bool matches(const Text& receiver, const Text& argument) {
  return !receiver.has_value() || receiver == argument;
}

}  // namespace

std::optional<Date> Disk::lastUpdateTime() const {
  int64_t ticks = lastUpdateTime_.load(std::memory_order_acquire);
  if (ticks == ABSENT_TIME) return std::nullopt;
  return Date(Date::duration(ticks));
}

void Disk::setLastUpdateTime(std::optional<Date> value) {
  lastUpdateTime_.store(value ? value->time_since_epoch().count() : ABSENT_TIME,
                        std::memory_order_release);
}

std::optional<std::string> Disk::launcherPath() const {
  platform::MutexLock guard(launcherPathLock_);
  return launcherPath_;
}

void Disk::setLauncherPath(std::optional<std::string> value) {
  platform::MutexLock guard(launcherPathLock_);
  launcherPath_ = std::move(value);
}

bool Disk::isEqual(const Disk& other) const {
  return matches(eventName_, other.eventName_) && matches(macAddress_, other.macAddress_) &&
         matches(ipAddress_, other.ipAddress_) && matches(uuid_, other.uuid_) &&
         matches(label_, other.label_);
}

std::string escapeForLog(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': escaped += "\\\\"; continue;
      case '\n': escaped += "\\n"; continue;
      case '\r': escaped += "\\r"; continue;
      case '\t': escaped += "\\t"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      escaped += "\\x";
      escaped += HEX[byte >> 4];
      escaped += HEX[byte & 0xf];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string describe(const Text& text) {
  return text ? escapeForLog(*text) : std::string("(null)");
}

}  // namespace quorvel
