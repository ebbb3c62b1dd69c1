#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The log's own way of quoting what others wrote. Stateless and safe from
// any thread.

// Text from the network as it may appear inside a log line: a backslash
// becomes "\\", line feed, carriage return and tab become "\n", "\r" and
// "\t", every other byte below 0x20 and DEL become "\x" and two lower-case
// hex digits ("\x07"). Nothing a sender puts in a datagram can then start a
// line of its own or pass for an escape. Other bytes stay as they are.
std::string escapeForLog(std::string_view text);

// How a text from the network is shown in log lines: its value, escaped as
// above, or "(null)" when absent.
std::string describe(const std::optional<std::string>& text);

}  // namespace quorvel
