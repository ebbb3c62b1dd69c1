#include "platform/PropertyList.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <plist/plist.h>

#include "platform/RegularFile.h"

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

constexpr const char* TOO_DEEP = "it is nested deeper than 64 levels";
constexpr const char* TOO_MANY_VALUES = "it holds more than 1048576 values";
static_assert(MAXIMUM_PROPERTY_LIST_DEPTH == 64 && MAXIMUM_PROPERTY_LIST_VALUES == 1048576,
              "the refusal texts name the limits");

bool startsWith(std::string_view bytes, size_t at, std::string_view prefix) {
  return bytes.substr(at, prefix.size()) == prefix;
}

// The tag name at `at` is `name`, followed by something that ends a name.
bool namesElement(std::string_view bytes, size_t at, std::string_view name) {
  if (!startsWith(bytes, at, name)) return false;
  size_t after = at + name.size();
  if (after >= bytes.size()) return false;
  char next = bytes[after];
  return next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\n' ||
         next == '\r';
}

// The nesting of <dict> and <array> elements in an XML list, counted in one
// pass without parsing: comments, CDATA sections, processing instructions
// and declarations are stepped over; an empty element (<array/>) is one
// level deeper than its parent but opens nothing.
// Text cannot hold a raw '<' in well-formed XML, and anything that is not
// well-formed is the parser's to reject.
const char* checkXmlNesting(std::string_view bytes) {
  int depth = 0;
  size_t at = 0;
  while ((at = bytes.find('<', at)) != std::string_view::npos) {
    auto skipPast = [&](std::string_view end) {
      size_t found = bytes.find(end, at);
      at = found == std::string_view::npos ? bytes.size() : found + end.size();
    };
    if (startsWith(bytes, at, "<!--")) {
      at += 4;
      skipPast("-->");
    } else if (startsWith(bytes, at, "<![CDATA[")) {
      skipPast("]]>");
    } else if (startsWith(bytes, at, "<?")) {
      skipPast("?>");
    } else if (startsWith(bytes, at, "<!")) {
      skipPast(">");
    } else if (startsWith(bytes, at, "</")) {
      if ((namesElement(bytes, at + 2, "dict") || namesElement(bytes, at + 2, "array")) &&
          depth > 0) {
        --depth;
      }
      skipPast(">");
    } else {
      bool container = namesElement(bytes, at + 1, "dict") || namesElement(bytes, at + 1, "array");
      size_t close = bytes.find('>', at);
      if (close == std::string_view::npos) break;
      bool empty = close > at && bytes[close - 1] == '/';
      // An empty container is a level of its own, as it is when parsed.
      if (container && (empty ? depth + 1 : ++depth) > MAXIMUM_PROPERTY_LIST_DEPTH) {
        return TOO_DEEP;
      }
      at = close + 1;
    }
  }
  return nullptr;
}

uint64_t readBigEndian(std::string_view bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// The layout of a binary list: its trailer and what the objects refer to
// with. Anything that does not fit the file is left to the parser, which
// rejects it; the walk below only needs not to read out of bounds.
class BinaryLayout {
 public:
  static constexpr size_t HEADER_SIZE = 8;
  static constexpr size_t TRAILER_SIZE = 32;

  explicit BinaryLayout(std::string_view bytes) : bytes_(bytes) {
    if (bytes.size() < HEADER_SIZE + TRAILER_SIZE) return;
    const size_t trailer = bytes.size() - TRAILER_SIZE;
    offsetSize_ = static_cast<uint8_t>(bytes[trailer + 6]);
    refSize_ = static_cast<uint8_t>(bytes[trailer + 7]);
    objectCount_ = readBigEndian(bytes, trailer + 8, 8);
    topObject_ = readBigEndian(bytes, trailer + 16, 8);
    tableOffset_ = readBigEndian(bytes, trailer + 24, 8);
    valid_ = offsetSize_ >= 1 && offsetSize_ <= 8 && refSize_ >= 1 && refSize_ <= 8 &&
             topObject_ < objectCount_ && tableOffset_ <= trailer &&
             objectCount_ <= (trailer - tableOffset_) / offsetSize_;
  }

  bool valid() const { return valid_; }
  uint64_t topObject() const { return topObject_; }
  size_t refSize() const { return refSize_; }

  // Whether the object is a container, and where its references lie, as
  // [begin, begin + count * refSize); count 0 for references that do not
  // fit the file.
  struct Children {
    bool container = false;
    size_t begin = 0;
    uint64_t count = 0;
  };
  Children childrenOf(uint64_t object) const {
    Children none;
    if (object >= objectCount_) return none;
    uint64_t offset = readBigEndian(bytes_, tableOffset_ + object * offsetSize_, offsetSize_);
    const size_t end = bytes_.size() - TRAILER_SIZE;
    if (offset >= end) return none;
    const uint8_t marker = static_cast<uint8_t>(bytes_[offset]);
    const uint8_t kind = marker >> 4;
    // 0xA array, 0xB ordered set, 0xC set, 0xD dictionary (keys, then values).
    if (kind < 0xA || kind > 0xD) return none;
    none.container = true;
    uint64_t count = marker & 0x0F;
    size_t at = offset + 1;
    if (count == 0x0F) {
      if (at >= end) return none;
      const uint8_t countMarker = static_cast<uint8_t>(bytes_[at]);
      const size_t width = size_t{1} << (countMarker & 0x0F);
      if ((countMarker >> 4) != 0x1 || width > 8 || at + 1 + width > end) return none;
      count = readBigEndian(bytes_, at + 1, width);
      at += 1 + width;
    }
    if (kind == 0xD) {
      if (count > UINT64_MAX / 2) return none;
      count *= 2;
    }
    if (count > (end - at) / refSize_) return none;
    return {true, at, count};
  }

  uint64_t reference(size_t at) const { return readBigEndian(bytes_, at, refSize_); }

 private:
  std::string_view bytes_;
  bool valid_ = false;
  size_t offsetSize_ = 0;
  size_t refSize_ = 0;
  uint64_t objectCount_ = 0;
  uint64_t topObject_ = 0;
  uint64_t tableOffset_ = 0;
};

// Walks a binary list's tree the way the parser unfolds it (a shared
// element once for every container that refers to it) with a stack of its
// own, stopping at the depth or value limit. A cycle never ends, so it
// stops at the depth limit too. The work is bounded by the value limit.
const char* checkBinaryNesting(std::string_view bytes) {
  BinaryLayout layout(bytes);
  if (!layout.valid()) return nullptr;
  struct Frame {
    size_t next;         // the offset of the next reference
    uint64_t remaining;  // references still to walk
  };
  std::vector<Frame> stack;
  size_t values = 1;
  // Every container on the path below the top has references to walk, so
  // the stack holds the whole path and its size is the depth above a child.
  BinaryLayout::Children top = layout.childrenOf(layout.topObject());
  if (top.count != 0) stack.push_back({top.begin, top.count});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.remaining == 0) {
      stack.pop_back();
      continue;
    }
    const uint64_t child = layout.reference(frame.next);
    frame.next += layout.refSize();
    --frame.remaining;
    if (++values > MAXIMUM_PROPERTY_LIST_VALUES) return TOO_MANY_VALUES;
    BinaryLayout::Children children = layout.childrenOf(child);
    // An empty container adds a level all the same.
    if (children.container && stack.size() + 1 > size_t{MAXIMUM_PROPERTY_LIST_DEPTH}) {
      return TOO_DEEP;
    }
    if (children.count != 0) stack.push_back({children.begin, children.count});
  }
  return nullptr;
}

// Why the list must not be parsed, or nullptr when it may be.
const char* checkNesting(std::string_view bytes) {
  if (startsWith(bytes, 0, "bplist")) return checkBinaryNesting(bytes);
  return checkXmlNesting(bytes);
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

std::optional<PropertyValue> parsePropertyList(std::string_view bytes, std::string* whyNot) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  if (const char* refusal = checkNesting(bytes)) {
    if (whyNot != nullptr) *whyNot = refusal;
    return std::nullopt;
  }
  plist_t parsed = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
  OwnedPlist root(parsed);
  if (!root) return std::nullopt;
  return convert(root.get(), 0);
}

std::optional<PropertyValue> readPropertyListFile(const std::string& path, std::string* refusal) {
  RegularFile::Contents contents = RegularFile::read(path, MAXIMUM_PROPERTY_LIST_FILE_SIZE);
  if (!contents.wasRead()) {
    if (contents.refused() && refusal != nullptr) *refusal = contents.reason;
    return std::nullopt;
  }
  std::optional<PropertyValue> value = parsePropertyList(contents.bytes, refusal);
  if (!value || value->kind() != PropertyValue::Kind::DICTIONARY) return std::nullopt;
  return value;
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
