#include "events/EventParser.h"

#include "log/Logger.h"

namespace quorvel {

namespace {

bool isSevenBitAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Stores the value under its key; false for a key that is not ours.
bool store(Disk& disk, std::string_view key, std::string_view value) {
  std::string copy(value);
  if (key == "event") {
    disk.setEventName(std::move(copy));
  } else if (key == "mac") {
    disk.setMacAddress(std::move(copy));
  } else if (key == "ip") {
    disk.setIpAddress(std::move(copy));
  } else if (key == "uuid") {
    disk.setUuid(std::move(copy));
  } else if (key == "label") {
    disk.setLabel(std::move(copy));
  } else {
    return false;
  }
  return true;
}

}  // namespace

DiskRef EventParser::parse(std::string_view payload, std::string* whyNot) {
  auto disk = std::make_shared<Disk>();

  // Text that does not decode is no text at all: no parts.
  std::optional<std::string_view> text;
  if (isSevenBitAscii(payload)) text = payload;

  if (text) {
    size_t start = 0;
    while (true) {
      size_t end = text->find(';', start);
      std::string_view part =
          text->substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      size_t colon = part.find(':');
      if (colon != std::string_view::npos &&
          !store(*disk, part.substr(0, colon), part.substr(colon + 1))) {
        if (whyNot != nullptr) {
          *whyNot = "unknown key \"" + escapeForLog(part.substr(0, colon)) + "\"";
        }
        return nullptr;
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  const Text& name = disk->eventName();
  if (name == EVENT_DISK_MOUNTED || name == EVENT_DISK_UNMOUNTED) {
    Logger::logMessage("Received event message\n" +
                           (text ? escapeForLog(*text) : std::string("(null)")) +
                           "\nDisk is\nevent:" + describe(disk->eventName()) +
                           ";mac:" + describe(disk->macAddress()) +
                           ";ip:" + describe(disk->ipAddress()) +
                           ";uuid:" + describe(disk->uuid()) +
                           ";label:" + describe(disk->label()) + ";",
                       LOG_TYPE_INFORMATION);
  }
  return disk;
}

}  // namespace quorvel
