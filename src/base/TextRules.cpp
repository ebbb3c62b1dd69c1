#include "base/TextRules.h"

#include <algorithm>
#include <span>

namespace quorvel {

namespace {

constexpr const char* REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";
constexpr const char* EMPTY_LABEL_NAME = "Disk";
constexpr char LOWER_HEX[] = "0123456789abcdef";
constexpr char UPPER_HEX[] = "0123456789ABCDEF";

bool isControlByte(unsigned char c) { return c < 0x20 || c == 0x7f; }

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte value of two hex digits at the start of the text, or -1.
int hexByteAt(std::string_view text) {
  if (text.size() < 2) return -1;
  const int high = hexDigitValue(text[0]);
  const int low = hexDigitValue(text[1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// A backslash escape: the byte and the letter that stands for it after "\".
struct Escape {
  char raw;
  char letter;
};

constexpr Escape FIELD_ESCAPES[] = {{'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};
constexpr Escape DESKTOP_ENTRY_ESCAPES[] = {
    {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'\0', '0'}};
constexpr Escape SCRIPT_ESCAPES[] = {{'\\', '\\'}, {'"', '"'}, {'\n', 'n'}, {'\r', 'r'}};
// What the script reader takes: what the writer writes, and a tab.
constexpr Escape SCRIPT_READ_ESCAPES[] = {
    {'\\', '\\'}, {'"', '"'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};

enum class Controls { KEPT, AS_HEX };

const Escape* escapeOfByte(std::span<const Escape> table, char c) {
  for (const Escape& escape : table) {
    if (escape.raw == c) return &escape;
  }
  return nullptr;
}

const Escape* escapeOfLetter(std::span<const Escape> table, char letter) {
  for (const Escape& escape : table) {
    if (escape.letter == letter) return &escape;
  }
  return nullptr;
}

void appendHexCode(std::string& out, unsigned char c) {
  out += "\\x";
  out += LOWER_HEX[c >> 4];
  out += LOWER_HEX[c & 0xf];
}

std::string escapeWith(std::string_view text, std::span<const Escape> table, Controls controls) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (const Escape* escape = escapeOfByte(table, c)) {
      escaped += '\\';
      escaped += escape->letter;
    } else if (controls == Controls::AS_HEX && isControlByte(static_cast<unsigned char>(c))) {
      appendHexCode(escaped, static_cast<unsigned char>(c));
    } else {
      escaped += c;
    }
  }
  return escaped;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

// "$" is escaped too, though a path segment may hold it: Xfce keeps the
// backslash of \$ inside a quoted Exec argument, and without "$" the URL
// needs no Exec escaping at all.
bool isKeptInPathElement(unsigned char c) {
  if (isUnreserved(c)) return true;
  switch (c) {
    case '!': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
}

bool isKeptInField(unsigned char c) { return isUnreserved(c) || c == '/' || c == ':' || c == '@'; }

template <typename Kept>
std::string percentEncode(std::string_view text, Kept kept) {
  std::string encoded;
  encoded.reserve(text.size());
  for (char raw : text) {
    const auto c = static_cast<unsigned char>(raw);
    if (kept(c)) {
      encoded += raw;
    } else {
      encoded += '%';
      encoded += UPPER_HEX[c >> 4];
      encoded += UPPER_HEX[c & 0x0f];
    }
  }
  return encoded;
}

enum class InvalidBytes { KEPT, REPLACED };

std::string replaceLineBreaks(std::string_view text, InvalidBytes invalid) {
  std::string result;
  result.reserve(text.size());
  while (!text.empty()) {
    uint32_t codePoint = 0;
    const size_t length = decodeUtf8(text, &codePoint);
    if (length == 0) {
      if (invalid == InvalidBytes::KEPT) {
        result += text[0];
      } else {
        result += REPLACEMENT_CHARACTER;
      }
      text.remove_prefix(1);
      continue;
    }
    if (breaksALine(codePoint)) {
      result += ' ';
    } else {
      result.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return result;
}

}  // namespace

size_t decodeUtf8(std::string_view text, uint32_t* codePoint) {
  if (text.empty()) return 0;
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

bool isValidUtf8(std::string_view text) {
  while (!text.empty()) {
    uint32_t codePoint = 0;
    const size_t length = decodeUtf8(text, &codePoint);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string makeValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  while (!text.empty()) {
    uint32_t codePoint = 0;
    const size_t length = decodeUtf8(text, &codePoint);
    if (length == 0) {
      valid += REPLACEMENT_CHARACTER;
      text.remove_prefix(1);
    } else {
      valid.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  return valid;
}

size_t utf8PrefixLength(std::string_view text, size_t limit) {
  size_t end = 0;
  while (end < text.size()) {
    uint32_t codePoint = 0;
    const size_t length = std::max<size_t>(decodeUtf8(text.substr(end), &codePoint), 1);
    if (end + length > limit) break;
    end += length;
  }
  return end;
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool breaksALine(uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) || codePoint == 0x2028 ||
         codePoint == 0x2029;
}

std::string withoutLineBreaks(std::string_view text) {
  return replaceLineBreaks(text, InvalidBytes::KEPT);
}

std::string displayName(std::string_view label) {
  std::string name = replaceLineBreaks(label, InvalidBytes::REPLACED);
  return name.empty() ? EMPTY_LABEL_NAME : name;
}

std::string escapeForLog(std::string_view text) {
  return escapeWith(text, FIELD_ESCAPES, Controls::AS_HEX);
}

// A field of our own files is quoted as a log line quotes it.
std::string escapeField(std::string_view text) { return escapeForLog(text); }

std::optional<std::string> unescapeField(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      plain += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    if (const Escape* escape = escapeOfLetter(FIELD_ESCAPES, text[i])) {
      plain += escape->raw;
    } else if (text[i] == 'x') {
      const int value = hexByteAt(text.substr(i + 1));
      if (value < 0) return std::nullopt;
      plain += static_cast<char>(value);
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return plain;
}

std::string showControls(std::string_view text) {
  return escapeWith(text, {}, Controls::AS_HEX);
}

std::string escapeDesktopEntryString(std::string_view text) {
  std::string escaped = escapeWith(text, DESKTOP_ENTRY_ESCAPES, Controls::KEPT);
  if (!escaped.empty() && escaped[0] == ' ') escaped.replace(0, 1, "\\s");
  return escaped;
}

std::string escapeScriptString(std::string_view text) {
  return escapeWith(text, SCRIPT_ESCAPES, Controls::KEPT);
}

std::optional<char> scriptEscapeValue(char letter) {
  const Escape* escape = escapeOfLetter(SCRIPT_READ_ESCAPES, letter);
  if (escape == nullptr) return std::nullopt;
  return escape->raw;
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

std::string jsonString(std::string_view text) {
  const bool utf8 = isValidUtf8(text);
  std::string result = "\"";
  for (char raw : text) {
    const auto c = static_cast<unsigned char>(raw);
    if (c == '"' || c == '\\') {
      result += '\\';
      result += raw;
    } else if (isControlByte(c) || (c > 0x7f && !utf8)) {
      result += "\\u00";
      result += LOWER_HEX[c >> 4];
      result += LOWER_HEX[c & 0xf];
    } else {
      result += raw;
    }
  }
  return result + "\"";
}

std::string percentEncodePathElement(std::string_view text) {
  return percentEncode(text, isKeptInPathElement);
}

std::string percentEncodeField(std::string_view text) { return percentEncode(text, isKeptInField); }

std::optional<std::string> percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    const int value = hexByteAt(text.substr(i + 1));
    if (value < 0) return std::nullopt;
    decoded += static_cast<char>(value);
    i += 2;
  }
  return decoded;
}

bool isShareHost(std::string_view text) {
  if (text.empty() || text.front() == '-' || text.front() == '.') return false;
  for (char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace quorvel
