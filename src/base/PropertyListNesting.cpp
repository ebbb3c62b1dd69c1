#include "base/PropertyListNesting.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

namespace {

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

}  // namespace

const char* checkPropertyListNesting(std::string_view bytes) {
  if (startsWith(bytes, 0, "bplist")) return checkBinaryNesting(bytes);
  return checkXmlNesting(bytes);
}

}  // namespace quorvel
