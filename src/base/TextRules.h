#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The one home of the rules for text that others wrote: a label, an
// address or a path can hold any byte, and every place that shows, stores
// or passes one on takes it through here. One UTF-8 decoder, every escape
// the daemon and its tools write (and the readers of those they read back),
// the name a disk is shown under, and what may stand as a share's host.
//
// Pure functions with no state: safe from any thread.

// UTF-8.

// The length of the valid UTF-8 sequence at the start of the text, with its
// code point; 0 when the text is empty or starts with no valid sequence
// (a stray continuation byte, an overlong form, a surrogate, a code point
// above U+10FFFF, a sequence cut short).
size_t decodeUtf8(std::string_view text, uint32_t* codePoint);

bool isValidUtf8(std::string_view text);

// The text with each byte that is not part of a valid UTF-8 sequence
// replaced by U+FFFD; valid text comes back unchanged.
std::string makeValidUtf8(std::string_view text);

// The longest prefix of at most limit bytes that ends between two
// characters. A byte that is no valid UTF-8 counts as a character of its own.
size_t utf8PrefixLength(std::string_view text, size_t limit);

// True when every byte of the text is below 0x80.
bool isAscii(std::string_view text);

// Names shown to the user.

// A code point that can start a line or end a field where a name is shown:
// the C0 controls (NUL, line feed and carriage return among them), DEL, the
// C1 controls, and the Unicode line and paragraph separators.
bool breaksALine(uint32_t codePoint);

// The label with each character that breaks a line (above) replaced by a
// blank. Other bytes, invalid UTF-8 included, stay as they are: what a
// file name may hold.
std::string withoutLineBreaks(std::string_view text);

// The name under which a disk is shown (sidebar, notification, launcher):
// its label without line breaks (above), with every byte that is not part of
// valid UTF-8 as U+FFFD, and "Disk" for an empty label. So a label can
// never add a line or end a field, and the result is valid UTF-8.
std::string displayName(std::string_view label);

// Backslash escapes.

// Text from outside as it may appear inside a log line or one field of our
// own line-based files (the status file, the record of launchers): a
// backslash becomes "\\", line feed, carriage return and tab become "\n",
// "\r" and "\t", every other byte below 0x20 and DEL become "\x" and two
// lower-case hex digits ("\x07"). Nothing in it can then start a line of
// its own, split a field, or pass for an escape. Other bytes stay as they
// are.
std::string escapeForLog(std::string_view text);
std::string escapeField(std::string_view text);
// The field's text back; none for a lone backslash at the end or an escape
// escapeField does not write. Bytes written without escape are taken as
// they stand.
std::optional<std::string> unescapeField(std::string_view text);

// The text with only its C0 controls and DEL made visible as "\x" and two
// hex digits, for a terminal: a label cannot move the cursor or forge a
// line, and the rest reads as written.
std::string showControls(std::string_view text);

// A Desktop Entry string value: backslash, line feed, carriage return and
// tab as \\ \n \r \t, a leading blank (which key file readers drop) as \s,
// and a NUL byte (which no key file can hold) as \0. Distinct texts stay
// distinct.
std::string escapeDesktopEntryString(std::string_view text);

// A string literal's contents in the launcher scripts: backslash and double
// quote preceded by a backslash, line feed and carriage return as \n and \r.
std::string escapeScriptString(std::string_view text);
// What the escape "\" letter stands for inside a script literal: the four
// that escapeScriptString writes, and \t. None for any other letter.
std::optional<char> scriptEscapeValue(char letter);

// Markup and JSON.

// The text for a notification body that the server reads as markup:
// & < > " and ' as entities.
std::string escapeMarkup(std::string_view text);

// The text as a JSON string literal, quotes included, valid UTF-8 whatever
// the bytes: quote and backslash escaped, control bytes and DEL as \u00XX.
// Valid UTF-8 stays as it is. In a text that is not valid UTF-8 each byte
// above 0x7f stands for the code point of its value (\u0080 to \u00ff), so
// the bytes can still be told apart.
std::string jsonString(std::string_view text);

// Percent-encoding.

// One path element of a URL: every byte outside the unreserved characters
// (A-Z a-z 0-9 - . _ ~) and the sub-delimiters and ":" "@" that a path
// segment may hold (! & ' ( ) * + , ; = : @, but not $) becomes "%" and two
// upper-case hex digits. So "/", "?", "#", "%", "$", blanks, quotes,
// control bytes (a NUL byte included, as %00) and every byte of 0x80 and
// above are escaped, and the element arrives whole at the other end.
std::string percentEncodePathElement(std::string_view text);

// One blank-separated field of a record file: every byte but the
// unreserved characters and "/", ":" and "@" encoded, so that paths and
// URLs stay readable and no field holds a blank or a line feed.
std::string percentEncodeField(std::string_view text);

// The bytes back from "%" and two hex digits (either case); other bytes as
// they stand. None for a "%" not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

// Hosts.

// What may stand as the host of a share's URL, verbatim: a dotted IPv4
// address or a host name, made of letters, digits, "-" and ".", not empty
// and not beginning with "-" (a program would take it for an option) or
// "." (no name begins so).
bool isShareHost(std::string_view text);

}  // namespace quorvel
