#pragma once

namespace quorvel {

// Seconds between two runs of the expiry check.
inline constexpr double DISK_UPDATE_TIME_CHECKER_INTERVAL = 30.0;
// Age in seconds beyond which a listed disk that was not reported expires.
inline constexpr double DISK_EXPECTED_UPDATE_TIME_INTERVAL = 120.0;

}  // namespace quorvel
