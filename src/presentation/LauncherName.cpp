#include "presentation/LauncherName.h"

#include <cstring>

#include "base/TextRules.h"

namespace quorvel {

namespace {

constexpr const char* EMPTY_LABEL_NAME = "Disk";

std::string suffix(int candidate) {
  return candidate > 1 ? " " + std::to_string(candidate) : std::string();
}

// Cut between two characters, so that no UTF-8 sequence is split.
std::string cutToFit(const std::string& text, size_t limit) {
  return text.substr(0, utf8PrefixLength(text, limit));
}

}  // namespace

std::string LauncherName::visibleName(const std::string& label) {
  if (label.empty()) return EMPTY_LABEL_NAME;
  // A line break or an escape sequence in a file name reaches every
  // listing and terminal that shows it: as in the shown name, a blank.
  std::string name = withoutLineBreaks(label);
  for (char& c : name) {
    if (c == '/' || c == ':') c = '-';
  }
  if (name[0] == '.') name[0] = '-';
  return name;
}

std::string LauncherName::fileName(const std::string& label, int candidate) {
  const std::string tail = suffix(candidate) + EXTENSION;
  return cutToFit(visibleName(label), MAXIMUM_FILE_NAME_BYTES - tail.size()) + tail;
}

std::string LauncherName::displayName(const std::string& label, int candidate) {
  return quorvel::displayName(label) + suffix(candidate);
}

}  // namespace quorvel
