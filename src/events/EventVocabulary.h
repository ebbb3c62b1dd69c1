#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "events/Disk.h"

namespace quorvel {

// Event names of the datagram vocabulary.
inline constexpr std::string_view EVENT_DISK_MOUNTED = "disk_mounted";
inline constexpr std::string_view EVENT_DISK_STATUS = "disk_status";
inline constexpr std::string_view EVENT_DISK_UNMOUNTED = "disk_unmounted";
inline constexpr std::string_view EVENT_NO_DISK = "no_disk";

// Keys of the datagram's parts.
inline constexpr std::string_view KEY_EVENT = "event";
inline constexpr std::string_view KEY_MAC = "mac";
inline constexpr std::string_view KEY_IP = "ip";
inline constexpr std::string_view KEY_UUID = "uuid";
inline constexpr std::string_view KEY_LABEL = "label";

// What a disk-event datagram may say: its five keys with the record field
// each one fills, and the four events with the fields each must carry. The
// parser, the daemon's validation, quorvel-announce and the fuzzers all take
// these facts from here.
//
// Constant tables; safe from any thread.
class EventVocabulary {
 public:
  // One key and the record field it fills.
  struct Field {
    std::string_view key;
    const Text& (Disk::*get)() const;
    void (Disk::*set)(Text);
  };

  // One event and the keys, besides "event", that it must carry.
  struct Event {
    std::string_view name;
    std::vector<std::string_view> requiredKeys;  // in datagram order

    bool needs(std::string_view key) const;
    // True when every required field is present in the record; an empty
    // value counts as present.
    bool isCarriedBy(const Disk& disk) const;
  };

  // event, mac, ip, uuid, label: the order in which this system writes a
  // record's parts.
  static const std::vector<Field>& fields();
  // disk_mounted, disk_status, disk_unmounted, no_disk.
  static const std::vector<Event>& events();

  // The field of a key, or nullptr for a key that is not ours.
  static const Field* findField(std::string_view key);
  // The event of a name, or nullptr for a name outside the vocabulary.
  static const Event* findEvent(std::string_view name);

  // The record as a datagram: "key:value;" for each present field, in the
  // order of fields(). Values are written as they stand.
  static std::string datagramOf(const Disk& disk);
};

}  // namespace quorvel
