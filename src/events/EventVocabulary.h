#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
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

  // event, mac, ip, uuid, label: the order in which this system writes a
  // record's parts.
  static constexpr std::array<Field, 5> FIELDS = {{
      {KEY_EVENT, &Disk::eventName, &Disk::setEventName},
      {KEY_MAC, &Disk::macAddress, &Disk::setMacAddress},
      {KEY_IP, &Disk::ipAddress, &Disk::setIpAddress},
      {KEY_UUID, &Disk::uuid, &Disk::setUuid},
      {KEY_LABEL, &Disk::label, &Disk::setLabel},
  }};

  // One event and the fields, besides "event", that it must carry.
  class Event {
   public:
    constexpr Event(std::string_view name, std::initializer_list<std::string_view> keys)
        : name(name) {
      for (std::string_view key : keys) required_ |= bitOf(key);
    }

    std::string_view name;

    bool needs(std::string_view key) const { return (required_ & bitOf(key)) != 0; }
    // True when every required field is present in the record; an empty
    // value counts as present.
    bool isCarriedBy(const Disk& disk) const;
    // The required keys, in datagram order.
    std::vector<std::string_view> requiredKeys() const;

   private:
    // Bit i stands for FIELDS[i].
    static constexpr unsigned bitOf(std::string_view key) {
      for (size_t i = 0; i < FIELDS.size(); ++i) {
        if (FIELDS[i].key == key) return 1u << i;
      }
      return 0;
    }

    unsigned required_ = 0;
  };

  // disk_mounted, disk_status, disk_unmounted, no_disk.
  static const std::array<Event, 4>& events();

  // The field of a key, or nullptr for a key that is not ours.
  static const Field* findField(std::string_view key) {
    for (const Field& field : FIELDS) {
      if (sameKey(field.key, key)) return &field;
    }
    return nullptr;
  }
  // The event of a name, or nullptr for a name outside the vocabulary.
  static const Event* findEvent(std::string_view name);

  // The record as a datagram: "key:value;" for each present field, in the
  // order of FIELDS. Values are written as they stand.
  static std::string datagramOf(const Disk& disk);

 private:
  // Keys and names are a few bytes long: compared here in place, as intake
  // does for every part of every datagram.
  static constexpr bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
};

}  // namespace quorvel
