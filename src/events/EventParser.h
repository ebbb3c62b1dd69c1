#pragma once

#include <string>
#include <string_view>

#include "events/Disk.h"

namespace quorvel {

// Event names of the datagram vocabulary.
inline constexpr std::string_view EVENT_DISK_MOUNTED = "disk_mounted";
inline constexpr std::string_view EVENT_DISK_STATUS = "disk_status";
inline constexpr std::string_view EVENT_DISK_UNMOUNTED = "disk_unmounted";
inline constexpr std::string_view EVENT_NO_DISK = "no_disk";

// Turns a disk-event datagram into a Disk record.
//
// The datagram is 7-bit ASCII text: parts separated by ";", each part a key
// and a value split at the part's first ":". Parts without a colon are
// ignored, a later key overrides an earlier one, and a key that is not one
// of event, mac, ip, uuid and label makes the whole datagram unusable.
// Values are taken verbatim. The parser does not validate; intake does.
//
// Stateless; called on the main thread.
class EventParser {
 public:
  // A new record that nobody else holds, or nullptr for an unusable
  // datagram, with the reason in whyNot when given (it is not logged).
  // Logs the report text for "disk_mounted" and "disk_unmounted".
  static DiskRef parse(std::string_view payload, std::string* whyNot = nullptr);
};

}  // namespace quorvel
