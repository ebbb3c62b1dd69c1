#include "DiskEventDatagram.h"

#include "events/EventParser.h"

namespace quorvel {

bool DiskEventDatagram::isKnownEvent(const std::string& name) {
  return name == EVENT_DISK_MOUNTED || name == EVENT_DISK_STATUS ||
         name == EVENT_DISK_UNMOUNTED || name == EVENT_NO_DISK;
}

std::vector<std::string> DiskEventDatagram::requiredKeys(const std::string& eventName) {
  if (eventName == EVENT_DISK_MOUNTED || eventName == EVENT_DISK_STATUS) {
    return {"mac", "ip", "uuid", "label"};
  }
  if (eventName == EVENT_DISK_UNMOUNTED) return {"mac", "uuid"};
  if (eventName == EVENT_NO_DISK) return {"mac"};
  return {};
}

std::optional<std::string> DiskEventDatagram::valueProblem(const std::string& value) {
  for (unsigned char byte : value) {
    if (byte == ';') {
      return "it holds \";\", which separates the parts of a datagram and cannot be carried "
             "in a value";
    }
    if (byte > 0x7f) {
      return "it holds a byte that is not 7-bit ASCII, and the daemon drops such a datagram "
             "whole";
    }
  }
  return std::nullopt;
}

std::string DiskEventDatagram::render(const DiskEventFields& fields) {
  std::string text;
  auto append = [&text](const char* key, const std::optional<std::string>& value) {
    if (!value) return;
    text += key;
    text += ':';
    text += *value;
    text += ';';
  };
  append("event", fields.eventName);
  append("mac", fields.macAddress);
  append("ip", fields.ipAddress);
  append("uuid", fields.uuid);
  append("label", fields.label);
  return text;
}

}  // namespace quorvel
