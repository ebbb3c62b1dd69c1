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
  MutexLock guard(launcherPathLock_);
  return launcherPath_;
}

void Disk::setLauncherPath(std::optional<std::string> value) {
  MutexLock guard(launcherPathLock_);
  launcherPath_ = std::move(value);
}

bool Disk::isEqual(const Disk& other) const {
  return matches(eventName_, other.eventName_) && matches(macAddress_, other.macAddress_) &&
         matches(ipAddress_, other.ipAddress_) && matches(uuid_, other.uuid_) &&
         matches(label_, other.label_);
}

}  // namespace quorvel
