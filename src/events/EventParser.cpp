#include "events/EventParser.h"

#include "base/TextRules.h"
#include "log/LogText.h"
#include "log/Logger.h"

namespace quorvel {

namespace {

// Stores the value under its key; false for a key that is not ours.
bool store(Disk& disk, std::string_view key, std::string_view value) {
  const EventVocabulary::Field* field = EventVocabulary::findField(key);
  if (field == nullptr) return false;
  (disk.*field->set)(std::string(value));
  return true;
}

}  // namespace

DiskRef EventParser::parse(std::string_view payload, std::string* whyNot) {
  auto disk = std::make_shared<Disk>();

  // Text that does not decode is no text at all: no parts.
  std::optional<std::string_view> text;
  if (isAscii(payload)) text = payload;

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
    // Every field in datagram order, an absent one as "(null)".
    std::string report = "Received event message\n" +
                         (text ? escapeForLog(*text) : std::string("(null)")) + "\nDisk is\n";
    for (const EventVocabulary::Field& field : EventVocabulary::FIELDS) {
      report += std::string(field.key) + ":" + describe((*disk.*field.get)()) + ";";
    }
    Logger::logMessage(report, LOG_TYPE_INFORMATION);
  }
  return disk;
}

}  // namespace quorvel
