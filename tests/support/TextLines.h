#pragma once

#include <string>
#include <vector>

namespace quorvel::testkit {

// The whole lines of a program's output or a log; a last line without its
// line feed is still being written and is left out.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  size_t begin = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
    result.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return result;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace quorvel::testkit
