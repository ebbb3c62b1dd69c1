#pragma once

#include <optional>
#include <string>

#include "base/TextRules.h"

namespace quorvel {

// How a text from the network is shown in log lines: its value escaped by
// escapeForLog (base/TextRules.h), or "(null)" when absent. Stateless and
// safe from any thread.
std::string describe(const std::optional<std::string>& text);

}  // namespace quorvel
