#include "platform/PropertyList.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <plist/plist.h>

#include "base/PropertyListNesting.h"

namespace quorvel::platform {

namespace {

// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr int64_t REFERENCE_DATE_UNIX_SECONDS = 978307200;

// Owners of what libplist hands out: a tree, a text it wrote, and the
// blocks it allocates with malloc (a key, a dictionary iterator).
struct PlistFree {
  void operator()(void* node) const { plist_free(node); }
};
using OwnedPlist = std::unique_ptr<void, PlistFree>;
struct XmlFree {
  void operator()(char* xml) const { plist_to_xml_free(xml); }
};
struct BinaryFree {
  void operator()(char* bytes) const { plist_to_bin_free(bytes); }
};
struct MallocFree {
  void operator()(void* block) const { std::free(block); }
};

// A key that holds a NUL byte, which a binary list's UTF-16 key can,
// makes libplist's key accessors fail an assertion and end the process.
// Its XML form is written byte for byte, so it shows the NUL without
// reading the key. Such a key names no setting: its entry is left out.
bool isReadableKey(plist_t keyNode) {
  if (keyNode == nullptr || plist_get_node_type(keyNode) != PLIST_KEY) return false;
  char* written = nullptr;
  uint32_t length = 0;
  plist_to_xml(keyNode, &written, &length);
  std::unique_ptr<char, XmlFree> xml(written);
  if (!xml) return false;
  return std::memchr(xml.get(), '\0', length) == nullptr;
}

// Lists are checked for their depth before they are parsed, so the
// recursion here stays shallow; the depth is still counted, so that no tree
// can take it deeper than the check allows.
std::optional<PropertyValue> convert(plist_t node, int depth) {
  const plist_type type = plist_get_node_type(node);
  if ((type == PLIST_DICT || type == PLIST_ARRAY) && depth >= MAXIMUM_PROPERTY_LIST_DEPTH) {
    return std::nullopt;
  }
  switch (type) {
    case PLIST_DICT: {
      PropertyValue::Dictionary entries;
      plist_dict_iter started = nullptr;
      plist_dict_new_iter(node, &started);
      std::unique_ptr<void, MallocFree> iter(started);
      if (!iter) return PropertyValue::fromDictionary({});
      while (true) {
        // The key is read apart from the iteration, which would read it
        // without looking first.
        plist_t value = nullptr;
        plist_dict_next_item(node, iter.get(), nullptr, &value);
        if (value == nullptr) break;
        plist_t keyNode = plist_dict_item_get_key(value);
        if (!isReadableKey(keyNode)) continue;
        char* keyText = nullptr;
        plist_get_key_val(keyNode, &keyText);
        std::unique_ptr<char, MallocFree> key(keyText);
        if (!key) continue;
        std::optional<PropertyValue> converted = convert(value, depth + 1);
        if (!converted) return std::nullopt;
        entries.emplace(key.get(), std::move(*converted));
      }
      return PropertyValue::fromDictionary(std::move(entries));
    }
    case PLIST_ARRAY: {
      PropertyValue::Array elements;
      uint32_t size = plist_array_get_size(node);
      elements.reserve(size);
      for (uint32_t i = 0; i < size; ++i) {
        plist_t item = plist_array_get_item(node, i);
        if (item == nullptr) continue;
        std::optional<PropertyValue> converted = convert(item, depth + 1);
        if (!converted) return std::nullopt;
        elements.push_back(std::move(*converted));
      }
      return PropertyValue::fromArray(std::move(elements));
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      if (text == nullptr) return PropertyValue::fromString("");
      return PropertyValue::fromString(std::string(text, length));
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return PropertyValue::fromInteger(static_cast<int64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return PropertyValue::fromReal(value);
    }
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return PropertyValue::fromBoolean(value != 0);
    }
    case PLIST_DATE: {
      int32_t seconds = 0;
      int32_t microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      auto sinceEpoch = std::chrono::seconds(REFERENCE_DATE_UNIX_SECONDS + seconds) +
                        std::chrono::microseconds(microseconds);
      return PropertyValue::fromDate(PropertyValue::Date(
          std::chrono::duration_cast<PropertyValue::Date::duration>(sinceEpoch)));
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      const auto* begin = reinterpret_cast<const uint8_t*>(bytes);
      return PropertyValue::fromData(bytes == nullptr ? PropertyValue::Data()
                                                      : PropertyValue::Data(begin, begin + length));
    }
    case PLIST_UID: {
      // Keyed archives hold these; their text form is a one-entry
      // dictionary, which is what we keep so that the value keeps its place.
      uint64_t value = 0;
      plist_get_uid_val(node, &value);
      return PropertyValue::fromDictionary(
          {{"CF$UID", PropertyValue::fromInteger(static_cast<int64_t>(value))}});
    }
    case PLIST_NONE:
    default:
      break;
  }
  return PropertyValue::fromData({});
}

plist_t build(const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyValue::Kind::DICTIONARY: {
      OwnedPlist dict(plist_new_dict());
      for (const auto& [key, entry] : *value.asDictionary()) {
        plist_t item = build(entry);
        if (item == nullptr) return nullptr;
        plist_dict_set_item(dict.get(), key.c_str(), item);
      }
      return dict.release();
    }
    case PropertyValue::Kind::ARRAY: {
      OwnedPlist array(plist_new_array());
      for (const auto& element : *value.asArray()) {
        plist_t item = build(element);
        if (item == nullptr) return nullptr;
        plist_array_append_item(array.get(), item);
      }
      return array.release();
    }
    case PropertyValue::Kind::STRING:
      // The library's strings end at a NUL byte.
      if (value.asString()->find('\0') != std::string::npos) return nullptr;
      return plist_new_string(value.asString()->c_str());
    case PropertyValue::Kind::INTEGER:
      return plist_new_uint(static_cast<uint64_t>(*value.asInteger()));
    case PropertyValue::Kind::REAL:
      return plist_new_real(*value.asReal());
    case PropertyValue::Kind::BOOLEAN:
      return plist_new_bool(*value.asBoolean() ? 1 : 0);
    case PropertyValue::Kind::DATE: {
      auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                        value.asDate()->time_since_epoch())
                        .count() -
                    REFERENCE_DATE_UNIX_SECONDS * 1000000;
      int64_t seconds = micros / 1000000;
      int64_t rest = micros % 1000000;
      if (rest < 0) {
        rest += 1000000;
        seconds -= 1;
      }
      if (seconds < std::numeric_limits<int32_t>::min() ||
          seconds > std::numeric_limits<int32_t>::max()) {
        return nullptr;
      }
      return plist_new_date(static_cast<int32_t>(seconds), static_cast<int32_t>(rest));
    }
    case PropertyValue::Kind::DATA: {
      const auto& bytes = *value.asData();
      return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  }
  return nullptr;
}

}  // namespace

std::optional<PropertyValue> parsePropertyList(std::string_view bytes, std::string* whyNot) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  if (const char* refusal = checkPropertyListNesting(bytes)) {
    if (whyNot != nullptr) *whyNot = refusal;
    return std::nullopt;
  }
  plist_t parsed = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
  OwnedPlist root(parsed);
  if (!root) return std::nullopt;
  return convert(root.get(), 0);
}

std::optional<std::string> serializePropertyList(const PropertyValue& value,
                                                 PropertyListFormat format) {
  OwnedPlist root(build(value));
  if (!root) return std::nullopt;
  char* written = nullptr;
  uint32_t length = 0;
  if (format == PropertyListFormat::XML) {
    plist_to_xml(root.get(), &written, &length);
    std::unique_ptr<char, XmlFree> bytes(written);
    if (!bytes) return std::nullopt;
    return std::string(bytes.get(), length);
  }
  plist_to_bin(root.get(), &written, &length);
  std::unique_ptr<char, BinaryFree> bytes(written);
  if (!bytes) return std::nullopt;
  return std::string(bytes.get(), length);
}

}  // namespace quorvel::platform
