#include "events/EventVocabulary.h"

namespace quorvel {

namespace {

constexpr std::array<EventVocabulary::Event, 4> EVENTS = {{
    {EVENT_DISK_MOUNTED, {KEY_MAC, KEY_IP, KEY_UUID, KEY_LABEL}},
    {EVENT_DISK_STATUS, {KEY_MAC, KEY_IP, KEY_UUID, KEY_LABEL}},
    {EVENT_DISK_UNMOUNTED, {KEY_MAC, KEY_UUID}},
    {EVENT_NO_DISK, {KEY_MAC}},
}};

}  // namespace

bool EventVocabulary::Event::isCarriedBy(const Disk& disk) const {
  for (size_t i = 0; i < FIELDS.size(); ++i) {
    if ((required_ & (1u << i)) != 0 && !(disk.*FIELDS[i].get)()) return false;
  }
  return true;
}

std::vector<std::string_view> EventVocabulary::Event::requiredKeys() const {
  std::vector<std::string_view> keys;
  for (size_t i = 0; i < FIELDS.size(); ++i) {
    if ((required_ & (1u << i)) != 0) keys.push_back(FIELDS[i].key);
  }
  return keys;
}

const std::array<EventVocabulary::Event, 4>& EventVocabulary::events() { return EVENTS; }

const EventVocabulary::Event* EventVocabulary::findEvent(std::string_view name) {
  for (const Event& event : EVENTS) {
    if (sameKey(event.name, name)) return &event;
  }
  return nullptr;
}

std::string EventVocabulary::datagramOf(const Disk& disk) {
  std::string text;
  for (const Field& field : FIELDS) {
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
