#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The name under which a disk shows in the sidebar and in a notification:
// its label made safe for one-line formats. Every control character (line
// feeds and carriage returns among them, C1 controls, and the Unicode line
// and paragraph separators) becomes a blank, every byte that is not part of
// valid UTF-8 becomes U+FFFD, and an empty label becomes "Disk". So a label
// can never add a line or end a field, and the result is valid UTF-8.
//
// Pure functions, safe from any thread.
std::string displayName(std::string_view label);

// The text escaped for the notification body's markup: & < > " and '.
std::string escapeMarkup(std::string_view text);

}  // namespace quorvel
