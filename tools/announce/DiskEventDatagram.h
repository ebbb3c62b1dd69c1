#pragma once

#include <optional>
#include <string>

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

// Writes disk-event datagrams the way the network box does: the parts in
// EventVocabulary's order (event, mac, ip, uuid, label), each "key:value"
// followed by ";", only those that are present.
//
// The format has no escaping, so a value that holds ";" cannot be carried;
// and the daemon drops a datagram with a byte above 0x7f whole. Both are
// refused here, before anything is sent. Stateless.
class DiskEventDatagram {
 public:
  // Why the value cannot go into a datagram, or none when it can.
  static std::optional<std::string> valueProblem(const std::string& value);

  // The datagram text. The caller has checked every value with
  // valueProblem.
  static std::string render(const DiskEventFields& fields);
};

}  // namespace quorvel
