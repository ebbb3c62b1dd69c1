#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class PropertyValue;

// What the listener set-up takes from the configuration dictionary: the
// membership refresh period, whether the endpoints join their groups, and
// one group and port per usable group entry, in list order.
//
// Reading never fails. A missing dictionary or key reads as missing: period
// 0, no joins, no entries. "MulticastAddresses" counts only as a list; of
// its elements, only a list of exactly two whose first element is a text
// makes an entry, and the port is intValue of the second, whatever its
// kind (a port out of range is the endpoint's to refuse). What was passed
// over is noted, for quorvel-announce to tell its user.
//
// A plain value, built on the main thread by the set-up; no state.
struct ListenerConfiguration {
  struct Entry {
    std::string group;
    int32_t port = 0;
    size_t position = 0;  // in MulticastAddresses, from 0
    // The port as written when it is a text that holds no number ("abc"),
    // which reads as port 0; empty otherwise.
    std::string portText;
  };

  // Why a group entry made no endpoint.
  enum class Skip { NOT_A_PAIR, NO_GROUP_TEXT };
  struct SkippedEntry {
    size_t position = 0;  // in MulticastAddresses, from 0
    Skip reason = Skip::NOT_A_PAIR;
  };

  int32_t refreshRate = 0;
  bool joinIGMP = false;
  std::vector<Entry> entries;
  std::vector<SkippedEntry> skipped;
  // MulticastAddresses is there but is no list, and so reads as missing.
  bool addressesNotAList = false;

  static ListenerConfiguration read(const std::optional<PropertyValue>& config);
};

}  // namespace quorvel
