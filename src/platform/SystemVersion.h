#pragma once

#include <cstdint>

namespace quorvel::platform {

// The system version in the binary-coded form of the version query that the
// launcher removal asks (0x1060 for 10.6.0). Linux has no such version; it
// answers as a current system, so removal always takes the direct branch.
// Tests hand the controller a different query to drive the older branch.
int32_t systemVersion();

}  // namespace quorvel::platform
