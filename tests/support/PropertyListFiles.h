#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::testkit {

// An XML property list document around the body, with the DOCTYPE that
// the plist tools write.
std::string xmlPropertyListDocument(const std::string& body);

// Property lists of hostile shapes, written byte for byte (no library would
// write them). Each is a dictionary at the top with the one key "k"; the
// depth counts that dictionary as one level.

// <dict><key>k</key><array><array>... depth - 1 arrays, nested.
std::string deepXmlPropertyList(int depth);

// The same nesting in binary form.
std::string deepBinaryPropertyList(int depth);

// A binary list whose arrays each hold the next one twice, `levels` deep:
// small on disk, 2^levels values once unfolded.
std::string sharedBinaryPropertyList(int levels);

// A binary list whose array holds itself.
std::string cyclicBinaryPropertyList();

// A binary list from encoded objects whose references are 4-byte object
// numbers; object 0 is the top.
std::string binaryPropertyList(const std::vector<std::string>& objects);

// An encoded binary array (or dictionary, keys first) of 4-byte references.
std::string binaryContainer(uint8_t kind, const std::vector<uint32_t>& references);

}  // namespace quorvel::testkit
