#include "base/TextRules.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace std::string_literals;

// Sequences that look like UTF-8 to a loose check (right lead bits, right
// number of continuation bytes) and are not.
const std::string NOT_UTF8[] = {
    "\xC0\x80"s,          // overlong NUL
    "\xC1\xBF"s,          // overlong DEL
    "\xE0\x80\xAF"s,      // overlong "/"
    "\xF0\x80\x80\xAF"s,  // overlong "/", four bytes
    "\xED\xA0\x80"s,      // U+D800, a surrogate
    "\xED\xBF\xBF"s,      // U+DFFF
    "\xF4\x90\x80\x80"s,  // above U+10FFFF
    "\xF5\x80\x80\x80"s,  // a lead that starts nothing
    "\xF8\x88\x80\x80\x80"s,
    "\x80"s,              // a stray continuation
    "\xE2\x82"s,          // cut short
    "\xE2\x28\xA1"s,      // a continuation missing
    "\xFF"s,
};

TEST(TextRulesTest, DecodesOnlyValidUtf8) {
  struct Case {
    std::string text;
    size_t length;
    uint32_t codePoint;
  };
  const Case valid[] = {
      {"A", 1, 0x41},
      {"\0"s, 1, 0},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xC3\xA9", 2, 0xE9},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xE2\x80\xA8", 3, 0x2028},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xEF\xBF\xBD", 3, 0xFFFD},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC3\xA9tail", 2, 0xE9},
  };
  for (const Case& c : valid) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    uint32_t codePoint = 0xFFFFFFFF;
    EXPECT_EQ(decodeUtf8(c.text, &codePoint), c.length);
    EXPECT_EQ(codePoint, c.codePoint);
    EXPECT_TRUE(isValidUtf8(c.text));
  }
  for (const std::string& text : NOT_UTF8) {
    SCOPED_TRACE(testing::PrintToString(text));
    uint32_t codePoint = 0;
    EXPECT_EQ(decodeUtf8(text, &codePoint), 0u);
    EXPECT_FALSE(isValidUtf8(text));
    EXPECT_FALSE(isValidUtf8("ok " + text + " ok"));
    EXPECT_TRUE(isValidUtf8(makeValidUtf8(text)));
  }
  uint32_t codePoint = 0;
  EXPECT_EQ(decodeUtf8("", &codePoint), 0u);
  EXPECT_TRUE(isValidUtf8(""));
}

TEST(TextRulesTest, MakeValidReplacesEachBadByteAndKeepsTheRest) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string valid;
  };
  const Case cases[] = {
      {"Fotos \xC3\xA9t\xC3\xA9", "Fotos \xC3\xA9t\xC3\xA9"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC0\x80", R + R},
      {"\xED\xA0\x80", R + R + R},
      {"\xE2\x82" "x", R + R + "x"},
      {"\0"s, "\0"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(makeValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
  }
}

TEST(TextRulesTest, PrefixesEndBetweenCharacters) {
  struct Case {
    std::string text;
    size_t limit;
    size_t length;
  };
  const Case cases[] = {
      {"abc", 5, 3},
      {"abc", 2, 2},
      {"a\xC3\xA9", 2, 1},        // the "é" does not fit
      {"a\xC3\xA9", 3, 3},
      {"\xF0\x9F\x98\x80x", 3, 0},
      {"\xF0\x9F\x98\x80x", 4, 4},
      {"a\x80\x80" "b", 2, 2},    // stray bytes count one each
      {"", 4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8PrefixLength(c.text, c.limit), c.length)
        << testing::PrintToString(c.text) << " within " << c.limit;
  }
}

TEST(TextRulesTest, NamesHoldNoLineBreak) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string label;
    std::string fileText;  // withoutLineBreaks
    std::string shown;     // displayName
  };
  const Case cases[] = {
      {"Holiday Photos", "Holiday Photos", "Holiday Photos"},
      {"a\nfile---- evil", "a file---- evil", "a file---- evil"},
      {"\x1b[2J\x1b[H", " [2J [H", " [2J [H"},
      {"tab\there\r", "tab here ", "tab here "},
      {"nul\0x"s, "nul x", "nul x"},
      {"del\x7f", "del ", "del "},
      {"c1\xC2\x85next", "c1 next", "c1 next"},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls ps ", "ls ps "},
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
      // Bytes that are not UTF-8 stay in a file name, and are shown as U+FFFD.
      {"bad\xFF", "bad\xFF", "bad" + R},
      {"\xC0\x8A", "\xC0\x8A", R + R},
      {"share/sub:x", "share/sub:x", "share/sub:x"},
      {"", "", "Disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.label));
    EXPECT_EQ(withoutLineBreaks(c.label), c.fileText);
    EXPECT_EQ(displayName(c.label), c.shown);
    EXPECT_TRUE(isValidUtf8(displayName(c.label)));
  }
}

TEST(TextRulesTest, FieldEscapesKeepEveryByteOnOneLineAndComeBack) {
  struct Case {
    std::string raw;
    std::string escaped;
  };
  const Case cases[] = {
      {"Holiday Photos 2024", "Holiday Photos 2024"},
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {"nul\0x"s, "nul\\x00x"},
      {"\x07\x1b\x1f", "\\x07\\x1b\\x1f"},
      {"del\x7f", "del\\x7f"},
      // A backslash is doubled, so that "\\n" sent as text stays apart from
      // an escaped line feed.
      {"back\\slash \\n", "back\\\\slash \\\\n"},
      {"%@ %d \"quoted\" ~ \xC3\xA9\xFF", "%@ %d \"quoted\" ~ \xC3\xA9\xFF"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(escapeForLog(c.raw), c.escaped);
    EXPECT_EQ(escapeField(c.raw), c.escaped);
    EXPECT_EQ(unescapeField(c.escaped), c.raw);
  }
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  const std::string escaped = escapeField(everyByte);
  EXPECT_EQ(escaped.find_first_of("\n\r\t"s + '\0'), std::string::npos);
  EXPECT_EQ(unescapeField(escaped), everyByte);
  // What older files hold: raw bytes other than the three escaped then.
  EXPECT_EQ(unescapeField("a\x07" "b\\tc"), "a\x07" "b\tc");
  for (const char* broken : {"ends\\", "\\q", "\\x4", "\\x4g", "\\X41", "\\x"}) {
    EXPECT_EQ(unescapeField(broken), std::nullopt) << broken;
  }
}

TEST(TextRulesTest, ShownTextHasItsControlsVisible) {
  EXPECT_EQ(showControls("\x1b[2J\x1b[Hx"), "\\x1b[2J\\x1b[Hx");
  EXPECT_EQ(showControls("a\nb\tc\x7f"), "a\\x0ab\\x09c\\x7f");
  EXPECT_EQ(showControls("back\\slash \xC3\xA9"), "back\\slash \xC3\xA9");
}

TEST(TextRulesTest, DesktopEntryStringsAreOneValue) {
  struct Case {
    std::string raw;
    std::string escaped;
  };
  const Case cases[] = {
      {"USB", "USB"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"back\\slash", "back\\\\slash"},
      {"nul\0"s, "nul\\0"},
      {" lead and inner blank ", "\\slead and inner blank "},
      {"[Group]=x;y", "[Group]=x;y"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeDesktopEntryString(c.raw), c.escaped) << testing::PrintToString(c.raw);
  }
  EXPECT_NE(escapeDesktopEntryString("\\0"), escapeDesktopEntryString("\0"s));
  EXPECT_NE(escapeDesktopEntryString("\\s"), escapeDesktopEntryString(" "));
}

TEST(TextRulesTest, ScriptStringsReadBackAsWritten) {
  struct Case {
    std::string raw;
    std::string escaped;
  };
  const Case cases[] = {
      {"USB", "USB"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"a\\b", "a\\\\b"},
      {"\\\"", "\\\\\\\""},
      {"one\ntwo\rthree\r\n", "one\\ntwo\\rthree\\r\\n"},
      {"tab\tstays", "tab\tstays"},
      {"nul\0stays"s, "nul\0stays"s},
      {"it's $(x) `y` %41 \xc3\xa9", "it's $(x) `y` %41 \xc3\xa9"},
      {"\" & quit & \"", "\\\" & quit & \\\""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(escapeScriptString(c.raw), c.escaped);
    std::string read;
    for (size_t i = 0; i < c.escaped.size(); ++i) {
      if (c.escaped[i] != '\\') {
        read += c.escaped[i];
        continue;
      }
      std::optional<char> value = scriptEscapeValue(c.escaped[++i]);
      ASSERT_TRUE(value.has_value());
      read += *value;
    }
    EXPECT_EQ(read, c.raw);
  }
  EXPECT_EQ(scriptEscapeValue('t'), '\t');
  for (char letter : {'x', '0', 's', 'u', '\''}) {
    EXPECT_EQ(scriptEscapeValue(letter), std::nullopt) << letter;
  }
}

TEST(TextRulesTest, MarkupEscapesTheFiveCharacters) {
  EXPECT_EQ(escapeMarkup("<b>Tom & \"Jerry's\"</b>"),
            "&lt;b&gt;Tom &amp; &quot;Jerry&apos;s&quot;&lt;/b&gt;");
  EXPECT_EQ(escapeMarkup("&amp;"), "&amp;amp;");
  EXPECT_EQ(escapeMarkup("plain \xC3\xA9"), "plain \xC3\xA9");
}

TEST(TextRulesTest, JsonStringsAreValidUtf8ForAnyBytes) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"USB", "\"USB\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\nb\x1f\x7f", "\"a\\u000ab\\u001f\\u007f\""},
      {"\0"s, "\"\\u0000\""},
      {"caf\xC3\xA9 \xE2\x80\xA8", "\"caf\xC3\xA9 \xE2\x80\xA8\""},
      // Not UTF-8: each high byte stands for the code point of its value.
      {"caf\xE9", "\"caf\\u00e9\""},
      {"\xC0\x80", "\"\\u00c0\\u0080\""},
      {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},
      {"\xC3\xA9\xFF", "\"\\u00c3\\u00a9\\u00ff\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonString(c.text), c.json) << testing::PrintToString(c.text);
  }
  for (int b = 0; b < 256; ++b) {
    const std::string text = "x" + std::string(1, static_cast<char>(b)) + "y";
    EXPECT_TRUE(isValidUtf8(jsonString(text))) << b;
  }
  for (const std::string& text : NOT_UTF8) {
    EXPECT_TRUE(isValidUtf8(jsonString(text))) << testing::PrintToString(text);
  }
}

TEST(TextRulesTest, PercentEncodingAndBack) {
  struct Case {
    std::string raw;
    std::string pathElement;
    std::string field;
  };
  const Case cases[] = {
      {"USB", "USB", "USB"},
      {"Holiday Photos", "Holiday%20Photos", "Holiday%20Photos"},
      {"a/b?c#d%e$f", "a%2Fb%3Fc%23d%25e%24f", "a/b%3Fc%23d%25e%24f"},
      {"x!&'()*+,;=:@~", "x!&'()*+,;=:@~", "x%21%26%27%28%29%2A%2B%2C%3B%3D:@~"},
      {"\"\\\n\0"s, "%22%5C%0A%00", "%22%5C%0A%00"},
      {"caf\xC3\xA9", "caf%C3%A9", "caf%C3%A9"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pathElement);
    EXPECT_EQ(percentEncodePathElement(c.raw), c.pathElement);
    EXPECT_EQ(percentEncodeField(c.raw), c.field);
    EXPECT_EQ(percentDecode(c.pathElement), c.raw);
    EXPECT_EQ(percentDecode(c.field), c.raw);
  }
  EXPECT_EQ(percentDecode("%c3%a9"), "\xC3\xA9");
  for (const char* broken : {"%", "a%4", "%4g", "%%41", "%G0"}) {
    EXPECT_EQ(percentDecode(broken), std::nullopt) << broken;
  }
}

TEST(TextRulesTest, ShareHosts) {
  for (const char* host : {"192.168.1.20", "10.99.0.6", "nas", "nas.local", "box-2.lan", "A1"}) {
    EXPECT_TRUE(isShareHost(host)) << host;
  }
  for (const std::string& host :
       {""s, "-x"s, "-oProxyCommand=x"s, ".hidden"s, ".."s, "a b"s, "a/b"s, "a:445"s,
        "user@host"s, "host\n"s, "nas\0x"s, "[::1]"s, "h\xC3\xA9"s, "a%20b"s, "a_b"s}) {
    EXPECT_FALSE(isShareHost(host)) << testing::PrintToString(host);
  }
}

}  // namespace
}  // namespace quorvel
