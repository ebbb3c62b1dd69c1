#pragma once

namespace quorvel {

// Age in seconds beyond which a listed disk that was not reported expires.
// The box reports each of its disks far more often; the tools that speak
// its side keep to this too.
inline constexpr double DISK_EXPECTED_UPDATE_TIME_INTERVAL = 120.0;

}  // namespace quorvel
