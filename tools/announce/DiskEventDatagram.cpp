#include "DiskEventDatagram.h"

#include <string_view>

#include "base/TextRules.h"
#include "events/EventVocabulary.h"
#include "platform/Translation.h"

namespace quorvel {

std::optional<std::string> DiskEventDatagram::valueProblem(const std::string& value) {
  // The first byte that cannot be carried decides the reason.
  const size_t semicolon = value.find(';');
  if (!isAscii(std::string_view(value).substr(0, semicolon))) {
    return std::string(
        _("it holds a byte that is not 7-bit ASCII, and the daemon drops such a datagram whole"));
  }
  if (semicolon != std::string::npos) {
    return std::string(_("it holds \";\", which separates the parts of a datagram and cannot be "
                         "carried in a value"));
  }
  return std::nullopt;
}

std::string DiskEventDatagram::render(const DiskEventFields& fields) {
  Disk disk;
  disk.setEventName(fields.eventName);
  disk.setMacAddress(fields.macAddress);
  disk.setIpAddress(fields.ipAddress);
  disk.setUuid(fields.uuid);
  disk.setLabel(fields.label);
  return EventVocabulary::datagramOf(disk);
}

}  // namespace quorvel
