#include "log/LogText.h"

namespace quorvel {

std::string describe(const std::optional<std::string>& text) {
  return text ? escapeForLog(*text) : std::string("(null)");
}

}  // namespace quorvel
