#include "platform/PropertyList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <plist/plist.h>

namespace quorvel::platform {

namespace {

// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr int64_t REFERENCE_DATE_UNIX_SECONDS = 978307200;

// Frees a libplist tree when it goes out of scope.
struct PlistHolder {
  plist_t node = nullptr;
  ~PlistHolder() {
    if (node != nullptr) plist_free(node);
  }
};

// A key that holds a NUL byte, which a binary list's UTF-16 key can,
// makes libplist's key accessors fail an assertion and end the process.
// Its XML form is written byte for byte, so it shows the NUL without
// reading the key. Such a key names no setting: its entry is left out.
bool isReadableKey(plist_t keyNode) {
  if (keyNode == nullptr || plist_get_node_type(keyNode) != PLIST_KEY) return false;
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(keyNode, &xml, &length);
  if (xml == nullptr) return false;
  const bool holdsNul = std::memchr(xml, '\0', length) != nullptr;
  plist_to_xml_free(xml);
  return !holdsNul;
}

// libplist's nesting is bounded by its parsers; ours follows it.
PropertyValue convert(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
      PropertyValue::Dictionary entries;
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      if (iter == nullptr) return PropertyValue::fromDictionary({});
      while (true) {
        // The key is read apart from the iteration, which would read it
        // without looking first.
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, nullptr, &value);
        if (value == nullptr) break;
        plist_t keyNode = plist_dict_item_get_key(value);
        if (!isReadableKey(keyNode)) continue;
        char* key = nullptr;
        plist_get_key_val(keyNode, &key);
        if (key != nullptr) entries.emplace(key, convert(value));
        std::free(key);
      }
      std::free(iter);
      return PropertyValue::fromDictionary(std::move(entries));
    }
    case PLIST_ARRAY: {
      PropertyValue::Array elements;
      uint32_t size = plist_array_get_size(node);
      elements.reserve(size);
      for (uint32_t i = 0; i < size; ++i) {
        plist_t item = plist_array_get_item(node, i);
        if (item != nullptr) elements.push_back(convert(item));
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
      plist_t dict = plist_new_dict();
      for (const auto& [key, entry] : *value.asDictionary()) {
        plist_t item = build(entry);
        if (item == nullptr) {
          plist_free(dict);
          return nullptr;
        }
        plist_dict_set_item(dict, key.c_str(), item);
      }
      return dict;
    }
    case PropertyValue::Kind::ARRAY: {
      plist_t array = plist_new_array();
      for (const auto& element : *value.asArray()) {
        plist_t item = build(element);
        if (item == nullptr) {
          plist_free(array);
          return nullptr;
        }
        plist_array_append_item(array, item);
      }
      return array;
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

// The whole file, or none. The library takes at most 4 GiB at once.
std::optional<std::string> readWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string contents;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > std::numeric_limits<uint32_t>::max()) {
    close(fd);
    return std::nullopt;
  }
  contents.reserve(static_cast<size_t>(info.st_size));
  char buffer[16384];
  while (true) {
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      close(fd);
      return std::nullopt;
    }
    if (count == 0) break;
    contents.append(buffer, static_cast<size_t>(count));
    if (contents.size() > std::numeric_limits<uint32_t>::max()) {
      close(fd);
      return std::nullopt;
    }
  }
  close(fd);
  return contents;
}

}  // namespace

PropertyValue PropertyValue::fromDictionary(Dictionary entries) {
  return PropertyValue(std::in_place_type<std::shared_ptr<const Dictionary>>,
                       std::make_shared<const Dictionary>(std::move(entries)));
}
PropertyValue PropertyValue::fromArray(Array elements) {
  return PropertyValue(std::in_place_type<std::shared_ptr<const Array>>,
                       std::make_shared<const Array>(std::move(elements)));
}
PropertyValue PropertyValue::fromString(std::string text) {
  return PropertyValue(std::in_place_type<std::string>, std::move(text));
}
PropertyValue PropertyValue::fromInteger(int64_t number) {
  return PropertyValue(std::in_place_type<int64_t>, number);
}
PropertyValue PropertyValue::fromReal(double number) {
  return PropertyValue(std::in_place_type<double>, number);
}
PropertyValue PropertyValue::fromBoolean(bool flag) {
  return PropertyValue(std::in_place_type<bool>, flag);
}
PropertyValue PropertyValue::fromDate(Date date) {
  return PropertyValue(std::in_place_type<Date>, date);
}
PropertyValue PropertyValue::fromData(Data bytes) {
  return PropertyValue(std::in_place_type<Data>, std::move(bytes));
}

PropertyValue::Kind PropertyValue::kind() const {
  switch (storage_.index()) {
    case 0: return Kind::DICTIONARY;
    case 1: return Kind::ARRAY;
    case 2: return Kind::STRING;
    case 3: return Kind::INTEGER;
    case 4: return Kind::REAL;
    case 5: return Kind::BOOLEAN;
    case 6: return Kind::DATE;
    default: return Kind::DATA;
  }
}

const PropertyValue::Dictionary* PropertyValue::asDictionary() const {
  const auto* held = std::get_if<std::shared_ptr<const Dictionary>>(&storage_);
  return held != nullptr ? held->get() : nullptr;
}
const PropertyValue::Array* PropertyValue::asArray() const {
  const auto* held = std::get_if<std::shared_ptr<const Array>>(&storage_);
  return held != nullptr ? held->get() : nullptr;
}
const std::string* PropertyValue::asString() const { return std::get_if<std::string>(&storage_); }
const int64_t* PropertyValue::asInteger() const { return std::get_if<int64_t>(&storage_); }
const double* PropertyValue::asReal() const { return std::get_if<double>(&storage_); }
const bool* PropertyValue::asBoolean() const { return std::get_if<bool>(&storage_); }
const PropertyValue::Date* PropertyValue::asDate() const { return std::get_if<Date>(&storage_); }
const PropertyValue::Data* PropertyValue::asData() const { return std::get_if<Data>(&storage_); }

const PropertyValue* PropertyValue::find(const std::string& key) const {
  const Dictionary* entries = asDictionary();
  if (entries == nullptr) return nullptr;
  auto found = entries->find(key);
  return found != entries->end() ? &found->second : nullptr;
}

bool PropertyValue::operator==(const PropertyValue& other) const {
  if (storage_.index() != other.storage_.index()) return false;
  if (const Dictionary* entries = asDictionary()) return *entries == *other.asDictionary();
  if (const Array* elements = asArray()) return *elements == *other.asArray();
  return storage_ == other.storage_;
}

std::optional<PropertyValue> parsePropertyList(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  PlistHolder root;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root.node);
  if (root.node == nullptr) return std::nullopt;
  return convert(root.node);
}

std::optional<PropertyValue> readPropertyListFile(const std::string& path) {
  std::optional<std::string> contents = readWholeFile(path);
  if (!contents) return std::nullopt;
  std::optional<PropertyValue> value = parsePropertyList(*contents);
  if (!value || value->kind() != PropertyValue::Kind::DICTIONARY) return std::nullopt;
  return value;
}

std::optional<std::string> serializePropertyList(const PropertyValue& value,
                                                 PropertyListFormat format) {
  PlistHolder root;
  root.node = build(value);
  if (root.node == nullptr) return std::nullopt;
  char* bytes = nullptr;
  uint32_t length = 0;
  if (format == PropertyListFormat::XML) {
    plist_to_xml(root.node, &bytes, &length);
  } else {
    plist_to_bin(root.node, &bytes, &length);
  }
  if (bytes == nullptr) return std::nullopt;
  std::string result(bytes, length);
  if (format == PropertyListFormat::XML) {
    plist_to_xml_free(bytes);
  } else {
    plist_to_bin_free(bytes);
  }
  return result;
}

}  // namespace quorvel::platform
