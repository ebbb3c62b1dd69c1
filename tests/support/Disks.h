#pragma once

#include "events/Disk.h"

namespace quorvel::testkit {

// A disk record built directly, as the parser would leave it, so that a
// test chooses every field (absent ones included).
DiskRef makeDisk(Text event, Text mac, Text ip, Text uuid, Text label);

}  // namespace quorvel::testkit
