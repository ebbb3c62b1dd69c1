#include "support/PropertyListFiles.h"

namespace quorvel::testkit {

namespace {

constexpr uint8_t ARRAY = 0xA0;
constexpr uint8_t DICTIONARY = 0xD0;

void appendBigEndian(std::string& bytes, uint64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
    bytes += static_cast<char>((value >> shift) & 0xFF);
  }
}

// The top dictionary {"k": object 2}, its key as object 1, then `rest`.
std::vector<std::string> underTheKey(std::vector<std::string> rest) {
  std::vector<std::string> objects = {binaryContainer(DICTIONARY, {1, 2}), "\x51k"};
  objects.insert(objects.end(), rest.begin(), rest.end());
  return objects;
}

}  // namespace

std::string binaryContainer(uint8_t kind, const std::vector<uint32_t>& references) {
  std::string bytes;
  const uint64_t count = kind == DICTIONARY ? references.size() / 2 : references.size();
  if (count < 15) {
    bytes += static_cast<char>(kind | count);
  } else {
    bytes += static_cast<char>(kind | 0x0F);
    bytes += '\x12';  // a 4-byte integer follows
    appendBigEndian(bytes, count, 4);
  }
  for (uint32_t reference : references) appendBigEndian(bytes, reference, 4);
  return bytes;
}

std::string binaryPropertyList(const std::vector<std::string>& objects) {
  std::string bytes = "bplist00";
  std::vector<uint64_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(bytes.size());
    bytes += object;
  }
  const uint64_t table = bytes.size();
  for (uint64_t offset : offsets) appendBigEndian(bytes, offset, 4);
  bytes += std::string(6, '\0');
  bytes += '\x04';  // offset size
  bytes += '\x04';  // reference size
  appendBigEndian(bytes, objects.size(), 8);
  appendBigEndian(bytes, 0, 8);
  appendBigEndian(bytes, table, 8);
  return bytes;
}

std::string xmlPropertyListDocument(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

std::string deepXmlPropertyList(int depth) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>k</key>";
  text.reserve(text.size() + static_cast<size_t>(depth) * 16);
  for (int i = 1; i < depth; ++i) text += "<array>";
  for (int i = 1; i < depth; ++i) text += "</array>";
  return text + "</dict></plist>\n";
}

std::string deepBinaryPropertyList(int depth) {
  std::vector<std::string> arrays;
  for (int level = 1; level < depth; ++level) {
    const uint32_t self = static_cast<uint32_t>(level + 1);
    arrays.push_back(level + 1 < depth ? binaryContainer(ARRAY, {self + 1})
                                       : binaryContainer(ARRAY, {}));
  }
  return binaryPropertyList(underTheKey(arrays));
}

std::string sharedBinaryPropertyList(int levels) {
  std::vector<std::string> arrays;
  for (int level = 0; level < levels; ++level) {
    const uint32_t next = static_cast<uint32_t>(level + 3);
    arrays.push_back(level + 1 < levels ? binaryContainer(ARRAY, {next, next})
                                        : binaryContainer(ARRAY, {}));
  }
  return binaryPropertyList(underTheKey(arrays));
}

std::string cyclicBinaryPropertyList() {
  return binaryPropertyList(underTheKey({binaryContainer(ARRAY, {2})}));
}

}  // namespace quorvel::testkit
