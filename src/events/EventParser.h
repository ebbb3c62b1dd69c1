#pragma once

#include <string>
#include <string_view>

#include "events/Disk.h"
#include "events/EventVocabulary.h"

namespace quorvel {

// Turns a disk-event datagram into a Disk record.
//
// The datagram is 7-bit ASCII text: parts separated by ";", each part a key
// and a value split at the part's first ":". Parts without a colon are
// ignored, a later key overrides an earlier one, and a key that is not one
// of EventVocabulary's five makes the whole datagram unusable.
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
