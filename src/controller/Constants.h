#pragma once

#include "events/ReportTimes.h"

namespace quorvel {

// Seconds between two runs of the expiry check.
inline constexpr double DISK_UPDATE_TIME_CHECKER_INTERVAL = 30.0;

}  // namespace quorvel
