#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/Mutex.h"

namespace quorvel {

// An optional text: absent and present-but-empty are different values.
using Text = std::optional<std::string>;
// A point on the steady clock: disk ages are measured on it.
using Date = std::chrono::steady_clock::time_point;

// The record of one disk event: the five text fields of the datagram, the
// address that sent it, and the time the disk was last published or
// refreshed.
//
// Records are shared (DiskRef) between the event queue, the mounted-disk list
// and snapshots of it. The text fields are set by the parser (the sender by
// intake, right after it) before the record is shared and never change
// afterwards, so reading them needs no lock. lastUpdateTime is written on
// the event-processing thread and may be read on any thread; each read and
// each write is indivisible. So is launcherPath, the file that publication
// wrote the disk's launcher to (or tried to), set before the record is
// listed and read by its withdrawal.
class Disk {
 public:
  Disk() = default;
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;

  const Text& eventName() const { return eventName_; }
  void setEventName(Text value) { eventName_ = std::move(value); }
  const Text& macAddress() const { return macAddress_; }
  void setMacAddress(Text value) { macAddress_ = std::move(value); }
  const Text& ipAddress() const { return ipAddress_; }
  void setIpAddress(Text value) { ipAddress_ = std::move(value); }
  const Text& uuid() const { return uuid_; }
  void setUuid(Text value) { uuid_ = std::move(value); }
  const Text& label() const { return label_; }
  void setLabel(Text value) { label_ = std::move(value); }
  // The IPv4 address that sent the datagram, set by intake before the
  // record is queued. A listed disk belongs to it: only records from the
  // same sender refresh, change or withdraw it. Not part of the equality.
  const Text& senderAddress() const { return senderAddress_; }
  void setSenderAddress(Text value) { senderAddress_ = std::move(value); }

  std::optional<Date> lastUpdateTime() const;
  void setLastUpdateTime(std::optional<Date> value);

  std::optional<std::string> launcherPath() const;
  void setLauncherPath(std::optional<std::string> value);

  // Record equality, asked of this record with another as argument. Not
  // symmetric: a field absent here matches anything there; a field present
  // here must be present and equal there. lastUpdateTime is not compared.
  bool isEqual(const Disk& other) const;

 private:
  static constexpr int64_t ABSENT_TIME = INT64_MIN;

  Text eventName_;
  Text macAddress_;
  Text ipAddress_;
  Text uuid_;
  Text label_;
  Text senderAddress_;
  // Ticks of the steady clock since its epoch, or ABSENT_TIME.
  std::atomic<int64_t> lastUpdateTime_{ABSENT_TIME};
  mutable Mutex launcherPathLock_;
  std::optional<std::string> launcherPath_ GUARDED_BY(launcherPathLock_);
};

using DiskRef = std::shared_ptr<Disk>;

}  // namespace quorvel
