#pragma once

namespace quorvel::platform {

// Hands the memory that the allocator keeps free at the top of its heaps
// back to the system. A turn that publishes or withdraws many disks reads
// and writes whole bookmark files, and the allocator would otherwise keep
// the high-water mark of those buffers for the life of the daemon.
//
// Safe from any thread; costs a walk of the free lists, so it is called
// once per turn that did such work, not per disk.
void releaseFreeMemory();

}  // namespace quorvel::platform
