// The text rules (base/TextRules), on arbitrary bytes.
//
// The UTF-8 decoder must agree, at every offset, with the table of
// well-formed byte sequences of the Unicode standard, written here byte range
// by byte range. Every escape must come back to the bytes it was given
// through its reader, and leave nothing in its result that its format takes
// for a separator: no line break in a log or record field, in a Desktop
// Entry value or a script literal, no markup character outside an entity,
// only unreserved bytes and "%XX" in a percent-encoded element. What is shown
// (displayName, jsonString) must be valid UTF-8 with no line break; a file
// name text must hold no line-breaking character but keep every other byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "FuzzSupport.h"
#include "base/TextRules.h"

using quorvel::fuzzing::fail;

namespace {

// The length of the well-formed sequence at the start, 0 if none: the
// standard's table of byte ranges.
size_t wellFormedLength(std::string_view text) {
  struct Row {
    unsigned char first[2];
    unsigned char second[2];
    size_t length;
  };
  static const Row ROWS[] = {
      {{0xC2, 0xDF}, {0x80, 0xBF}, 2}, {{0xE0, 0xE0}, {0xA0, 0xBF}, 3},
      {{0xE1, 0xEC}, {0x80, 0xBF}, 3}, {{0xED, 0xED}, {0x80, 0x9F}, 3},
      {{0xEE, 0xEF}, {0x80, 0xBF}, 3}, {{0xF0, 0xF0}, {0x90, 0xBF}, 4},
      {{0xF1, 0xF3}, {0x80, 0xBF}, 4}, {{0xF4, 0xF4}, {0x80, 0x8F}, 4},
  };
  if (text.empty()) return 0;
  const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  if (at(0) < 0x80) return 1;
  for (const Row& row : ROWS) {
    if (at(0) < row.first[0] || at(0) > row.first[1]) continue;
    if (text.size() < row.length) return 0;
    if (at(1) < row.second[0] || at(1) > row.second[1]) return 0;
    for (size_t i = 2; i < row.length; ++i) {
      if (at(i) < 0x80 || at(i) > 0xBF) return 0;
    }
    return row.length;
  }
  return 0;
}

bool holdsLineBreak(std::string_view text) {
  while (!text.empty()) {
    uint32_t codePoint = 0;
    size_t length = quorvel::decodeUtf8(text, &codePoint);
    if (length > 0 && quorvel::breaksALine(codePoint)) return true;
    text.remove_prefix(length > 0 ? length : 1);
  }
  return false;
}

bool holdsAnyOf(std::string_view text, std::string_view bytes) {
  return text.find_first_of(bytes) != std::string_view::npos;
}

void checkUtf8(std::string_view text) {
  bool valid = true;
  for (size_t at = 0; at < text.size(); ++at) {
    uint32_t codePoint = 0;
    const size_t length = quorvel::decodeUtf8(text.substr(at), &codePoint);
    if (length != wellFormedLength(text.substr(at))) fail("the decoder and the table disagree");
  }
  // Walking sequence by sequence from the start, as isValidUtf8 does.
  for (std::string_view rest = text; !rest.empty();) {
    const size_t length = wellFormedLength(rest);
    if (length == 0) {
      valid = false;
      break;
    }
    rest.remove_prefix(length);
  }
  if (quorvel::isValidUtf8(text) != valid) fail("isValidUtf8 is wrong");
  const std::string made = quorvel::makeValidUtf8(text);
  if (!quorvel::isValidUtf8(made)) fail("makeValidUtf8 gave invalid UTF-8");
  if (valid != (made == text)) fail("makeValidUtf8 changed valid text, or kept invalid text");

  for (size_t limit : {size_t{0}, size_t{1}, text.size() / 2, text.size()}) {
    const size_t prefix = quorvel::utf8PrefixLength(text, limit);
    if (prefix > limit || prefix > text.size()) fail("a prefix beyond its limit");
    if (valid && !quorvel::isValidUtf8(text.substr(0, prefix))) fail("a prefix cut a character");
  }
}

void checkNames(std::string_view text) {
  const std::string shown = quorvel::displayName(text);
  if (shown.empty() || !quorvel::isValidUtf8(shown) || holdsLineBreak(shown)) {
    fail("a display name that is empty, not UTF-8, or breaks a line");
  }
  const std::string fileText = quorvel::withoutLineBreaks(text);
  if (holdsLineBreak(fileText)) fail("a line break left in a file name");
  if (fileText.size() > text.size()) fail("a file name grew");
  if (!holdsLineBreak(text) && fileText != text) fail("a file name changed without a line break");
}

void checkEscapes(std::string_view text) {
  const std::string field = quorvel::escapeField(text);
  if (quorvel::unescapeField(field) != std::string(text)) fail("a field does not come back");
  for (char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) fail("a control byte left in a field");
  }
  if (quorvel::escapeForLog(text) != field) fail("the log and the fields quote apart");

  for (char c : quorvel::showControls(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) fail("a control byte left in shown text");
  }

  const std::string entry = quorvel::escapeDesktopEntryString(text);
  if (holdsAnyOf(entry, std::string("\n\r\0", 3)) || (!entry.empty() && entry[0] == ' ')) {
    fail("a Desktop Entry value that ends its line or loses its blank");
  }
  // Read back by the Desktop Entry rules.
  std::string value;
  for (size_t i = 0; i < entry.size(); ++i) {
    if (entry[i] != '\\') {
      value += entry[i];
      continue;
    }
    if (++i == entry.size()) fail("a Desktop Entry value ends in a backslash");
    switch (entry[i]) {
      case '\\': value += '\\'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 's': value += ' '; break;
      case '0': value += '\0'; break;
      default: fail("an escape no Desktop Entry reader knows");
    }
  }
  if (value != text) fail("a Desktop Entry value does not come back");

  const std::string script = quorvel::escapeScriptString(text);
  if (holdsAnyOf(script, "\n\r")) fail("a line break left in a script literal");
  std::string literal;
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] == '"') fail("a quote that ends the script literal");
    if (script[i] != '\\') {
      literal += script[i];
      continue;
    }
    if (++i == script.size()) fail("a script literal ends in a backslash");
    std::optional<char> escaped = quorvel::scriptEscapeValue(script[i]);
    if (!escaped) fail("an escape the script reader refuses");
    literal += *escaped;
  }
  if (literal != text) fail("a script literal does not come back");

  const std::string markup = quorvel::escapeMarkup(text);
  if (holdsAnyOf(markup, "<>\"'")) fail("a markup character left bare");
  std::string unescaped;
  for (size_t i = 0; i < markup.size(); ++i) {
    if (markup[i] != '&') {
      unescaped += markup[i];
      continue;
    }
    bool known = false;
    for (const auto& [entity, character] :
         {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'},
          std::pair{"&quot;", '"'}, std::pair{"&apos;", '\''}}) {
      if (markup.compare(i, std::string_view(entity).size(), entity) == 0) {
        unescaped += character;
        i += std::string_view(entity).size() - 1;
        known = true;
        break;
      }
    }
    if (!known) fail("a bare & in markup");
  }
  if (unescaped != text) fail("markup does not come back");

  const std::string json = quorvel::jsonString(text);
  if (!quorvel::isValidUtf8(json) || json.size() < 2 || json.front() != '"' || json.back() != '"') {
    fail("a JSON string that is not valid UTF-8 or not quoted");
  }
  for (size_t i = 1; i + 1 < json.size(); ++i) {
    const auto byte = static_cast<unsigned char>(json[i]);
    if (byte < 0x20) fail("a control byte left in a JSON string");
    if (json[i] == '\\') {
      ++i;
    } else if (json[i] == '"') {
      fail("a quote that ends the JSON string early");
    }
  }

  for (const std::string& encoded :
       {quorvel::percentEncodePathElement(text), quorvel::percentEncodeField(text)}) {
    if (quorvel::percentDecode(encoded) != std::string(text)) {
      fail("percent-encoding does not come back");
    }
    for (char c : encoded) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= 0x20 || byte >= 0x7f) fail("a byte that a URL or a record field cannot hold");
    }
    if (holdsAnyOf(encoded, "?#\"\\$ ")) fail("a URL delimiter left in an encoded element");
  }
  if (holdsAnyOf(quorvel::percentEncodePathElement(text), "/")) fail("a slash in a path element");

  if (quorvel::isShareHost(text)) {
    if (text.empty() || text[0] == '-' || text[0] == '.') fail("a host that starts an option");
    if (quorvel::percentEncodePathElement(text) != text) fail("a host that a URL must escape");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkUtf8(text);
  checkNames(text);
  checkEscapes(text);
  return 0;
}
