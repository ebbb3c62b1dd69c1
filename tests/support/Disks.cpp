#include "support/Disks.h"

namespace quorvel::testkit {

DiskRef makeDisk(Text event, Text mac, Text ip, Text uuid, Text label) {
  auto disk = std::make_shared<Disk>();
  disk->setEventName(std::move(event));
  disk->setMacAddress(std::move(mac));
  disk->setIpAddress(std::move(ip));
  disk->setUuid(std::move(uuid));
  disk->setLabel(std::move(label));
  return disk;
}

}  // namespace quorvel::testkit
