#include "base/PropertyValue.h"

#include <utility>

namespace quorvel {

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

}  // namespace quorvel
