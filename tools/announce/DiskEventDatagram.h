#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The fields of one disk event as the network box sends them; an absent
// field is left out of the datagram, an empty one is sent empty.
struct DiskEventFields {
  std::optional<std::string> eventName;
  std::optional<std::string> macAddress;
  std::optional<std::string> ipAddress;
  std::optional<std::string> uuid;
  std::optional<std::string> label;
};

// Writes disk-event datagrams the way the network box does: the parts
// event, mac, ip, uuid and label in this order, each "key:value" followed by
// ";", only those that are present.
//
// The format has no escaping, so a value that holds ";" cannot be carried;
// and the daemon drops a datagram with a byte above 0x7f whole. Both are
// refused here, before anything is sent. Stateless.
class DiskEventDatagram {
 public:
  // True for the four event names of the vocabulary.
  static bool isKnownEvent(const std::string& name);

  // The keys the daemon requires for an event ("mac", "ip", ...), in
  // datagram order; empty for an unknown event.
  static std::vector<std::string> requiredKeys(const std::string& eventName);

  // Why the value cannot go into a datagram, or none when it can.
  static std::optional<std::string> valueProblem(const std::string& value);

  // The datagram text. The caller has checked every value with
  // valueProblem.
  static std::string render(const DiskEventFields& fields);
};

}  // namespace quorvel
