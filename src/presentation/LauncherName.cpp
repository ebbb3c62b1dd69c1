#include "presentation/LauncherName.h"

#include <cstring>

namespace quorvel {

namespace {

constexpr const char* EMPTY_LABEL_NAME = "Disk";

std::string suffix(int candidate) {
  return candidate > 1 ? " " + std::to_string(candidate) : std::string();
}

// The longest prefix of at most limit bytes that ends on a UTF-8 sequence
// boundary. Bytes that are no valid UTF-8 are cut like single characters.
std::string cutToFit(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string LauncherName::visibleName(const std::string& label) {
  if (label.empty()) return EMPTY_LABEL_NAME;
  std::string name = label;
  for (char& c : name) {
    if (c == '/' || c == ':' || c == '\0') c = '-';
  }
  if (name[0] == '.') name[0] = '-';
  return name;
}

std::string LauncherName::fileName(const std::string& label, int candidate) {
  const std::string tail = suffix(candidate) + EXTENSION;
  return cutToFit(visibleName(label), MAXIMUM_FILE_NAME_BYTES - tail.size()) + tail;
}

std::string LauncherName::displayName(const std::string& label, int candidate) {
  std::string name = label.empty() ? std::string(EMPTY_LABEL_NAME) : label;
  for (char& c : name) {
    if (c == '\0') c = '-';
  }
  return name + suffix(candidate);
}

}  // namespace quorvel
