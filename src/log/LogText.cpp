#include "log/LogText.h"

namespace quorvel {

std::string escapeForLog(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': escaped += "\\\\"; continue;
      case '\n': escaped += "\\n"; continue;
      case '\r': escaped += "\\r"; continue;
      case '\t': escaped += "\\t"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      escaped += "\\x";
      escaped += HEX[byte >> 4];
      escaped += HEX[byte & 0xf];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string describe(const std::optional<std::string>& text) {
  return text ? escapeForLog(*text) : std::string("(null)");
}

}  // namespace quorvel
