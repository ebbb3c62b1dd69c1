#include "events/EventVocabulary.h"

#include <algorithm>

namespace quorvel {

bool EventVocabulary::Event::needs(std::string_view key) const {
  return std::find(requiredKeys.begin(), requiredKeys.end(), key) != requiredKeys.end();
}

bool EventVocabulary::Event::isCarriedBy(const Disk& disk) const {
  for (std::string_view key : requiredKeys) {
    const Field* field = findField(key);
    if (field == nullptr || !(disk.*field->get)()) return false;
  }
  return true;
}

const std::vector<EventVocabulary::Field>& EventVocabulary::fields() {
  static const std::vector<Field> FIELDS = {
      {KEY_EVENT, &Disk::eventName, &Disk::setEventName},
      {KEY_MAC, &Disk::macAddress, &Disk::setMacAddress},
      {KEY_IP, &Disk::ipAddress, &Disk::setIpAddress},
      {KEY_UUID, &Disk::uuid, &Disk::setUuid},
      {KEY_LABEL, &Disk::label, &Disk::setLabel},
  };
  return FIELDS;
}

const std::vector<EventVocabulary::Event>& EventVocabulary::events() {
  static const std::vector<Event> EVENTS = {
      {EVENT_DISK_MOUNTED, {KEY_MAC, KEY_IP, KEY_UUID, KEY_LABEL}},
      {EVENT_DISK_STATUS, {KEY_MAC, KEY_IP, KEY_UUID, KEY_LABEL}},
      {EVENT_DISK_UNMOUNTED, {KEY_MAC, KEY_UUID}},
      {EVENT_NO_DISK, {KEY_MAC}},
  };
  return EVENTS;
}

const EventVocabulary::Field* EventVocabulary::findField(std::string_view key) {
  for (const Field& field : fields()) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

const EventVocabulary::Event* EventVocabulary::findEvent(std::string_view name) {
  for (const Event& event : events()) {
    if (event.name == name) return &event;
  }
  return nullptr;
}

std::string EventVocabulary::datagramOf(const Disk& disk) {
  std::string text;
  for (const Field& field : fields()) {
    const Text& value = (disk.*field.get)();
    if (!value) continue;
    text += field.key;
    text += ':';
    text += *value;
    text += ';';
  }
  return text;
}

}  // namespace quorvel
