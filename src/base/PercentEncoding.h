#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Percent-encoding of one path element of a URL: every byte outside the
// unreserved characters (A-Z a-z 0-9 - . _ ~) and the sub-delimiters and
// ":" "@" that a path segment may hold (! & ' ( ) * + , ; = : @, but not $)
// becomes "%" and two upper-case hex digits. So "/", "?", "#", "%", "$",
// blanks, quotes,
// control bytes (a NUL byte included, as %00) and every byte of 0x80 and
// above are escaped, and the element arrives whole at the other end.
//
// Pure functions, safe from any thread.
std::string percentEncodePathElement(std::string_view text);

// True when every byte of the text is below 0x80.
bool isAscii(std::string_view text);

}  // namespace quorvel
