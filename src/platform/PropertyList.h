#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::platform {

// One value of a property list: a dictionary, an array, a text, an integer,
// a real, a boolean, a date or a block of bytes.
//
// Values are immutable once made. Dictionaries and arrays share their
// contents between copies, so copying a whole configuration is cheap and
// the values may be handed between threads freely.
//
// Integers are signed 64-bit. Property lists store them as unsigned 64-bit
// numbers with negative values in two's complement, so an unsigned value
// above INT64_MAX reads as the negative number with the same bits.
class PropertyValue {
 public:
  enum class Kind { DICTIONARY, ARRAY, STRING, INTEGER, REAL, BOOLEAN, DATE, DATA };

  using Dictionary = std::map<std::string, PropertyValue>;
  using Array = std::vector<PropertyValue>;
  using Date = std::chrono::system_clock::time_point;
  using Data = std::vector<uint8_t>;

  static PropertyValue fromDictionary(Dictionary entries);
  static PropertyValue fromArray(Array elements);
  static PropertyValue fromString(std::string text);
  static PropertyValue fromInteger(int64_t number);
  static PropertyValue fromReal(double number);
  static PropertyValue fromBoolean(bool flag);
  static PropertyValue fromDate(Date date);
  static PropertyValue fromData(Data bytes);

  Kind kind() const;

  // The value as the given kind, or nullptr when it is of another kind.
  const Dictionary* asDictionary() const;
  const Array* asArray() const;
  const std::string* asString() const;
  const int64_t* asInteger() const;
  const double* asReal() const;
  const bool* asBoolean() const;
  const Date* asDate() const;
  const Data* asData() const;

  // The dictionary entry for key; nullptr when this is no dictionary or the
  // key is missing.
  const PropertyValue* find(const std::string& key) const;

  bool operator==(const PropertyValue& other) const;

 private:
  using Storage = std::variant<std::shared_ptr<const Dictionary>, std::shared_ptr<const Array>,
                               std::string, int64_t, double, bool, Date, Data>;
  template <typename T>
  PropertyValue(std::in_place_type_t<T> kind, T value) : storage_(kind, std::move(value)) {}

  Storage storage_;
};

enum class PropertyListFormat { XML, BINARY };

// The deepest nesting of dictionaries and arrays that is read (the top
// level counts as one), and the most values a binary list may expand to
// (a value that several containers refer to counts once for each). Past
// either, a list is refused before anything recurses over it: a list 30,000
// levels deep would overflow the stack, and a binary list whose containers
// share their elements level after level would take for ever to unfold.
inline constexpr int MAXIMUM_PROPERTY_LIST_DEPTH = 64;
inline constexpr size_t MAXIMUM_PROPERTY_LIST_VALUES = 1 << 20;
// The largest property-list file that is read.
inline constexpr size_t MAXIMUM_PROPERTY_LIST_FILE_SIZE = 1 << 20;

// Parses a property list in either form (the form is told by its first
// bytes). None for anything that does not parse. A dictionary entry whose
// key holds a NUL byte is left out: no key the system reads has one. A list
// beyond the limits above gives none, with the reason in whyNot when given
// ("it is nested deeper than 64 levels").
std::optional<PropertyValue> parsePropertyList(std::string_view bytes,
                                               std::string* whyNot = nullptr);

// Reads a property-list file whose top level is a dictionary. None when the
// file is missing or unreadable, does not parse, or holds something other
// than a dictionary at its top level. When the file is refused for what it
// is (not a regular file, larger than MAXIMUM_PROPERTY_LIST_FILE_SIZE, or
// beyond the limits above), refusal (when given) receives the reason for a
// log line; otherwise it is left empty.
std::optional<PropertyValue> readPropertyListFile(const std::string& path,
                                                  std::string* refusal = nullptr);

// The value written out in the given form; none if the library refuses it.
// Tools and tests use this to make configuration files.
std::optional<std::string> serializePropertyList(const PropertyValue& value,
                                                 PropertyListFormat format);

}  // namespace quorvel::platform
