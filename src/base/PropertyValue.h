#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {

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

}  // namespace quorvel
