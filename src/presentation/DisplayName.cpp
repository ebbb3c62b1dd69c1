#include "presentation/DisplayName.h"

#include <cstdint>

namespace quorvel {

namespace {

constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";
constexpr const char* EMPTY_NAME = "Disk";

// The length of the valid UTF-8 sequence at the start of text, 0 if none,
// with its code point.
size_t decode(std::string_view text, uint32_t* codePoint) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  uint32_t value = 0;
  uint32_t least = 0;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

bool breaksALine(uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
         codePoint == 0x2029;
}

}  // namespace

std::string displayName(std::string_view label) {
  std::string name;
  name.reserve(label.size());
  while (!label.empty()) {
    uint32_t codePoint = 0;
    size_t length = decode(label, &codePoint);
    if (length == 0) {
      name += REPLACEMENT;
      label.remove_prefix(1);
      continue;
    }
    if (breaksALine(codePoint)) {
      name += ' ';
    } else {
      name.append(label.substr(0, length));
    }
    label.remove_prefix(length);
  }
  return name.empty() ? EMPTY_NAME : name;
}

std::string escapeMarkup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace quorvel
